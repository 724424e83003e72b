#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/DviSubscription.h>

#include <algorithm>
#include <functional>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kNotImplemented("Action not implemented");
static const Brn kNotAvailable("Action not available");
static const Brn kUnknownError("Unknown error");

// What the calling thread is invoking: a chain of frames on its own stack, innermost
// first, so that nested in-process invocations are all seen.

namespace {

struct InvocationFrame
{
    const DviService* iService;
    const DviDevice* iDevice;
    InvocationFrame* iOuter;
};

thread_local InvocationFrame* tInnermostFrame = nullptr;

class AutoInvocationFrame : public INonCopyable
{
public:
    AutoInvocationFrame(const DviService& aService, const DviDevice* aDevice)
    {
        iFrame.iService = &aService;
        iFrame.iDevice = aDevice;
        iFrame.iOuter = tInnermostFrame;
        tInnermostFrame = &iFrame;
    }
    ~AutoInvocationFrame() { tInnermostFrame = iFrame.iOuter; }
private:
    InvocationFrame iFrame;
};

// Runs the completion step once on every way out, once the count was taken.
class AutoInvocationCompleted : public INonCopyable
{
public:
    explicit AutoInvocationCompleted(std::function<void()> aCompleted) : iCompleted(std::move(aCompleted)) {}
    ~AutoInvocationCompleted() { Run(); }
    void Run()
    {
        if (iCompleted) {
            std::function<void()> completed;
            completed.swap(iCompleted);
            completed();
        }
    }
private:
    std::function<void()> iCompleted;
};

} // namespace

const DviService* DviInvocationContext::CurrentService()
{
    return (tInnermostFrame == nullptr ? nullptr : tInnermostFrame->iService);
}

bool DviInvocationContext::IsInvokingOn(const DviDevice& aDevice)
{
    for (InvocationFrame* frame = tInnermostFrame; frame != nullptr; frame = frame->iOuter) {
        if (frame->iDevice == &aDevice) {
            return true;
        }
    }
    return false;
}

bool DviInvocationContext::IsInvokingOn(const DviService& aService)
{
    for (InvocationFrame* frame = tInnermostFrame; frame != nullptr; frame = frame->iOuter) {
        if (frame->iService == &aService) {
            return true;
        }
    }
    return false;
}

// DviService

DviService::DviService(DvStack& aDvStack, const char* aDomain, const char* aName, uint32_t aVersion)
    : Service(aDomain, aName, aVersion)
    , iDvStack(aDvStack)
    , iLock("DVSM")
    , iRefCount(1)
    , iPropertiesLock("SPRM")
    , iDisabled(true)
    , iDetached(false)
    , iInProgress(0)
    , iDevice(nullptr)
{
    iDvStack.Env().AddLiveObject(*this);
}

DviService::~DviService()
{
    StopSubscriptions();
    {
        AutoMutex _(iLock);
        for (DvAction& action : iActions) {
            delete action.iAction;
        }
        iActions.clear();
        for (Property* property : iProperties) {
            delete property;
        }
        iProperties.clear();
    }
    iDvStack.Env().RemoveLiveObject(*this);
}

void DviService::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

void DviService::RemoveRef()
{
    bool dead;
    {
        AutoMutex _(iLock);
        ASSERT(iRefCount > 0);
        dead = (--iRefCount == 0);
    }
    if (dead) {
        delete this;
    }
}

void DviService::AddAction(Action* aAction, FunctorDviInvocation aFunctor)
{
    AutoMutex _(iLock);
    iActions.push_back(DvAction{aAction, aFunctor});
}

void DviService::AddProperty(Property* aProperty)
{
    AutoMutex _(iLock);
    iProperties.push_back(aProperty);
}

uint32_t DviService::ActionCount() const
{
    AutoMutex _(iLock);
    return (uint32_t)iActions.size();
}

const Action& DviService::GetAction(uint32_t aIndex) const
{
    AutoMutex _(iLock);
    ASSERT(aIndex < iActions.size());
    return *iActions[aIndex].iAction;
}

void DviService::Invoke(IDviInvocation& aInvocation, const Brx& aActionName)
{
    DoInvoke(aInvocation, aActionName, true);
}

void DviService::InvokeDirect(IDviInvocation& aInvocation, const Brx& aActionName)
{
    DoInvoke(aInvocation, aActionName, false);
}

void DviService::DoInvoke(IDviInvocation& aInvocation, const Brx& aActionName, bool aNetwork)
{
    FunctorDviInvocation handler;
    bool found = false;
    const DviDevice* device;
    iLock.Wait();
    LOG(Debug::kDvInvocation, Debug::kSeverityInfo, "Service: %.*s, Action: %.*s\n",
        (int)ServiceType().Name().Bytes(), (const char*)ServiceType().Name().Ptr(), (int)aActionName.Bytes(),
        (const char*)aActionName.Ptr());
    // A detached service has no handlers left to call, whichever way it is reached.
    if (iDetached || (aNetwork && iDisabled)) {
        iLock.Signal();
        aInvocation.ReportError(kErrorNotAvailable, kNotAvailable);
        return;
    }
    iInProgress++;
    for (const DvAction& action : iActions) {
        if (action.iAction->Name() == aActionName) {
            handler = action.iFunctor;
            found = true;
            break;
        }
    }
    device = iDevice;
    iLock.Signal();

    AutoInvocationCompleted completed([this] { InvocationCompleted(); });
    if (!found || handler.IsEmpty()) {
        completed.Run();
        aInvocation.ReportError(kErrorNotImplemented, kNotImplemented);
        return;
    }
    AutoInvocationFrame frame(*this, device);
    try {
        handler(aInvocation);
    }
    catch (InvocationError&) {
        throw;
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (Exception& aException) {
        aInvocation.ReportError(kErrorHandlerFailed, Brn(aException.Message()));
    }
    catch (...) {
        aInvocation.ReportError(kErrorHandlerFailed, kUnknownError);
    }
}

void DviService::InvocationCompleted()
{
    std::vector<Semaphore*> waiters;
    {
        AutoMutex _(iLock);
        ASSERT(iInProgress > 0);
        if (--iInProgress == 0) {
            waiters.swap(iIdleWaiters);
        }
        // Signalled under "DVSM": a waiter cannot leave (and free its semaphore) before.
        for (Semaphore* waiter : waiters) {
            waiter->Signal();
        }
    }
}

void DviService::PropertiesLock()
{
    iPropertiesLock.Wait();
}

void DviService::PropertiesUnlock()
{
    iPropertiesLock.Signal();
}

void DviService::PublishPropertyUpdates()
{
    AutoMutex _(iLock);
    DviSubscriptionManager& manager = iDvStack.SubscriptionManager();
    for (DviSubscription* subscription : iSubscriptions) {
        manager.QueueUpdate(*subscription);
    }
}

void DviService::AddSubscription(DviSubscription* aSubscription)
{
    ASSERT(aSubscription != nullptr);
    aSubscription->Start(*this);
    {
        AutoMutex _(iLock);
        iSubscriptions.push_back(aSubscription);
    }
    // The initial event: every last-sent count is 0.
    iDvStack.SubscriptionManager().QueueUpdate(*aSubscription);
}

void DviService::RemoveSubscription(const Brx& aSid)
{
    DviSubscription* subscription = nullptr;
    iLock.Wait();
    for (auto it = iSubscriptions.begin(); it != iSubscriptions.end(); ++it) {
        if ((*it)->Sid() == aSid) {
            subscription = *it;
            iDvStack.SubscriptionManager().RemoveSubscription(*subscription);
            iSubscriptions.erase(it);
            break;
        }
    }
    iLock.Signal();
    if (subscription == nullptr) {
        LOG(Debug::kDvEvent, Debug::kSeverityInfo, "DviService::RemoveSubscription - failed to find sid %.*s\n",
            (int)aSid.Bytes(), (const char*)aSid.Ptr());
        return;
    }
    subscription->Stop();
    subscription->RemoveRef();
}

void DviService::StopSubscriptions()
{
    for (;;) {
        DviSubscription* subscription;
        {
            AutoMutex _(iLock);
            if (iSubscriptions.empty()) {
                break;
            }
            subscription = iSubscriptions.front();
            iSubscriptions.erase(iSubscriptions.begin());
        }
        subscription->Stop();
        iDvStack.SubscriptionManager().RemoveSubscription(*subscription);
        subscription->RemoveRef();
    }
}

uint32_t DviService::SubscriptionCount() const
{
    AutoMutex _(iLock);
    return (uint32_t)iSubscriptions.size();
}

void DviService::Enable()
{
    AutoMutex _(iLock);
    if (iDetached) {
        return;
    }
    iDisabled = false;
    for (Property* property : iProperties) {
        if (property->ChangeCount() == 0) {
            const Brx& name = ServiceType().Name();
            const Brx& propertyName = property->Parameter().Name();
            Log::Print("ERROR: uninitialised property.  Provider: %.*s, property: %.*s\n", (int)name.Bytes(),
                       (const char*)name.Ptr(), (int)propertyName.Bytes(), (const char*)propertyName.Ptr());
            ASSERTS();
        }
    }
}

void DviService::Disable()
{
    CheckNotInvokingOnCurrentThread("Disable");
    Semaphore idle("DVSI", 0);
    {
        AutoMutex _(iLock);
        iDisabled = true;
        if (iInProgress == 0) {
            return;
        }
        iIdleWaiters.push_back(&idle);
    }
    idle.Wait();
    // The last invocation signals under "DVSM" and may still be leaving it.
    AutoMutex _(iLock);
}

void DviService::Detach()
{
    AutoMutex _(iLock);
    iDetached = true;
    iDisabled = true;
    for (DvAction& action : iActions) {
        action.iFunctor = FunctorDviInvocation();
    }
}

bool DviService::Enabled() const
{
    AutoMutex _(iLock);
    return !iDisabled;
}

void DviService::SetDevice(DviDevice& aDevice)
{
    AutoMutex _(iLock);
    iDevice = &aDevice;
}

bool DviService::IsInvokingOnCurrentThread() const
{
    return DviInvocationContext::IsInvokingOn(*this);
}

void DviService::CheckNotInvokingOnCurrentThread(const char* aOperation) const
{
    if (IsInvokingOnCurrentThread()) {
        const Brx& name = ServiceType().Name();
        Log::Print("ERROR: %s of service %.*s from inside one of its own action handlers; refused\n", aOperation,
                   (int)name.Bytes(), (const char*)name.Ptr());
        THROW(DvSelfInvocationError);
    }
}

void DviService::PrintDetails()
{
    uint32_t refCount;
    uint32_t subscriptions;
    {
        AutoMutex _(iLock);
        refCount = iRefCount;
        subscriptions = (uint32_t)iSubscriptions.size();
    }
    const Brx& urn = ServiceType().Urn();
    Log::Print("  DviService: addr=%p, serviceType=%.*s, refCount=%u, subscriptions=%u\n", (void*)this,
               (int)urn.Bytes(), (const char*)urn.Ptr(), refCount, subscriptions);
}

// AutoServiceRef

AutoServiceRef::AutoServiceRef(DviService*& aService)
    : iService(aService)
{
}

AutoServiceRef::~AutoServiceRef()
{
    if (iService != nullptr) {
        iService->RemoveRef();
        iService = nullptr;
    }
}
