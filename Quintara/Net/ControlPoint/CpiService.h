#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPISERVICE
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPISERVICE

#include <Quintara/Env.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Service/Service.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
namespace Net {

class CpiDevice;
class CpiSubscription;
class IEventProcessor;
class Invocation;

// The control point's handle on one service of one device: hands out invocations,
// counts those not completed, holds the event subscription, and on destruction
// interrupts and waits for everything it started.
class CpiService : public Service, public IStackObject
{
public:
    CpiService(const char* aDomain, const char* aName, uint32_t aProxyVersion, CpiDevice& aDevice);
    // In place of delete: interrupts the service's invocations, waits until each has
    // completed (its callback returned), then deletes the service. Called from any
    // completion callback (an invoker, the "InvocationManager" or the closing thread) it
    // does not wait for completions: the service is interrupted at once, calls already
    // with other invokers are waited for only until they leave the protocol, and the
    // service is deleted when its last pending invocation has completed. The callbacks of
    // its outstanding invocations then still run (with Async, 2) and must not use the
    // service or its proxy.
    void Destroy();
    // A free invocation filled for this service; the caller adds the arguments and
    // passes it to Device().InvokeAction. Throws ProxyError (Async, 2) on an interrupted
    // service, (Async, 3) once the invocation manager is closing, and (Async, 4) on a
    // completion thread when the call could not be served: a synchronous call on the
    // "InvocationManager" thread or while every other invoker waits the same way, or an
    // empty invocation pool.
    Net::Invocation* Invocation(const Action& aAction, FunctorAsync& aFunctor, bool aSynchronous = false);
    // False (and nothing held) while eventing is not available.
    bool Subscribe(IEventProcessor& aEventProcessor);
    void Unsubscribe();
    CpiDevice& Device() const { return iDevice; }
    uint32_t Version() const { return ServiceType().Version(); }
    bool Interrupted() const { return iInterrupted.load(); }
    // Completion step: one invocation of this service has completed. The last one of a
    // service whose destruction was deferred deletes it.
    void InvocationCompleted();
    void PrintDetails() override;
private:
    ~CpiService() override;
    // Interrupt what runs and drop the subscription.
    void Shutdown();
    [[noreturn]] void Refuse(uint32_t aCode);
private:
    CpiDevice& iDevice;
    Mutex iLock; // "SRVM"
    uint32_t iPending;
    Semaphore iAllCompleted; // "SRVS"
    std::atomic<bool> iInterrupted;
    CpiSubscription* iSubscription;
    bool iDestroyDeferred; // guarded by "SRVM"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPISERVICE
