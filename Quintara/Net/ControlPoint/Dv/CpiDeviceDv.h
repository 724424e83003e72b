#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_DV_CPIDEVICEDV
#define HEADER_QUINTARA_NET_CONTROLPOINT_DV_CPIDEVICEDV

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Device/DviSubscription.h>

#include <map>
#include <stdint.h>
#include <utility>

namespace Quintara {
class Uri;
namespace Net {

class CpStack;
class CpiSubscription;
class DviDevice;
class DviService;

// The control point's protocol object for a device hosted by the device stack of the same
// process: actions run the hosted service's handlers on the invoker threads, and
// subscriptions are device-side subscriptions whose events are written straight into the
// control point's subscription. No sockets.
//
// Made with one CpiDevice reference, which the creator owns; the device is ready at once
// and never in a list. Each subscription holds a CpiDevice reference until the device side
// reports it deleted, so this object outlives its subscriptions; the last CpiDevice
// reference deletes it and releases the hosted device.
//
// "CpDv" guards the subscription map only; it is never held while calling into the device
// stack or a subscription, except the publisher's ClaimWriter, which holds the
// subscription's own "DSb1" when it takes "CpDv".
class CpiDeviceDv : public ICpiProtocol, public ICpiDeviceObserver, public IPropertyWriterFactory,
                    public INonCopyable
{
public:
    CpiDeviceDv(CpStack& aCpStack, DviDevice& aDevice);
    CpiDevice& Device() const { return *iDevice; }
    // A new device for aDevice wrapped in the handle aMakeHandle(CpiDevice&) returns; the
    // handle's own reference is then the device's only one. Nothing is left on a throw.
    template <class TMakeHandle>
    static auto CreateHandle(CpStack& aCpStack, DviDevice& aDevice, TMakeHandle aMakeHandle)
        -> decltype(aMakeHandle(std::declval<CpiDevice&>()));

    // ICpiProtocol
    void InvokeAction(Invocation& aInvocation) override;
    bool GetAttribute(const char* aKey, Brh& aValue) const override;
    // XmlError, with nothing made, when the device lacks the service.
    uint32_t Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber) override;
    // DvSubscriptionError once the device-side subscription has gone.
    uint32_t Renew(CpiSubscription& aSubscription) override;
    void Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid) override;
    bool DropsSubscriptionsOnSubnetChange() override { return false; }
    void HandleRemovedBeforeReady() override {}
    // The hosted service's version; aProxyVersion when the device lacks the service.
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) override;

    // ICpiDeviceObserver
    void Release() override;

    // IPropertyWriterFactory
    IPropertyWriter* ClaimWriter(IDviSubscriptionUserData* aUserData, const Brx& aSid,
                                 uint32_t aSequenceNumber) override;
    void ReleaseWriter(IPropertyWriter* aWriter) override;
    void NotifySubscriptionCreated(const Brx& aSid) override;
    void NotifySubscriptionDeleted(const Brx& aSid) override;
    void NotifySubscriptionStopped(const Brx& aSid) override;
    void LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& aUserData) override;
private:
    // Runs the invocations the invocation manager hands to an invoker.
    class Invocable : public IInvocable
    {
    public:
        explicit Invocable(CpiDeviceDv& aDevice) : iDevice(aDevice) {}
        void InvokeAction(Invocation& aInvocation) override;
    private:
        CpiDeviceDv& iDevice;
    };
    struct Record
    {
        CpiSubscription* iSubscription; // null once unsubscribed
        DviSubscription* iDvSubscription;
    };
    typedef std::map<Brn, Record, BrxLess> Map; // keys view the device-side SIDs
private:
    ~CpiDeviceDv() override;
    void Invoke(Invocation& aInvocation);
private:
    CpiDevice* iDevice;
    DviDevice* iDvDevice;
    Map iMap;
    Mutex iLock;                    // "CpDv"
    Semaphore iSubscriptionsGone;   // "CpDv": 0 while the map is not empty
    Invocable* iInvocable;
};

template <class TMakeHandle>
auto CpiDeviceDv::CreateHandle(CpStack& aCpStack, DviDevice& aDevice, TMakeHandle aMakeHandle)
    -> decltype(aMakeHandle(std::declval<CpiDevice&>()))
{
    CpiDevice& device = (new CpiDeviceDv(aCpStack, aDevice))->Device();
    decltype(aMakeHandle(device)) handle = nullptr;
    try {
        handle = aMakeHandle(device);
    }
    catch (...) {
        device.RemoveRef();
        throw;
    }
    device.RemoveRef();
    return handle;
}

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_DV_CPIDEVICEDV
