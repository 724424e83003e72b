#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPIDEVICEFAKES
#define HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPIDEVICEFAKES

// Test support: a protocol object that counts what reaches it, and an updater barrier.

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// Outlives the protocol objects, which delete themselves on Release.
class ProtocolCounts
{
public:
    void Released(const Brx& aUdn)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iReleased.emplace_back(reinterpret_cast<const char*>(aUdn.Ptr()), aUdn.Bytes());
    }
    std::vector<std::string> ReleasedUdns()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iReleased;
    }
    uint32_t NumReleased()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return (uint32_t)iReleased.size();
    }
    std::atomic<uint32_t> iRemovedBeforeReady{0};
private:
    std::mutex iLock;
    std::vector<std::string> iReleased;
};

// Owns exactly one CpiDevice, allocated on its own; the device's last reference deletes
// this object (Release) and then the device.
class FakeProtocol : public Net::ICpiProtocol, public Net::ICpiDeviceObserver
{
public:
    // The returned device carries the one reference the caller now owns.
    static Net::CpiDevice& Create(Net::CpStack& aStack, const char* aUdn, ProtocolCounts& aCounts)
    {
        FakeProtocol* protocol = new FakeProtocol(aCounts);
        protocol->iDevice = new Net::CpiDevice(aStack, Brn(aUdn), *protocol, *protocol, protocol);
        return *protocol->iDevice;
    }
    void InvokeAction(Net::Invocation& /*aInvocation*/) override {}
    bool GetAttribute(const char* aKey, Brh& aValue) const override
    {
        if (Brn(aKey) != Brn("Known")) {
            return false;
        }
        aValue.Set(Brn("value"));
        return true;
    }
    uint32_t Subscribe(Net::CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/) override { return 0; }
    uint32_t Renew(Net::CpiSubscription& /*aSubscription*/) override { return 0; }
    void Unsubscribe(Net::CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/) override {}
    bool DropsSubscriptionsOnSubnetChange() override { return true; }
    void HandleRemovedBeforeReady() override { iCounts.iRemovedBeforeReady++; }
    uint32_t ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aProxyVersion) override
    {
        return aProxyVersion + 1;
    }
    void Release() override
    {
        // The device must still be whole here: it deletes itself only after this returns.
        iCounts.Released(iDevice->Udn());
        delete this;
    }
private:
    explicit FakeProtocol(ProtocolCounts& aCounts) : iCounts(aCounts), iDevice(nullptr) {}
private:
    ProtocolCounts& iCounts;
    Net::CpiDevice* iDevice;
};

// A list face that counts the jobs made for it and does nothing else.
class NullListUpdater : public Net::IDeviceListUpdater
{
public:
    void AddRef() override { iRefs++; }
    void RemoveRef() override { iRefs--; }
    void NotifyAdded(Net::CpiDevice& /*aDevice*/) override {}
    void NotifyRemoved(Net::CpiDevice& /*aDevice*/) override {}
    void NotifyRefreshed(std::map<Brn, Net::CpiDevice*, BrxLess>& /*aSeen*/) override {}
    // Jobs are deleted just after they ran; wait for that before the face goes.
    void WaitUnreferenced()
    {
        for (uint32_t i = 0; i < 10000 && iRefs.load() != 0; i++) {
            Thread::Sleep(1);
        }
    }
    std::atomic<int32_t> iRefs{0};
};

// A job that holds the updater until Open, so that later jobs stay queued.
class UpdaterGate : public INonCopyable
{
public:
    explicit UpdaterGate(Net::CpiDeviceListUpdater& aUpdater) : iEntered("GTEN", 0), iOpen("GTOP", 0)
    {
        aUpdater.Queue(new Job(iList, iEntered, iOpen));
        iEntered.Wait(kTimeoutMs);
    }
    ~UpdaterGate()
    {
        Open();
        iList.WaitUnreferenced();
    }
    void Open()
    {
        if (!iOpened) {
            iOpened = true;
            iOpen.Signal();
        }
    }
private:
    static constexpr uint32_t kTimeoutMs = 10000;
    class Job : public Net::CpiDeviceListUpdater::UpdateBase
    {
    public:
        Job(NullListUpdater& aList, Semaphore& aEntered, Semaphore& aOpen)
            : UpdateBase(aList), iEntered(aEntered), iOpen(aOpen) {}
        void Apply() override
        {
            iEntered.Signal();
            iOpen.Wait(kTimeoutMs);
        }
    private:
        Semaphore& iEntered;
        Semaphore& iOpen;
    };
private:
    NullListUpdater iList;
    Semaphore iEntered;
    Semaphore iOpen;
    bool iOpened = false;
};

// Returns once every job queued before the call has run (raises Timeout otherwise).
inline void DrainUpdater(Net::CpiDeviceListUpdater& aUpdater)
{
    class Job : public Net::CpiDeviceListUpdater::UpdateBase
    {
    public:
        Job(NullListUpdater& aList, Semaphore& aDone) : UpdateBase(aList), iDone(aDone) {}
        void Apply() override { iDone.Signal(); }
    private:
        Semaphore& iDone;
    };
    NullListUpdater list;
    Semaphore done("DRAN", 0);
    aUpdater.Queue(new Job(list, done));
    done.Wait(10000);
    list.WaitUnreferenced();
}

// A control point stack on a minimal library context. Leaked devices or lists are
// reported as a programming error when the context closes, which fails the test.
class CpStackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iEnv = CreateRecordingEnv(iRecorder);
        iStack = new Net::CpStack(*iEnv);
    }
    void TearDown() override
    {
        delete iStack;
        delete iEnv;
        gEnv = nullptr;
        EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
    }
    Net::CpiDevice& NewDevice(const char* aUdn) { return FakeProtocol::Create(*iStack, aUdn, iCounts); }
    Net::CpiDeviceListUpdater& Updater() { return iStack->DeviceListUpdater(); }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    Net::CpStack* iStack = nullptr;
    ProtocolCounts iCounts;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPIDEVICEFAKES
