#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Stream.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviDescription.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <limits>

using namespace Quintara;
using namespace Quintara::Net;

const Brn DviProtocolUpnp::kProtocolName("Upnp");
const Brn DviProtocolUpnp::kDeviceXmlName("device.xml");
const Brn DviProtocolUpnp::kServiceXmlName("service.xml");
const char* const DviProtocolUpnp::kMimeTypeXml = "text/xml";

static const char* const kCookieChange = "DviProtocolUpnp::HandleInterfaceChange";
static const Brn kServiceAttributePrefix("Service.");

namespace {

// Releases an adapter entry's reference on every way out.
class AutoAdapterRef : public INonCopyable
{
public:
    explicit AutoAdapterRef(DviProtocolUpnpAdapterSpecificData* aAdapter) : iAdapter(aAdapter) {}
    ~AutoAdapterRef()
    {
        if (iAdapter != nullptr) {
            iAdapter->RemoveRef();
        }
    }
private:
    DviProtocolUpnpAdapterSpecificData* iAdapter;
};

uint32_t UriBaseBytes(const Brx& aUdn)
{
    // "http://" a.b.c.d ":" port "/" escaped UDN "/" "Upnp" "/"
    return 40 + aUdn.Bytes() * 3;
}

} // namespace

// DviProtocolUpnpAdapterSpecificData

DviProtocolUpnpAdapterSpecificData::DviProtocolUpnpAdapterSpecificData(DvStack& aDvStack, IUpnpMsearchHandler& aOwner,
                                                                       const NetworkAdapter& aAdapter,
                                                                       const Brx& aUriBase, uint32_t aServerPort)
    : iLock("UASD")
    , iRefCount(1)
    , iDvStack(aDvStack)
    , iOwner(&aOwner)
    , iHandlerId(std::numeric_limits<int32_t>::max())
    , iSubnet(aAdapter.Subnet())
    , iAddress(aAdapter.Address())
    , iMask(aAdapter.Mask())
    , iUriBase(aUriBase)
    , iServerPort(aServerPort)
    , iDeviceXmlGeneration(0)
    , iProtocol(nullptr)
{
    // The SSDP multicast listener for this address is claimed here, and this entry
    // registered as its M-SEARCH handler, once the announcement scheduler exists.
}

DviProtocolUpnpAdapterSpecificData::~DviProtocolUpnpAdapterSpecificData()
{
    // Releases the multicast listener claimed by the constructor (see there).
}

void DviProtocolUpnpAdapterSpecificData::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

void DviProtocolUpnpAdapterSpecificData::RemoveRef()
{
    bool last;
    {
        AutoMutex _(iLock);
        ASSERT(iRefCount > 0);
        last = (--iRefCount == 0);
    }
    if (last) {
        delete this;
    }
}

void DviProtocolUpnpAdapterSpecificData::ClearOwner()
{
    AutoMutex _(iLock);
    iOwner = nullptr;
}

void DviProtocolUpnpAdapterSpecificData::SetUriBase(const Brx& aUriBase)
{
    iUriBase.Grow(aUriBase.Bytes());
    iUriBase.Replace(aUriBase);
}

void DviProtocolUpnpAdapterSpecificData::ClearDeviceXml()
{
    Brh none;
    none.TransferTo(iDeviceXml);
    iDeviceXmlGeneration++;
}

IUpnpMsearchHandler* DviProtocolUpnpAdapterSpecificData::Owner(const Endpoint& aSearcher)
{
    if ((aSearcher.Address() & iMask) != (iSubnet & iMask)) {
        return nullptr;
    }
    AutoMutex _(iLock);
    return iOwner;
}

void DviProtocolUpnpAdapterSpecificData::MsearchAll(const Endpoint& aSearcher, uint32_t aMx)
{
    IUpnpMsearchHandler* owner = Owner(aSearcher);
    if (owner != nullptr) {
        owner->MsearchAll(aSearcher, aMx, iAddress);
    }
}

void DviProtocolUpnpAdapterSpecificData::MsearchRoot(const Endpoint& aSearcher, uint32_t aMx)
{
    IUpnpMsearchHandler* owner = Owner(aSearcher);
    if (owner != nullptr) {
        owner->MsearchRoot(aSearcher, aMx, iAddress);
    }
}

