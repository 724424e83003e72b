#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Tests/SubscriptionTestSupport.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

int64_t MsBetween(std::chrono::steady_clock::time_point aFrom, std::chrono::steady_clock::time_point aTo)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(aTo - aFrom).count();
}

// Timing arithmetic, without a clock.

TEST(CpiSubscriptionTiming, RenewDelayIsBetweenHalfAndThreeQuartersOfTheClampedGrant)
{
    struct Case
    {
        const char* iLabel;
        uint32_t iGrantedSecs;
        uint32_t iMinMs; // inclusive
        uint32_t iMaxMs; // exclusive
    };
    const Case cases[] = {
        {"zero arms nothing", 0, 0, 1},
        {"one second", 1, 500, 750},
        {"two seconds", 2, 1000, 1500},
        {"default duration", 1800, 900000, 1350000},
        {"a day", 86400, 43200000, 64800000},
        // Clamped to a day: 2^32 s would overflow any 32-bit product of milliseconds.
        {"hostile, clamped to a day", UINT32_MAX, 43200000, 64800000},
        {"just above a day", 86401, 43200000, 64800000},
    };
    Env* env = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 50; seed++) {
            env->SetRandomSeed(seed);
            const uint32_t delay = CpiSubscription::RenewDelayMs(*env, c.iGrantedSecs);
            EXPECT_GE(delay, c.iMinMs) << c.iLabel;
            EXPECT_LT(delay, c.iMaxMs) << c.iLabel;
        }
    }
    delete env;
    gEnv = nullptr;
}

TEST(CpiSubscriptionTiming, RetryLadderGrowsBy250msUpToTheTenthFailure)
{
    const std::vector<std::pair<uint32_t, uint32_t>> cases = {
        {0, 0}, {1, 250}, {2, 500}, {5, 1250}, {9, 2250}, {10, 2500}, {11, 0}, {UINT32_MAX, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, CpiSubscription::RetryDelayMs(c.first)) << "failures " << c.first;
    }
}

// With a scripted device over a real manager.

class CpiSubscriptionTest : public SubscriptionTest
{
};

TEST_F(CpiSubscriptionTest, SubscribesWithACallbackToItsOwnIdAndRenewsBetweenHalfAndThreeQuartersOfTheGrant)
{
    GenaScript& device = NewDevice("renewing");
    device.ScriptSubscribe({Outcome::Grant(2)});
    device.ScriptRenew({Outcome::Grant(1800)});
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitCalls(2));
    const std::vector<Call> calls = device.Calls();
    ASSERT_EQ((std::vector<std::string>{"subscribe", "renew"}), device.Kinds());
    const std::string path = "/" + std::to_string(subscription.Id()) + "/";
    const std::string& callback = calls[0].iCallback;
    EXPECT_EQ(0u, callback.find("http://127.0.0.1:")) << callback;
    EXPECT_EQ(callback.size() - path.size(), callback.rfind(path)) << callback;
    EXPECT_EQ("sid-1", calls[1].iSid);
    // Of the 2 s granted (not the 1800 asked for): 1000 to 1500 ms, with some slack for the threads.
    const int64_t ms = MsBetween(calls[0].iAt, calls[1].iAt);
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 2000);
}

TEST_F(CpiSubscriptionTest, AFailedRenewalUnsubscribesTheOldSidAndSubscribesAfresh)
{
    // Remote data that cannot be resolved fails a renewal as the network does: no assertion.
    const std::vector<std::pair<const char*, Outcome::EKind>> cases = {
        {"http", Outcome::eThrowHttp},
        {"reader", Outcome::eThrowReader},
        {"xml", Outcome::eThrowXml},
        {"uri", Outcome::eThrowUri},
        {"network", Outcome::eThrowNetwork},
    };
    std::vector<GenaScript*> devices;
    std::vector<CpiSubscription*> subscriptions;
    for (size_t i = 0; i < cases.size(); i++) {
        GenaScript& device = NewDevice(cases[i].first);
        device.ScriptSubscribe({Outcome::Grant(1), Outcome::Grant(1800)});
        device.ScriptRenew({Outcome::Throw(cases[i].second)});
        devices.push_back(&device);
        subscriptions.push_back(&Subscribe(device, NewRecorder()));
    }
    for (size_t i = 0; i < cases.size(); i++) {
        GenaScript& device = *devices[i];
        ASSERT_TRUE(device.WaitCalls(4)) << cases[i].first;
        const std::vector<Call> calls = device.Calls();
        EXPECT_EQ((std::vector<std::string>{"subscribe", "renew", "unsubscribe", "subscribe"}), device.Kinds())
            << cases[i].first;
        EXPECT_EQ("sid-1", calls[2].iSid) << cases[i].first;
        ASSERT_TRUE(device.WaitGranted(2)) << cases[i].first;
        EXPECT_EQ("sid-2", SidOf(*subscriptions[i])) << cases[i].first;
        // The new subscription expects its first event again.
        ASSERT_TRUE(subscriptions[i]->UpdateSequenceNumber(0)) << cases[i].first;
        subscriptions[i]->Unlock();
    }
}

TEST_F(CpiSubscriptionTest, SubscribeFailuresOfEveryKindAreRetriedOnTheLadder)
{
    // HttpError and ReaderError included: waiting for the renew timer instead would lose
    // the events for half an hour.
    const std::vector<std::pair<const char*, Outcome::EKind>> cases = {
        {"network", Outcome::eThrowNetwork},
        {"http", Outcome::eThrowHttp},
        {"reader", Outcome::eThrowReader},
    };
    std::vector<GenaScript*> devices;
    EventRecorder& events = NewRecorder();
    for (const auto& c : cases) {
        GenaScript& device = NewDevice(c.first);
        device.ScriptSubscribe({Outcome::Throw(c.second), Outcome::Throw(c.second), Outcome::Grant(1800)});
        devices.push_back(&device);
        (void)Subscribe(device, events);
    }
    for (size_t i = 0; i < cases.size(); i++) {
        ASSERT_TRUE(devices[i]->WaitGranted(1)) << cases[i].first;
        const std::vector<Call> calls = devices[i]->Calls();
        ASSERT_EQ(3u, calls.size()) << cases[i].first;
        // 250 ms after the first failure, 500 ms after the second.
        EXPECT_GE(MsBetween(calls[0].iAt, calls[1].iAt), 200) << cases[i].first;
        EXPECT_GE(MsBetween(calls[1].iAt, calls[2].iAt), 450) << cases[i].first;
        EXPECT_LT(MsBetween(calls[0].iAt, calls[2].iAt), 5000) << cases[i].first;
    }
}

class CpiSubscriptionShortDurationTest : public SubscriptionTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetSubscriptionDuration(2); }
};

TEST_F(CpiSubscriptionShortDurationTest, AfterTheTenthFailureTheRenewTimerSubscribesAgain)
{
    GenaScript& device = NewDevice("failing");
    device.ScriptSubscribe(std::vector<Outcome>(11, Outcome::Throw(Outcome::eThrowNetwork)));
    EventRecorder& events = NewRecorder();
    (void)Subscribe(device, events);
    // The ladder takes 250 ms x (1 + ... + 10) = 13.75 s; then a renew timer of the
    // (here 2 s) subscription duration, which with no SID subscribes rather than renews.
    ASSERT_TRUE(device.WaitGranted(1, 25000));
    const std::vector<Call> calls = device.Calls();
    ASSERT_EQ(12u, calls.size());
    for (const Call& call : calls) {
        EXPECT_EQ("subscribe", call.iKind);
    }
    const int64_t pause = MsBetween(calls[10].iAt, calls[11].iAt);
    EXPECT_GE(pause, 950);
    EXPECT_LT(pause, 3000);
}

TEST_F(CpiSubscriptionTest, UnsubscribeInterruptsABlockedSubscribeAndNothingIsRetried)
{
    GenaScript& device = NewDevice("blocked");
    device.ScriptSubscribe({Outcome::Throw(Outcome::eBlock)});
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    const uint32_t id = subscription.Id();
    ASSERT_TRUE(device.WaitCalls(1));
    Unsubscribe(subscription);
    EXPECT_TRUE(WaitGone(id));
    EXPECT_LE(1u, device.Interrupts());
    EXPECT_EQ("delete", events.Text());
    // Past the first retry's 250 ms: the closing subscription schedules nothing more.
    Thread::Sleep(600);
    EXPECT_EQ((std::vector<std::string>{"subscribe"}), device.Kinds());
}

TEST_F(CpiSubscriptionTest, UnsubscribeFromItsOwnEventCallbackNeitherRelocksNorWaitsForItself)
{
    GenaScript& device = NewDevice("callback");
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitGranted(1));
    // As an event session does: the sequence check holds "SUBM" for the event.
    ASSERT_TRUE(subscription.UpdateSequenceNumber(0));
    subscription.AddRef();
    subscription.EventUpdateStart();
    Unsubscribe(subscription); // a proxy destroyed from its property callback
    subscription.EventUpdateEnd();
    subscription.Unlock();
    const uint32_t id = subscription.Id();
    subscription.RemoveRef();
    EXPECT_TRUE(WaitGone(id));
    EXPECT_EQ("start;delete", events.Text());
    ASSERT_TRUE(device.WaitCalls(2));
    EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe"}), device.Kinds());
    EXPECT_EQ("sid-1", device.Calls()[1].iSid);
}

