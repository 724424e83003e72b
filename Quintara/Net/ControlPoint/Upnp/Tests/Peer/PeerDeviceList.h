#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICELIST
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICELIST

// Test support for the interoperability tests: a device list that finds UPnP root
// devices by searching on one adapter with the SSDP layer. Each answer's LOCATION is
// fetched with the stack's description fetcher and parsed; the device is reported once
// that has succeeded and dropped when it failed. Searches are sent by Start and Refresh.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/Peer/PeerDeviceUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>
#include <Quintara/Net/Ssdp/Discovery.h>

#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {
namespace CpPeer {

class PeerDeviceList : public CpiDeviceList, private ISsdpNotifyHandler
{
public:
    // Searches from aInterface (an adapter address in network byte order).
    PeerDeviceList(CpStack& aStack, uint32_t aInterface, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved)
        : CpiDeviceList(aStack, aAdded, aRemoved)
        , iInterface(aInterface)
        , iSearcher(nullptr)
        , iFetchLock("PDLF")
        , iStopped(false)
        , iFetchesDone("PDLS", 0)
        , iFetchesStarted(0)
        , iFetchesFailed(0)
    {
    }
    void Start() override
    {
        iSearcher = new SsdpListenerUnicast(iStack.Env(), *this, iInterface);
        iSearcher->Start();
        SetActive(true);
        Refresh();
    }
    // One more search; a failure to send is left to the next.
    void Refresh() override
    {
        try {
            iSearcher->MsearchRoot();
        }
        catch (WriterError&) {
        }
    }
    uint32_t FetchesStarted()
    {
        AutoMutex _(iFetchLock);
        return iFetchesStarted;
    }
    uint32_t FetchesFailed()
    {
        AutoMutex _(iFetchLock);
        return iFetchesFailed;
    }
private:
    ~PeerDeviceList() override {}
    // Starts the description fetch; the device is reported when it has succeeded.
    bool IsDeviceReady(CpiDevice& aDevice) override
    {
        PeerDeviceUpnp& peer = *static_cast<PeerDeviceUpnp*>(aDevice.OwnerData());
        XmlFetch* fetch = iStack.XmlFetchManager().CreateFetch();
        {
            AutoMutex _(iFetchLock);
            if (iStopped) {
                delete fetch;
                return false;
            }
            // Held until the fetch has completed.
            aDevice.AddRef();
            iFetches.insert(std::make_pair(fetch, &peer));
            iFetchesStarted++;
        }
        FunctorAsync done = MakeFunctorAsync(*this, &PeerDeviceList::FetchCompleted);
        fetch->Set(new Uri(peer.Location()), done);
        // Outside the lock: a fetch that cannot be queued completes at once, here.
        iStack.XmlFetchManager().Fetch(fetch);
        return false;
    }
    // On a fetcher thread.
    void FetchCompleted(IAsync& aAsync)
    {
        XmlFetch* fetch = static_cast<XmlFetch*>(&aAsync);
        PeerDeviceUpnp* peer;
        {
            AutoMutex _(iFetchLock);
            peer = iFetches[fetch];
        }
        CpiDevice& device = peer->Device();
        bool ok = false;
        try {
            peer->SetDescription(XmlFetch::Xml(aAsync));
            ok = true;
        }
        catch (XmlFetchError&) {
        }
        catch (XmlError&) {
        }
        if (ok) {
            MarkDeviceReady(device);
        }
        else {
            Remove(device.Udn());
        }
        {
            AutoMutex _(iFetchLock);
            iFetches.erase(fetch);
            if (!ok) {
                iFetchesFailed++;
            }
            if (iStopped && iFetches.empty()) {
                iFetchesDone.Signal();
            }
        }
        device.RemoveRef();
    }
    // No search answer and no fetch completion reaches the list once this returns.
    void StopDiscovery() override
    {
        delete iSearcher;
        iSearcher = nullptr;
        bool wait;
        {
            AutoMutex _(iFetchLock);
            iStopped = true;
            for (auto& entry : iFetches) {
                entry.first->Interrupt();
            }
            wait = !iFetches.empty();
        }
        if (wait) {
            iFetchesDone.Wait();
        }
    }
    void Found(const Brx& aUuid, const Brx& aLocation)
    {
        if (aLocation.Bytes() == 0) {
            return;
        }
        {
            AutoMutex _(iLock);
            CpiDevice* listed = FindDevice(aUuid);
            if (listed != nullptr) {
                // Not the last reference: the list holds one.
                listed->RemoveRef();
                return;
            }
        }
        PeerDeviceUpnp* peer = new PeerDeviceUpnp(iStack, aUuid, aLocation);
        Add(peer->Device());
    }
    // ISsdpNotifyHandler: the searcher hands every answer to an alive slot.
    void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t /*aMaxAge*/) override
    {
        Found(aUuid, aLocation);
    }
    void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t /*aMaxAge*/) override
    {
        Found(aUuid, aLocation);
    }
    void NotifyAliveDeviceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/, uint32_t /*aVersion*/,
                               const Brx& aLocation, uint32_t /*aMaxAge*/) override
    {
        Found(aUuid, aLocation);
    }
    void NotifyAliveServiceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/, uint32_t /*aVersion*/,
                                const Brx& aLocation, uint32_t /*aMaxAge*/) override
    {
        Found(aUuid, aLocation);
    }
    void NotifyByeByeRoot(const Brx& aUuid) override { Remove(aUuid); }
    void NotifyByeByeUuid(const Brx& aUuid) override { Remove(aUuid); }
    void NotifyByeByeDeviceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                uint32_t /*aVersion*/) override
    {
        Remove(aUuid);
    }
    void NotifyByeByeServiceType(const Brx& aUuid, const Brx& /*aDomain*/, const Brx& /*aType*/,
                                 uint32_t /*aVersion*/) override
    {
        Remove(aUuid);
    }
private:
    const uint32_t iInterface;
    SsdpListenerUnicast* iSearcher;
    Mutex iFetchLock; // "PDLF"
    std::map<XmlFetch*, PeerDeviceUpnp*> iFetches;
    bool iStopped;
    Semaphore iFetchesDone; // "PDLS"
    uint32_t iFetchesStarted;
    uint32_t iFetchesFailed;
};

} // namespace CpPeer
} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICELIST
