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
    // In place of delete: interrupts and waits for the service's invocations, then deletes
    // it. Called from a completion callback on an invocation's own thread it does not
    // wait: the rest runs when the last pending invocation completes.
    void Destroy();
    // A free invocation filled for this service; the caller adds the arguments and
    // passes it to Device().InvokeAction. Throws ProxyError (Async, 3) once the
    // invocation manager is closing, and (Async, 4) when a synchronous call from a
    // completion thread would exhaust the invoker pool.
    Net::Invocation* Invocation(const Action& aAction, FunctorAsync& aFunctor, bool aSynchronous = false);
    // False (and nothing held) while eventing is not available.
    bool Subscribe(IEventProcessor& aEventProcessor);
    void Unsubscribe();
    CpiDevice& Device() const { return iDevice; }
    uint32_t Version() const { return ServiceType().Version(); }
    bool Interrupted() const { return iInterrupted.load(); }
    // Completion step: one invocation of this service has completed.
    void InvocationCompleted();
    void PrintDetails() override;
private:
    ~CpiService() override;
private:
    CpiDevice& iDevice;
    Mutex iLock; // "SRVM"
    uint32_t iPending;
    Semaphore iAllCompleted; // "SRVS"
    std::atomic<bool> iInterrupted;
    CpiSubscription* iSubscription;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPISERVICE
