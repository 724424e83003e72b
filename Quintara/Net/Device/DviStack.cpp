/*
 * Builds the parts that the whole device side shares, hands them out and deletes them in a fixed
 * order. Constructor and destructor share Teardown, which copes with a half-built stack. The boot
 * ids have one lock; the observers and the user agent have another, so neither pair waits for the
 * other.
 */
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/DviSsdpNotifier.h>

#include <algorithm>

using namespace Quintara;
using namespace Quintara::Net;

DvStack& DvStack::Library()
{
    Quintara::Env* env = gEnv;
    ASSERT(env != nullptr);
    DvStack* stack = env->DvStack();
    ASSERT(stack != nullptr);
    return *stack;
}

DvStack::DvStack(Quintara::Env& aEnv)
    : iEnv(aEnv)
    , iServerUpnp(nullptr)
    , iDeviceMap(nullptr)
    , iSubscriptionManager(nullptr)
    , iSsdpNotifierManager(nullptr)
    , iBootId(1)
    , iNextBootId(2)
    , iLock("DStk")
    , iObserverLock("DStO")
{
    // Registered before the parts are built, so the stack can already be reached through the Env
    // while they construct.
    iEnv.SetDvStack(this);
    try {
        // All four pointers start null, so a failure at any step leaves Teardown only the finished
        // parts to delete. With a taken port, for example, the notifier manager and the map go and
        // the other two deletes do nothing.
        iSsdpNotifierManager = new DviSsdpNotifierManager(*this);
        iDeviceMap = new DviDeviceMap();
        // Port 0: any free port. A taken fixed port raises NetworkAddressInUse.
        iServerUpnp = new DviServerUpnp(*this, iEnv.InitParams()->DvUpnpServerPort());
        iSubscriptionManager = new DviSubscriptionManager(*this, iEnv.InitParams()->DvPublisherThreadPriority());
    }
    catch (...) {
        // The library context must never delete a stack that failed to build.
        Teardown();
        iEnv.SetDvStack(nullptr);
        throw;
    }
}

DvStack::~DvStack()
{
    Teardown();
    bool observers;
    {
        // Read under the lock but asserted after its release, so a failing assert does not leave
        // "DStO" held.
        AutoMutex _(iObserverLock);
        observers = !iObservers.empty();
    }
    ASSERT(!observers);
}

void DvStack::Teardown()
{
    for (IDvProtocolFactory* factory : iProtocolFactories) {
        delete factory;
    }
    iProtocolFactories.clear();
    delete iServerUpnp;
    iServerUpnp = nullptr;
    // Before the device map: dropping queued publications can release the last
    // reference to a destroyed device, whose destructor still reaches the map.
    delete iSubscriptionManager;
    iSubscriptionManager = nullptr;
    delete iDeviceMap;
    iDeviceMap = nullptr;
    delete iSsdpNotifierManager;
    iSsdpNotifierManager = nullptr;
}

uint32_t DvStack::BootId()
{
    AutoMutex _(iLock);
    return iBootId;
}

uint32_t DvStack::NextBootId()
{
    AutoMutex _(iLock);
    return iNextBootId;
}

void DvStack::UpdateBootId()
{
    // Both ids move under one lock: from 1 and 2 the first call gives 2 and 3, and no reader sees
    // a half-made step.
    AutoMutex _(iLock);
    iBootId = iNextBootId;
    iNextBootId++;
}

void DvStack::AddProtocolFactory(IDvProtocolFactory* aProtocolFactory)
{
    ASSERT(aProtocolFactory != nullptr);
    iProtocolFactories.push_back(aProtocolFactory);
}

void DvStack::AddObserver(IDvStackObserver& aObserver)
{
    AutoMutex _(iObserverLock);
    iObservers.push_back(&aObserver);
}

void DvStack::RemoveObserver(IDvStackObserver& aObserver)
{
    AutoMutex _(iObserverLock);
    auto it = std::find(iObservers.begin(), iObservers.end(), &aObserver);
    if (it != iObservers.end()) {
        iObservers.erase(it);
    }
}

void DvStack::UpdateUserAgent(const Brx& aUserAgent)
{
    // Observers run under "DStO", so each sees a whole value; they must not add or
    // remove observers.
    AutoMutex _(iObserverLock);
    // Cut first, so the value fits the fixed buffer: of 1500 bytes the first 1024 are kept, while
    // 200 bytes stay whole.
    iUserAgent.Replace(aUserAgent.Split(0, std::min(aUserAgent.Bytes(), kMaxUserAgentBytes)));
    for (IDvStackObserver* observer : iObservers) {
        observer->NotifyUserAgentChanged(iUserAgent);
    }
}

void DvStack::CopyUserAgent(Bws<kMaxUserAgentBytes>& aUserAgent) const
{
    // The caller gets a copy, since UpdateUserAgent may replace the stored bytes as soon as the
    // lock is released.
    AutoMutex _(iObserverLock);
    aUserAgent.Replace(iUserAgent);
}