void DviProtocolUpnpAdapterSpecificData::MsearchUuid(const Endpoint& aSearcher, uint32_t aMx, const Brx& aUuid)
{
    IUpnpMsearchHandler* owner = Owner(aSearcher);
    if (owner != nullptr) {
        owner->MsearchUuid(aSearcher, aMx, iAddress, aUuid);
    }
}

void DviProtocolUpnpAdapterSpecificData::MsearchDeviceType(const Endpoint& aSearcher, uint32_t aMx,
                                                           const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    IUpnpMsearchHandler* owner = Owner(aSearcher);
    if (owner != nullptr) {
        owner->MsearchDeviceType(aSearcher, aMx, iAddress, aDomain, aType, aVersion);
    }
}

void DviProtocolUpnpAdapterSpecificData::MsearchServiceType(const Endpoint& aSearcher, uint32_t aMx,
                                                            const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    IUpnpMsearchHandler* owner = Owner(aSearcher);
    if (owner != nullptr) {
        owner->MsearchServiceType(aSearcher, aMx, iAddress, aDomain, aType, aVersion);
    }
}

// DviProtocolUpnp

DviProtocolUpnp::DviProtocolUpnp(DviDevice& aDevice)
    : iDevice(aDevice)
    , iDvStack(aDevice.GetDvStack())
    , iLock("DMU1")
    , iCurrentAdapterChangeListenerId(0)
    , iSubnetListChangeListenerId(0)
    , iDisableLock("DMU2")
    , iServer(&iDvStack.ServerUpnp())
{
    iAttributeMap.Set("Version.Major", "1");
    iAttributeMap.Set("Version.Minor", "0");
    NetworkAdapterList* adapterList = iDvStack.Env().NetworkAdapterList();
    ASSERT(adapterList != nullptr);
    // Registered without "DMU1", which the listeners take; one that runs before the first
    // fill below finds the same adapters and the fill then adds nothing twice.
    const Functor changed = MakeFunctor(*this, &DviProtocolUpnp::HandleInterfaceChange);
    iCurrentAdapterChangeListenerId = adapterList->AddCurrentChangeListener(changed, "DviProtocolUpnp-current");
    iSubnetListChangeListenerId = adapterList->AddSubnetListChangeListener(changed, "DviProtocolUpnp-subnet");
    UpdateAdapters(true);
}

DviProtocolUpnp::~DviProtocolUpnp()
{
    NetworkAdapterList* adapterList = iDvStack.Env().NetworkAdapterList();
    // Without "DMU1": a removal waits for a running listener, which takes it.
    adapterList->RemoveCurrentChangeListener(iCurrentAdapterChangeListenerId);
    adapterList->RemoveSubnetListChangeListener(iSubnetListChangeListenerId);
    VectorAdapters adapters;
    {
        AutoMutex _(iLock);
        adapters.swap(iAdapters);
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : adapters) {
        adapter->ClearOwner();
        adapter->RemoveRef();
    }
    StopAnnouncements();
}

void DviProtocolUpnp::HandleInterfaceChange()
{
    UpdateAdapters(false);
}

void DviProtocolUpnp::UpdateAdapters(bool aInitial)
{
    NetworkAdapterList& adapterList = *iDvStack.Env().NetworkAdapterList();
    VectorAdapters removed;
    {
        AutoMutex _(iLock);
        std::vector<NetworkAdapter*>* subnets = adapterList.CreateSubnetList();
        std::vector<NetworkAdapter*>* all = adapterList.CreateNetworkAdapterList();
        NetworkAdapter* current = adapterList.CurrentAdapter(kCookieChange);
        // At construction a current adapter restricts the choice as single-subnet mode does.
        const bool restricted = adapterList.SingleSubnetModeEnabled() || (aInitial && current != nullptr);
        auto allowed = [current](uint32_t aAddress) {
            return IsLoopback(aAddress) || (current != nullptr && current->Address() == aAddress);
        };
        for (size_t i = iAdapters.size(); i-- > 0;) {
            DviProtocolUpnpAdapterSpecificData* adapter = iAdapters[i];
            bool keep = false;
            for (const NetworkAdapter* nif : *all) {
                if (nif->Address() == adapter->Interface()) {
                    keep = true;
                    break;
                }
            }
            if (keep && restricted) {
                keep = allowed(adapter->Interface());
            }
            if (!keep) {
                adapter->ClearOwner();
                removed.push_back(adapter);
                iAdapters.erase(iAdapters.begin() + (ptrdiff_t)i);
            }
        }
        for (NetworkAdapter* nif : *subnets) {
            bool served = false;
            for (const DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
                if (adapter->Subnet() == nif->Subnet()) {
                    served = true;
                    break;
                }
            }
            if (served || (restricted && !allowed(nif->Address()))) {
                continue;
            }
            try {
                AddAdapterLocked(*nif);
            }
            catch (NetworkError&) {
                char* name = nif->FullName();
                LOG(Debug::kDvDevice, Debug::kSeverityError, "DvDevice unable to use adapter %s\n", name);
                free(name);
            }
        }
        // Announcements still scheduled for the device stop here, and alive messages go out
        // on the remaining and the added entries, once the announcement scheduler exists.
        NetworkAdapterList::DestroySubnetList(subnets);
        NetworkAdapterList::DestroyNetworkAdapterList(all);
        if (current != nullptr) {
            current->RemoveRef(kCookieChange);
        }
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : removed) {
        adapter->RemoveRef();
    }
}

void DviProtocolUpnp::AddAdapterLocked(const NetworkAdapter& aAdapter)
{
    // The server's own adapter listener ran first (it registered when the stack was built),
    // so its listener on a new subnet already exists.
    const uint32_t port = iServer.load()->Port(aAdapter.Address());
    Bwh uriBase(UriBaseBytes(iDevice.Root().Udn()));
    iDevice.Root().GetUriBase(uriBase, aAdapter.Address(), port, *this);
    iAdapters.push_back(new DviProtocolUpnpAdapterSpecificData(iDvStack, *this, aAdapter, uriBase, port));
}

DviProtocolUpnpAdapterSpecificData* DviProtocolUpnp::FindAdapterLocked(uint32_t aAddress) const
{
    for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
        if (adapter->Interface() == aAddress) {
            return adapter;
        }
    }
    return nullptr;
}

DviProtocolUpnpAdapterSpecificData* DviProtocolUpnp::AdapterReference(uint32_t aAddress)
{
    AutoMutex _(iLock);
    DviProtocolUpnpAdapterSpecificData* adapter = FindAdapterLocked(aAddress);
    if (adapter != nullptr) {
        adapter->AddRef();
    }
    return adapter;
}

uint32_t DviProtocolUpnp::AdapterCount() const
{
    AutoMutex _(iLock);
    return (uint32_t)iAdapters.size();
}

void DviProtocolUpnp::DropCachedDescriptions()
{
    AutoMutex _(iLock);
    for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
        adapter->ClearDeviceXml();
    }
}

// IResourceManager

void DviProtocolUpnp::WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                                    IResourceWriter& aResourceWriter)
{
    if (aUriTail == kDeviceXmlName) {
        WriteDeviceXml(aAdapter, aResourceWriter);
        return;
    }
    const uint32_t slash = Ascii::IndexOf(aUriTail, '/');
    if (slash == aUriTail.Bytes()) {
        return;
    }
    const Brn first = aUriTail.Split(0, slash);
    const Brn rest = aUriTail.Split(slash + 1);
    if (first == DviDevice::kResourceDir) {
        IResourceManager* resourceManager = iDevice.ResourceManager();
        if (resourceManager != nullptr) {
            resourceManager->WriteResource(rest, aAdapter, aLanguageList, aResourceWriter);
        }
        return;
    }
    if (rest == kServiceXmlName) {
        // An unknown service writes nothing, so the session answers 404.
        WriteServiceXml(first, aResourceWriter);
    }
}

void DviProtocolUpnp::WriteDeviceXml(uint32_t aAdapter, IResourceWriter& aResourceWriter)
{
    const bool root = iDevice.IsRoot();
    DviProtocolUpnpAdapterSpecificData* adapter;
    Brh document;
    uint32_t generation = 0;
    {
        AutoMutex _(iLock);
        adapter = FindAdapterLocked(aAdapter);
        if (adapter == nullptr) {
            return;
        }
        adapter->AddRef();
        if (root && adapter->DeviceXml().Bytes() > 0) {
            document.Set(adapter->DeviceXml());
        }
        generation = adapter->DeviceXmlGeneration();
    }
    AutoAdapterRef ref(adapter);
    if (document.Bytes() == 0) {
        // Built without "DMU1": it reads the device and its embedded devices under their locks.
        LOG(Debug::kDvDevice, Debug::kSeverityInfo, "> DviProtocolUpnp::GetDeviceXml\n");
        const uint32_t port = iServer.load()->Port(aAdapter);
        Bwh uriBase(UriBaseBytes(iDevice.Udn()));
        iDevice.GetUriBase(uriBase, aAdapter, port, *this);
        WriterBwh writer(DviDeviceDescription::kGranularity);
        DviDeviceDescription::Write(writer, iDevice, iAttributeMap, aAdapter, uriBase);
        writer.TransferTo(document);
        LOG(Debug::kDvDevice, Debug::kSeverityInfo, "< DviProtocolUpnp::GetDeviceXml\n");
        if (root) {
            AutoMutex _(iLock);
            // Not when an enable or an embedded device's change dropped the cache meanwhile.
            if (FindAdapterLocked(aAdapter) == adapter && adapter->DeviceXmlGeneration() == generation
                && adapter->DeviceXml().Bytes() == 0) {
                Brh cached(document);
                adapter->SetDeviceXml(cached);
            }
        }
    }
    WriteDocument(document, aResourceWriter);
}

void DviProtocolUpnp::WriteServiceXml(const Brx& aPathSegment, IResourceWriter& aResourceWriter)
{
    const uint32_t count = iDevice.ServiceCount();
    for (uint32_t i = 0; i < count; i++) {
        const DviService& service = iDevice.Service(i);
        if (service.ServiceType().PathSegment() == aPathSegment) {
            WriterBwh writer(DviServiceDescription::kGranularity);
            DviServiceDescription::Write(writer, service, iAttributeMap);
            WriteDocument(writer.Buffer(), aResourceWriter);
            return;
        }
    }
}

void DviProtocolUpnp::WriteDocument(const Brx& aDocument, IResourceWriter& aResourceWriter)
{
    aResourceWriter.WriteResourceBegin(aDocument.Bytes(), kMimeTypeXml);
    aResourceWriter.WriteResource(aDocument.Ptr(), aDocument.Bytes());
    aResourceWriter.WriteResourceEnd();
}

// IDvProtocol

const Brx& DviProtocolUpnp::ProtocolName() const
{
    return kProtocolName;
}

void DviProtocolUpnp::Enable()
{
    {
        AutoMutex _(iLock);
        const char* domain = iAttributeMap.Get("Domain");
        ASSERT(domain != nullptr && domain[0] != '\0');
        const char* type = iAttributeMap.Get("Type");
        ASSERT(type != nullptr && type[0] != '\0');
        ASSERT(Version() != 0);
    }
    WarnServicesWithoutStateVariables();
    VectorAdapters adapters;
    {
        AutoMutex _(iLock);
        for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
            adapter->AddRef();
            adapters.push_back(adapter);
        }
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : adapters) {
        // "DMU1" released while the server is asked.
        const uint32_t port = iServer.load()->Port(adapter->Interface());
        Bwh uriBase(UriBaseBytes(iDevice.Root().Udn()));
        iDevice.Root().GetUriBase(uriBase, adapter->Interface(), port, *this);
        {
            AutoMutex _(iLock);
            adapter->SetServerPort(port);
            adapter->SetUriBase(uriBase);
            adapter->ClearDeviceXml();
        }
        // The web page is registered over mDNS here once the library has an mDNS provider.
        StartAnnouncing(*adapter);
        adapter->RemoveRef();
    }
    if (!iDevice.IsRoot()) {
        // The root's document holds this device's part.
        DviDevice& root = iDevice.Root();
        const uint32_t protocols = root.ProtocolCount();
        for (uint32_t i = 0; i < protocols; i++) {
            IDvProtocol& protocol = root.Protocol(i);
            if (protocol.ProtocolName() == kProtocolName) {
                static_cast<DviProtocolUpnp&>(protocol).DropCachedDescriptions();
                break;
            }
        }
    }
    // The re-announcement timer is armed here once the announcement scheduler exists.
}

void DviProtocolUpnp::Disable(Functor aCompleted)
{
    {
        AutoMutex _(iLock);
        StopAnnouncements();
    }
    // Without byebye messages to wait for, the disable is complete at once (the byebye
    // completions count down under "DMU2" once they exist).
    if (aCompleted) {
        aCompleted();
    }
}

void DviProtocolUpnp::SendAnnouncements()
{
    AutoMutex _(iLock);
    SendAliveLocked();
}

void DviProtocolUpnp::GetAttribute(const char* aKey, const char** aValue) const
{
    *aValue = iAttributeMap.Get(aKey);
    if (*aValue != nullptr) {
        return;
    }
    const Brn key(aKey);
    if (!key.BeginsWith(kServiceAttributePrefix)) {
        return;
    }
    const Brn wanted = key.Split(kServiceAttributePrefix.Bytes());
    const uint32_t count = iDevice.ServiceCount();
    for (uint32_t i = 0; i < count; i++) {
        const ServiceType& type = iDevice.Service(i).ServiceType();
        Bwh name(type.Domain().Bytes() + 1 + type.Name().Bytes());
        name.Append(type.Domain());
        Ascii::Substitute(name, '.', '-');
        name.Append('.');
        name.Append(type.Name());
        if (name == wanted) {
            // The text lives as long as the service type, NUL-terminated.
            *aValue = reinterpret_cast<const char*>(type.VersionText().Ptr());
            return;
        }
    }
}

void DviProtocolUpnp::SetAttribute(const char* aKey, const char* aValue)
{
    if (strcmp(aKey, "TestUpdate") == 0) {
        SendUpdate();
        return;
    }
    if (strcmp(aKey, "MdnsHostName") == 0) {
        ASSERT(iDevice.ResourceManager() != nullptr);
        ASSERT(HasMdnsProvider());
    }
    iAttributeMap.Set(aKey, aValue);
}

void DviProtocolUpnp::SetCustomData(const char* aTag, void* aData)
{
    if (strcmp(aTag, "Server") == 0) {
        iServer.store(static_cast<DviServerUpnp*>(aData));
    }
}

void DviProtocolUpnp::GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri)
{
    if (iDevice.ResourceManager() == nullptr) {
        return;
    }
    uint32_t port;
    {
        AutoMutex _(iLock);
        const DviProtocolUpnpAdapterSpecificData* adapter = FindAdapterLocked(aAdapter.Address());
        if (adapter == nullptr) {
            return;
        }
        port = adapter->ServerPort();
    }
    Bwh uri(UriBaseBytes(iDevice.Udn()) + DviDevice::kResourceDir.Bytes() + 1);
    iDevice.GetUriBase(uri, aAdapter.Address(), port, *this);
    uri.Append(DviDevice::kResourceDir);
    uri.Append('/');
    uri.TransferTo(aUri);
}

// IUpnpMsearchHandler

void DviProtocolUpnp::MsearchAll(const Endpoint& /*aEndpoint*/, uint32_t /*aMx*/, uint32_t aAdapter)
{
    if (iDevice.Enabled()) {
        RespondToMsearch("all", aAdapter);
    }
}

void DviProtocolUpnp::MsearchRoot(const Endpoint& /*aEndpoint*/, uint32_t /*aMx*/, uint32_t aAdapter)
{
    if (iDevice.Enabled() && iDevice.IsRoot()) {
        RespondToMsearch("root", aAdapter);
    }
}

void DviProtocolUpnp::MsearchUuid(const Endpoint& /*aEndpoint*/, uint32_t /*aMx*/, uint32_t aAdapter,
                                  const Brx& aUuid)
{
    if (iDevice.Enabled() && aUuid == iDevice.Udn()) {
        RespondToMsearch("uuid", aAdapter);
    }
}

