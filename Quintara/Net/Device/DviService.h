#ifndef HEADER_QUINTARA_NET_DEVICE_DVISERVICE
#define HEADER_QUINTARA_NET_DEVICE_DVISERVICE

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

// Raised (after a log line) when an action handler disables, reconfigures or destroys
// its own device, or destroys its own provider: waiting for the running invocation to
// end would hang the thread that is running it.
EXCEPTION(DvSelfInvocationError);

class DvStack;
class DviDevice;
class DviSubscription;

// The device-side service: actions with their handlers, evented properties, the
// subscriptions to them, and the gate that lets a disable wait for running invocations.
//
// "DVSM" guards the reference count, the disabled and detached flags, the in-progress
// count and the subscription list; "SPRM" is independent of it. No lock is held while
// a handler runs.
class DviService : public Service, public IStackObject
{
public:
    static constexpr uint32_t kErrorNotImplemented = 501;
    static constexpr uint32_t kErrorNotAvailable = 502;
    static constexpr uint32_t kErrorHandlerFailed = 801;

    DviService(DvStack& aDvStack, const char* aDomain, const char* aName, uint32_t aVersion);
    void AddRef();
    void RemoveRef();
    // The service owns the action or property from then on. Only while disabled.
    void AddAction(Action* aAction, FunctorDviInvocation aFunctor);
    void AddProperty(Property* aProperty);
    const std::vector<Property*>& Properties() const { return iProperties; }
    uint32_t ActionCount() const;
    const Action& GetAction(uint32_t aIndex) const;
    // For network sessions: refused with 502 while disabled or detached.
    void Invoke(IDviInvocation& aInvocation, const Brx& aActionName);
    // For LPEC and in-process invocations: no disabled check (502 once detached).
    void InvokeDirect(IDviInvocation& aInvocation, const Brx& aActionName);
    void PropertiesLock();
    void PropertiesUnlock();
    // Does nothing until subscriptions exist.
    void PublishPropertyUpdates();
    // The list takes the caller's reference.
    void AddSubscription(DviSubscription* aSubscription);
    void RemoveSubscription(const Brx& aSid);
    void StopSubscriptions();
    uint32_t SubscriptionCount() const;
    // Called by the device.
    void Enable();
    // Returns once no invocation runs; refuses network invocations from the start.
    void Disable();
    // Run by the provider's destructor after Disable: drops the handlers, so that both
    // invoke forms answer 502 and Enable leaves the service disabled.
    void Detach();
    bool Enabled() const;
    // The device this service was added to (set by DviDevice::AddService); null before.
    DviDevice* Device() const { return iDevice; }
    void SetDevice(DviDevice& aDevice);
    // True when the calling thread runs a handler of this service (possibly nested).
    bool IsInvokingOnCurrentThread() const;
    // Logs and raises DvSelfInvocationError when IsInvokingOnCurrentThread.
    void CheckNotInvokingOnCurrentThread(const char* aOperation) const;
    DvStack& GetDvStack() const { return iDvStack; }
    void PrintDetails() override;
protected:
    ~DviService() override;
private:
    struct DvAction
    {
        Action* iAction;
        FunctorDviInvocation iFunctor;
    };
    void DoInvoke(IDviInvocation& aInvocation, const Brx& aActionName, bool aNetwork);
    void InvocationCompleted();
private:
    DvStack& iDvStack;
    mutable Mutex iLock;             // "DVSM"
    uint32_t iRefCount;
    Mutex iPropertiesLock;           // "SPRM"
    std::vector<DvAction> iActions;
    std::vector<Property*> iProperties;
    std::vector<DviSubscription*> iSubscriptions;
    bool iDisabled;
    bool iDetached;
    uint32_t iInProgress;
    std::vector<Semaphore*> iIdleWaiters; // each signalled once when iInProgress reaches 0
    DviDevice* iDevice;
};

// Releases one reference of a caller's service pointer on scope exit and nulls it.
class AutoServiceRef : public INonCopyable
{
public:
    explicit AutoServiceRef(DviService*& aService);
    ~AutoServiceRef();
private:
    DviService*& iService;
};

// What the calling thread is invoking: one frame per nested invocation.
class DviInvocationContext
{
public:
    // The innermost service this thread runs a handler of, or null.
    static const DviService* CurrentService();
    // True when any frame of the calling thread runs a handler of a service of aDevice.
    static bool IsInvokingOn(const DviDevice& aDevice);
    static bool IsInvokingOn(const DviService& aService);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVISERVICE
