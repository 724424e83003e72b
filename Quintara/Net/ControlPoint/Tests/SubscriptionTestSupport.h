#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_SUBSCRIPTIONTESTSUPPORT
#define HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_SUBSCRIPTIONTESTSUPPORT

// Test support for control-point subscriptions: a device protocol whose GENA exchanges
// follow a script, an event processor that records what reaches it, and a control point
// on a full library context over loopback (its event server listens there, so the tests
// need the private network namespace).

#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

constexpr uint32_t kSubscriptionTestTimeoutMs = 10000;
constexpr uint32_t kLoopbackAddress = 0x0100007f; // 127.0.0.1 in network byte order

inline std::string Str(const Brx& aBuffer)
{
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// What one exchange does: grant a duration, raise, or block until interrupted (then
// raise NetworkError, as an interrupted socket does).
struct Outcome
{
    enum EKind
    {
        eGrant,
        eThrowNetwork,
        eThrowHttp,
        eThrowReader,
        eThrowXml,
        eThrowUri,
        eBlock,
        eHoldThenGrant // waits for Release, then grants
    };
    EKind iKind = eGrant;
    uint32_t iSecs = 1800;
    static Outcome Grant(uint32_t aSecs) { return Outcome{eGrant, aSecs}; }
    static Outcome Throw(EKind aKind) { return Outcome{aKind, 0}; }
};

// One exchange as the protocol saw it.
struct Call
{
    std::string iKind;     // "subscribe", "renew", "unsubscribe"
    std::string iSid;      // renew: the SID at the call; unsubscribe: the SID given
    std::string iCallback; // subscribe: the callback URI
    std::chrono::steady_clock::time_point iAt;
};

// Owns one CpiDevice. Subscribe takes the next scripted outcome (granting when the script
// is empty) and stores "sid-<n>"; Renew and Unsubscribe take theirs likewise.
class GenaScript : public Net::ICpiProtocol, public Net::ICpiDeviceObserver, public Net::IInterruptHandler
{
public:
    GenaScript(Net::CpStack& aStack, const char* aUdn)
        : iInterrupted("GSIN", 0)
        , iRelease("GSRL", 0)
    {
        iDevice = new Net::CpiDevice(aStack, Brn(aUdn), *this, *this, nullptr);
    }
    // The test's reference; the device may outlive it while subscriptions hold theirs.
    void DropDevice()
    {
        if (iDevice != nullptr) {
            iDevice->RemoveRef();
            iDevice = nullptr;
        }
    }
    Net::CpiDevice& Device() { return *iDevice; }
    void ScriptSubscribe(std::vector<Outcome> aOutcomes) { Script(iSubscribe, aOutcomes); }
    void ScriptRenew(std::vector<Outcome> aOutcomes) { Script(iRenew, aOutcomes); }
    void ScriptUnsubscribe(std::vector<Outcome> aOutcomes) { Script(iUnsubscribe, aOutcomes); }
    void Release() override {}
    void ReleaseHeld() { iRelease.Signal(); }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iCalls;
    }
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> kinds;
        for (const Call& call : Calls()) {
            kinds.push_back(call.iKind);
        }
        return kinds;
    }
    // Blocks until aCount calls were made (a call counts when it begins); false on time-out.
    bool WaitCalls(size_t aCount, uint32_t aTimeoutMs = kSubscriptionTestTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iCalls.size() >= aCount; });
    }
    // Blocks until aCount subscribes have returned a grant.
    bool WaitGranted(uint32_t aCount, uint32_t aTimeoutMs = kSubscriptionTestTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return iGranted >= aCount; });
    }
    uint32_t Interrupts() const { return iInterrupts.load(); }

    // ICpiProtocol
    void InvokeAction(Net::Invocation& /*aInvocation*/) override {}
    bool GetAttribute(const char* /*aKey*/, Brh& /*aValue*/) const override { return false; }
    uint32_t Subscribe(Net::CpiSubscription& aSubscription, const Uri& aSubscriber) override
    {
        const Outcome outcome = Begin("subscribe", "", Str(aSubscriber.AbsoluteUri()), iSubscribe);
        const uint32_t secs = Perform(aSubscription, outcome);
        Brh sid;
        std::string text;
        {
            std::lock_guard<std::mutex> lock(iLock);
            text = "sid-" + std::to_string(++iNextSid);
        }
        sid.Set(text.c_str());
        aSubscription.SetSid(sid);
        {
            std::lock_guard<std::mutex> lock(iLock);
            iGranted++;
        }
        iChanged.notify_all();
        return secs;
    }
    uint32_t Renew(Net::CpiSubscription& aSubscription) override
    {
        Brh sid;
        aSubscription.Sid(sid);
        return Perform(aSubscription, Begin("renew", Str(sid), "", iRenew));
    }
    void Unsubscribe(Net::CpiSubscription& aSubscription, const Brx& aSid) override
    {
        (void)Perform(aSubscription, Begin("unsubscribe", Str(aSid), "", iUnsubscribe));
    }
    bool DropsSubscriptionsOnSubnetChange() override { return true; }
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aVersion) override
    {
        return aVersion;
    }
    // IInterruptHandler
    void Interrupt() override
    {
        iInterrupts++;
        iInterrupted.Signal();
    }
private:
    void Script(std::deque<Outcome>& aQueue, const std::vector<Outcome>& aOutcomes)
    {
        std::lock_guard<std::mutex> lock(iLock);
        aQueue.assign(aOutcomes.begin(), aOutcomes.end());
    }
    Outcome Begin(const char* aKind, const std::string& aSid, const std::string& aCallback,
                  std::deque<Outcome>& aQueue)
    {
        Outcome outcome;
        {
            std::lock_guard<std::mutex> lock(iLock);
            iCalls.push_back(Call{aKind, aSid, aCallback, std::chrono::steady_clock::now()});
            if (!aQueue.empty()) {
                outcome = aQueue.front();
                aQueue.pop_front();
            }
        }
        iChanged.notify_all();
        return outcome;
    }
    uint32_t Perform(Net::CpiSubscription& aSubscription, const Outcome& aOutcome)
    {
        switch (aOutcome.iKind) {
        case Outcome::eGrant:
            return aOutcome.iSecs;
        case Outcome::eThrowNetwork:
            THROW(NetworkError);
        case Outcome::eThrowHttp:
            THROW(HttpError);
        case Outcome::eThrowReader:
            THROW(ReaderError);
        case Outcome::eThrowXml:
            THROW(XmlError);
        case Outcome::eThrowUri:
            THROW(UriError);
        case Outcome::eBlock:
            aSubscription.SetInterruptHandler(this);
            try {
                iInterrupted.Wait(kSubscriptionTestTimeoutMs);
            }
            catch (Timeout&) {
            }
            aSubscription.SetInterruptHandler(nullptr);
            THROW(NetworkError);
        case Outcome::eHoldThenGrant:
            try {
                iRelease.Wait(kSubscriptionTestTimeoutMs);
            }
            catch (Timeout&) {
            }
            return aOutcome.iSecs;
        }
        return 0;
    }
private:
    Net::CpiDevice* iDevice = nullptr;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::deque<Outcome> iSubscribe;
    std::deque<Outcome> iRenew;
    std::deque<Outcome> iUnsubscribe;
    std::vector<Call> iCalls;
    uint32_t iNextSid = 0;
    uint32_t iGranted = 0;
    std::atomic<uint32_t> iInterrupts{0};
    Semaphore iInterrupted;
    Semaphore iRelease;
};

// Records each event as "start", "Name=value", "end" or "error".
class EventRecorder : public Net::IEventProcessor
{
public:
    void EventUpdateStart() override { Add("start"); }
    void EventUpdate(const Brx& aName, const Brx& aValue, Net::IOutputProcessor& /*aProcessor*/) override
    {
        if (Brn(aName) == Brn("Bad")) {
            // As a property that cannot decode its value does.
            THROW(AsciiError);
        }
        Add(Str(aName) + "=" + Str(aValue));
    }
    void EventUpdateEnd() override { Add("end"); }
    void EventUpdateError() override { Add("error"); }
    void EventUpdatePrepareForDelete() override { Add("delete"); }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(iLock);
        std::string text;
        for (const std::string& entry : iEntries) {
            text += (text.empty() ? "" : ";") + entry;
        }
        return text;
    }
    // Blocks until aEntry has been recorded aCount times.
    bool Wait(const std::string& aEntry, uint32_t aCount = 1, uint32_t aTimeoutMs = kSubscriptionTestTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
            uint32_t count = 0;
            for (const std::string& entry : iEntries) {
                count += (entry == aEntry) ? 1 : 0;
            }
            return count >= aCount;
        });
    }
    std::function<void()> iOnEnd; // runs inside EventUpdateEnd, after recording
private:
    void Add(const std::string& aEntry)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iEntries.push_back(aEntry);
        }
        iChanged.notify_all();
        if (aEntry == "end" && iOnEnd) {
            iOnEnd();
        }
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iEntries;
};

// A control point with a subscription manager on a full library context over loopback.
class SubscriptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        SetAssertThrows(true);
        SetUnhandledExceptionHook(&iRecorder);
        Net::InitParams* params = LoopbackParams(iRecorder);
        ConfigureParams(*params);
        iEnv = Env::Create(params);
        SelectAdapter();
        if (getenv("KELVO_TEST_VERBOSE") != nullptr) {
            Debug::SetLevel(Debug::kEvent);
            Debug::SetSeverity(Debug::kSeverityInfo);
        }
        iStack = new Net::CpStack(*iEnv);
        iManager = iStack->SubscriptionManager();
        ASSERT_NE(nullptr, iManager);
    }
    void TearDown() override
    {
        if (getenv("KELVO_TEST_VERBOSE") != nullptr) {
            fprintf(stderr, "%s", iRecorder.LogText().c_str());
        }
        for (Net::CpiSubscription* subscription : iSubscriptions) {
            subscription->Unsubscribe();
            subscription->RemoveRef();
        }
        iSubscriptions.clear();
        for (GenaScript* script : iScripts) {
            script->DropDevice();
        }
        delete iStack;
        iStack = nullptr;
        for (GenaScript* script : iScripts) {
            delete script;
        }
        iScripts.clear();
        delete iEnv;
        iEnv = nullptr;
        gEnv = nullptr;
        SetUnhandledExceptionHook(nullptr);
        EXPECT_TRUE(iRecorder.Assertions().empty());
        EXPECT_TRUE(iRecorder.Reports().empty());
        EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
    }
    virtual void ConfigureParams(Net::InitParams& /*aParams*/) {}
    // The adapter the event server listens on, as the library start selects it.
    virtual void SelectAdapter() { SelectAddress(kLoopbackAddress); }
    void SelectAddress(uint32_t aAddress)
    {
        NetworkAdapterList& adapters = *iEnv->NetworkAdapterList();
        std::vector<Net::NetworkAdapter*>* subnets = adapters.CreateSubnetList();
        for (Net::NetworkAdapter* adapter : *subnets) {
            if (adapter->Address() == aAddress) {
                adapters.SetCurrentSubnet(adapter->Subnet());
            }
        }
        NetworkAdapterList::DestroySubnetList(subnets);
    }
    // Lives until after tear-down, where the subscriptions that deliver to it go.
    EventRecorder& NewRecorder()
    {
        iRecorders.emplace_back(new EventRecorder());
        return *iRecorders.back();
    }
    GenaScript& NewDevice(const char* aUdn)
    {
        iScripts.push_back(new GenaScript(*iStack, aUdn));
        return *iScripts.back();
    }
    // Kept until tear-down, when it is unsubscribed as its service would.
    Net::CpiSubscription& Subscribe(GenaScript& aScript, Net::IEventProcessor& aProcessor)
    {
        Net::CpiSubscription* subscription =
            iManager->NewSubscription(aScript.Device(), aProcessor, Net::ServiceType("kelvo.org", "Test", 1));
        iSubscriptions.push_back(subscription);
        return *subscription;
    }
    // As the owning service does: unsubscribe and drop its reference.
    void Unsubscribe(Net::CpiSubscription& aSubscription)
    {
        for (size_t i = 0; i < iSubscriptions.size(); i++) {
            if (iSubscriptions[i] == &aSubscription) {
                iSubscriptions.erase(iSubscriptions.begin() + (long)i);
                break;
            }
        }
        aSubscription.Unsubscribe();
        aSubscription.RemoveRef();
    }
    // Polls until the manager no longer knows subscription aId.
    bool WaitGone(uint32_t aId)
    {
        for (uint32_t i = 0; i < kSubscriptionTestTimeoutMs / 10; i++) {
            Net::CpiSubscription* found = iManager->FindSubscription(aId);
            if (found == nullptr) {
                return true;
            }
            found->RemoveRef();
            Thread::Sleep(10);
        }
        return false;
    }
    static std::string SidOf(Net::CpiSubscription& aSubscription)
    {
        Brh sid;
        aSubscription.Sid(sid);
        return Str(sid);
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    Net::CpStack* iStack = nullptr;
    Net::CpiSubscriptionManager* iManager = nullptr;
    std::vector<GenaScript*> iScripts;
    std::vector<Net::CpiSubscription*> iSubscriptions;
    std::vector<std::unique_ptr<EventRecorder>> iRecorders;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_SUBSCRIPTIONTESTSUPPORT
