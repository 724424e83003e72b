/*
 * Checks an invocation from its arguments to its completion: how values are handed over, what the
 * output lists before and after the call, which of several errors is kept, and what becomes of an
 * exception thrown by the completion callback. The tests with a fixture script a fake protocol,
 * start a call, and read what the completion recorded. The fixture counts runs of the async end
 * and error handlers and keeps the pool at one invocation, so an invocation that is not given back
 * shows as a call that blocks.
 */
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Everything after the sequence number, which differs from run to run.
std::string AfterSequenceNumber(const std::string& aOutput)
{
    // The 15 characters are the whole key with its equals sign. Output that starts otherwise comes
    // back with a marker in front, so the caller's comparison fails and shows what was there.
    if (aOutput.compare(0, 15, "SequenceNumber=") != 0) {
        return "(no sequence number first) " + aOutput;
    }
    // "SequenceNumber=5\nAction=Act\n" gives "Action=Act\n". Without a newline, find returns npos,
    // and npos + 1 wraps to 0, so the text comes back whole and still fails the comparison.
    return aOutput.substr(aOutput.find('\n') + 1);
}

class InvocationTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetNumInvocations(1);
        aParams.SetAsyncEndHandler(MakeFunctorAsync(*this, &InvocationTest::OnEnd));
        aParams.SetAsyncErrorHandler(MakeFunctorAsync(*this, &InvocationTest::OnError));
    }
    void OnEnd(IAsync& /*aAsync*/) { iEnds++; }
    void OnError(IAsync& /*aAsync*/) { iErrors++; }
    // Atomic because calls complete on invoker threads while the test thread reads the counts.
    std::atomic<uint32_t> iEnds{0};
    std::atomic<uint32_t> iErrors{0};
};

} // namespace

// A transfer empties the argument. The second one must also clear its target, or the "stale" bytes
// could be taken for a result.
TEST(Argument, TransferLeavesAnEmptyValueAndASecondTransferYieldsNothing)
{
    ParameterString string("S");
    ParameterBinary binary("X");
    ArgumentString stringArgument(string, Brn("text"));
    // The length is given because the data starts with a zero byte, where a C string would already
    // end.
    ArgumentBinary binaryArgument(binary, Brn("\x00\x01", 2));
    struct Case
    {
        const char* iLabel;
        std::function<void(Brh&)> iTransfer;
        Brn iFirst;
    };
    const Case cases[] = {
        {"string", [&](Brh& aTo) { stringArgument.TransferTo(aTo); }, Brn("text")},
        {"binary", [&](Brh& aTo) { binaryArgument.TransferTo(aTo); }, Brn("\x00\x01", 2)},
    };
    for (const Case& c : cases) {
        Brh first;
        c.iTransfer(first);
        EXPECT_TRUE(first == c.iFirst) << c.iLabel;
        Brh second("stale");
        c.iTransfer(second);
        EXPECT_EQ(0u, second.Bytes()) << c.iLabel;
    }
    EXPECT_EQ(0u, stringArgument.Value().Bytes());
    EXPECT_EQ(0u, binaryArgument.Value().Bytes());
    // An argument made from an empty buffer is valid and reads the same as one whose value has
    // been transferred.
    ArgumentString empty(string, Brx::Empty());
    EXPECT_EQ(0u, empty.Value().Bytes());
}

TEST(Argument, InvalidInputIsLoggedAndAsserts)
{
    Recorder recorder;
    Env* env = CreateRecordingEnv(recorder);
    // The range is 0 to 100, so 101 below is the first value refused and 100 the last one
    // accepted.
    ParameterUint uint("Volume", 0, 100, 1);
    EXPECT_THROW(ArgumentUint(uint, 101), AssertionFailed);
    EXPECT_NE(std::string::npos, recorder.LogText().find("Validation of Parameter Volume failed, asserting\n"));
    ArgumentUint valid(uint, 100);
    EXPECT_EQ(100u, valid.Value());
    delete env;
    // Cleared after the delete so that no later test reaches the deleted environment through the
    // global.
    gEnv = nullptr;
}

TEST_F(InvocationTest, OutputListsInputsThenOutputsOrTheErrorPairs)
{
    struct Case
    {
        const char* iLabel;
        Behaviour iBehaviour;
        const char* iExpected;
        uint32_t iEnds;
    };
    const Case cases[] = {
        {"ok", [](Invocation& aInvocation) { FillOutputs(aInvocation, {"1", "-1", "7", "text", "bin"}); },
         "Service=urn:kelvo.org:service:Test:1\nAction=Act\nInputArg=Label (ok)\n"
         "OutputArg=B (1)\nOutputArg=I (4294967295)\nOutputArg=U (7)\nOutputArg=S (text)\n"
         "OutputArg=X (binary - size 3)\n",
         1},
        {"fault",
         [](Invocation& aInvocation) {
             // One output is filled before the error is set, to show that a failed call lists
             // none, not even those already there.
             FillOutputs(aInvocation, {"1"});
             aInvocation.SetError(Quintara::Error::eUpnp, 501, Brn("Action failed"));
         },
         "Service=urn:kelvo.org:service:Test:1\nAction=Act\nInputArg=Label (fault)\n"
         "ErrorLevel=UPnP\nErrorCode=501\nErrorDescription=Action failed\n",
         0},
    };
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:output", protocol);
    for (const Case& c : cases) {
        Completions completions;
        protocol->SetBehaviour(c.iBehaviour);
        // The handler count runs on over the cases, so each case is judged by the difference.
        const uint32_t ends = iEnds.load();
        iAction.Invoke(*service, completions.Functor(), c.iLabel);
        ASSERT_TRUE(completions.Wait(1)) << c.iLabel;
        EXPECT_EQ(c.iExpected, AfterSequenceNumber(completions.All()[0].iOutput)) << c.iLabel;
        // Read straight after the completion was seen, so this also relies on the end handler
        // having run by then. A call that failed does not count as an end.
        EXPECT_EQ(c.iEnds, iEnds.load() - ends) << c.iLabel;
    }
    service->Destroy();
    // The fault was recorded on the invocation and not thrown by the callback, so the error
    // handler stays out of it.
    EXPECT_EQ(0u, iErrors.load());
}

TEST_F(InvocationTest, ARelatedOutputIsShownAsTheTypeOfItsProperty)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:related", protocol);
    PropertyInt property("Level", Functor());
    Net::Action action("Get");
    action.AddOutputParameter(new ParameterRelated("Current", property));
    Completions completions;
    FunctorAsync functor = completions.Functor();
    // Built by hand because iAction always stands for the action Act. The output argument has to
    // be added before InvokeAction passes the invocation on.
    Invocation* invocation = service->Invocation(action, functor);
    invocation->AddOutput(new ArgumentInt(*action.OutputParameters()[0]));
    service->Device().InvokeAction(*invocation);
    ASSERT_TRUE(completions.Wait(1));
    // Nothing in the test gives the output a value, so the integer is listed as 0.
    EXPECT_EQ("Service=urn:kelvo.org:service:Test:1\nAction=Get\nOutputArg=Current (0)\n",
              AfterSequenceNumber(completions.All()[0].iOutput));
    service->Destroy();
}

TEST_F(InvocationTest, AnInvocationNotYetCompletedListsNoOutputs)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:pending", protocol);
    Completions completions;
    Invocation& invocation = iAction.Prepare(*service, completions.Functor(), "early");
    // Gathers the pairs as "key=value" lines, the form AfterSequenceNumber expects.
    class Text : public IAsyncOutput
    {
    public:
        void Output(const char* aKey, const char* aValue) override { iText += std::string(aKey) + "=" + aValue + "\n"; }
        std::string iText;
    } text;
    invocation.Output(text);
    EXPECT_EQ("Service=urn:kelvo.org:service:Test:1\nAction=Act\nInputArg=Label (early)\n",
              AfterSequenceNumber(text.iText));
    // Invoked after all, because an invocation that is taken and not invoked does not go back to
    // the pool.
    service->Device().InvokeAction(invocation);
    ASSERT_TRUE(completions.Wait(1));
    service->Destroy();
}

TEST_F(InvocationTest, TheFirstRecordedErrorWins)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:first", protocol);
    protocol->SetBehaviour([](Invocation& aInvocation) {
        aInvocation.SetError(Quintara::Error::eUpnp, 718, Brn("first"));
        aInvocation.SetError(Quintara::Error::eHttp, 500, Brn("second"));
    });
    Completions completions;
    iAction.Invoke(*service, completions.Functor(), "x");
    ASSERT_TRUE(completions.Wait(1));
    // Level, code and description are all checked, so a mixture of the two errors would fail as
    // well.
    const Completion c = completions.All()[0];
    EXPECT_TRUE(c.iError);
    EXPECT_EQ(Quintara::Error::eUpnp, c.iLevel);
    EXPECT_EQ(718u, c.iCode);
    EXPECT_EQ("first", c.iDescription);
    service->Destroy();
}

TEST_F(InvocationTest, ProxyErrorFromTheCallbackRunsTheErrorHandlerOnceAndFreesTheInvocation)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:proxyerror", protocol);
    Completions completions;
    completions.iHook = [](IAsync& /*aAsync*/, const Completion& aCompletion) {
        if (aCompletion.iLabel == "throws") {
            throw ProxyError(KELVO_FILE, __LINE__, Quintara::Error::eUpnp, 401);
        }
    };
    iAction.Invoke(*service, completions.Functor(), "throws");
    ASSERT_TRUE(completions.Wait(1));
    // The pool holds one invocation: this blocks unless it came back.
    iAction.Invoke(*service, completions.Functor(), "after");
    ASSERT_TRUE(completions.Wait(2));
    service->Destroy();
    EXPECT_EQ(1u, iErrors.load());
    // Both calls succeeded before their callbacks ran, so the one that threw counts as an end and
    // as an error.
    EXPECT_EQ(2u, iEnds.load());
}

TEST_F(InvocationTest, OtherExceptionsFromTheCallbackAreLoggedAndFreeTheInvocation)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:othererror", protocol);
    Completions completions;
    completions.iHook = [](IAsync& /*aAsync*/, const Completion& aCompletion) {
        if (aCompletion.iLabel == "runtime") {
            throw std::runtime_error("callback broke");
        }
        if (aCompletion.iLabel == "assert") {
            ASSERTS();
        }
    };
    iAction.Invoke(*service, completions.Functor(), "runtime");
    ASSERT_TRUE(completions.Wait(1));
    // This call and the next each need the pool's only invocation, so they prove in turn that the
    // runtime error and the assertion gave it back.
    iAction.Invoke(*service, completions.Functor(), "assert");
    ASSERT_TRUE(completions.Wait(2));
    iAction.Invoke(*service, completions.Functor(), "after");
    ASSERT_TRUE(completions.Wait(3));
    service->Destroy();
    EXPECT_EQ(0u, iErrors.load());
    // One log line for each of the two callbacks that threw; the third call adds none.
    EXPECT_EQ(2u, iRecorder.CountPrefix("Invocation "));
    EXPECT_NE(std::string::npos, iRecorder.LogText().find("completion callback threw callback broke"));
}

TEST_F(InvocationTest, AHandlerSetAfterTheInterruptIsInterruptedAndRecordsTheInterruption)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:late", protocol);
    BlockingExchange exchange;
    protocol->SetBehaviour([&exchange](Invocation& aInvocation) {
        // Holds the call until Destroy below has interrupted the service. The bound ends the loop
        // after kCpTestTimeoutMs sleeps of 1 ms, so a service that is not interrupted cannot hang
        // the test.
        for (uint32_t i = 0; i < kCpTestTimeoutMs && !aInvocation.Service()->Interrupted(); i++) {
            Thread::Sleep(1);
        }
        // Stands for a connect that starts after the service began to go.
        exchange.Run(aInvocation);
    });
    Completions completions;
    iAction.Invoke(*service, completions.Functor(), "late");
    // Makes sure the call is already inside the protocol, so that Destroy interrupts a running
    // call and not a queued one.
    ASSERT_TRUE(protocol->WaitPerformed(1));
    service->Destroy();
    // There is no Wait here: Destroy must not return before the call has completed.
    ASSERT_EQ(1u, completions.All().size());
    const Completion c = completions.All()[0];
    EXPECT_EQ(Quintara::Error::eAsync, c.iLevel);
    EXPECT_EQ(2u, c.iCode);
    EXPECT_EQ("Operation interrupted", c.iDescription);
    EXPECT_EQ(1u, exchange.Interrupts());
}
