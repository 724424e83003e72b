/*
 * Tests how property changes reach subscribers: event contents and sequence numbers, merging of
 * changes, retries, the quick and slow publisher pools, expiry, removal and shutdown, and finally
 * the XML that PropertyWriter produces. FakeWriterFactory plays the transport: a publisher thread
 * claims a FakeWriter, fills in the properties and calls PropertyWriteEnd, which hands the event
 * to End, where a script for that SID picks the outcome. Tests change a property, publish, and
 * wait until the factory has recorded the event. Recording happens before the publisher has dealt
 * with the outcome, so later effects such as a pool change or a writer's release are waited for
 * separately.
 */
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdint.h>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kWaitMs = 20000; // bound of every wait; never reached when all is well

// One PropertyWriteEnd as the fake transport saw it.
struct Event
{
    std::string iSid;
    uint32_t iSeq;
    // Keyed by name, so comparisons do not depend on the order in which properties were written.
    std::map<std::string, std::string> iProperties;
    // Name of the publisher thread that ended the event, from which PoolOf derives the pool.
    std::string iThread;
};

enum class Outcome
{
    Deliver,
    Timeout,    // NetworkTimeout: the subscriber may come back
    Error,      // WriterError: the subscriber is gone
    Block       // waits for OpenGate, then delivers
};

// Declared ahead because FakeWriter refers to the factory, while PropertyWriteEnd needs the
// complete class and is therefore defined after it.
class FakeWriterFactory;

class FakeWriter : public IPropertyWriter
{
public:
    FakeWriter(FakeWriterFactory& aFactory, const Brx& aSid, uint32_t aSeq)
        : iFactory(aFactory)
    {
        iEvent.iSid.assign((const char*)aSid.Ptr(), aSid.Bytes());
        iEvent.iSeq = aSeq;
    }
    void PropertyWriteString(const Brx& aName, const Brx& aValue) override { Add(aName, Text(aValue)); }
    void PropertyWriteInt(const Brx& aName, int32_t aValue) override { Add(aName, std::to_string(aValue)); }
    void PropertyWriteUint(const Brx& aName, uint32_t aValue) override { Add(aName, std::to_string(aValue)); }
    // Words for booleans and a prefix for binary values keep the kind visible in the recorded
    // text, so true cannot be mistaken for the number 1.
    void PropertyWriteBool(const Brx& aName, bool aValue) override { Add(aName, aValue ? "true" : "false"); }
    void PropertyWriteBinary(const Brx& aName, const Brx& aValue) override { Add(aName, "bin:" + Text(aValue)); }
    void PropertyWriteEnd() override;
private:
    static std::string Text(const Brx& aBuffer) { return std::string((const char*)aBuffer.Ptr(), aBuffer.Bytes()); }
    void Add(const Brx& aName, const std::string& aValue) { iEvent.iProperties[Text(aName)] = aValue; }
private:
    FakeWriterFactory& iFactory;
    Event iEvent;
};

// Records every event; what each PropertyWriteEnd does is scripted per SID (deliver
// when nothing is scripted).
class FakeWriterFactory : public IPropertyWriterFactory
{
public:
    IPropertyWriter* ClaimWriter(IDviSubscriptionUserData* /*aUserData*/, const Brx& aSid,
                                 uint32_t aSequenceNumber) override
    {
        std::lock_guard<std::mutex> _(iLock);
        // Refused claims are counted too, although no writer is handed out for them. Claims and
        // releases can therefore only match in tests that never refuse.
        iClaims++;
        if (iRefuse) {
            return nullptr;
        }
        return new FakeWriter(*this, aSid, aSequenceNumber);
    }
    void ReleaseWriter(IPropertyWriter* aWriter) override
    {
        // Deleted before the count goes up, so a test that sees the new count knows that the
        // writer is gone. iChanged is not notified here, which is why tests poll this count with
        // WaitUntil.
        delete aWriter;
        std::lock_guard<std::mutex> _(iLock);
        iReleases++;
    }
    void NotifySubscriptionCreated(const Brx& /*aSid*/) override { Count(iCreated); }
    void NotifySubscriptionDeleted(const Brx& /*aSid*/) override { Count(iDeleted); }
    void NotifySubscriptionStopped(const Brx& aSid) override
    {
        std::lock_guard<std::mutex> _(iLock);
        iStopped.insert(std::string((const char*)aSid.Ptr(), aSid.Bytes()));
        iChanged.notify_all();
    }
    void LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& /*aUserData*/) override
    {
        aWriter.Write(Brn(", fake"));
    }

    // Appends to the outcomes already scripted for the SID. End takes one from the front for each
    // event, and the initial event uses the first.
    void Script(const Brx& aSid, std::vector<Outcome> aOutcomes)
    {
        std::lock_guard<std::mutex> _(iLock);
        std::deque<Outcome>& script = iScripts[std::string((const char*)aSid.Ptr(), aSid.Bytes())];
        script.insert(script.end(), aOutcomes.begin(), aOutcomes.end());
    }
    // Applies to every later claim of every subscription and cannot be taken back.
    void Refuse()
    {
        std::lock_guard<std::mutex> _(iLock);
        iRefuse = true;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> _(iLock);
        // The gate never closes again: from now on a Block outcome delivers without waiting.
        iGateOpen = true;
        iChanged.notify_all();
    }
    // Events of aSid (every one, when empty), failed ones included.
    std::vector<Event> Events(const std::string& aSid = std::string())
    {
        std::lock_guard<std::mutex> _(iLock);
        return Select(aSid);
    }
    // aCount is the total since the subscription began, not the number of further events, and
    // failed deliveries count. Returns false once kWaitMs has passed.
    bool WaitForEvents(const std::string& aSid, size_t aCount)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [&] { return Select(aSid).size() >= aCount; });
    }
    // iBlocked falls again when the gate opens, so this has to be called before OpenGate.
    bool WaitForBlocked()
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return iBlocked > 0; });
    }
    bool WaitForStopped(const std::string& aSid)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                 [&] { return iStopped.count(aSid) != 0; });
    }
    uint32_t Blocked()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iBlocked;
    }
    uint32_t Claims()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iClaims;
    }
    uint32_t Releases()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iReleases;
    }
    uint32_t Created()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iCreated;
    }
    uint32_t Deleted()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iDeleted;
    }

    // Runs on the publisher's thread. The event is recorded before an exception is thrown, so
    // failed deliveries show up in Events, but a blocked one appears only after its wait has
    // ended.
    void End(Event& aEvent)
    {
        aEvent.iThread.assign((const char*)Thread::CurrentThreadName().Ptr(), Thread::CurrentThreadName().Bytes());
        std::unique_lock<std::mutex> lock(iLock);
        Outcome outcome = Outcome::Deliver;
        // Indexing creates an empty script for a SID that has none, and an empty script means
        // Deliver.
        std::deque<Outcome>& script = iScripts[aEvent.iSid];
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        }
        if (outcome == Outcome::Block) {
            iBlocked++;
            iChanged.notify_all();
            // The wait gives up iLock, so other publishers and the test can go on using the
            // factory. If the gate stays shut, the publisher carries on after kWaitMs, which keeps
            // a failed test from holding it for ever.
            iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return iGateOpen; });
            iBlocked--;
        }
        iEvents.push_back(aEvent);
        iChanged.notify_all();
        lock.unlock();
        if (outcome == Outcome::Timeout) {
            THROW(NetworkTimeout);
        }
        if (outcome == Outcome::Error) {
            THROW(WriterError);
        }
    }
private:
    // Works on one of the factory's own counters, passed by reference, because the change has to
    // happen under iLock.
    void Count(uint32_t& aCounter)
    {
        std::lock_guard<std::mutex> _(iLock);
        aCounter++;
        iChanged.notify_all();
    }
    // The caller must already hold iLock, which is not recursive. The events are copied, so the
    // result stays valid after the lock is released.
    std::vector<Event> Select(const std::string& aSid)
    {
        std::vector<Event> events;
        for (const Event& event : iEvents) {
            if (aSid.empty() || event.iSid == aSid) {
                events.push_back(event);
            }
        }
        return events;
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Event> iEvents;
    std::map<std::string, std::deque<Outcome>> iScripts;
    std::set<std::string> iStopped;
    bool iGateOpen = false;
    bool iRefuse = false;
    uint32_t iBlocked = 0;
    uint32_t iClaims = 0;
    uint32_t iReleases = 0;
    uint32_t iCreated = 0;
    uint32_t iDeleted = 0;
};

void FakeWriter::PropertyWriteEnd()
{
    // An exception from End passes through to the publisher, which sees it as the transport's
    // failure.
    iFactory.End(iEvent);
}

// Deletes itself in Release, so it must be made with new and not be touched afterwards. The
// counter belongs to the test and therefore survives the object.
class NullUserData : public IDviSubscriptionUserData
{
public:
    explicit NullUserData(std::atomic<uint32_t>& aReleased) : iReleased(aReleased) {}
    const void* Data() const override { return this; }
    void Release() override
    {
        iReleased++;
        delete this;
    }
private:
    std::atomic<uint32_t>& iReleased;
};

// For conditions that the factory does not signal. The condition is tried first, so one that
// already holds returns without sleeping. It may run many times and must not leave effects that
// add up.
bool WaitUntil(const std::function<bool()>& aCondition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string SidOf(DviSubscription& aSubscription)
{
    return std::string((const char*)aSubscription.Sid().Ptr(), aSubscription.Sid().Bytes());
}

std::string PoolOf(const Event& aEvent)
{
    // Keeps the first 11 characters, the length of "Publisher 1", and so drops whatever follows
    // the pool digit. This works while pool numbers have one digit.
    return aEvent.iThread.substr(0, std::string("Publisher 1").size());
}

// One device with one service of five properties: A (uint), B (string), C (bool,
// no value until a test gives it one), D (int), E (binary).
class SubscriptionTest : public DvStackTest
{
protected:
    // Takes its values from members, so a derived fixture has to set them in its constructor,
    // which runs before SetUp.
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetDvNumPublisherThreads(iPublisherThreads);
        aParams.SetDvPublisherPause(iPauseMs);
    }
    void SetUp() override
    {
        DvStackTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function. Stopping here leaves
        // iDevice null, which makes TearDown skip the releases.
        if (HasFatalFailure()) {
            return;
        }
        iDevice = new DviDevice(Stack(), Brn("kelvo-subscription-test"));
        iService = new DviService(Stack(), "kelvo.org", "Test", 1);
        iA = new PropertyUint(new ParameterUint("A", 0, 0xFFFFFFFF, 1));
        iB = new PropertyString(new ParameterString("B"));
        iC = new PropertyBool(new ParameterBool("C"));
        iD = new PropertyInt(new ParameterInt("D", -100, 100, 1));
        iE = new PropertyBinary(new ParameterBinary("E"));
        // The fixture keeps these pointers to change the values later, but it never deletes the
        // properties.
        iService->AddProperty(iA);
        iService->AddProperty(iB);
        iService->AddProperty(iC);
        iService->AddProperty(iD);
        iService->AddProperty(iE);
        // Set before there is any subscription, so that the initial event carries them. The 7 has
        // to match the start value of iAValue, from which ChangeA counts on.
        iA->SetValue(7u);
        iB->SetValue(Brn("x<y"));
        iD->SetValue(-3);
        iE->SetValue(Brn("\x01\x02"));
        iDevice->AddService(iService);
    }
    void TearDown() override
    {
        if (iDevice != nullptr) {
            // A publisher still blocked in End would otherwise stay there until kWaitMs has passed
            // and hold up the teardown.
            iFactory.OpenGate();
            iDevice->Destroy();
            iService->RemoveRef();
            for (DviSubscription* subscription : iHeld) {
                subscription->RemoveRef();
            }
        }
        DvStackTest::TearDown();
    }
    // A subscription as a transport makes one, with a reference for the test.
    DviSubscription* Create(IDviSubscriptionUserData* aUserData = nullptr)
    {
        Brh sid;
        iDevice->CreateSid(sid);
        DviSubscription* subscription = new DviSubscription(Stack(), *iDevice, iFactory, aUserData, sid);
        EXPECT_EQ(0u, sid.Bytes()); // taken over
        // The test's own reference keeps the object valid after the service and the manager have
        // let it go. It is given back through iHeld.
        subscription->AddRef();
        iHeld.push_back(subscription);
        Stack().SubscriptionManager().AddSubscription(*subscription);
        // SetDuration takes its argument by reference and writes the granted time into it, so it
        // gets a copy and iDurationSecs stays as it was.
        uint32_t duration = iDurationSecs;
        subscription->SetDuration(duration);
        return subscription;
    }
    DviSubscription* Subscribe(std::vector<Outcome> aScript = {})
    {
        DviSubscription* subscription = Create();
        // Scripted before it is attached: AddSubscription sets off the initial event, which could
        // otherwise reach End while the script is still empty.
        iFactory.Script(subscription->Sid(), aScript);
        iService->AddSubscription(subscription);
        return subscription;
    }
    // Changes A (whose values only grow) and publishes.
    void ChangeA()
    {
        // Incremented first, so the calls publish 8, 9, 10 and so on. Each value is new and
        // therefore counts as a change.
        iA->SetValue(++iAValue);
        iService->PublishPropertyUpdates();
    }
    void ChangeB(const char* aValue)
    {
        iB->SetValue(Brn(aValue));
        iService->PublishPropertyUpdates();
    }
    std::string Info()
    {
        WriterBwh writer(256);
        Stack().SubscriptionManager().QueryInfo(Brn("subscriptions"), writer);
        return std::string((const char*)writer.Buffer().Ptr(), writer.Buffer().Bytes());
    }
    // True when the manager no longer finds the SID and the subscription has no service. Find and
    // Service hand out a reference along with the pointer, so a hit is released before returning
    // false.
    bool Gone(DviSubscription& aSubscription)
    {
        DviSubscription* found = Stack().SubscriptionManager().Find(aSubscription.Sid());
        if (found != nullptr) {
            found->RemoveRef();
            return false;
        }
        DviService* service = aSubscription.Service();
        if (service != nullptr) {
            service->RemoveRef();
            return false;
        }
        return true;
    }
protected:
    uint32_t iPublisherThreads = 4;
    uint32_t iPauseMs = 0;
    uint32_t iDurationSecs = 1800;
    FakeWriterFactory iFactory;
    DviDevice* iDevice = nullptr;
    DviService* iService = nullptr;
    PropertyUint* iA = nullptr;
    PropertyString* iB = nullptr;
    PropertyBool* iC = nullptr;
    PropertyInt* iD = nullptr;
    PropertyBinary* iE = nullptr;
    uint32_t iAValue = 7;
    std::vector<DviSubscription*> iHeld;
};

// One publisher per pool, so that a blocked publisher blocks its whole pool.
class SubscriptionOnePublisherTest : public SubscriptionTest
{
protected:
    // Runs after the base class has set its default of 4 and before SetUp reads the member.
    SubscriptionOnePublisherTest() { iPublisherThreads = 1; }
};

// A single publisher with a pause after its work keeps the queue from draining quickly, so that
// the library can be closed while updates are waiting.
class SubscriptionPausedPublisherTest : public SubscriptionTest
{
protected:
    SubscriptionPausedPublisherTest()
    {
        iPublisherThreads = 1;
        iPauseMs = 200;
    }
};

} // namespace

TEST_F(SubscriptionTest, InitialEventCarriesValuedPropertiesThenOnlyChangesWithGrowingSeq)
{
    DviSubscription* subscription = Subscribe();
    const std::string sid = SidOf(*subscription);
    // Has to be an ASSERT, because the next line indexes the first event and would read past the
    // end of an empty vector.
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    Event initial = iFactory.Events(sid)[0];
    EXPECT_EQ(0u, initial.iSeq);
    const std::map<std::string, std::string> expected = {{"A", "7"}, {"B", "x<y"}, {"D", "-3"}, {"E", "bin:\x01\x02"}};
    EXPECT_EQ(expected, initial.iProperties); // C has no value yet
    EXPECT_TRUE(iRecorder.LogText().find("ERROR: uninitialised property.  Provider: Test, property: C") !=
                std::string::npos);

    ChangeA();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 2));
    iC->SetValue(false); // its first value is a change, even though false
    iService->PublishPropertyUpdates();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 3));
    iService->PublishPropertyUpdates(); // nothing changed: no writer, no SEQ
    ChangeB("z");
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 4));

    std::vector<Event> events = iFactory.Events(sid);
    ASSERT_EQ(4u, events.size());
    const std::vector<std::map<std::string, std::string>> later = {{{"A", "8"}}, {{"C", "false"}}, {{"B", "z"}}};
    // Index 0 is the initial event, checked above. Index and sequence number agree only if the
    // publish without a change used up no number.
    for (size_t i = 1; i < events.size(); i++) {
        EXPECT_EQ(i, events[i].iSeq);
        EXPECT_EQ(later[i - 1], events[i].iProperties);
    }
    EXPECT_EQ(4u, iFactory.Claims());
    // This is the number the next event will get: after events 0 to 3 it is 4.
    EXPECT_EQ(4u, subscription->SequenceNumber());
    // The publisher returns its writer after the event has been recorded, so the fourth release
    // may still be on its way.
    EXPECT_TRUE(WaitUntil([&] { return iFactory.Releases() == 4; }));
}

TEST_F(SubscriptionTest, SequenceNumberWrapsFromMaxToOne)
{
    DviSubscription* subscription = Subscribe();
    const std::string sid = SidOf(*subscription);
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    // Set once the initial event is out, so the next event carries 0xFFFFFFFF. The one after it
    // carries 1 and not 0, which stays the mark of an initial event.
    subscription->SetSequenceNumber(0xFFFFFFFF);
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 2));
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 3));
    std::vector<Event> events = iFactory.Events(sid);
    EXPECT_EQ(0xFFFFFFFFu, events[1].iSeq);
    EXPECT_EQ(1u, events[2].iSeq);
}

TEST_F(SubscriptionTest, ChangesDuringABlockedPublicationCoalesceIntoOneEventWithTheLatestValues)
{
    // The initial event is delivered, and the event with A = 8 then blocks inside
    // PropertyWriteEnd.
    DviSubscription* subscription = Subscribe({Outcome::Deliver, Outcome::Block});
    const std::string sid = SidOf(*subscription);
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForBlocked());
    // A runs from 9 to 108 while the event with 8 is held. None of the values in between may be
    // sent, only 108.
    for (int i = 0; i < 100; i++) {
        ChangeA();
    }
    iFactory.OpenGate();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 3));
    ChangeB("sentinel"); // anything queued before it would arrive before it
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 4));

    std::vector<Event> events = iFactory.Events(sid);
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "8"}}), events[1].iProperties);
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "108"}}), events[2].iProperties);
    EXPECT_EQ((std::map<std::string, std::string>{{"B", "sentinel"}}), events[3].iProperties);
    // Initial, blocked, merged and sentinel event: the hundred changes together cost one writer.
    EXPECT_EQ(4u, iFactory.Claims());
}

TEST_F(SubscriptionTest, FailedDeliveryIsSentAgainWithTheNextEventAndSeqStillAdvances)
{
    DviSubscription* subscription = Subscribe({Outcome::Deliver, Outcome::Timeout});
    const std::string sid = SidOf(*subscription);
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    ChangeA();
    // The timed-out attempt is recorded too, so it is the second event.
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 2));
    // The event becomes visible before the publisher has handled the timeout. Waiting for the pool
    // change ensures that the failure has been booked before B changes.
    ASSERT_TRUE(WaitUntil([&] {
        return Stack().SubscriptionManager().AssignedPoolId(*subscription) == DviSubscriptionManager::kSlowPoolId;
    }));
    ChangeB("later");
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 3));
    std::vector<Event> events = iFactory.Events(sid);
    // The lost event used number 1 all the same, so the next has 2. It carries A = 8 again
    // together with the new B, because A never arrived.
    EXPECT_EQ(1u, events[1].iSeq);
    EXPECT_EQ(2u, events[2].iSeq);
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "8"}, {"B", "later"}}), events[2].iProperties);
    EXPECT_FALSE(subscription->Expired());
    EXPECT_TRUE(WaitUntil([&] { return iFactory.Releases() == 3; })); // the failed writer came back too
}

TEST_F(SubscriptionTest, OneTimeoutMovesToTheSlowPoolAndFiveSuccessesBringItBack)
{
    DviSubscription* subscription = Subscribe({Outcome::Deliver, Outcome::Timeout});
    const std::string sid = SidOf(*subscription);
    DviSubscriptionManager& manager = Stack().SubscriptionManager();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    ChangeA();
    ASSERT_TRUE(WaitUntil([&] { return manager.AssignedPoolId(*subscription) == DviSubscriptionManager::kSlowPoolId; }));
    EXPECT_NE(std::string::npos, Info().find("publisher failures: 1 - slow queue"));
    // The initial and the timed-out event come first, so the success at i = 0 is event 3 and the
    // one at i = 4 is event 7. Waiting in every round keeps the changes from merging into fewer
    // than five successes.
    for (size_t i = 0; i < DviSubscriptionManager::kSuccessesToQuick; i++) {
        ChangeA();
        ASSERT_TRUE(iFactory.WaitForEvents(sid, 3 + i));
    }
    // The move back follows the recording of the fifth success. Without this wait the next change
    // could still be queued for the slow pool.
    ASSERT_TRUE(WaitUntil([&] { return manager.AssignedPoolId(*subscription) == DviSubscriptionManager::kQuickPoolId; }));
    EXPECT_NE(std::string::npos, Info().find("publisher failures: 0 - quick queue"));
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 8));

    std::vector<Event> events = iFactory.Events(sid);
    ASSERT_EQ(8u, events.size());
    EXPECT_EQ("Publisher 1", PoolOf(events[0]));
    // The move applies only to later events: the attempt that timed out had still been made by the
    // quick pool.
    EXPECT_EQ("Publisher 1", PoolOf(events[1])); // the one that timed out
    for (size_t i = 2; i < 7; i++) {
        EXPECT_EQ("Publisher 2", PoolOf(events[i])) << i;
    }
    EXPECT_EQ("Publisher 1", PoolOf(events[7]));
}

TEST_F(SubscriptionTest, ThreeConsecutiveTimeoutsRemoveTheSubscription)
{
    DviSubscription* subscription = Subscribe({Outcome::Deliver, Outcome::Timeout, Outcome::Timeout, Outcome::Timeout});
    const std::string sid = SidOf(*subscription);
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    for (size_t i = 0; i < DviSubscriptionManager::kMaxFailures; i++) {
        ChangeA();
        // Event 1 is the initial one, so failure i is event 2 + i. Waiting for each keeps the
        // three failures separate instead of merging the changes.
        ASSERT_TRUE(iFactory.WaitForEvents(sid, 2 + i));
    }
    ASSERT_TRUE(iFactory.WaitForStopped(sid));
    EXPECT_TRUE(subscription->Expired());
    // Checked without polling, so the stop notice may come only after the subscription has left
    // both the manager and the service.
    EXPECT_TRUE(Gone(*subscription));
    EXPECT_EQ(0u, iService->SubscriptionCount());
    ChangeA(); // nothing is published to it any more
    uint32_t seconds = 10;
    EXPECT_THROW(subscription->Renew(seconds), DvSubscriptionError);
    // One initial event and three timeouts. The change made after the removal adds nothing.
    EXPECT_EQ(4u, iFactory.Events(sid).size());
}

TEST_F(SubscriptionTest, ATransportErrorOrNoWriterRemovesAtOnce)
{
    // Here the initial event itself fails. A single WriterError is enough, where timeouts are
    // tolerated until the third in a row.
    DviSubscription* failing = Subscribe({Outcome::Error});
    ASSERT_TRUE(iFactory.WaitForStopped(SidOf(*failing)));
    EXPECT_TRUE(failing->Expired());
    EXPECT_TRUE(Gone(*failing));

    // Comes after the first half because it affects every later claim. Without a writer no event
    // is recorded, so the stop notice is the only thing to wait for.
    iFactory.Refuse();
    DviSubscription* refused = Subscribe();
    ASSERT_TRUE(iFactory.WaitForStopped(SidOf(*refused)));
    EXPECT_TRUE(refused->Expired());
    EXPECT_TRUE(Gone(*refused));
    EXPECT_EQ(0u, iService->SubscriptionCount());
}

TEST_F(SubscriptionTest, DurationIsCappedAtTheMaximum)
{
    const uint32_t max = GetEnv().InitParams()->DvMaxUpdateTimeSecs();
    DviSubscription* subscription = Subscribe();
    // Zero and everything above the maximum are granted the maximum, other values pass unchanged.
    // The row with 100 relies on a maximum of at least 100.
    const struct
    {
        uint32_t iRequested;
        uint32_t iGranted;
    } cases[] = {{0, max}, {max + 1, max}, {0xFFFFFFFF, max}, {100, 100}, {max, max}};
    for (const auto& c : cases) {
        uint32_t seconds = c.iRequested;
        subscription->Renew(seconds);
        EXPECT_EQ(c.iGranted, seconds) << c.iRequested;
        // Set again because Renew has overwritten the variable with the granted time.
        seconds = c.iRequested;
        subscription->SetDuration(seconds);
        EXPECT_EQ(c.iGranted, seconds) << c.iRequested;
    }
}

TEST_F(SubscriptionOnePublisherTest, RenewOfAnExpiredSubscriptionStillAttachedThrows)
{
    // The only quick publisher is held by another subscription, so the expired one
    // waits, still attached to its service, until the gate opens.
    DviSubscription* blocker = Subscribe({Outcome::Deliver, Outcome::Block});
    DviSubscription* expiring = Subscribe();
    const std::string sid = SidOf(*expiring);
    ASSERT_TRUE(iFactory.WaitForEvents(SidOf(*blocker), 1));
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    // Queues both subscriptions. The blocker takes the only quick publisher, and the other one
    // waits behind it.
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForBlocked());
    // One second, so that the subscription expires by time and not through failed deliveries.
    uint32_t shortly = 1;
    expiring->Renew(shortly);
    ASSERT_TRUE(WaitUntil([&] { return expiring->Expired(); }));
    // A service that is still set shows that expiry alone does not detach the subscription. The
    // reference that comes with it is given back at once.
    DviService* service = expiring->Service();
    ASSERT_NE(nullptr, service);
    service->RemoveRef();
    uint32_t seconds = 100;
    EXPECT_THROW(expiring->Renew(seconds), DvSubscriptionError);

    iFactory.OpenGate();
    ASSERT_TRUE(iFactory.WaitForStopped(sid)); // its next publication removed it
    EXPECT_TRUE(Gone(*expiring));
    EXPECT_EQ(1u, iService->SubscriptionCount());
    EXPECT_EQ(1u, iFactory.Events(sid).size()); // the change was never sent to it
}

TEST_F(SubscriptionOnePublisherTest, ASlowSubscriberDoesNotDelayAnother)
{
    // The timeout moves this subscription to the slow pool, where its next event blocks.
    DviSubscription* slow = Subscribe({Outcome::Deliver, Outcome::Timeout, Outcome::Block});
    DviSubscription* other = Subscribe();
    const std::string slowSid = SidOf(*slow);
    const std::string otherSid = SidOf(*other);
    ASSERT_TRUE(iFactory.WaitForEvents(slowSid, 1));
    ASSERT_TRUE(iFactory.WaitForEvents(otherSid, 1));
    ChangeA(); // times out for the slow one
    ASSERT_TRUE(iFactory.WaitForEvents(otherSid, 2));
    ASSERT_TRUE(WaitUntil([&] {
        return Stack().SubscriptionManager().AssignedPoolId(*slow) == DviSubscriptionManager::kSlowPoolId;
    }));
    ChangeA(); // blocks the slow pool's only publisher
    ASSERT_TRUE(iFactory.WaitForEvents(otherSid, 3));
    ASSERT_TRUE(iFactory.WaitForBlocked());
    ChangeA();
    ASSERT_TRUE(iFactory.WaitForEvents(otherSid, 4));
    EXPECT_EQ(1u, iFactory.Blocked()); // still blocked while the other got both events
    std::vector<Event> events = iFactory.Events(otherSid);
    // A starts at 7 and changes three times, so the fourth event carries 10.
    EXPECT_EQ("10", events[3].iProperties["A"]);
    iFactory.OpenGate();
    // The blocked event is recorded only once the gate has opened, which makes it the slow
    // subscriber's third.
    ASSERT_TRUE(iFactory.WaitForEvents(slowSid, 3));
}

TEST_F(SubscriptionOnePublisherTest, AHeldSubscriptionSendsNothingUntilResumed)
{
    DviSubscription* subscription = Create();
    const std::string sid = SidOf(*subscription);
    // Has to come before AddSubscription, or the initial event could already be on its way.
    subscription->Hold();
    iService->AddSubscription(subscription); // committed, but its subscriber has no SID yet
    ChangeA();
    DviSubscription* other = Subscribe();
    ASSERT_TRUE(iFactory.WaitForEvents(SidOf(*other), 1)); // queued after the held one's
    EXPECT_TRUE(iFactory.Events(sid).empty());
    EXPECT_EQ(0u, subscription->SequenceNumber());

    subscription->Resume();
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    Event initial = iFactory.Events(sid)[0];
    EXPECT_EQ(0u, initial.iSeq);
    // The change made while the subscription was held is part of the initial event: A is 8 rather
    // than 7, and the number is still 0.
    EXPECT_EQ("8", initial.iProperties["A"]);
    // A, B, D and E. C has no value and is left out.
    EXPECT_EQ(4u, initial.iProperties.size());
}

TEST_F(SubscriptionTest, RemovalFromTheServiceStopsAndTheLastReferenceDeletes)
{
    std::atomic<uint32_t> released{0};
    DviSubscription* subscription = Create(new NullUserData(released));
    const std::string sid = SidOf(*subscription);
    iService->AddSubscription(subscription);
    ASSERT_TRUE(iFactory.WaitForEvents(sid, 1));
    EXPECT_NE(std::string::npos, Info().find("Subscriptions: 1 current, 1 since startup"));
    EXPECT_NE(std::string::npos, Info().find(", service: Test, seq: 1, publisher failures: 0 - quick queue, "
                                             "expired: false, fake"));

    iService->RemoveSubscription(subscription->Sid());
    EXPECT_TRUE(iFactory.WaitForStopped(sid));
    EXPECT_TRUE(Gone(*subscription));
    EXPECT_NE(std::string::npos, Info().find("Subscriptions: 0 current, 1 since startup"));
    uint32_t seconds = 10;
    EXPECT_THROW(subscription->Renew(seconds), DvSubscriptionError);
    iService->RemoveSubscription(subscription->Sid()); // unknown now: nothing happens

    // The publisher has to be finished with its writer first. After that no deletion may be
    // counted, because the test still holds its reference.
    ASSERT_TRUE(WaitUntil([&] { return iFactory.Releases() == 1; }));
    EXPECT_EQ(0u, iFactory.Deleted());
    // Keeps TearDown from releasing the same reference a second time.
    iHeld.clear();
    subscription->RemoveRef(); // the test's; a publisher may still be letting go of its own
    EXPECT_TRUE(WaitUntil([&] { return iFactory.Deleted() == 1; }));
    // Read without polling: the user data must have been released, exactly once, by the time the
    // deletion is reported.
    EXPECT_EQ(1u, released.load());
}

