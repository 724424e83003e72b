#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROTOCOLUPNP
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROTOCOLUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/Upnp/UpnpAnnouncementData.h>
#include <Quintara/Net/Ssdp/Discovery.h>

#include <stdint.h>
#include <atomic>
#include <vector>

namespace Quintara {
namespace Net {

class DvStack;
class DviProtocolUpnp;
class DviServerUpnp;
class DviService;
class DviSsdpNotifierManager;
class NetworkAdapter;
class SsdpListenerMulticast;

// A server given to devices as custom data "Server" may count the devices whose UPnP
// protocol uses it, so that its owner can refuse to destroy it while one does. The
// protocol lets go when the server is replaced and when the protocol is destroyed.
class IDvServerUpnpUsers
{
public:
    virtual void AddUser() = 0;
    virtual void RemoveUser() = 0;
    virtual ~IDvServerUpnpUsers() {}
};

// What the UPnP protocol of one device keeps for one usable adapter. Reference counted
// ("UASD"); the other members are guarded by the owning protocol's "DMU1".
class DviProtocolUpnpAdapterSpecificData : public ISsdpMsearchHandler, public INonCopyable
{
public:
    // Claims the adapter's SSDP multicast listener and handles its M-SEARCH requests
    // (NetworkError when the listener cannot be had). aOwner gets the requests and the
    // completions of the announcement runs.
    DviProtocolUpnpAdapterSpecificData(DvStack& aDvStack, DviProtocolUpnp& aOwner, const NetworkAdapter& aAdapter,
                                       const Brx& aUriBase, uint32_t aServerPort);
    void AddRef();
    // The last one may come from a completion on the timer thread, where the listener
    // cannot be released (its thread needs timers): the owner deregisters first.
    void RemoveRef();
    // M-SEARCH requests are dropped from then on.
    void ClearOwner();
    // Releases the listener, waiting for a request in progress: without "DMU1", and
    // not on the timer thread.
    void Deregister();
    uint32_t Interface() const { return iAddress; }
    uint32_t Subnet() const { return iSubnet; }
    uint32_t Mask() const { return iMask; }
    bool ContainsAddress(uint32_t aAddress) const { return (aAddress & iMask) == (iSubnet & iMask); }
    const Brx& UriBase() const { return iUriBase; }
    void SetUriBase(const Brx& aUriBase);
    uint32_t ServerPort() const { return iServerPort; }
    void SetServerPort(uint32_t aPort) { iServerPort = aPort; }
    const Brx& DeviceXml() const { return iDeviceXml; }
    void SetDeviceXml(Brh& aDeviceXml) { aDeviceXml.TransferTo(iDeviceXml); }
    // Drops the cached description; one built before this call is not stored afterwards.
    void ClearDeviceXml();
    uint32_t DeviceXmlGeneration() const { return iDeviceXmlGeneration; }
    // Cleared (waiting for a completion in progress) when the protocol goes, so that
    // later completions only drop their reference.
    void ClearProtocol();
    // Completions of announcement runs on this adapter; each run holds a reference.
    void ByeByeBeforeAliveComplete(bool aCancelled);
    void DisableByeByeComplete(bool aCancelled);
    void UpdateComplete(bool aCancelled);
    // ISsdpMsearchHandler: forwarded to the owner with this adapter's address, for
    // searchers on this adapter's subnet.
    void MsearchAll(const Endpoint& aSearcher, uint32_t aMx) override;
    void MsearchRoot(const Endpoint& aSearcher, uint32_t aMx) override;
    void MsearchUuid(const Endpoint& aSearcher, uint32_t aMx, const Brx& aUuid) override;
    void MsearchDeviceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                           uint32_t aVersion) override;
    void MsearchServiceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                            uint32_t aVersion) override;
private:
    ~DviProtocolUpnpAdapterSpecificData() override;
    // The owner, when the searcher is on this subnet and the owner is still set.
    IUpnpMsearchHandler* Owner(const Endpoint& aSearcher);
private:
    Mutex iLock; // "UASD"
    uint32_t iRefCount;
    DvStack& iDvStack;
    IUpnpMsearchHandler* iOwner;
    SsdpListenerMulticast* iListener;
    int32_t iHandlerId;
    uint32_t iSubnet;
    uint32_t iAddress;
    uint32_t iMask;
    Bwh iUriBase;
    uint32_t iServerPort;
    Brh iDeviceXml;
    uint32_t iDeviceXmlGeneration;
    Mutex iProtocolLock; // "UASP": held while a completion calls the protocol
    DviProtocolUpnp* iProtocol;
};

// The UPnP transport of one device: its "Upnp" attributes, one entry per usable adapter
// (following adapter changes), and the device and service descriptions.
//
// Locks: "DMU1" guards the adapter entries and is never held while the adapter list's
// listeners are added or removed (the list runs them under "MNIO" and a removal waits
// for them), nor while a description is built (that reads the device under its own
// locks, and "DDVM" comes before "DMU1"). "DMU2" guards the disable in progress.
class DviProtocolUpnp : public IDvProtocol, public IUpnpMsearchHandler, public IUpnpAnnouncementData
{
public:
    static const Brn kProtocolName;        // "Upnp"
    static const Brn kDeviceXmlName;       // "device.xml"
    static const Brn kServiceXmlName;      // "service.xml"
    static const char* const kMimeTypeXml; // "text/xml"

    explicit DviProtocolUpnp(DviDevice& aDevice);
    ~DviProtocolUpnp() override;

    // IResourceManager
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override;
    // IDvProtocol
    const Brx& ProtocolName() const override;
    void Enable() override;
    void Disable(Functor aCompleted) override;
    void SendAnnouncements() override;
    void GetAttribute(const char* aKey, const char** aValue) const override;
    void SetAttribute(const char* aKey, const char* aValue) override;
    void SetCustomData(const char* aTag, void* aData) override;
    void GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri) override;
    // IUpnpMsearchHandler
    void MsearchAll(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter) override;
    void MsearchRoot(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter) override;
    void MsearchUuid(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aUuid) override;
    void MsearchDeviceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aDomain,
                           const Brx& aType, uint32_t aVersion) override;
    void MsearchServiceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aDomain,
                            const Brx& aType, uint32_t aVersion) override;
    // IUpnpAnnouncementData
    const Brx& Udn() const override;
    bool IsRoot() const override;
    uint32_t ServiceCount() const override;
    DviService& Service(uint32_t aIndex) override;
    Brn Domain() const override;
    Brn Type() const override;
    uint32_t Version() const override;

    DviServerUpnp& Server() const { return *iServer.load(); }
    // Usable adapters this device has an entry for.
    uint32_t AdapterCount() const;
    // The next device.xml request builds the document again.
    void DropCachedDescriptions();
private:
    typedef std::vector<DviProtocolUpnpAdapterSpecificData*> VectorAdapters;
    void HandleInterfaceChange();
    // aInitial: at construction a current adapter restricts the choice even outside
    // single-subnet mode.
    void UpdateAdapters(bool aInitial);
    // Under "DMU1"; the server's Port takes only its own lock.
    void AddAdapterLocked(const NetworkAdapter& aAdapter);
    DviProtocolUpnpAdapterSpecificData* FindAdapterLocked(uint32_t aAddress) const;
    // With a reference added, or null.
    DviProtocolUpnpAdapterSpecificData* AdapterReference(uint32_t aAddress);
    void WriteDeviceXml(uint32_t aAdapter, IResourceWriter& aResourceWriter);
    void WriteServiceXml(const Brx& aPathSegment, IResourceWriter& aResourceWriter);
    void WarnServicesWithoutStateVariables();
    static void WriteDocument(const Brx& aDocument, IResourceWriter& aResourceWriter);
    static bool IsLoopback(uint32_t aAddress);
    static bool HasMdnsProvider();
    // Announcements and search responses, through the stack's SSDP notifier manager.
    enum class MsearchKind
    {
        eAll,
        eRoot,
        eUuid,
        eDeviceType,
        eServiceType
    };
    friend class DviProtocolUpnpAdapterSpecificData; // the completions below
    DviSsdpNotifierManager& Notifier() const;
    // The protocol of the root device (this one for a root), whose server and
    // description the embedded devices announce; null when the root has none.
    DviProtocolUpnp* RootProtocol() const;
    DviServerUpnp& RootServer() const;
    // What CONFIGID carries: it moves whenever the root or one of its embedded devices
    // changes, since they all share the root's description.
    uint32_t AnnouncedConfigId() const;
    void RefreshConfigId();
    void Location(const DviProtocolUpnpAdapterSpecificData& aAdapter, Bwh& aLocation) const;
    void StartAnnouncing(DviProtocolUpnpAdapterSpecificData& aAdapter);
    // Under "DMU1": a byebye (or update) run on the entry, which holds a reference on it
    // until aCompleted; false when no run could start (nothing will complete).
    bool StartRunLocked(DviProtocolUpnpAdapterSpecificData& aAdapter, bool aUpdate, uint32_t aConfigId,
                        void (DviProtocolUpnpAdapterSpecificData::*aCompleted)(bool));
    void AliveAfterByeBye(DviProtocolUpnpAdapterSpecificData& aAdapter);
    void SendAliveLocked();
    void SendAliveLocked(DviProtocolUpnpAdapterSpecificData& aAdapter);
    void ArmAnnouncementTimer();
    void AnnouncementTimerExpired();
    // The device's completion once the last byebye of a disable has gone, else empty.
    Functor ByeByeCompleted();
    void SendUpdate();
    void UpdateCompleted();
    void UpdateRoundComplete();
    void StopAnnouncements();
    void RespondToMsearch(MsearchKind aKind, const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter,
                          uint32_t aVersion = 0, uint32_t aServiceIndex = 0);
    void UseServer(DviServerUpnp* aServer);
private:
    DviDevice& iDevice;
    DvStack& iDvStack;
    AttributeMap iAttributeMap;
    mutable Mutex iLock; // "DMU1"
    VectorAdapters iAdapters;
    uint32_t iCurrentAdapterChangeListenerId;
    uint32_t iSubnetListChangeListenerId;
    uint32_t iByeByesPending;
    Functor iDisableCompleted;
    Mutex iDisableLock; // "DMU2"
    Timer* iAnnouncementTimer;
    uint32_t iUpdatesPending; // guarded by "DMU1"
    std::atomic<DviServerUpnp*> iServer; // custom data "Server" may replace the stack's
    std::atomic<uint32_t> iConfigId;     // of the tree, kept by the root's protocol
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVIPROTOCOLUPNP
