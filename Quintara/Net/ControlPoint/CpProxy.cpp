#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/AsyncPrivate.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>

#include <exception>
#include <memory>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

// The events whose callbacks the calling thread is running: a chain of frames on its
// own stack, innermost first, so that an event of one proxy reported from a callback
// of another is seen too.

namespace {

struct EventFrame
{
    const CpProxy* iProxy; // null once the proxy was destroyed from a callback
    EventFrame* iOuter;
    // What a proxy destroyed from a callback leaves to the end of the event.
    std::vector<Mutex*> iLocks;
    std::vector<Property*> iProperties;
};

thread_local EventFrame* tInnermostFrame = nullptr;

EventFrame* FrameOf(const CpProxy& aProxy)
{
    for (EventFrame* frame = tInnermostFrame; frame != nullptr; frame = frame->iOuter) {
        if (frame->iProxy == &aProxy) {
            return frame;
        }
    }
    return nullptr;
}

// Held from the first callback of an event to the end of EventUpdateEnd: releases the
// event lock on every way out ("PRX3" last of all the proxy's locks), then frees what a
// proxy destroyed meanwhile left behind.
class AutoEventFrame : public INonCopyable
{
public:
    AutoEventFrame(const CpProxy& aProxy, Mutex& aEventLock)
        : iEventLock(aEventLock)
    {
        iFrame.iProxy = &aProxy;
        iFrame.iOuter = tInnermostFrame;
        tInnermostFrame = &iFrame;
    }
    ~AutoEventFrame()
    {
        tInnermostFrame = iFrame.iOuter;
        iEventLock.Signal();
        for (Property* property : iFrame.iProperties) {
            delete property;
        }
        for (Mutex* lock : iFrame.iLocks) {
            delete lock;
        }
    }
    bool ProxyDestroyed() const { return iFrame.iProxy == nullptr; }
private:
    Mutex& iEventLock;
    EventFrame iFrame;
};

} // namespace

// CpProxy

CpProxy::CpProxy(const char* aDomain, const char* aName, uint32_t aVersion, CpiDevice& aDevice)
    : iService(new CpiService(aDomain, aName, aVersion, aDevice))
    , iDevice(aDevice)
    , iVersion(iService->Version())
    , iLock(new Mutex("PRX1"))
    , iStatus(eNotSubscribed)
    , iInitialEventReceived(false)
    , iSubscriptionGeneration(0)
    , iEventGeneration(0)
    , iPropertyReadLock(new Mutex("PRX2"))
    , iEventLock(new Mutex("PRX3"))
    , iInitialEventLock(nullptr)
{
}

CpProxy::~CpProxy()
{
    DestroyService();
    std::vector<Mutex*> locks{iLock, iPropertyReadLock, iEventLock};
    if (iInitialEventLock != nullptr) {
        locks.push_back(iInitialEventLock);
    }
    EventFrame* frame = FrameOf(*this);
    if (frame != nullptr) {
        // Destroyed from one of its own event callbacks: that event still holds "PRX3"
        // and may be inside a property's report, so the locks and properties go when it
        // ends.
        frame->iProxy = nullptr;
        frame->iLocks.insert(frame->iLocks.end(), locks.begin(), locks.end());
        for (auto& entry : iProperties) {
            frame->iProperties.push_back(entry.second);
        }
        return;
    }
    for (Mutex* lock : locks) {
        delete lock;
    }
    for (auto& entry : iProperties) {
        delete entry.second;
    }
}

void CpProxy::Subscribe()
{
    if (iProperties.empty()) {
        THROW(SubscriptionErrorUnrecoverable);
    }
    ASSERT(iService != nullptr);
    {
        AutoMutex _(*iLock);
        if (iInitialEventLock == nullptr) {
            iInitialEventLock = new Mutex("PRX4");
        }
        iStatus = eSubscribing;
    }
    // Outside "PRX1": the subscription manager's locks are never taken inside the proxy's.
    (void)iService->Subscribe(*this);
}

void CpProxy::Unsubscribe()
{
    {
        AutoMutex _(*iLock);
        iStatus = eNotSubscribed;
    }
    if (iService != nullptr) {
        iService->Unsubscribe();
    }
    AutoMutex _(*iLock);
    iInitialEventReceived = false;
    iSubscriptionGeneration++;
    for (auto& entry : iProperties) {
        entry.second->ResetChangeCount();
    }
}

void CpProxy::SetPropertyChanged(Functor& aFunctor)
{
    AutoMutex _(*iLock);
    iPropertyChanged = aFunctor;
}

void CpProxy::SetPropertyInitialEvent(Functor& aFunctor)
{
    const Functor functor = aFunctor;
    bool call;
    {
        AutoMutex _(*iLock);
        iInitialEvent = functor;
        call = iInitialEventReceived;
    }
    // Outside "PRX1", so that the functor may use the proxy.
    if (call && !functor.IsEmpty()) {
        functor();
    }
}

void CpProxy::AddProperty(Property* aProperty)
{
    ASSERT(aProperty != nullptr);
    const Brn name(aProperty->Parameter().Name());
    if (iProperties.find(name) != iProperties.end()) {
        return;
    }
    iProperties.insert(PropertyMap::value_type(name, aProperty));
}

void CpProxy::DestroyService()
{
    CpiService* service = iService;
    if (service == nullptr) {
        return;
    }
    iService = nullptr;
    if (InEventCallback()) {
        // The subscription lets go of this proxy before anything else: its wait for the
        // event in progress would be a wait for this very thread.
        service->Unsubscribe();
    }
    service->Destroy();
}

void CpProxy::ReportEvent(Functor aFunctor)
{
    bool subscribed;
    {
        AutoMutex _(*iLock);
        if (iStatus == eSubscribing) {
            iStatus = eSubscribed;
        }
        subscribed = (iStatus == eSubscribed);
    }
    if (subscribed && !aFunctor.IsEmpty()) {
        aFunctor();
    }
}

uint32_t CpProxy::Version() const
{
    return iVersion;
}

CpProxy::ESubscriptionStatus CpProxy::SubscriptionStatus() const
{
    AutoMutex _(*iLock);
    return iStatus;
}

void CpProxy::EventUpdateStart()
{
    iEventLock->Wait();
    iPropertyReadLock->Wait();
    AutoMutex _(*iLock);
    iEventGeneration = iSubscriptionGeneration;
}

void CpProxy::EventUpdate(const Brx& aName, const Brx& aValue, IOutputProcessor& aProcessor)
{
    {
        AutoMutex _(*iLock);
        if (iStatus == eNotSubscribed) {
            return;
        }
    }
    PropertyMap::iterator it = iProperties.find(Brn(aName));
    if (it == iProperties.end()) {
        return;
    }
    it->second->ProcessValue(aProcessor, aValue);
}

void CpProxy::EventUpdateEnd()
{
    // Each callback may destroy this proxy: after one returns nothing but locals is read
    // until the frame says the proxy is still there.
    iPropertyReadLock->Signal();
    AutoEventFrame frame(*this, *iEventLock);
    std::vector<Property*> properties;
    properties.reserve(iProperties.size());
    for (auto& entry : iProperties) {
        properties.push_back(entry.second);
    }
    bool changed = false;
    for (Property* property : properties) {
        RunCallback([&] {
            if (property->ReportChanged()) {
                changed = true;
            }
        });
        if (frame.ProxyDestroyed() || Unsubscribed()) {
            return;
        }
    }

    Functor propertyChanged;
    bool callChanged;
    {
        AutoMutex _(*iLock);
        if (iEventGeneration != iSubscriptionGeneration) {
            return;
        }
        callChanged = (changed || !iInitialEventReceived);
        propertyChanged = iPropertyChanged;
    }
    if (callChanged && !propertyChanged.IsEmpty()) {
        RunCallback([&] { propertyChanged(); });
        if (frame.ProxyDestroyed()) {
            return;
        }
    }

    Functor initialEvent;
    Mutex* initialEventLock;
    {
        AutoMutex _(*iLock);
        if (iInitialEventReceived || iEventGeneration != iSubscriptionGeneration) {
            return;
        }
        iInitialEventReceived = true;
        initialEvent = iInitialEvent;
        // Taken out, so that a Subscribe from the callback makes a new one for the next
        // subscription.
        initialEventLock = iInitialEventLock;
        iInitialEventLock = nullptr;
    }
    // Absent when the events come without a Subscribe of this proxy.
    std::unique_ptr<Mutex> lock(initialEventLock);
    if (initialEvent.IsEmpty()) {
        return;
    }
    if (lock) {
        AutoMutex _(*lock);
        RunCallback([&] { initialEvent(); });
    }
    else {
        RunCallback([&] { initialEvent(); });
    }
}

void CpProxy::EventUpdateError()
{
    iPropertyReadLock->Signal();
    iEventLock->Signal();
}

void CpProxy::EventUpdatePrepareForDelete()
{
    if (InEventCallback()) {
        // The event in progress is this thread's own: it ends before the subscription
        // can go, and waiting here would relock "PRX3".
        return;
    }
    AutoMutex _(*iEventLock);
}

Net::Invocation* CpProxy::Invocation(const Action& aAction, FunctorAsync& aFunctor)
{
    ASSERT(iService != nullptr);
    return iService->Invocation(aAction, aFunctor, SyncProxyAction::IsSynchronous(aFunctor));
}

template <typename Call>
void CpProxy::RunCallback(Call aCall)
{
    try {
        aCall();
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (Exception& aException) {
        LOG(Debug::kEvent, Debug::kSeverityError, "CpProxy: %s from %s:%u in an event callback, ignored\n",
            aException.Message(), aException.File(), (unsigned)aException.Line());
    }
    catch (std::exception& aException) {
        LOG(Debug::kEvent, Debug::kSeverityError, "CpProxy: %s in an event callback, ignored\n",
            aException.what());
    }
}

bool CpProxy::Unsubscribed() const
{
    // Since the event began: it then reports no more.
    AutoMutex _(*iLock);
    return iEventGeneration != iSubscriptionGeneration;
}

bool CpProxy::InEventCallback() const
{
    return FrameOf(*this) != nullptr;
}
