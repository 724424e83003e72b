/*
 * Counts the calls handed out for a service and uses that count to decide when the service may be
 * deleted. Invocation raises iPending and fills a pooled invocation, and InvocationCompleted
 * lowers the count again. Destroy ends the service: on an ordinary thread the destructor blocks
 * until the count is 0, while on a completion thread deletion falls to whoever finds it at 0.
 * iInterrupted turns new calls away once shutdown starts.
 */
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Invocation.h>

using namespace Quintara;
using namespace Quintara::Net;

CpiService::CpiService(const char* aDomain, const char* aName, uint32_t aProxyVersion, CpiDevice& aDevice)
    : Service(aDomain, aName, aDevice.ServiceVersion(aDomain, aName, aProxyVersion))
    , iDevice(aDevice)
    , iLock("SRVM")
    , iPending(0)
    , iAllCompleted("SRVS", 0)
    , iInterrupted(false)
    , iSubscription(nullptr)
    , iDestroyDeferred(false)
{
    iDevice.AddRef();
    iDevice.GetCpStack().Env().AddLiveObject(*this);
    const uint32_t version = ServiceType().Version();
    if (version != aProxyVersion) {
        const Brx& urn = ServiceType().Urn();
        const Brx& udn = iDevice.Udn();
        LOG(Debug::kService, Debug::kSeverityInfo,
            "CpiService: addr=%p, serviceType=%.*s, device=%.*s, proxy: v%u, device: v%u\n",
            static_cast<void*>(this), static_cast<int>(urn.Bytes()), urn.Ptr(), static_cast<int>(udn.Bytes()),
            udn.Ptr(), static_cast<unsigned>(aProxyVersion), static_cast<unsigned>(version));
    }
}

// With iDestroyDeferred set, Shutdown has already run and iPending is 0, so nothing is left to
// wait for.
CpiService::~CpiService()
{
    if (!iDestroyDeferred) {
        Shutdown();
        uint32_t pending;
        {
            // Count and clear share one lock, so the signal for a call still pending cannot be
            // lost. Three calls made one after another leave three signals; uncleared, the Wait
            // below would return at once with a fourth still running.
            AutoMutex _(iLock);
            pending = iPending;
            // Signals left from earlier returns to 0.
            (void)iAllCompleted.Clear();
        }
        if (pending != 0) {
            iAllCompleted.Wait();
            // The completion that signalled still held "SRVM"; it touches nothing after.
            AutoMutex _(iLock);
        }
    }
    // Fetched first because iDevice must not be touched once its reference is given up.
    Quintara::Env& env = iDevice.GetCpStack().Env();
    iDevice.RemoveRef();
    env.RemoveLiveObject(*this);
}

void CpiService::Destroy()
{
    Net::Invocation* completing = Net::Invocation::CompletingOnThisThread();
    if (completing == nullptr) {
        delete this;
        return;
    }
    // Waiting on a completion thread could wait for this very completion, or for calls
    // queued behind it that only this invoker or the manager thread could serve. Calls
    // already with another invoker are interrupted, so their end is waited for: the
    // proxy's actions go once this returns.
    Shutdown();
    iDevice.GetCpStack().InvocationManager().WaitForCalls(*this);
    bool now;
    {
        // Setting the flag and reading the count under one lock leaves exactly one deleter. With
        // iPending at 0 it is this thread; with 2 it is the completion that takes the count from 1
        // to 0.
        AutoMutex _(iLock);
        iDestroyDeferred = true;
        now = (iPending == 0);
    }
    // When now is false another thread may already have deleted the service, so no member is read
    // from here on.
    if (now) {
        delete this;
    }
}

void CpiService::Shutdown()
{
    // Set before the interrupt, so that a call still queued, which no invoker holds yet, is caught
    // by the manager thread's check of this flag.
    iInterrupted.store(true);
    try {
        iDevice.GetCpStack().InvocationManager().Interrupt(*this);
    }
    catch (NetworkError&) {
    }
    Unsubscribe();
}

void CpiService::Refuse(uint32_t aCode)
{
    if (aCode == Net::Invocation::kCodePoolExhausted) {
        Log::Print("Invoker pool exhausted\n");
    }
    throw ProxyError(KELVO_FILE, __LINE__, Quintara::Error::eAsync, aCode);
}

Net::Invocation* CpiService::Invocation(const Action& aAction, FunctorAsync& aFunctor, bool aSynchronous)
{
    if (iInterrupted.load()) {
        Refuse(Net::Invocation::kCodeInterrupted);
    }
    InvocationManager& manager = iDevice.GetCpStack().InvocationManager();
    // A completion thread that blocks here cannot finish the completion it is running.
    const bool onCompletionThread = (Net::Invocation::CompletingOnThisThread() != nullptr);
    bool held = false;
    if (onCompletionThread && aSynchronous) {
        // With 4 invokers the third hold succeeds and the fourth is refused, which leaves one
        // invoker to serve the calls. With a single invoker each attempt is refused.
        if (!manager.HoldCompletionThread()) {
            Refuse(Net::Invocation::kCodePoolExhausted);
        }
        held = true;
        const Brx& name = aAction.Name();
        const Brx& thread = Thread::CurrentThreadName();
        LOG(Debug::kService, Debug::kSeverityWarning, "CpiService: synchronous %.*s on completion thread %.*s\n",
            static_cast<int>(name.Bytes()), name.Ptr(), static_cast<int>(thread.Bytes()), thread.Ptr());
    }
    {
        // Counted before the pool is asked, so a destructor running meanwhile also waits for a
        // caller blocked there.
        AutoMutex _(iLock);
        iPending++;
    }
    // Taken outside "SRVM": a completion, which takes "SRVM", may be what frees one.
    bool poolEmpty = false;
    Net::Invocation* invocation = manager.Invocation(!onCompletionThread, poolEmpty);
    if (invocation == nullptr) {
        if (held) {
            manager.ReleaseCompletionThread();
        }
        InvocationCompleted();
        // poolEmpty tells the two nulls apart: true for an empty pool that a completion thread may
        // not wait for, false for a manager that is closing.
        Refuse(poolEmpty ? Net::Invocation::kCodePoolExhausted : Net::Invocation::kCodeShutdown);
    }
    invocation->Set(*this, aAction, iDevice, aFunctor);
    if (held) {
        invocation->SetHoldsCompletionThread();
    }
    return invocation;
}

bool CpiService::Subscribe(IEventProcessor& aEventProcessor)
{
    ASSERT(iSubscription == nullptr);
    CpiSubscriptionManager* manager = iDevice.GetCpStack().SubscriptionManager();
    if (manager == nullptr) {
        // A library context without timers or adapters has no eventing.
        const Brx& urn = ServiceType().Urn();
        LOG(Debug::kService | Debug::kEvent, Debug::kSeverityError,
            "CpiService::Subscribe: no subscription manager, %.*s not subscribed\n", static_cast<int>(urn.Bytes()),
            urn.Ptr());
        return false;
    }
    iSubscription = manager->NewSubscription(iDevice, aEventProcessor, ServiceType());
    return true;
}

void CpiService::Unsubscribe()
{
    CpiSubscription* subscription = iSubscription;
    if (subscription == nullptr) {
        return;
    }
    // Cleared first, so a repeated call finds null and the reference is dropped once.
    iSubscription = nullptr;
    subscription->Unsubscribe();
    subscription->RemoveRef();
}

void CpiService::InvocationCompleted()
{
    bool destroy = false;
    {
        AutoMutex _(iLock);
        ASSERT(iPending > 0);
        if (--iPending == 0) {
            if (iDestroyDeferred) {
                destroy = true;
            }
            else {
                // Signalled under the lock, which the destructor takes again after its wait, so
                // the mutex is not destroyed while still held here.
                iAllCompleted.Signal();
            }
        }
    }
    // Deleted outside the block above, because iLock is a member and must be released before it is
    // destroyed.
    if (destroy) {
        delete this;
    }
}

void CpiService::PrintDetails()
{
    const Brx& urn = ServiceType().Urn();
    const Brx& udn = iDevice.Udn();
    Log::Print("  CpiService: addr=%p, serviceType=%.*s, device=%.*s%s\n", static_cast<void*>(this),
               static_cast<int>(urn.Bytes()), urn.Ptr(), static_cast<int>(udn.Bytes()), udn.Ptr(),
               iSubscription != nullptr ? ", subscribed" : "");
}
