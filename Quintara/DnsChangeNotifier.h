#ifndef HEADER_QUINTARA_DNSCHANGENOTIFIER
#define HEADER_QUINTARA_DNSCHANGENOTIFIER

#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {

class IDnsChangeNotifier
{
public:
    virtual uint32_t Register(Functor aFunctor) = 0;
    virtual void Unregister(uint32_t aId) = 0;
    virtual ~IDnsChangeNotifier() {}
};

class IDnsChangeObserver
{
public:
    virtual void DnsChanged() = 0;
    virtual ~IDnsChangeObserver() {}
};

// After each report of a DNS configuration change, waits until the probe host resolves
// again (or the probe gives up) and then calls every observer on its own thread.
// Observers run with "DNSC" held: they must not Register or Unregister, and an
// Unregister from another thread waits for a running round.
class DnsChangeNotifier : public IDnsChangeNotifier, public IDnsChangeObserver
{
public:
    static const uint32_t kPriority = 60;
    static const uint32_t kStackBytes = 32768;
    static const uint32_t kProbePort = 80;
    static const uint32_t kProbeTries = 6;
    static const uint32_t kProbePausesMs[kProbeTries];

    explicit DnsChangeNotifier(const char* aProbeHost);
    ~DnsChangeNotifier() override;
    void SetProbeHost(const char* aHost);
    uint32_t Register(Functor aFunctor) override;
    void Unregister(uint32_t aId) override;
    void DnsChanged() override;
private:
    struct Observer
    {
        uint32_t iId;
        Functor iFunctor;
    };
    void Run();
    bool Probe();
    bool PauseOrClose(uint32_t aMs);
    void CheckClosing();
    void RunObservers();
private:
    Mutex iLock;             // "DNSC"
    std::string iProbeHost;
    std::vector<Observer> iObservers;
    uint32_t iNextId;
    Mutex iCloseLock;        // "DNSK"
    bool iClosing;
    Semaphore iCloseSignal;  // "DNSS": wakes a pause at close
    ThreadFunctor* iThread;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_DNSCHANGENOTIFIER
