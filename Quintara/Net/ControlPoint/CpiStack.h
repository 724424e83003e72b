#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPISTACK
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPISTACK

#include <Quintara/Env.h>
#include <Quintara/Fifo.h>
#include <Quintara/Thread.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
namespace Net {

class Invocation;
class CpiService;
class XmlFetchManager;
class CpiSubscriptionManager;
class CpiDeviceListUpdater;
class Invoker;

// Runs action invocations: a pool of invocations, a pool of invoker threads and the
// queue of invocations waiting for an invoker.
//
// Completion callbacks run on the invoker thread that performed the call; on the
// "InvocationManager" thread for an invocation whose service was interrupted before an
// invoker took it; on the thread that calls Invoke, or on the thread that destroys the
// manager, for an invocation that no invoker took before shutdown (Async, 3). They do not
// run under any lock of the manager or an invoker.
class InvocationManager : public Thread
{
public:
    explicit InvocationManager(CpStack& aStack);
    ~InvocationManager() override;
    // A free invocation, blocking while none is free (outside "INVM"); null once
    // destruction has begun (blocked callers are woken with null).
    Net::Invocation* Invocation();
    // As above, but with aWait false an empty pool returns null at once, aPoolEmpty true.
    Net::Invocation* Invocation(bool aWait, bool& aPoolEmpty);
    // Queues the invocation for an invoker; once destruction has begun it completes at
    // once on the calling thread with (Async, 3).
    void Invoke(Net::Invocation* aInvocation);
    // Interrupts every running invocation of aService (the calling thread's own invoker
    // is skipped: its invocation is the one completing).
    void Interrupt(const CpiService& aService);
    // Returns once no other invoker holds a call of aService any more: the calls' protocol
    // work (which reads the proxy's action and parameters) is over; their completions may
    // still be to come.
    void WaitForCalls(const CpiService& aService);
    uint32_t NumInvokers() const { return iNumInvokers; }
    // A completion thread is about to wait for another invoker. False when that could
    // never be served: on the manager thread, or when every other invoker already waits
    // the same way. Each true is undone by ReleaseCompletionThread.
    bool HoldCompletionThread();
    void ReleaseCompletionThread();
    // An invocation went back to the free pool.
    void NotifyInvocationFreed();
private:
    void Run() override;
    // Under "INVM": an idle invoker for aInvocation when it can skip the queue.
    bool TakeIdleInvoker(const Net::Invocation& aInvocation, Invoker*& aInvoker);
    void EndDispatch();
    void CompleteAtShutdown(Net::Invocation* aInvocation);
private:
    CpStack& iStack;
    Mutex iLock; // "INVM"
    const uint32_t iNumInvocations;
    const uint32_t iNumInvokers;
    Fifo<Net::Invocation*> iFreeInvocations;
    Fifo<Net::Invocation*> iWaitingInvocations;
    Fifo<Invoker*> iFreeInvokers;
    Invoker** iInvokers;
    std::atomic<bool> iActive;
    Semaphore iFreed;          // "INVF": wakes callers waiting for a free invocation
    Semaphore iWaitersGone;    // "INVG": the last caller woken by destruction has left
    uint32_t iFreeWaiters;     // guarded by "INVM"
    uint32_t iHeldCompletionThreads; // guarded by "INVM"
    // The manager thread holds an invocation it has not yet handed to an invoker;
    // guarded by "INVM".
    bool iDispatching;
};

// The control point: the invocation manager, description fetching, subscriptions and
// the device-list updater, one of each per library. Registers itself with the Env, which
// deletes it at close; a construction that raises has withdrawn that registration.
class CpStack : public INonCopyable
{
public:
    explicit CpStack(Quintara::Env& aEnv);
    ~CpStack();
    Quintara::Env& Env() const { return iEnv; }
    Net::InvocationManager& InvocationManager() const { return *iInvocationManager; }
    Net::XmlFetchManager& XmlFetchManager() const { return *iXmlFetchManager; }
    // Null in a library context without timers, adapters or settings (no eventing).
    CpiSubscriptionManager* SubscriptionManager() const { return iSubscriptionManager; }
    CpiDeviceListUpdater& DeviceListUpdater() const { return *iDeviceListUpdater; }
private:
    void Teardown();
private:
    Quintara::Env& iEnv;
    Net::InvocationManager* iInvocationManager;
    Net::XmlFetchManager* iXmlFetchManager;
    CpiSubscriptionManager* iSubscriptionManager;
    CpiDeviceListUpdater* iDeviceListUpdater;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPISTACK
