#include <Quintara/DnsChangeNotifier.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>

#include <algorithm>

using namespace Quintara;

// Pauses before each try: about 10.75 s in all before the probe gives up.
const uint32_t DnsChangeNotifier::kProbePausesMs[kProbeTries] = { 250, 500, 1000, 2000, 3000, 4000 };

DnsChangeNotifier::DnsChangeNotifier(const char* aProbeHost)
    : iLock("DNSC")
    , iProbeHost(aProbeHost != nullptr ? aProbeHost : "")
    , iNextId(1)
    , iCloseLock("DNSK")
    , iClosing(false)
    , iCloseSignal("DNSS", 0)
    , iThread(nullptr)
{
    iThread = new ThreadFunctor("DnsChangeNotifier", MakeFunctor(*this, &DnsChangeNotifier::Run),
                                kPriority, kStackBytes);
    iThread->Start();
}

DnsChangeNotifier::~DnsChangeNotifier()
{
    {
        AutoMutex _(iCloseLock);
        iClosing = true;
    }
    iCloseSignal.Signal();
    delete iThread;
}

void DnsChangeNotifier::SetProbeHost(const char* aHost)
{
    AutoMutex _(iLock);
    iProbeHost.assign(aHost != nullptr ? aHost : "");
}

uint32_t DnsChangeNotifier::Register(Functor aFunctor)
{
    AutoMutex _(iLock);
    const uint32_t id = iNextId++;
    iObservers.push_back(Observer{id, aFunctor});
    return id;
}

void DnsChangeNotifier::Unregister(uint32_t aId)
{
    AutoMutex _(iLock);
    auto it = std::find_if(iObservers.begin(), iObservers.end(),
                           [aId](const Observer& aObserver) { return aObserver.iId == aId; });
    if (it != iObservers.end()) {
        iObservers.erase(it);
    }
}

void DnsChangeNotifier::DnsChanged()
{
    iThread->Signal();
}

void DnsChangeNotifier::Run()
{
    for (;;) {
        iThread->Wait();
        (void)Probe();
        CheckClosing();
        RunObservers();
    }
}

bool DnsChangeNotifier::Probe()
{
    for (uint32_t i = 0; i < kProbeTries; i++) {
        if (!PauseOrClose(kProbePausesMs[i])) {
            THROW(ThreadKill);
        }
        std::string host;
        {
            AutoMutex _(iLock);
            host = iProbeHost;
        }
        try {
            // Cannot be cut short: bounded by the resolver's own time-outs.
            Endpoint endpoint(kProbePort, Brn(host.c_str()));
            return true;
        }
        catch (NetworkError&) {
        }
        CheckClosing();
    }
    return false;
}

bool DnsChangeNotifier::PauseOrClose(uint32_t aMs)
{
    CheckClosing();
    try {
        iCloseSignal.Wait(aMs);
    }
    catch (Timeout&) {
        return true;
    }
    // Keep the close signal for any later pause.
    iCloseSignal.Signal();
    return false;
}

void DnsChangeNotifier::CheckClosing()
{
    AutoMutex _(iCloseLock);
    if (iClosing) {
        THROW(ThreadKill);
    }
}

void DnsChangeNotifier::RunObservers()
{
    AutoMutex _(iLock);
    for (const Observer& observer : iObservers) {
        if (observer.iFunctor.IsEmpty()) {
            continue;
        }
        try {
            observer.iFunctor();
        }
        catch (Exception&) {
        }
    }
}
