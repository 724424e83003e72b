/*
 * Checks how a proxy counts and orders its callbacks over subscriptions, property events,
 * asynchronous calls and its own destruction. The fixture keeps one proxy whose two property
 * functors, property-changed functor and initial-event functor each raise a counter, and
 * ExpectCalls compares the running totals. Events are delivered whole through Event, or step by
 * step through EventUpdateStart, EventUpdate and then EventUpdateEnd or EventUpdateError. Bodies
 * planted in the callbacks unsubscribe, delete the proxy or throw, to show what a callback may do
 * in the middle of an event. Values count only after Subscribe, so most tests start with it.
 */
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/Tests/ProxyTestSupport.h>
#include <Quintara/Net/ControlPoint/CpiService.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// A proxy callback that counts its calls and runs a body.
class Callback
{
public:
    // The functor refers to this object, which must therefore outlive its use by the proxy. The
    // method hides the type name inside the class, hence the qualified return type.
    Quintara::Functor Functor() { return MakeFunctor(*this, &Callback::Run); }
    void Run()
    {
        // Counted before the body runs, so a callback whose body ends the event's reports, or
        // throws, is still included in the totals.
        iCalls++;
        // Runs a copy, so a body that replaces iBody doesn't destroy the function being executed.
        std::function<void()> body = iBody;
        if (body) {
            body();
        }
    }
    std::atomic<uint32_t> iCalls{0};
    std::function<void()> iBody;
};

// A completion functor that runs a body, then counts.
class Completion
{
public:
    FunctorAsync Functor() { return MakeFunctorAsync(*this, &Completion::Run); }
    void Run(IAsync& aAsync)
    {
        if (iBody) {
            iBody(aAsync);
        }
        // Counted last: a test that has seen iDone rise can read what the body stored. A body that
        // throws isn't counted.
        iDone.Increment();
    }
    std::function<void(IAsync&)> iBody;
    Counter iDone;
};

// An invocation that blocks in the device until it is interrupted.
class Blocker : public IInterruptHandler
{
public:
    void Block(Invocation& aInvocation)
    {
        // Tells the test that the call has reached the device, the point from which destroying the
        // proxy has to deal with a call in progress.
        iStarted.Increment();
        aInvocation.SetInterruptHandler(this);
        (void)iInterrupted.WaitFor(1);
        // Withdrawn before returning, because the blocker is a local of the test and the
        // invocation must not keep its address.
        aInvocation.SetInterruptHandler(nullptr);
    }
    // Comes from another thread while Block waits, and releases it. The count also lets a test
    // check that an interruption took place.
    void Interrupt() override { iInterrupted.Increment(); }
    Counter iStarted;
    Counter iInterrupted;
};

// Where a test hooks its body in.
enum class Hook
{
    eName,    // the Name property's own functor, the first in name order
    eChanged, // the property-changed functor
    eInitial  // the initial-event functor
};

const char* HookName(Hook aHook)
{
    switch (aHook) {
    case Hook::eName:
        return "Name functor";
    case Hook::eChanged:
        return "property-changed functor";
    case Hook::eInitial:
        return "initial-event functor";
    }
    return "";
}

const Hook kHooks[] = {Hook::eName, Hook::eChanged, Hook::eInitial};

// Counts after the event {Volume 5, Name a} when the callback at iHook ends the event's
// reports: the callbacks after it are not called.
const struct EndingCase
{
    Hook iHook;
    // The event's order is Name, Volume, property changed, initial event. Ending it in Name leaves
    // Volume at 0; ending it in property changed leaves only the initial event at 0. The initial
    // event comes last, so ending there gives the same counts as an undisturbed event.
    uint32_t iVolume, iName, iChanged, iInitial;
} kEndingCases[] = {
    {Hook::eName, 0, 1, 0, 0},
    {Hook::eChanged, 1, 1, 1, 0},
    {Hook::eInitial, 1, 1, 1, 1},
};

class CpProxyTest : public ProxyTest
{
protected:
    void SetUp() override
    {
        // The base goes first because the proxy is built on its iDevice.
        ProxyTest::SetUp();
        SetUpProxy();
    }
    void TearDown() override
    {
        // The proxy is deleted while its device still exists. The pointer is null when a test's
        // callback has already deleted it, and deleting null does nothing.
        delete iProxy;
        ProxyTest::TearDown();
    }
    // A fresh proxy with every count at 0 and no callback bodies.
    void ResetProxy()
    {
        // Deleted before the counters are cleared, so the old proxy can't raise them again.
        delete iProxy;
        iProxy = nullptr;
        iVolumeCalls = 0;
        iNameCalls = 0;
        iChanged.iCalls = 0;
        iChanged.iBody = nullptr;
        iInitial.iCalls = 0;
        iInitial.iBody = nullptr;
        SetUpProxy();
    }
    // Expects iProxy to be null or already deleted, as it overwrites the pointer. The
    // initial-event functor is set before an event has arrived and so isn't called here.
    void SetUpProxy()
    {
        iProxy = new TestProxy(*iDevice);
        iProxy->iOnVolume = [this] { iVolumeCalls++; };
        iProxy->iOnName = [this] { iNameCalls++; };
        Quintara::Functor changed = iChanged.Functor();
        iProxy->SetPropertyChanged(changed);
        Quintara::Functor initial = iInitial.Functor();
        iProxy->SetPropertyInitialEvent(initial);
    }
    // The Name property's functor counts, then runs aBody.
    void OnName(std::function<void()> aBody)
    {
        // Replaces the plain counting functor, so it has to count as well. The body is captured by
        // value because the functor outlives this call.
        iProxy->iOnName = [this, aBody] {
            iNameCalls++;
            if (aBody) {
                aBody();
            }
        };
    }
    // aBody runs in the callback at aHook (nullptr: none runs).
    void SetHook(Hook aHook, std::function<void()> aBody)
    {
        // Name goes through OnName, which rebuilds the functor with its count. The other two are
        // Callback objects that count by themselves, so swapping their body is enough.
        switch (aHook) {
        case Hook::eName:
            OnName(aBody);
            break;
        case Hook::eChanged:
            iChanged.iBody = aBody;
            break;
        case Hook::eInitial:
            iInitial.iBody = aBody;
            break;
        }
    }
    void ClearHooks()
    {
        // Reaches into iProxy through OnName, so the proxy must still exist.
        for (Hook hook : kHooks) {
            SetHook(hook, nullptr);
        }
    }
    // Counts of the Volume and Name functors, the property-changed and initial-event functors.
    void ExpectCalls(uint32_t aVolume, uint32_t aName, uint32_t aChanged, uint32_t aInitial)
    {
        EXPECT_EQ(aVolume, iVolumeCalls.load()) << "Volume";
        EXPECT_EQ(aName, iNameCalls.load()) << "Name";
        EXPECT_EQ(aChanged, iChanged.iCalls.load()) << "property changed";
        EXPECT_EQ(aInitial, iInitial.iCalls.load()) << "initial event";
    }
protected:
    // Set to null by tests whose callback deletes the proxy, so that TearDown doesn't delete it
    // twice.
    TestProxy* iProxy = nullptr;
    std::atomic<uint32_t> iVolumeCalls{0};
    std::atomic<uint32_t> iNameCalls{0};
    Callback iChanged;
    Callback iInitial;
};

} // namespace

TEST_F(CpProxyTest, SubscribeWithoutPropertiesThrowsAndStaysUnsubscribed)
{
    // No property has been added to this proxy, so there is nothing whose changes a subscription
    // could deliver.
    CpProxy bare("kelvo.test", "Bare", 1, *iDevice);
    EXPECT_THROW(bare.Subscribe(), SubscriptionErrorUnrecoverable);
    EXPECT_EQ(CpProxy::eNotSubscribed, bare.SubscriptionStatus());
}

TEST_F(CpProxyTest, StatusFollowsSubscribeReportEventAndUnsubscribe)
{
    enum Step { eSubscribe, eReport, eUnsubscribe };
    const struct
    {
        const char* iLabel;
        Step iStep;
        CpProxy::ESubscriptionStatus iStatus;
        uint32_t iReports; // calls of the functor given to ReportEvent, so far
    } kSteps[] = {
        {"report before subscribing", eReport, CpProxy::eNotSubscribed, 0},
        {"subscribe", eSubscribe, CpProxy::eSubscribing, 0},
        {"first report", eReport, CpProxy::eSubscribed, 1},
        {"second report", eReport, CpProxy::eSubscribed, 2},
        {"unsubscribe when subscribed", eUnsubscribe, CpProxy::eNotSubscribed, 2},
        {"report after unsubscribing", eReport, CpProxy::eNotSubscribed, 2},
        {"subscribe again", eSubscribe, CpProxy::eSubscribing, 2},
        {"unsubscribe while subscribing", eUnsubscribe, CpProxy::eNotSubscribed, 2},
        {"report after that", eReport, CpProxy::eNotSubscribed, 2},
    };
    Callback report;
    // The steps build on each other. Subscribe leads only to eSubscribing; the first report moves
    // on to eSubscribed and calls its functor. A report that arrives while not subscribed is
    // dropped, so the total stays at 2 after the first Unsubscribe.
    for (const auto& step : kSteps) {
        switch (step.iStep) {
        case eSubscribe:
            iProxy->Subscribe();
            break;
        case eReport:
            iProxy->ReportEvent(report.Functor());
            break;
        case eUnsubscribe:
            iProxy->Unsubscribe();
            break;
        }
        EXPECT_EQ(step.iStatus, iProxy->SubscriptionStatus()) << step.iLabel;
        EXPECT_EQ(step.iReports, report.iCalls.load()) << step.iLabel;
    }
}

TEST_F(CpProxyTest, FirstEventReportsEverythingAndLaterEventsOnlyChanges)
{
    const struct
    {
        const char* iLabel;
        std::initializer_list<std::pair<const char*, const char*>> iValues;
        uint32_t iVolume, iName, iChanged, iInitial; // counts so far
    } kEvents[] = {
        {"first event", {{"Volume", "5"}, {"Name", "a"}}, 1, 1, 1, 1},
        {"same values again", {{"Volume", "5"}, {"Name", "a"}}, 1, 1, 1, 1},
        {"one value changed", {{"Volume", "6"}, {"Name", "a"}}, 2, 1, 2, 1},
        {"no values", {}, 2, 1, 2, 1},
        {"unknown name only", {{"Balance", "3"}}, 2, 1, 2, 1},
        {"other value changed", {{"Name", "b"}}, 2, 2, 3, 1},
    };
    iProxy->Subscribe();
    // Totals accumulate over the rows. When Volume goes from 5 to 6 and Name stays "a", Volume
    // rises from 1 to 2 and property changed from 1 to 2, while Name and the initial event stay at
    // 1. A name the proxy doesn't know counts as no change.
    for (const auto& event : kEvents) {
        Event(*iProxy, event.iValues);
        SCOPED_TRACE(event.iLabel);
        ExpectCalls(event.iVolume, event.iName, event.iChanged, event.iInitial);
    }
    EXPECT_EQ(6u, iProxy->iVolume->Value());
    EXPECT_EQ(Brn("b"), iProxy->iName->Value());
}

TEST_F(CpProxyTest, FirstEventReportsEvenWhenItCarriesNothing)
{
    iProxy->Subscribe();
    Event(*iProxy, {});
    // The first event calls property changed and initial event even though no property functor had
    // anything to report.
    ExpectCalls(0, 0, 1, 1);
}

TEST_F(CpProxyTest, SetPropertyInitialEventCallsAtOnceOnlyAfterTheFirstEvent)
{
    iProxy->Subscribe();
    Callback early;
    Quintara::Functor functor = early.Functor();
    // Replaces the fixture's functor. No event has arrived yet, so the call is left to the first
    // one.
    iProxy->SetPropertyInitialEvent(functor);
    EXPECT_EQ(0u, early.iCalls.load());
    Event(*iProxy, {{"Volume", "5"}});
    EXPECT_EQ(1u, early.iCalls.load());

    Callback late;
    functor = late.Functor();
    // The first event has passed, so the functor is called from within the setter, once; the event
    // that follows doesn't call it again.
    iProxy->SetPropertyInitialEvent(functor);
    EXPECT_EQ(1u, late.iCalls.load());
    Event(*iProxy, {{"Volume", "6"}});
    EXPECT_EQ(1u, late.iCalls.load());
}

TEST_F(CpProxyTest, UnsubscribeForgetsValuesAndTheNextFirstEventIsInitialAgain)
{
    iProxy->Subscribe();
    Event(*iProxy, {{"Volume", "5"}});
    ExpectCalls(1, 0, 1, 1);
    iProxy->Unsubscribe();
    EXPECT_EQ(0u, iProxy->iVolume->ChangeCount());
    // Without a value from the current subscription, reading throws instead of returning the old
    // 5.
    EXPECT_THROW(iProxy->iVolume->Value(), PropertyError);

    iProxy->Subscribe();
    // The same value is news: it was unknown.
    Event(*iProxy, {{"Volume", "5"}});
    ExpectCalls(2, 0, 2, 2);
}

TEST_F(CpProxyTest, EventValuesAreIgnoredWhileNotSubscribed)
{
    // Sent without a Subscribe before it: the value is neither stored nor reported.
    Event(*iProxy, {{"Volume", "5"}});
    EXPECT_EQ(0u, iProxy->iVolume->ChangeCount());
    EXPECT_EQ(0u, iVolumeCalls.load());
}

TEST_F(CpProxyTest, CallbacksMayUseTheirOwnProxy)
{
    for (Hook hook : kHooks) {
        SCOPED_TRACE(HookName(hook));
        ResetProxy();
        Callback other;
        uint32_t uses = 0;
        // Runs in the middle of an event and calls back into the proxy, including functor changes
        // and the property read lock. A lock held by the event around its callbacks would make
        // these calls throw or hang.
        SetHook(hook, [&] {
            Quintara::Functor functor = other.Functor();
            iProxy->SetPropertyChanged(functor);
            Quintara::Functor none;
            iProxy->SetPropertyInitialEvent(none);
            iProxy->ReportEvent(Quintara::Functor());
            (void)iProxy->SubscriptionStatus();
            (void)iProxy->Version();
            AutoMutex _(iProxy->PropertyReadLock());
            (void)iProxy->iName->Value();
            uses++;
        });
        iProxy->Subscribe();
        EXPECT_NO_THROW(Event(*iProxy, {{"Volume", "5"}, {"Name", "a"}}));
        // Checked before the second event, which runs the body again when it is hooked to Name.
        EXPECT_EQ(1u, uses);
        EXPECT_NO_THROW(Event(*iProxy, {{"Name", "b"}}));
    }
}

TEST_F(CpProxyTest, ImmediateInitialEventCallMayUseItsProxy)
{
    iProxy->Subscribe();
    Event(*iProxy, {{"Volume", "5"}});
    Callback inner;
    Callback outer;
    // The setter calls outer at once because the first event has passed. Outer then sets inner,
    // which is called at once for the same reason. SetPropertyChanged makes no such immediate
    // call, so inner ends at 1 and not 2.
    outer.iBody = [&] {
        Quintara::Functor functor = inner.Functor();
        iProxy->SetPropertyInitialEvent(functor);
        iProxy->SetPropertyChanged(functor);
    };
    Quintara::Functor functor = outer.Functor();
    EXPECT_NO_THROW(iProxy->SetPropertyInitialEvent(functor));
    EXPECT_EQ(1u, outer.iCalls.load());
    EXPECT_EQ(1u, inner.iCalls.load());
}

TEST_F(CpProxyTest, UnsubscribeFromAnEventCallbackEndsTheEventsReports)
{
    for (const auto& test : kEndingCases) {
        SCOPED_TRACE(HookName(test.iHook));
        ResetProxy();
        // What the subscription's Unsubscribe does on this thread.
        SetHook(test.iHook, [this] {
            // Both calls come from inside the event they end. EventUpdatePrepareForDelete normally
            // waits for an event in progress; here it must return, or the thread would wait for
            // itself.
            iProxy->Unsubscribe();
            iProxy->EventUpdatePrepareForDelete();
        });
        iProxy->Subscribe();
        EXPECT_NO_THROW(Event(*iProxy, {{"Volume", "5"}, {"Name", "a"}}));
        ExpectCalls(test.iVolume, test.iName, test.iChanged, test.iInitial);
        EXPECT_EQ(CpProxy::eNotSubscribed, iProxy->SubscriptionStatus());
        EXPECT_EQ(0u, iProxy->iVolume->ChangeCount());

        // The next subscription has an initial event of its own.
        ClearHooks();
        // The total isn't reset, so the base differs: 1 when the hook was the initial event, 0 for
        // the other two. The new subscription must add exactly one.
        const uint32_t initial = iInitial.iCalls.load();
        iProxy->Subscribe();
        Event(*iProxy, {{"Volume", "5"}, {"Name", "a"}});
        EXPECT_EQ(initial + 1, iInitial.iCalls.load());
    }
}

TEST_F(CpProxyTest, DestroyFromAnEventCallbackEndsTheEventsReports)
{
    for (const auto& test : kEndingCases) {
        SCOPED_TRACE(HookName(test.iHook));
        ResetProxy();
        SetHook(test.iHook, [this] {
            delete iProxy;
            iProxy = nullptr;
        });
        // The hook sets iProxy to null halfway through the event, so the calls here go through a
        // copy of the pointer.
        TestProxy* proxy = iProxy;
        proxy->Subscribe();
        EXPECT_NO_THROW(Event(*proxy, {{"Volume", "5"}, {"Name", "a"}}));
        EXPECT_EQ(nullptr, iProxy);
        // The counters belong to the fixture, not to the proxy, and can be read after it is gone.
        ExpectCalls(test.iVolume, test.iName, test.iChanged, test.iInitial);
    }
}

TEST_F(CpProxyTest, DestroyFromAnEventCallbackWaitsForTheProxysCalls)
{
    Blocker blocker;
    iProtocol.SetBehaviour([&](Invocation& aInvocation) { blocker.Block(aInvocation); });
    Completion completion;
    uint32_t level = 0;
    uint32_t code = 0;
    // Picks up the outcome of the interrupted call. The error is caught here and stored for the
    // checks at the end.
    completion.iBody = [&](IAsync& aAsync) {
        uint32_t volume;
        try {
            TestProxy::EndGetVolume(aAsync, volume);
        }
        catch (ProxyError& e) {
            level = e.Level();
            code = e.Code();
        }
    };
    FunctorAsync functor = completion.Functor();
    iProxy->BeginGetVolume(functor);
    // The deletion must find the call already blocked in the device; otherwise the test could pass
    // without a call to wait for.
    ASSERT_TRUE(blocker.iStarted.WaitFor(1));

    // Takes the place of the counting functor, so the Name total isn't used in this test.
    iProxy->iOnName = [this] {
        delete iProxy;
        iProxy = nullptr;
    };
    TestProxy* proxy = iProxy;
    proxy->Subscribe();
    Event(*proxy, {{"Name", "a"}});
    EXPECT_EQ(nullptr, iProxy);
    // Destruction returned only after the outstanding call completed, interrupted.
    EXPECT_EQ(1u, completion.iDone.Count());
    EXPECT_EQ(uint32_t(Quintara::Error::eAsync), level);
    EXPECT_EQ(2u, code);
}

TEST_F(CpProxyTest, DestroyFromItsOwnCompletionCallbackDoesNotWait)
{
    // A second call of the proxy stays blocked in the device until it is interrupted.
    Blocker blocker;
    std::atomic<uint32_t> calls{0};
    iProtocol.SetBehaviour([&](Invocation& aInvocation) {
        // The first call to arrive blocks and later ones are answered normally. The counter is
        // atomic because calls may run on different threads.
        if (calls++ == 0) {
            blocker.Block(aInvocation);
        }
        else {
            ProxyProtocol::FillOutputs(aInvocation);
        }
    });
    Completion blocked;
    FunctorAsync functor = blocked.Functor();
    iProxy->BeginGetVolume(functor);
    // Makes sure the blocked call is the first to arrive, before the second one is begun.
    ASSERT_TRUE(blocker.iStarted.WaitFor(1));

    Completion own;
    // Deletes the proxy from the completion of one of its own calls. That call can't finish until
    // the deletion returns, so waiting for all calls here would never end.
    own.iBody = [this](IAsync&) {
        delete iProxy;
        iProxy = nullptr;
    };
    functor = own.Functor();
    iProxy->BeginGetVolume(functor);
    EXPECT_TRUE(own.iDone.WaitFor(1));
    EXPECT_EQ(nullptr, iProxy);
    // The blocked call was interrupted, not waited for.
    EXPECT_TRUE(blocked.iDone.WaitFor(1));
    EXPECT_EQ(1u, blocker.iInterrupted.Count());
}

TEST_F(CpProxyTest, EventUpdateErrorReleasesTheLocksWithoutReports)
{
    iProxy->Subscribe();
    TextProcessor processor;
    iProxy->EventUpdateStart();
    iProxy->EventUpdate(Brn("Volume"), Brn("5"), processor);
    // Volume has already been accepted when Name fails to parse, so the event is abandoned half
    // done.
    EXPECT_THROW(iProxy->EventUpdate(Brn("Name"), Brn("bad"), processor), XmlError);
    // Ends the event in place of EventUpdateEnd, and no callback runs for the Volume value already
    // taken in.
    iProxy->EventUpdateError();
    ExpectCalls(0, 0, 0, 0);
    {
        // Blocks here if the failed event still held the lock.
        AutoMutex _(iProxy->PropertyReadLock());
    }
    Event(*iProxy, {{"Volume", "6"}, {"Name", "a"}});
    // The abandoned event doesn't count as the first one, so the initial event is reported now.
    ExpectCalls(1, 1, 1, 1);
    EXPECT_EQ(6u, iProxy->iVolume->Value());
}

TEST_F(CpProxyTest, CallbackExceptions)
{
    const struct
    {
        const char* iLabel;
        std::function<void()> iThrow;
        // True if the exception leaves Event, false if it is swallowed and the remaining callbacks
        // still run.
        bool iPassesOn;
    } kCases[] = {
        {"library exception", [] { THROW(HttpError); }, false},
        {"standard exception", [] { throw std::runtime_error("application"); }, false},
        {"assertion", [] { ASSERTS(); }, true},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.iLabel);
        ResetProxy();
        OnName(test.iThrow);
        iProxy->Subscribe();
        if (test.iPassesOn) {
            // Name is called first, so an assertion there leaves the other three at 0.
            EXPECT_THROW(Event(*iProxy, {{"Volume", "5"}, {"Name", "a"}}), AssertionFailed);
            ExpectCalls(0, 1, 0, 0);
        }
        else {
            EXPECT_NO_THROW(Event(*iProxy, {{"Volume", "5"}, {"Name", "a"}}));
            ExpectCalls(1, 1, 1, 1);
        }
        // Neither lock is left held.
        OnName(nullptr);
        // A further event needs the same locks, so it would throw or hang if one had been kept.
        EXPECT_NO_THROW(Event(*iProxy, {{"Volume", "6"}}));
    }
}

TEST_F(CpProxyTest, PrepareForDeleteWaitsForTheEventInProgress)
{
    iProxy->Subscribe();
    TextProcessor processor;
    // The event is left open until EventUpdateEnd below.
    iProxy->EventUpdateStart();
    iProxy->EventUpdate(Brn("Volume"), Brn("5"), processor);
    std::atomic<bool> returned{false};
    // Uses a second thread, since the wait applies to an event in progress on a different thread.
    std::thread deleter([&] {
        iProxy->EventUpdatePrepareForDelete();
        returned = true;
    });
    Thread::Sleep(50);
    // Still waiting after the pause, so the call hasn't returned while the event is open.
    EXPECT_FALSE(returned.load());
    // Closes the event, which lets the other thread return and be joined.
    iProxy->EventUpdateEnd();
    deleter.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(CpProxyTest, AddPropertyKeepsTheFirstOfEachName)
{
    PropertyUint* second = new PropertyUint("Volume", Quintara::Functor());
    // The name is already in use, so the proxy keeps its first property and leaves this one to the
    // caller. The 7 sent below reaches the first, and the change count of the second stays 0.
    iProxy->AddProperty(second);
    iProxy->Subscribe();
    Event(*iProxy, {{"Volume", "7"}});
    EXPECT_EQ(7u, iProxy->iVolume->Value());
    EXPECT_EQ(0u, second->ChangeCount());
    delete second; // not taken
    EXPECT_THROW(iProxy->AddProperty(nullptr), AssertionFailed);
}

TEST_F(CpProxyTest, VersionIsTheDevicesAndOutlivesTheService)
{
    // Set before the proxy is created, which is why the test builds its own instead of using the
    // fixture's.
    iProtocol.SetOfferedVersion(3);
    TestProxy proxy(*iDevice);
    EXPECT_EQ(3u, proxy.Version());
    proxy.DestroyService();
    EXPECT_EQ(nullptr, proxy.Service());
    // The proxy still answers 3 with no service left to ask.
    EXPECT_EQ(3u, proxy.Version());
    proxy.Unsubscribe(); // nothing to unsubscribe from any more
}