TEST_F(CpiSubscriptionTest, SequenceNumbersMustFollowOnAndAMismatchLeavesTheLockFree)
{
    GenaScript& device = NewDevice("sequence");
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitGranted(1));
    EXPECT_FALSE(subscription.UpdateSequenceNumber(1));
    ASSERT_TRUE(subscription.UpdateSequenceNumber(0));
    subscription.Unlock();
    EXPECT_FALSE(subscription.UpdateSequenceNumber(0));
    ASSERT_TRUE(subscription.UpdateSequenceNumber(1));
    subscription.Unlock();
}

TEST_F(CpiSubscriptionTest, SuspendUnsubscribesEveryoneAndResumeSubscribesThemWithNewSids)
{
    GenaScript& first = NewDevice("first");
    GenaScript& second = NewDevice("second");
    EventRecorder& events = NewRecorder();
    CpiSubscription& a = Subscribe(first, events);
    CpiSubscription& b = Subscribe(second, events);
    ASSERT_TRUE(first.WaitGranted(1));
    ASSERT_TRUE(second.WaitGranted(1));
    iEnv->NotifySuspended();
    ASSERT_TRUE(first.WaitCalls(2));
    ASSERT_TRUE(second.WaitCalls(2));
    EXPECT_EQ("sid-1", first.Calls()[1].iSid);
    EXPECT_EQ("sid-1", second.Calls()[1].iSid);
    EXPECT_EQ("", SidOf(a));
    iEnv->NotifyResumed();
    ASSERT_TRUE(first.WaitGranted(2));
    ASSERT_TRUE(second.WaitGranted(2));
    // Subscribed, not resubscribed: no cancellation of an empty SID goes out.
    EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe", "subscribe"}), first.Kinds());
    EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe", "subscribe"}), second.Kinds());
    EXPECT_EQ("sid-2", SidOf(a));
    EXPECT_EQ("sid-2", SidOf(b));
}

TEST_F(CpiSubscriptionTest, RenewSubscriptionsOfTheCApiResubscribesEachOpenSubscription)
{
    GenaScript& device = NewDevice("renew-all");
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitGranted(1));
    CpStack* saved = gCpStack;
    gCpStack = iStack;
    KelvoLibraryRenewSubscriptions();
    gCpStack = saved;
    ASSERT_TRUE(device.WaitGranted(2));
    EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe", "subscribe"}), device.Kinds());
    EXPECT_EQ("sid-1", device.Calls()[1].iSid);
    EXPECT_EQ("sid-2", SidOf(subscription));
}

TEST_F(CpiSubscriptionTest, EventErrorResubscribesAndFindsBySid)
{
    GenaScript& device = NewDevice("event-error");
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitGranted(1));
    CpiSubscription* found = iManager->FindSubscription(Brn("sid-1"));
    ASSERT_EQ(&subscription, found);
    found->RemoveRef();
    EXPECT_EQ(nullptr, iManager->FindSubscription(Brn("sid-9")));
    subscription.EventUpdateStart();
    subscription.EventUpdateError();
    ASSERT_TRUE(device.WaitGranted(2));
    EXPECT_EQ("start;error", events.Text());
    EXPECT_EQ((std::vector<std::string>{"subscribe", "unsubscribe", "subscribe"}), device.Kinds());
}

TEST_F(CpiSubscriptionTest, ShutdownWaitsForACancellationThatTakesItsTime)
{
    GenaScript& device = NewDevice("slow-cancel");
    device.ScriptUnsubscribe({Outcome::Throw(Outcome::eHoldThenGrant)});
    EventRecorder& events = NewRecorder();
    CpiSubscription& subscription = Subscribe(device, events);
    ASSERT_TRUE(device.WaitGranted(1));
    Unsubscribe(subscription);
    ASSERT_TRUE(device.WaitCalls(2));
    std::thread releaser([&device] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        device.ReleaseHeld();
    });
    // The stack goes with the cancellation still in progress; the manager waits for it.
    device.DropDevice();
    delete iStack;
    iStack = nullptr;
    releaser.join();
    EXPECT_FALSE(iRecorder.Logged("WARNING: Subscription manager failed to shutdown cleanly"));
}

} // namespace