TEST_F(SubscriptionPausedPublisherTest, TheStackClosesCleanlyWithWorkStillQueued)
{
    const size_t kCount = 20;
    // The first subscription blocks the only publisher, so the initial events of the other 19 stay
    // in the queue.
    Subscribe({Outcome::Block});
    for (size_t i = 1; i < kCount; i++) {
        Subscribe();
    }
    ASSERT_TRUE(iFactory.WaitForBlocked());
    ChangeA();
    ChangeB("queued");
    const std::string info = Info();
    // Cuts off everything before the list of pending updates, so that only its entries are
    // counted.
    const std::string pending = info.substr(info.find("Pending updates:"));
    size_t waiting = 0;
    // Counts one match for each waiting subscription, continuing one character after the last hit.
    // The two changes must not give a subscription a second entry, so the total is 20 and not
    // more.
    for (size_t at = pending.find("\n\tsid: "); at != std::string::npos; at = pending.find("\n\tsid: ", at + 1)) {
        waiting++;
    }
    EXPECT_EQ(kCount, waiting); // the blocked one queued again by the changes
    // The single publisher pauses after each publication, so most of it still waits.
    iFactory.OpenGate();
    // Does the work of TearDown early, because the counts below are meaningful only after the
    // library has closed and its publishers have ended.
    iDevice->Destroy();
    iService->RemoveRef();
    for (DviSubscription* subscription : iHeld) {
        subscription->RemoveRef();
    }
    iHeld.clear();
    // Makes the fixture's TearDown skip the releases that were just done. iEnv is cleared as well,
    // since the library it belongs to is closed.
    iDevice = nullptr;
    CloseLibrary();
    iEnv = nullptr;
    EXPECT_EQ(kCount, iFactory.Created());
    EXPECT_EQ(kCount, iFactory.Deleted());
    // Every writer that was claimed must have come back, including the one held at the gate.
    // Updates dropped during shutdown must not have left a writer behind.
    EXPECT_EQ(iFactory.Claims(), iFactory.Releases());
    EXPECT_TRUE(iRecorder.Assertions().empty());
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

namespace {

class TextPropertyWriter : public PropertyWriter
{
public:
    // SetWriter is called in the body because iWriter, being a member, is constructed only after
    // the base class.
    TextPropertyWriter() : iWriter(64) { SetWriter(iWriter); }
    // Nothing to finish: the test reads the text straight from the buffer.
    void PropertyWriteEnd() override {}
    std::string Text() const { return std::string((const char*)iWriter.Buffer().Ptr(), iWriter.Buffer().Bytes()); }
private:
    WriterBwh iWriter;
};

} // namespace

TEST(PropertyWriter, WritesEachKindAsOnePropertyElement)
{
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, and
    // the literal would be of a wider type before the minus applies. Booleans come out as 1 and 0
    // here, unlike the words FakeWriter records. The five bytes of "hello" become eight Base64
    // characters, the last one padding.
    const struct
    {
        std::function<void(PropertyWriter&)> iWrite;
        const char* iExpected;
    } cases[] = {
        {[](PropertyWriter& aW) { aW.PropertyWriteString(Brn("S"), Brn("a<b&\"c\"")); },
         "<e:property><S>a&lt;b&amp;&quot;c&quot;</S></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteString(Brn("S"), Brn("")); }, "<e:property><S></S></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteInt(Brn("I"), -2147483647 - 1); },
         "<e:property><I>-2147483648</I></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteUint(Brn("U"), 4294967295u); },
         "<e:property><U>4294967295</U></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteBool(Brn("T"), true); }, "<e:property><T>1</T></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteBool(Brn("F"), false); }, "<e:property><F>0</F></e:property>"},
        {[](PropertyWriter& aW) { aW.PropertyWriteBinary(Brn("B"), Brn("hello")); },
         "<e:property><B>aGVsbG8=</B></e:property>"},
    };
    for (const auto& c : cases) {
        // A new writer for every case, because the buffer would otherwise still hold the text of
        // the one before.
        TextPropertyWriter writer;
        c.iWrite(writer);
        EXPECT_EQ(c.iExpected, writer.Text());
    }
}
