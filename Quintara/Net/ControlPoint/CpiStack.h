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
class InvocationManager : public Thread
{
public:
    explicit InvocationManager(CpStack& aStack);
    ~InvocationManager() override;
    // A free invocation, blocking while none is free (outside "INVM"); null once
    // destruction has begun (blocked callers are woken with null).
    Net::Invocation* Invocation();
    void Invoke(Net::Invocation* aInvocation);
    // Interrupts every running invocation of aService (the calling thread's own invoker
    // is skipped: its invocation is the one completing).
    void Interrupt(const CpiService& aService);
    uint32_t NumInvokers() const { return iNumInvokers; }
private:
    void Run() override;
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
};

// The control point: the invocation manager, description fetching, subscriptions and
// the device-list updater, one of each per library.
class CpStack : public INonCopyable
{
public:
    explicit CpStack(Quintara::Env& aEnv);
    ~CpStack();
    Quintara::Env& Env() const { return iEnv; }
    Net::InvocationManager& InvocationManager() const { return *iInvocationManager; }
    Net::XmlFetchManager& XmlFetchManager() const { return *iXmlFetchManager; }
    // Null until eventing is built into the control point.
    CpiSubscriptionManager* SubscriptionManager() const { return iSubscriptionManager; }
    CpiDeviceListUpdater& DeviceListUpdater() const { return *iDeviceListUpdater; }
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
