#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICE
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICE

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/Invocation.h>

#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
class Uri;
namespace Net {

class CpStack;
class CpiSubscription;
class CpiDevice;

// What a device protocol (UPnP, in-process, LPEC) implements.
class ICpiProtocol : public IInvocable
{
public:
    virtual bool GetAttribute(const char* aKey, Brh& aValue) const = 0;
    // Return the granted duration in seconds.
    virtual uint32_t Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber) = 0;
    virtual uint32_t Renew(CpiSubscription& aSubscription) = 0;
    virtual void Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid) = 0;
    virtual bool DropsSubscriptionsOnSubnetChange() = 0;
    // The device left its list before it was ever reported. Runs on the
    // "DeviceListUpdater" thread with no list lock held.
    virtual void HandleRemovedBeforeReady() = 0;
    virtual uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) = 0;
};

// Told when a device's last reference goes, on the thread that dropped it, just before
// the device deletes itself; the protocol object deletes itself (the device is a
// separate allocation and outlives the call).
class ICpiDeviceObserver
{
public:
    virtual void Release() = 0;
    virtual ~ICpiDeviceObserver() {}
};

typedef FunctorGeneric<void(CpiDevice&)> FunctorCpiDevice;

// The control point's reference-counted handle on one device; every protocol operation
// goes to the protocol object that made it.
class CpiDevice : public ICpiProtocol, public IStackObject, public INonCopyable
{
public:
    // The reference count starts at 1.
    CpiDevice(CpStack& aStack, const Brx& aUdn, ICpiProtocol& aProtocol, ICpiDeviceObserver& aObserver,
              void* aOwnerData);
    const Brx& Udn() const { return iUdn; }
    CpStack& GetCpStack() const { return iStack; }
    void* OwnerData() const { return iOwnerData; }
    void AddRef();
    // The last reference releases the protocol object, then deletes the device.
    void RemoveRef();
    void MarkReady();
    bool IsReady() const;
    void SetExpired(bool aExpired);
    bool HasExpired() const;
    // Set by a list just before its added callback runs; a removal is reported only for a
    // device whose addition was.
    void SetAddedReported();
    bool AddedReported() const;

    void InvokeAction(Invocation& aInvocation) override;
    bool GetAttribute(const char* aKey, Brh& aValue) const override;
    uint32_t Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber) override;
    uint32_t Renew(CpiSubscription& aSubscription) override;
    void Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid) override;
    bool DropsSubscriptionsOnSubnetChange() override;
    void HandleRemovedBeforeReady() override;
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) override;
    void PrintDetails() override;
private:
    ~CpiDevice() override;
private:
    CpStack& iStack;
    Brhz iUdn;
    mutable Mutex iLock; // "CDVM"
    ICpiProtocol& iProtocol;
    ICpiDeviceObserver& iObserver;
    void* iOwnerData;
    int32_t iRefCount;
    bool iReady;
    bool iExpired;
    bool iAddedReported;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICE
