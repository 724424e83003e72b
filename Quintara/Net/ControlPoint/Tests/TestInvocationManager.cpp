/*
 * Checks how the stack queues, runs and completes invocations with chosen numbers of invoker
 * threads and pooled invocations: the order of calls, the errors that exceptions turn into, the
 * wait for a free invocation, and a close with calls held or queued. Gate scripts hold a call
 * inside the protocol, and the tests wait until it has arrived there, so the state they act on is
 * certain and not a matter of timing. Completions are recorded with label, thread and error, and
 * the checks read them from there.
 */
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// With a single invoker thread, calls cannot overtake each other, and one held call keeps all
// later ones in the queue.
class OneInvokerTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetNumActionInvokerThreads(1); }
};

class PoolOfTwoTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetNumInvocations(2); }
};

// With one invocation in the pool, a second caller has to wait while the first call is held.
class PoolOfOneTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetNumInvocations(1);
        aParams.SetNumActionInvokerThreads(2);
    }
};

} // namespace

TEST_F(OneInvokerTest, CallsOfDifferentServicesRunStrictlyInInvokeOrder)
{
    ScriptedProtocol* protocolA;
    ScriptedProtocol* protocolB;
    CpiService* a = NewService("uuid:a", protocolA);
    CpiService* b = NewService("uuid:b", protocolB);
    Script gate;
    protocolA->SetBehaviour(gate.Behave());
    Completions completions;
    iAction.Invoke(*a, completions.Functor(), "held");
    // The only invoker must be busy before the six calls are made. Otherwise each could finish
    // before the next is queued, and the order would prove nothing.
    ASSERT_TRUE(protocolA->WaitPerformed(1));
    const std::vector<std::string> order = {"a1", "b1", "a2", "b2", "a3", "b3"};
    for (const std::string& label : order) {
        iAction.Invoke(label[0] == 'a' ? *a : *b, completions.Functor(), label.c_str());
    }
    gate.Open();
    // Seven completions: the held call and the six queued behind it.
    ASSERT_TRUE(completions.Wait(7));
    std::vector<std::string> completed;
    for (const Completion& c : completions.All()) {
        completed.push_back(c.iLabel);
        EXPECT_EQ("ActionInvoker 0", c.iThread) << c.iLabel;
        EXPECT_FALSE(c.iError) << c.iLabel;
    }
    std::vector<std::string> expected = {"held"};
    expected.insert(expected.end(), order.begin(), order.end());
    EXPECT_EQ(expected, completed);
    a->Destroy();
    b->Destroy();
}

TEST_F(OneInvokerTest, ExceptionsOfACallBecomeItsErrorAndTheInvokerCarriesOn)
{
    // Lets the error lines through that the log checks at the end look for.
    AutoDebugLevel level(Debug::kService, Debug::kSeverityError);
    struct Case
    {
        const char* iLabel;
        Behaviour iThrow;
        Quintara::Error::ELevel iLevel;
        uint32_t iCode;
        const char* iDescription;
    };
    using E = Quintara::Error;
    // The table fixes the mapping: HTTP and URI errors become eHttp, a timeout has its own socket
    // code 2, and whatever is not recognised ends as eSocket 1, "Unknown". For outputs the two
    // failures differ: 101 is out of range for the third output and gives eService 2, while "12x"
    // is no number and gives the unknown error.
    const Case cases[] = {
        {"http", [](Invocation&) { THROW(HttpError); }, E::eHttp, 1, "Unknown"},
        {"uri", [](Invocation&) { THROW(UriError); }, E::eHttp, 1, "Unknown"},
        {"network", [](Invocation&) { THROW(NetworkError); }, E::eSocket, 1, "Unknown"},
        {"timeout", [](Invocation&) { THROW(NetworkTimeout); }, E::eSocket, 2, "Connection timed out"},
        {"reader", [](Invocation&) { THROW(ReaderError); }, E::eSocket, 1, "Unknown"},
        {"writer", [](Invocation&) { THROW(WriterError); }, E::eSocket, 1, "Unknown"},
        {"output out of range", [](Invocation& aInv) { FillOutputs(aInv, {"1", "2", "101"}); }, E::eService, 2,
         "Invalid output parameter"},
        {"output not a number", [](Invocation& aInv) { FillOutputs(aInv, {"1", "12x"}); }, E::eSocket, 1,
         "Unknown"},
        {"xml", [](Invocation&) { THROW(XmlError); }, E::eSocket, 1, "Unknown"},
        {"assertion", [](Invocation&) { ASSERTS(); }, E::eSocket, 1, "Unknown"},
        {"other library exception", [](Invocation&) { THROW(QueueEmpty); }, E::eSocket, 1, "Unknown"},
        {"std exception", [](Invocation&) { throw std::runtime_error("bad"); }, E::eSocket, 1, "Unknown"},
        {"anything", [](Invocation&) { throw 7; }, E::eSocket, 1, "Unknown"},
    };
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:throws", protocol);
    Completions completions;
    uint32_t count = 0;
    for (const Case& c : cases) {
        protocol->SetBehaviour(c.iThrow);
        iAction.Invoke(*service, completions.Functor(), c.iLabel);
        // The count grows with each case because all cases share one Completions object. Find then
        // picks the case by its label.
        ASSERT_TRUE(completions.Wait(++count)) << c.iLabel;
        const Completion done = completions.Find(c.iLabel);
        EXPECT_TRUE(done.iError) << c.iLabel;
        EXPECT_EQ(c.iLevel, done.iLevel) << c.iLabel;
        EXPECT_EQ(c.iCode, done.iCode) << c.iLabel;
        EXPECT_EQ(c.iDescription, done.iDescription) << c.iLabel;
        // The two output cases had already filled some outputs before they failed; those must not
        // be listed.
        EXPECT_EQ(std::string::npos, done.iOutput.find("OutputArg")) << c.iLabel;
    }
    // An empty behaviour stops the throwing. The next call completes on the same thread, which
    // shows that the invoker outlived all thirteen exceptions, even the thrown int that no handler
    // for std::exception would catch.
    protocol->SetBehaviour(Behaviour());
    iAction.Invoke(*service, completions.Functor(), "still serving");
    ASSERT_TRUE(completions.Wait(++count));
    EXPECT_FALSE(completions.Find("still serving").iError);
    EXPECT_EQ("ActionInvoker 0", completions.Find("still serving").iThread);
    service->Destroy();

    const std::string log = iRecorder.LogText();
    EXPECT_NE(std::string::npos, log.find("Error - NetworkTimeout(Socket, 2, Connection timed out) - from invocation "));
    EXPECT_NE(std::string::npos, log.find(", on action Act, from device uuid:throws\n"));
    // Not among the expected failures: logged with the site.
    EXPECT_NE(std::string::npos, log.find("Error - AssertionFailed at Quintara/Net/ControlPoint/Tests/TestInvocationManager:"));
    EXPECT_NE(std::string::npos, log.find("Error - bad - from invocation "));
}

TEST_F(OneInvokerTest, AUpnpFaultStaysWhenTheCallThenThrowsHttpError)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:fault", protocol);
    protocol->SetBehaviour([](Invocation& aInvocation) {
        // The fault is recorded first and the exception follows. Alone, HttpError would become
        // eHttp 1, as in the table above, but it must not replace an error the call already has.
        aInvocation.SetError(Quintara::Error::eUpnp, 501, Brn("Action Failed"));
        THROW(HttpError);
    });
    Completions completions;
    iAction.Invoke(*service, completions.Functor(), "fault");
    ASSERT_TRUE(completions.Wait(1));
    const Completion c = completions.All()[0];
    EXPECT_EQ(Quintara::Error::eUpnp, c.iLevel);
    EXPECT_EQ(501u, c.iCode);
    EXPECT_EQ("Action Failed", c.iDescription);
    service->Destroy();
}

TEST_F(PoolOfTwoTest, WithEveryInvocationInUseTheNextTakerWaitsForOneToComplete)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:pool", protocol);
    Script gate;
    protocol->SetBehaviour(gate.Behave());
    Completions completions;
    iAction.Invoke(*service, completions.Functor(), "held 1");
    iAction.Invoke(*service, completions.Functor(), "held 2");
    // Both invocations are now held inside the protocol, so the pool is empty when the third
    // caller arrives.
    ASSERT_TRUE(protocol->WaitPerformed(2));
    std::atomic<bool> taken(false);
    // The third call needs its own thread because Invoke blocks until an invocation is free.
    std::thread taker([&] {
        iAction.Invoke(*service, completions.Functor(), "third");
        taken = true;
    });
    // Gives the thread time to get through Invoke if it wrongly could. A slow thread may hide such
    // an error, but a correct run cannot fail here.
    Thread::Sleep(50);
    EXPECT_FALSE(taken.load());
    EXPECT_EQ(0u, completions.All().size());
    gate.Open();
    taker.join();
    EXPECT_TRUE(taken.load());
    gate.Open();
    ASSERT_TRUE(completions.Wait(3));
    service->Destroy();
}

TEST_F(CpInvocationTest, AnInvocationTakenAndNeverInvokedDoesNotHoldUpClose)
{
    // A manager of the test's own, so that it can be deleted while one of its invocations is still
    // out.
    InvocationManager* manager = new InvocationManager(*iStack);
    Invocation* taken = manager->Invocation();
    ASSERT_NE(nullptr, taken);
    delete manager;
    EXPECT_NE(std::string::npos, iRecorder.LogText().find("InvocationManager: 1 invocations still taken at shutdown, leaked\n"));
    // The manager only logged the invocation and let go of it, so whoever took it has to delete
    // it.
    delete taken;
}

TEST_F(PoolOfOneTest, CloseWakesACallerWaitingForAFreeInvocation)
{
    std::atomic<bool> released(false);
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:close", protocol, &released);
    Script gate;
    protocol->SetBehaviour(gate.Behave());
    Completions completions;
    // Gone with its last invocation, while the close waits for that invocation's invoker.
    completions.iHook = [service](IAsync&, const Completion&) { service->Destroy(); };
    iAction.Invoke(*service, completions.Functor(), "held");
    ASSERT_TRUE(protocol->WaitPerformed(1));
    uint32_t level = 0;
    uint32_t code = 0;
    std::thread waiter([&] {
        // "never" must leave Invoke with a ProxyError. Without one, level and code would stay 0
        // and fail the checks below.
        try {
            iAction.Invoke(*service, completions.Functor(), "never");
        }
        catch (ProxyError& e) {
            level = e.Level();
            code = e.Code();
        }
        // The gate opens only after the waiter is out of Invoke. The held call therefore cannot
        // have freed its invocation: it was the close that woke the waiter. A close that waited
        // for the held call first would hang here.
        gate.Open();
    });
    // Time for the waiter to reach its wait before the close begins.
    Thread::Sleep(50);
    CloseStack();
    waiter.join();
    EXPECT_EQ(static_cast<uint32_t>(Quintara::Error::eAsync), level);
    EXPECT_EQ(3u, code);
    // Only the held call completes. The other got no invocation, so its caller has the exception
    // and no callback runs.
    ASSERT_EQ(1u, completions.All().size());
    EXPECT_FALSE(completions.All()[0].iError);
    EXPECT_TRUE(released.load());
}

TEST_F(OneInvokerTest, InvocationsStillQueuedAtCloseCompleteInsteadOfHangingIt)
{
    std::atomic<bool> released(false);
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:queued", protocol, &released);
    Script gate;
    protocol->SetBehaviour(gate.Behave());
    Completions completions;
    std::atomic<bool> destroyed(false);
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "q1") {
            // The held call ignores interruption: Destroy waits for it to leave the protocol.
            gate.Open();
            // Runs inside q1's completion, so the service is interrupted before q2's turn comes.
            // That is why the two queued calls end with different codes, 3 for q1 and 2 for q2.
            service->Destroy();
            destroyed = true;
        }
    };
    iAction.Invoke(*service, completions.Functor(), "held");
    ASSERT_TRUE(protocol->WaitPerformed(1));
    iAction.Invoke(*service, completions.Functor(), "q1");
    iAction.Invoke(*service, completions.Functor(), "q2");
    CloseStack();
    // There is no Wait because CloseStack must not return before the held call and both queued
    // ones have completed.
    ASSERT_EQ(3u, completions.All().size());
    EXPECT_TRUE(destroyed.load());
    const Completion q1 = completions.Find("q1");
    EXPECT_EQ(Quintara::Error::eAsync, q1.iLevel);
    EXPECT_EQ(3u, q1.iCode);
    EXPECT_EQ("Manager shutdown", q1.iDescription);
    // Its service was interrupted by then.
    const Completion q2 = completions.Find("q2");
    EXPECT_EQ(Quintara::Error::eAsync, q2.iLevel);
    EXPECT_EQ(2u, q2.iCode);
    // The held call was let through by the gate and ends normally, although the close had already
    // begun.
    EXPECT_FALSE(completions.Find("held").iError);
    EXPECT_TRUE(released.load());
}
