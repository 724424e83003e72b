/*
 * Sends test invocations and checks the key and value pairs that KelvoAsyncOutput hands to a plain
 * C callback. The fixture builds one action over a test proxy; Invoke queues a call and blocks
 * until Completed has gathered the pairs through RecordPair. They pass from the completing thread
 * to the test by way of a thread-local pointer, then a copy under a lock. The last test needs no
 * fixture and calls the function with null arguments.
 */
#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/ControlPoint/Tests/ProxyTestSupport.h>
#include <Quintara/Net/ControlPoint/CpiService.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// A vector, not a map: the order is compared, and the key InputArg occurs three times in one
// listing.
typedef std::vector<std::pair<std::string, std::string>> Pairs;

// The C callback has no user pointer: it writes to the pairs of the calling thread.
thread_local Pairs* tPairs = nullptr;

void RecordPair(const char* aKey, const char* aValue)
{
    if (tPairs != nullptr) {
        tPairs->push_back({aKey, aValue});
    }
}

// What KelvoAsyncOutput lists for one invocation, read inside its completion callback.
class AsyncOutputTest : public ProxyTest
{
protected:
    // The order of the parameters here fixes the indexes used in Invoke and the order of the
    // expected pairs.
    void SetUp() override
    {
        ProxyTest::SetUp();
        iProxy = new TestProxy(*iDevice);
        iAction = new Action("SetVolume");
        iAction->AddInputParameter(new ParameterString("Channel"));
        iAction->AddInputParameter(new ParameterInt("Balance", -10, 10, 1));
        iAction->AddInputParameter(new ParameterBool("Mute"));
        iAction->AddOutputParameter(new ParameterUint("Volume", 0, 100, 1));
        iAction->AddOutputParameter(new ParameterString("Label"));
    }
    // The proxy goes first, while the action and the device its invocations refer to still exist.
    void TearDown() override
    {
        delete iProxy;
        delete iAction;
        ProxyTest::TearDown();
    }
    Pairs Invoke()
    {
        FunctorAsync functor = MakeFunctorAsync(*this, &AsyncOutputTest::Completed);
        Invocation* invocation = iProxy->Service()->Invocation(*iAction, functor);
        const std::vector<Parameter*>& inputs = iAction->InputParameters();
        invocation->AddInput(new ArgumentString(*inputs[0], Brn("Master")));
        // Listed as 4294967295, which is -1 read as an unsigned 32-bit number (2^32 - 1).
        invocation->AddInput(new ArgumentInt(*inputs[1], -1));
        invocation->AddInput(new ArgumentBool(*inputs[2], true));
        for (Parameter* output : iAction->OutputParameters()) {
            if (output->Type() == eParameterTypeString) {
                invocation->AddOutput(new ArgumentString(*output));
            }
            else {
                // An output that is not a string is taken as a uint, so a further kind in SetUp
                // needs a branch of its own.
                invocation->AddOutput(new ArgumentUint(*output));
            }
        }
        iProxy->Device().InvokeAction(*invocation);
        // The counter runs on through the test: the second Invoke waits for 2, as waiting for 1
        // would return the first call's pairs.
        EXPECT_TRUE(iCompleted.WaitFor(++iCalls));
        std::lock_guard<std::mutex> _(iLock);
        return iPairs;
    }
private:
    void Completed(IAsync& aAsync)
    {
        Pairs pairs;
        // Points at a local, so it is set just for the duration of the call below.
        tPairs = &pairs;
        KelvoAsyncOutput(&aAsync, RecordPair);
        tPairs = nullptr;
        {
            std::lock_guard<std::mutex> _(iLock);
            iPairs = pairs;
        }
        // Comes after the copy, so that the woken test finds the new pairs.
        iCompleted.Increment();
    }
protected:
    TestProxy* iProxy = nullptr;
    Action* iAction = nullptr;
private:
    std::mutex iLock;
    Pairs iPairs;
    Counter iCompleted;
    uint32_t iCalls = 0;
};

// The keys and values after the sequence number, whose value is the Env's.
Pairs AfterSequenceNumber(const Pairs& aPairs)
{
    // A wrong first pair records a failure of its own, so the test fails even if the list happens
    // to match.
    if (aPairs.empty() || aPairs[0].first != "SequenceNumber" || aPairs[0].second.empty()) {
        ADD_FAILURE() << "no SequenceNumber first";
        return aPairs;
    }
    return Pairs(aPairs.begin() + 1, aPairs.end());
}

} // namespace

TEST_F(AsyncOutputTest, ListsEveryPairOfACompletedInvocationInOrder)
{
    const Pairs expected = {
        {"Service", "urn:kelvo.test:service:Mixer:1"},
        {"Action", "SetVolume"},
        {"InputArg", "Channel (Master)"},
        {"InputArg", "Balance (4294967295)"},
        {"InputArg", "Mute (1)"},
        {"OutputArg", "Volume (42)"},
        {"OutputArg", "Label (out)"},
    };
    EXPECT_EQ(expected, AfterSequenceNumber(Invoke()));
}

TEST_F(AsyncOutputTest, ListsTheErrorInPlaceOfTheOutputsOfAFailedInvocation)
{
    iProtocol.SetBehaviour([](Invocation& aInvocation) {
        aInvocation.SetError(Quintara::Error::eUpnp, 714, Brn("Invalid volume"));
    });
    const Pairs expected = {
        {"Service", "urn:kelvo.test:service:Mixer:1"},
        {"Action", "SetVolume"},
        {"InputArg", "Channel (Master)"},
        {"InputArg", "Balance (4294967295)"},
        {"InputArg", "Mute (1)"},
        {"ErrorLevel", "UPnP"},
        {"ErrorCode", "714"},
        {"ErrorDescription", "Invalid volume"},
    };
    EXPECT_EQ(expected, AfterSequenceNumber(Invoke()));
}

TEST_F(AsyncOutputTest, SequenceNumbersCountUp)
{
    const Pairs first = Invoke();
    const Pairs second = Invoke();
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // If the first call lists 4, the second must list 5; another invocation in between would break
    // this.
    EXPECT_EQ(std::stoul(first[0].second) + 1, std::stoul(second[0].second));
}

TEST(AsyncC, NullCallbackDoesNothingAndNullHandleIsReported)
{
    Recorder recorder;
    SetAssertThrows(true);
    SetUnhandledExceptionHook(&recorder);
    // Without a callback, even a null handle goes unreported.
    KelvoAsyncOutput(nullptr, nullptr);
    EXPECT_TRUE(recorder.Assertions().empty() && recorder.Reports().empty());
    KelvoAsyncOutput(nullptr, RecordPair);
    // The recorder is a local, so the hook must let go of it before the test ends.
    SetUnhandledExceptionHook(nullptr);
    EXPECT_FALSE(recorder.Assertions().empty() && recorder.Reports().empty());
}