void DviProtocolUpnp::MsearchDeviceType(const Endpoint& /*aEndpoint*/, uint32_t /*aMx*/, uint32_t aAdapter,
                                        const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    if (iDevice.Enabled() && Domain() == aDomain && Type() == aType && Version() >= aVersion) {
        RespondToMsearch("device", aAdapter);
    }
}

void DviProtocolUpnp::MsearchServiceType(const Endpoint& /*aEndpoint*/, uint32_t /*aMx*/, uint32_t aAdapter,
                                         const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    if (!iDevice.Enabled()) {
        return;
    }
    const uint32_t count = iDevice.ServiceCount();
    for (uint32_t i = 0; i < count; i++) {
        const ServiceType& type = iDevice.Service(i).ServiceType();
        if (type.Domain() == aDomain && type.Name() == aType && type.Version() >= aVersion) {
            RespondToMsearch("service", aAdapter);
            return;
        }
    }
}

void DviProtocolUpnp::RespondToMsearch(const char* aKind, uint32_t aAdapter)
{
    AutoMutex _(iLock);
    if (FindAdapterLocked(aAdapter) == nullptr) {
        return;
    }
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting response to msearch type '%s'\n",
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), aKind);
    // The notifier manager's response run starts here once the announcement scheduler exists.
}

// IUpnpAnnouncementData

const Brx& DviProtocolUpnp::Udn() const
{
    return iDevice.Udn();
}

bool DviProtocolUpnp::IsRoot() const
{
    return iDevice.IsRoot();
}

uint32_t DviProtocolUpnp::ServiceCount() const
{
    return iDevice.ServiceCount();
}

DviService& DviProtocolUpnp::Service(uint32_t aIndex)
{
    return iDevice.Service(aIndex);
}

Brn DviProtocolUpnp::Domain() const
{
    const char* domain = iAttributeMap.Get("Domain");
    return Brn(domain == nullptr ? "" : domain);
}

Brn DviProtocolUpnp::Type() const
{
    const char* type = iAttributeMap.Get("Type");
    return Brn(type == nullptr ? "" : type);
}

uint32_t DviProtocolUpnp::Version() const
{
    const char* version = iAttributeMap.Get("Version");
    if (version == nullptr) {
        return 0;
    }
    try {
        return Ascii::Uint(Brn(version));
    }
    catch (AsciiError&) {
        return 0;
    }
}

// Helpers

void DviProtocolUpnp::WarnServicesWithoutStateVariables()
{
    const uint32_t count = iDevice.ServiceCount();
    for (uint32_t i = 0; i < count; i++) {
        const DviService& service = iDevice.Service(i);
        if (DviServiceDescription::StateVariableCount(service) == 0) {
            const Brx& urn = service.ServiceType().UpnpUrn();
            const Brx& udn = iDevice.Udn();
            Log::Print("Warning: service %.*s of device %.*s has no state variable, so its description is not "
                       "valid\n",
                       (int)urn.Bytes(), reinterpret_cast<const char*>(urn.Ptr()), (int)udn.Bytes(),
                       reinterpret_cast<const char*>(udn.Ptr()));
        }
    }
}

bool DviProtocolUpnp::IsLoopback(uint32_t aAddress)
{
    const Endpoint endpoint(0, aAddress);
    uint8_t octets[4];
    endpoint.GetAddressOctets(octets);
    return octets[0] == 127 && octets[1] == 0 && octets[2] == 0 && octets[3] == 1;
}

bool DviProtocolUpnp::HasMdnsProvider()
{
    return false; // the library has no mDNS provider yet
}

void DviProtocolUpnp::StartAnnouncing(DviProtocolUpnpAdapterSpecificData& aAdapter)
{
    // Byebye, then alive, on this adapter through the SSDP notifier manager, once it exists.
    aAdapter.SetProtocol(*this);
}

void DviProtocolUpnp::SendAliveLocked()
{
    // Alive messages on every entry through the SSDP notifier manager, once it exists.
}

void DviProtocolUpnp::SendUpdate()
{
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting to send %s notifications.\n",
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), "update");
    // Update messages on every entry through the SSDP notifier manager, once it exists.
}

void DviProtocolUpnp::StopAnnouncements()
{
    // Stops whatever the SSDP notifier manager still holds for the UDN, once it exists.
}
