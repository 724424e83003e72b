#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_GENACLIENTTEST
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_GENACLIENTTEST

// Test support for the UPnP control point's GENA exchanges: a control point stack on the
// loopback library with a subscription manager, and subscriptions whose own scheduled
// operations do nothing, so that a test can run GENA exchanges for them itself.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// A device whose subscription operations only count; the subscriptions made on it belong
// to the test.
class IdleProtocol : public Net::ICpiProtocol, public Net::ICpiDeviceObserver
{
public:
    // The device carries the caller's one reference.
    IdleProtocol(Net::CpStack& aStack, const char* aUdn)
    {
        iDevice = new Net::CpiDevice(aStack, Brn(aUdn), *this, *this, this);
    }
    Net::CpiDevice& Device() { return *iDevice; }
    // True once aCount subscribes were asked for.
    bool WaitSubscribes(uint32_t aCount, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iSubscribes >= aCount; });
    }

    void InvokeAction(Net::Invocation& /*aInvocation*/) override { THROW(NetworkError); }
    bool GetAttribute(const char* /*aKey*/, Brh& /*aValue*/) const override { return false; }
    uint32_t Subscribe(Net::CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/) override
    {
        std::lock_guard<std::mutex> _(iLock);
        iSubscribes++;
        iChanged.notify_all();
        return 0; // nothing to renew
    }
    uint32_t Renew(Net::CpiSubscription& /*aSubscription*/) override { return 0; }
    void Unsubscribe(Net::CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/) override {}
    bool DropsSubscriptionsOnSubnetChange() override { return false; }
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aProxyVersion) override
    {
        return aProxyVersion;
    }
    void Release() override { delete this; }
private:
    ~IdleProtocol() override {}
private:
    Net::CpiDevice* iDevice;
    std::mutex iLock;
    std::condition_variable iChanged;
    uint32_t iSubscribes = 0;
};

class IgnoreEvents : public Net::IEventProcessor
{
public:
    void EventUpdateStart() override {}
    void EventUpdate(const Brx& /*aName*/, const Brx& /*aValue*/, Net::IOutputProcessor& /*aProcessor*/) override {}
    void EventUpdateEnd() override {}
    void EventUpdateError() override {}
    void EventUpdatePrepareForDelete() override {}
};

// The loopback library with its device stack (for kelvo devices), a control point stack
// and a subscription manager.
class GenaClientTest : public DvStackTest
{
protected:
    static constexpr uint32_t kWaitMs = 10000;

    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvStackTest::SetUp();
        ASSERT_NE(iEnv, nullptr);
        SetUnhandledExceptionHook(&iRecorder);
        // The event server, and with it the subscriptions' own first Subscribe, needs a
        // current adapter.
        GetEnv().NetworkAdapterList()->SetCurrentSubnet(Addr(127, 0, 0, 0));
        iCpStack = new Net::CpStack(GetEnv());
        iManager = iCpStack->SubscriptionManager();
        if (iManager == nullptr) {
            iOwnManager = new Net::CpiSubscriptionManager(*iCpStack);
            iManager = iOwnManager;
        }
        iIdle = new IdleProtocol(*iCpStack, "idle-device");
    }
    void TearDown() override
    {
        for (Net::CpiSubscription* subscription : iSubscriptions) {
            subscription->Unsubscribe();
            subscription->RemoveRef();
        }
        iSubscriptions.clear();
        delete iOwnManager;
        iOwnManager = nullptr;
        if (iIdle != nullptr) {
            iIdle->Device().RemoveRef();
            iIdle = nullptr;
        }
        if (iCpStack != nullptr) {
            delete iCpStack;
            iCpStack = nullptr;
            EXPECT_TRUE(iRecorder.Reports().empty()) << iRecorder.Reports().front();
            EXPECT_TRUE(iRecorder.Assertions().empty());
            EXPECT_TRUE(iRecorder.FatalReports().empty());
        }
        SetUnhandledExceptionHook(nullptr);
        DvStackTest::TearDown();
    }
    // A subscription of the idle device, its own first Subscribe already run, so that
    // nothing but the test touches it from here.
    Net::CpiSubscription& NewSubscription(const char* aDomain, const char* aType, uint32_t aVersion)
    {
        const Net::ServiceType type(aDomain, aType, aVersion);
        Net::CpiSubscription* subscription = iManager->NewSubscription(iIdle->Device(), iEvents, type);
        iSubscriptions.push_back(subscription);
        EXPECT_TRUE(iIdle->WaitSubscribes((uint32_t)iSubscriptions.size(), kWaitMs)) << iRecorder.LogText();
        return *subscription;
    }
    static std::string SidOf(const Net::CpiSubscription& aSubscription)
    {
        Brh sid;
        aSubscription.Sid(sid);
        return Str(sid);
    }
    static void SetSid(Net::CpiSubscription& aSubscription, const std::string& aSid)
    {
        Brh sid(B(aSid));
        aSubscription.SetSid(sid);
    }
protected:
    Net::CpStack* iCpStack = nullptr;
    Net::CpiSubscriptionManager* iManager = nullptr;
    Net::CpiSubscriptionManager* iOwnManager = nullptr;
    IdleProtocol* iIdle = nullptr;
    IgnoreEvents iEvents;
    std::vector<Net::CpiSubscription*> iSubscriptions;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_GENACLIENTTEST
