/*
 * Connects one device to UPnP: it announces the device over SSDP, answers searches for it and
 * writes its description documents. An entry per served subnet holds the URL base, the cached
 * device document and the search handler; adapter changes add and drop entries. Searches travel
 * from the entry to the protocol and on to the SSDP notifier, whose completions come back through
 * the entry, which may outlive the protocol. "DMU1" guards the list of entries and what they hold
 * for URLs and caching, "DMU2" the byebye count. Completions take "UASP" before either, so "UASP"
 * must not be taken while "DMU1" is held.
 */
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
#include <Quintara/Net/Device/Upnp/DviSsdpNotifier.h>
#include <Quintara/Net/Ssdp/Discovery.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <limits>

using namespace Quintara;
using namespace Quintara::Net;

// RootProtocol looks for this name and then casts without a check, so no other protocol class may
// report it.
const Brn DviProtocolUpnp::kProtocolName("Upnp");
const Brn DviProtocolUpnp::kDeviceXmlName("device.xml");
const Brn DviProtocolUpnp::kServiceXmlName("service.xml");
const char* const DviProtocolUpnp::kMimeTypeXml = "text/xml";

// CurrentAdapter and the matching RemoveRef must be given the same cookie.
static const char* const kCookieChange = "DviProtocolUpnp::HandleInterfaceChange";
static const Brn kServiceAttributePrefix("Service.");

namespace {

// Releases an adapter entry's reference on every way out.
class AutoAdapterRef : public INonCopyable
{
public:
    // Takes over a reference the caller already holds and adds none. Null is accepted and does
    // nothing.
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

// An upper bound for the capacity of a URI base. The fixed parts need at most 35 bytes (7 + 15 + 1
// + 5 + 1 + 1 + 4 + 1), and an escaped UDN byte can grow to three, as in "%20". A UDN of 10 bytes
// gives 40 + 30 = 70.
uint32_t UriBaseBytes(const Brx& aUdn)
{
    // "http://" a.b.c.d ":" port "/" escaped UDN "/" "Upnp" "/"
    return 40 + aUdn.Bytes() * 3;
}

} // namespace

// DviProtocolUpnpAdapterSpecificData

DviProtocolUpnpAdapterSpecificData::DviProtocolUpnpAdapterSpecificData(DvStack& aDvStack, DviProtocolUpnp& aOwner,
                                                                       const NetworkAdapter& aAdapter,
                                                                       const Brx& aUriBase, uint32_t aServerPort)
    : iLock("UASD")
    , iRefCount(1)
    , iDvStack(aDvStack)
    , iOwner(&aOwner)
    , iListener(nullptr)
    , iHandlerId(std::numeric_limits<int32_t>::max())
    , iSubnet(aAdapter.Subnet())
    , iAddress(aAdapter.Address())
    , iMask(aAdapter.Mask())
    , iUriBase(aUriBase)
    , iServerPort(aServerPort)
    , iDeviceXmlGeneration(0)
    , iProtocolLock("UASP")
    , iProtocol(&aOwner)
{
    // The owner is already set by the initialisers, so a search delivered as soon as the handler
    // is added finds it. The listener is claimed for this entry's address and must be given back
    // for the same one, in Deregister.
    iListener = &iDvStack.Env().ClaimMulticastListener(iAddress);
    iHandlerId = iListener->AddMsearchHandler(this);
}

// An entry that was dropped from the list has been deregistered already; the call then finds no
// listener and does nothing more.
DviProtocolUpnpAdapterSpecificData::~DviProtocolUpnpAdapterSpecificData()
{
    Deregister();
}

void DviProtocolUpnpAdapterSpecificData::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

// The count is changed under the lock but the delete comes after it is released, because the mutex
// is a member of the object being deleted. The caller must not touch the entry afterwards.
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

// Stops later searches from reaching the protocol without calling the listener, so UpdateAdapters
// can do it while it holds "DMU1". The handler itself stays registered until Deregister.
void DviProtocolUpnpAdapterSpecificData::ClearOwner()
{
    AutoMutex _(iLock);
    iOwner = nullptr;
}

// Takes the listener and handler id out under the lock and uses them after it, since a search
// being delivered takes the same lock in Owner. A second call finds a null listener, so the
// handler is removed and the claim released just once.
void DviProtocolUpnpAdapterSpecificData::Deregister()
{
    SsdpListenerMulticast* listener;
    int32_t id;
    {
        AutoMutex _(iLock);
        iOwner = nullptr;
        listener = iListener;
        iListener = nullptr;
        id = iHandlerId;
        iHandlerId = std::numeric_limits<int32_t>::max();
    }
    if (listener != nullptr) {
        // The handler goes first: once the claim is given back, this entry may not use the
        // listener.
        listener->RemoveMsearchHandler(id);
        iDvStack.Env().ReleaseMulticastListener(iAddress);
    }
}

// Waits for a completion that is inside the protocol, since those hold "UASP" during the call;
// later ones see null and only drop their reference. The caller must not hold "DMU1", which such a
// completion may be waiting for.
void DviProtocolUpnpAdapterSpecificData::ClearProtocol()
{
    AutoMutex _(iProtocolLock);
    iProtocol = nullptr;
}

// Ends the byebye run begun by StartAnnouncing and starts the alive messages. A cancelled run
// sends none, as whoever stopped it decides what is announced next. The reference dropped at the
// end is the one StartRunLocked took; it may be the last, so nothing may follow it.
void DviProtocolUpnpAdapterSpecificData::ByeByeBeforeAliveComplete(bool aCancelled)
{
    {
        AutoMutex _(iProtocolLock);
        if (iProtocol != nullptr && !aCancelled) {
            iProtocol->AliveAfterByeBye(*this);
        }
    }
    RemoveRef();
}

// A cancelled run counts like a finished one. Otherwise the pending count would stay above zero
// and the completion given to Disable would not run.
void DviProtocolUpnpAdapterSpecificData::DisableByeByeComplete(bool /*aCancelled*/)
{
    // Stays empty unless this was the last byebye of the round.
    Functor completed;
    {
        AutoMutex _(iProtocolLock);
        if (iProtocol != nullptr) {
            completed = iProtocol->ByeByeCompleted();
        }
    }
    // Outside "UASP": the device's completion may destroy the device and so this protocol.
    if (completed) {
        completed();
    }
    // Uses the entry alone, which the run's reference has kept alive even if the protocol went
    // away in the call above.
    RemoveRef();
}

// Cancelled runs count here too, so that an update round still comes to its end. For the last
// adapter, UpdateCompleted also changes the boot id and sends the alive messages, all while "UASP"
// is held.
void DviProtocolUpnpAdapterSpecificData::UpdateComplete(bool /*aCancelled*/)
{
    {
        AutoMutex _(iProtocolLock);
        if (iProtocol != nullptr) {
            iProtocol->UpdateCompleted();
        }
    }
    RemoveRef();
}

// Call with "DMU1" held, as Enable does: Location reads the base under that lock. The buffer is
// grown first because the new base may be longer than the old one.
void DviProtocolUpnpAdapterSpecificData::SetUriBase(const Brx& aUriBase)
{
    iUriBase.Grow(aUriBase.Bytes());
    iUriBase.Replace(aUriBase);
}

// Call with "DMU1" held. Raising the generation makes a document that is being built right now too
// old to store: a build that noted generation 4 and finds 5 at the end is still sent but not
// cached.
void DviProtocolUpnpAdapterSpecificData::ClearDeviceXml()
{
    Brh none;
    none.TransferTo(iDeviceXml);
    iDeviceXmlGeneration++;
}

// Gives the protocol only for a searcher on this entry's own subnet, and null once the entry has
// been detached. With a mask of 24 bits, the first three octets of the searcher's address must
// equal those of the subnet.
IUpnpMsearchHandler* DviProtocolUpnpAdapterSpecificData::Owner(const Endpoint& aSearcher)
{
    if ((aSearcher.Address() & iMask) != (iSubnet & iMask)) {
        return nullptr;
    }
    AutoMutex _(iLock);
    return iOwner;
}

// Like the four handlers below, passes on this entry's interface address, by which
// RespondToMsearch finds the entry again under "DMU1". A search with no owner gets no answer.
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
    , iByeByesPending(0)
    , iDisableLock("DMU2")
    , iAnnouncementTimer(nullptr)
    , iUpdatesPending(0)
    , iServer(&iDvStack.ServerUpnp())
    , iConfigId(0)
{
    // Before the adapter listeners, which may run at once.
    iAnnouncementTimer =
        new Timer(iDvStack.Env(), MakeFunctor(*this, &DviProtocolUpnp::AnnouncementTimerExpired), "DviProtocolUpnp");
    // Defaults in place before the adapter listeners are registered. SetAttribute can replace
    // them.
    iAttributeMap.Set("Version.Major", "1");
    iAttributeMap.Set("Version.Minor", "0");
    NetworkAdapterList* adapterList = iDvStack.Env().NetworkAdapterList();
    ASSERT(adapterList != nullptr);
    // Registered without "DMU1", which the listeners take; one that runs before the first
    // fill below finds the same adapters and the fill then adds nothing twice.
    const Functor changed = MakeFunctor(*this, &DviProtocolUpnp::HandleInterfaceChange);
    iCurrentAdapterChangeListenerId = adapterList->AddCurrentChangeListener(changed, "DviProtocolUpnp-current");
    iSubnetListChangeListenerId = adapterList->AddSubnetListChangeListener(changed, "DviProtocolUpnp-subnet");
    // The initial fill only creates entries. Announcing starts with Enable.
    UpdateAdapters(true);
}

// The order matters: first the adapter listeners go, so that no new entries appear, then the
// entries are detached, then the runs are stopped, and only then are the server and the timer
// given up.
DviProtocolUpnp::~DviProtocolUpnp()
{
    NetworkAdapterList* adapterList = iDvStack.Env().NetworkAdapterList();
    // Without "DMU1": a removal waits for a running listener, which takes it.
    adapterList->RemoveCurrentChangeListener(iCurrentAdapterChangeListenerId);
    adapterList->RemoveSubnetListChangeListener(iSubnetListChangeListenerId);
    VectorAdapters adapters;
    {
        AutoMutex _(iLock);
        // Emptying the list at once makes lookups fail from here on, and lets the entries be taken
        // down outside "DMU1", which searches and completions in progress may need.
        adapters.swap(iAdapters);
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : adapters) {
        adapter->Deregister();
        // Runs still in flight hold their own reference; their completions end here.
        adapter->ClearProtocol();
        adapter->RemoveRef();
    }
    // After ClearProtocol, so completions caused by the stop find no protocol and do not call into
    // this object.
    StopAnnouncements();
    // Only a server that implements the user interface is counted; for another one the cast gives
    // null and there is nothing to undo.
    IDvServerUpnpUsers* users = dynamic_cast<IDvServerUpnpUsers*>(iServer.load());
    if (users != nullptr) {
        users->RemoveUser();
    }
    // Last, when nothing can arm it any more; waits for an expiry in progress, which takes
    // "DMU1".
    delete iAnnouncementTimer;
}

void DviProtocolUpnp::HandleInterfaceChange()
{
    UpdateAdapters(false);
}

// Brings the entries in line with the present adapters in two stages. Under "DMU1" it drops and
// adds entries and notes which must announce; after the lock is released it deregisters the
// dropped ones and sends the announcements. Deregistering under the lock could block against a
// search that is waiting for it.
void DviProtocolUpnp::UpdateAdapters(bool aInitial)
{
    NetworkAdapterList& adapterList = *iDvStack.Env().NetworkAdapterList();
    VectorAdapters removed;
    VectorAdapters remaining;
    VectorAdapters added;
    {
        AutoMutex _(iLock);
        std::vector<NetworkAdapter*>* subnets = adapterList.CreateSubnetList();
        std::vector<NetworkAdapter*>* all = adapterList.CreateNetworkAdapterList();
        // Null when no current adapter is chosen. Otherwise it comes with a reference, given back
        // under the same cookie at the end of this block.
        NetworkAdapter* current = adapterList.CurrentAdapter(kCookieChange);
        // At construction a current adapter restricts the choice as single-subnet mode does.
        const bool restricted = adapterList.SingleSubnetModeEnabled() || (aInitial && current != nullptr);
        // In restricted mode only the loopback address and the current adapter's address may be
        // served; with no current adapter, only loopback.
        auto allowed = [current](uint32_t aAddress) {
            return IsLoopback(aAddress) || (current != nullptr && current->Address() == aAddress);
        };
        // Runs from the back so that an erase moves only entries already looked at. Erasing index
        // 2 of 4 shifts the old index 3, and the loop goes on with 1.
        for (size_t i = iAdapters.size(); i-- > 0;) {
            DviProtocolUpnpAdapterSpecificData* adapter = iAdapters[i];
            bool keep = false;
            // Matched by address, so an adapter that has changed its address loses its entry and
            // can get a new one in the loop below.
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
                // Done while the lock is held, so the entry stops taking searches in the same step
                // in which it leaves the list. The list's reference passes to "removed".
                adapter->ClearOwner();
                removed.push_back(adapter);
                iAdapters.erase(iAdapters.begin() + (ptrdiff_t)i);
            }
        }
        // Entries below this index are old ones, since new ones are appended. With 2 kept and 3 in
        // the end, indexes 0 and 1 go to "remaining" and 2 to "added".
        const size_t kept = iAdapters.size();
        for (NetworkAdapter* nif : *subnets) {
            bool served = false;
            // One entry per subnet: the list searched includes entries added earlier in this loop.
            for (const DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
                if (adapter->Subnet() == nif->Subnet()) {
                    served = true;
                    break;
                }
            }
            if (served || (restricted && !allowed(nif->Address()))) {
                continue;
            }
            // A failure costs only this subnet. The others are still tried, and a later adapter
            // change tries this one again.
            try {
                AddAdapterLocked(*nif);
            }
            catch (NetworkError&) {
                char* name = nif->FullName();
                LOG(Debug::kDvDevice, Debug::kSeverityError, "DvDevice unable to use adapter %s\n", name);
                free(name);
            }
        }
        if (!aInitial && iDevice.Enabled()) {
            // Runs for entries that went away are cut short; every entry announces anew below.
            StopAnnouncements();
            for (size_t i = 0; i < iAdapters.size(); i++) {
                // The entries are used after the lock is released, when another change may drop
                // them from the list, so each gets a reference of its own. These are given back at
                // the end of the method.
                iAdapters[i]->AddRef();
                (i < kept ? remaining : added).push_back(iAdapters[i]);
            }
        }
        NetworkAdapterList::DestroySubnetList(subnets);
        NetworkAdapterList::DestroyNetworkAdapterList(all);
        if (current != nullptr) {
            current->RemoveRef(kCookieChange);
        }
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : removed) {
        // Outside "DMU1", because a search now on its way through the listener may be waiting for
        // it in RespondToMsearch.
        adapter->Deregister();
        adapter->RemoveRef();
    }
    // Entries that stayed were announced before and only need alive again; new ones below go
    // through the byebye first.
    if (!remaining.empty()) {
        AutoMutex _(iLock);
        // A disable that started meanwhile has sent its byebyes.
        if (iDevice.Enabled()) {
            for (DviProtocolUpnpAdapterSpecificData* adapter : remaining) {
                // Compares the pointer as well as the address: another change may have put a new
                // entry in place for the same address since the lock was released.
                if (FindAdapterLocked(adapter->Interface()) == adapter) {
                    SendAliveLocked(*adapter);
                }
            }
        }
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : added) {
        StartAnnouncing(*adapter);
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : remaining) {
        adapter->RemoveRef();
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : added) {
        adapter->RemoveRef();
    }
}

// Call with "DMU1" held. A NetworkError while the entry is being built leaves the list unchanged,
// because the append comes after it.
void DviProtocolUpnp::AddAdapterLocked(const NetworkAdapter& aAdapter)
{
    // The server's own adapter listener ran first (it registered when the stack was built),
    // so its listener on a new subnet already exists.
    const uint32_t port = RootServer().Port(aAdapter.Address());
    Bwh uriBase(UriBaseBytes(iDevice.Root().Udn()));
    // The base is the root device's even for an embedded device, since the announced location is
    // the root's document, which describes the embedded ones as well.
    iDevice.Root().GetUriBase(uriBase, aAdapter.Address(), port, *this);
    // The count of one that an entry starts with becomes the list's reference.
    iAdapters.push_back(new DviProtocolUpnpAdapterSpecificData(iDvStack, *this, aAdapter, uriBase, port));
}

// Call with "DMU1" held. The pointer is borrowed: without AddRef it may not be used after the lock
// is released.
DviProtocolUpnpAdapterSpecificData* DviProtocolUpnp::FindAdapterLocked(uint32_t aAddress) const
{
    for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
        if (adapter->Interface() == aAddress) {
            return adapter;
        }
    }
    return nullptr;
}

// The caller must call RemoveRef on the result, unless it is null because no entry has that
// address.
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

// Called on the root's protocol when an embedded device is enabled or destroyed. The next request
// on each adapter then builds the document anew.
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
    // IndexOf gives the length of the text when there is no slash. Such a tail other than the
    // device document's name is unknown and writes nothing.
    const uint32_t slash = Ascii::IndexOf(aUriTail, '/');
    if (slash == aUriTail.Bytes()) {
        return;
    }
    // For "abc/service.xml" the slash is at 3, so first is "abc" and rest is "service.xml". Only
    // the first slash splits, so "a/b/service.xml" leaves "b/service.xml", which is not the
    // service document's name.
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

// Sends the cached document if there is one, else builds it and perhaps caches it. Only a root
// device's document is cached. An interface without an entry writes nothing.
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
        // Noted under the same lock as the look at the cache, so that a drop at any moment after
        // it shows up as a different number.
        generation = adapter->DeviceXmlGeneration();
    }
    AutoAdapterRef ref(adapter);
    if (document.Bytes() == 0) {
        // Built without "DMU1": it reads the device and its embedded devices under their locks.
        LOG(Debug::kDvDevice, Debug::kSeverityInfo, "> DviProtocolUpnp::GetDeviceXml\n");
        const uint32_t port = RootServer().Port(aAdapter);
        // Here the base is that of the device itself, not of its root as in the entry's base. The
        // port still comes from the root's server.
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
                // A separate buffer goes to the entry, because the document is still written to
                // the client below.
                Brh cached(document);
                adapter->SetDeviceXml(cached);
            }
        }
    }
    WriteDocument(document, aResourceWriter);
}

// Built anew for each request and not cached. The first service whose path segment matches is
// written.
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

// The full length goes out ahead of the body, which is why the documents are built completely in
// memory first.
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

// Domain, type and a version other than 0 must have been set before. The CONFIGID is refreshed
// before any announcement so that they carry the new value; then each entry gets its current port
// and base and starts announcing.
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
    // Null when the root device has no UPnP protocol; then there is neither an id to refresh nor a
    // cache to drop.
    DviProtocolUpnp* root = RootProtocol();
    if (root != nullptr) {
        root->RefreshConfigId();
    }
    VectorAdapters adapters;
    {
        AutoMutex _(iLock);
        for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
            // References keep the entries valid through the loop below, which takes and releases
            // "DMU1" for each.
            adapter->AddRef();
            adapters.push_back(adapter);
        }
    }
    for (DviProtocolUpnpAdapterSpecificData* adapter : adapters) {
        // "DMU1" released while the server is asked.
        const uint32_t port = RootServer().Port(adapter->Interface());
        Bwh uriBase(UriBaseBytes(iDevice.Root().Udn()));
        iDevice.Root().GetUriBase(uriBase, adapter->Interface(), port, *this);
        {
            AutoMutex _(iLock);
            adapter->SetServerPort(port);
            adapter->SetUriBase(uriBase);
            // The old document holds URLs made with the former port and base.
            adapter->ClearDeviceXml();
        }
        // The web page is registered over mDNS here once the library has an mDNS provider.
        StartAnnouncing(*adapter);
        adapter->RemoveRef();
    }
    if (!iDevice.IsRoot() && root != nullptr) {
        // The root's document holds this device's part.
        root->DropCachedDescriptions();
    }
    // Armed once here; each expiry then arms the next while the device stays enabled.
    ArmAnnouncementTimer();
}

// Sends a byebye on each adapter and runs aCompleted when the last has ended, either from that
// run's completion or from here if no run could be started.
void DviProtocolUpnp::Disable(Functor aCompleted)
{
    const Brx& udn = iDevice.Udn();
    Functor completeNow;
    {
        AutoMutex _(iLock);
        // Before the byebyes, so that no alive message still under way follows them.
        StopAnnouncements();
        const uint32_t configId = AnnouncedConfigId();
        // Held until all runs are started and counted, so a run that ends early waits in
        // ByeByeCompleted. It is taken inside "DMU1"; ByeByeCompleted takes it alone.
        AutoMutex d(iDisableLock);
        iDisableCompleted = aCompleted;
        // The full number is set first and reduced for runs that fail to start. With 3 adapters
        // and one failure it drops to 2, and the two completions bring it to 0.
        iByeByesPending = (uint32_t)iAdapters.size();
        for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
            LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting to send %s notifications.\n",
                (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), "byebye");
            if (!StartRunLocked(*adapter, false, configId,
                                &DviProtocolUpnpAdapterSpecificData::DisableByeByeComplete)) {
                iByeByesPending--; // this adapter is done
            }
        }
        // No adapters, or none that could send. The stored functor is cleared so that it cannot
        // run a second time.
        if (iByeByesPending == 0) {
            completeNow = iDisableCompleted;
            iDisableCompleted = Functor();
        }
    }
    if (!iDevice.IsRoot() && iDevice.IsDestroyed()) {
        // A destroyed embedded device leaves its root's document, so the tree's
        // CONFIGID moves too.
        DviProtocolUpnp* root = RootProtocol();
        if (root != nullptr) {
            root->DropCachedDescriptions();
            root->RefreshConfigId();
        }
    }
    // Outside both locks and as the last step, because the completion may destroy the device and
    // this object with it.
    if (completeNow) {
        completeNow();
    }
}

// An extra alive round; the periodic timer keeps its time.
void DviProtocolUpnp::SendAnnouncements()
{
    AutoMutex _(iLock);
    if (iDevice.Enabled()) {
        SendAliveLocked();
    }
}

// Looks up stored attributes first, then keys of the form "Service.<domain>.<name>", whose value
// is the version of that service. In the domain, dots are written as hyphens: domain "example.org"
// and name "Clock" are asked for as "Service.example-org.Clock". An unknown key gives null.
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
        // The exact size: replacing dots keeps the length, so "example.org" and "Clock" need 11 +
        // 1 + 5 = 17 bytes.
        Bwh name(type.Domain().Bytes() + 1 + type.Name().Bytes());
        name.Append(type.Domain());
        // Before the separating dot is appended, which would otherwise be turned into a hyphen
        // too.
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
    // A command rather than a value: it starts an update round and nothing is stored.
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

// The cast from void* is unchecked, so the "Server" data must have been a DviServerUpnp pointer
// when it was converted, or null. Other tags are ignored.
void DviProtocolUpnp::SetCustomData(const char* aTag, void* aData)
{
    if (strcmp(aTag, "Server") == 0) {
        // Used from the next enable on: the URLs are built then.
        UseServer(static_cast<DviServerUpnp*>(aData));
    }
}

// Leaves aUri as it was when the device has no resource manager or the adapter has no entry.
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
        // Copied out, since the entry may go away once the lock is released. It is the port stored
        // when the entry was made or at the last Enable.
        port = adapter->ServerPort();
    }
    Bwh uri(UriBaseBytes(iDevice.Udn()) + DviDevice::kResourceDir.Bytes() + 1);
    iDevice.GetUriBase(uri, aAdapter.Address(), port, *this);
    uri.Append(DviDevice::kResourceDir);
    uri.Append('/');
    uri.TransferTo(aUri);
}

// IUpnpMsearchHandler

void DviProtocolUpnp::MsearchAll(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter)
{
    if (iDevice.Enabled()) {
        RespondToMsearch(MsearchKind::eAll, aEndpoint, aMx, aAdapter);
    }
}

void DviProtocolUpnp::MsearchRoot(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter)
{
    // Embedded devices stay silent: a search for root devices is not meant for them.
    if (iDevice.Enabled() && iDevice.IsRoot()) {
        RespondToMsearch(MsearchKind::eRoot, aEndpoint, aMx, aAdapter);
    }
}

void DviProtocolUpnp::MsearchUuid(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aUuid)
{
    if (iDevice.Enabled() && aUuid == iDevice.Udn()) {
        RespondToMsearch(MsearchKind::eUuid, aEndpoint, aMx, aAdapter);
    }
}

void DviProtocolUpnp::MsearchDeviceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter,
                                        const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    // A device of version 3 matches a search for version 2, but not one for version 4.
    if (iDevice.Enabled() && Domain() == aDomain && Type() == aType && Version() >= aVersion) {
        // Answered with the version asked for, which a lower one is compatible with.
        RespondToMsearch(MsearchKind::eDeviceType, aEndpoint, aMx, aAdapter, aVersion);
    }
}

void DviProtocolUpnp::MsearchServiceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter,
                                         const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    if (!iDevice.Enabled()) {
        return;
    }
    const uint32_t count = iDevice.ServiceCount();
    for (uint32_t i = 0; i < count; i++) {
        const ServiceType& type = iDevice.Service(i).ServiceType();
        // Ends at the first match, so a search gets one answer even if several services fit. The
        // index is passed on and the service is read again under the lock.
        if (type.Domain() == aDomain && type.Name() == aType && type.Version() >= aVersion) {
            RespondToMsearch(MsearchKind::eServiceType, aEndpoint, aMx, aAdapter, aVersion, i);
            return;
        }
    }
}

// Common end of the five searches. The version matters only for device and service types, the
// index only for services.
void DviProtocolUpnp::RespondToMsearch(MsearchKind aKind, const Endpoint& aEndpoint, uint32_t aMx,
                                       uint32_t aAdapter, uint32_t aVersion, uint32_t aServiceIndex)
{
    // Indexed by the numeric value of MsearchKind, so the order must follow that enum.
    static const char* const kKinds[] = {"all", "root", "uuid", "device", "service"};
    AutoMutex _(iLock);
    // Checked again under "DMU1": a disable stops what is scheduled under it.
    const DviProtocolUpnpAdapterSpecificData* adapter = FindAdapterLocked(aAdapter);
    if (adapter == nullptr || !iDevice.Enabled()) {
        return;
    }
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting response to msearch type '%s'\n",
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), kKinds[static_cast<uint32_t>(aKind)]);
    Bwh location;
    Location(*adapter, location);
    const uint32_t configId = AnnouncedConfigId();
    DviSsdpNotifierManager& notifier = Notifier();
    try {
        switch (aKind) {
        case MsearchKind::eAll:
            notifier.MsearchAll(*this, aEndpoint, aMx, location, configId, aAdapter);
            break;
        case MsearchKind::eRoot:
            notifier.MsearchRoot(*this, aEndpoint, aMx, location, configId, aAdapter);
            break;
        case MsearchKind::eUuid:
            notifier.MsearchUuid(*this, aEndpoint, aMx, location, configId, aAdapter);
            break;
        case MsearchKind::eDeviceType:
            notifier.MsearchDeviceType(*this, aEndpoint, aMx, location, configId, aAdapter, aVersion);
            break;
        case MsearchKind::eServiceType:
            notifier.MsearchServiceType(*this, aEndpoint, aMx, iDevice.Service(aServiceIndex).ServiceType(), location,
                                        configId, aAdapter, aVersion);
            break;
        }
    }
    catch (NetworkError&) {
        // No socket for the response: the searcher asks again.
    }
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

// A missing version and one that is not a number both give 0, which Enable refuses.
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

DviSsdpNotifierManager& DviProtocolUpnp::Notifier() const
{
    DviSsdpNotifierManager* notifier = iDvStack.SsdpNotifierManager();
    ASSERT(notifier != nullptr);
    return *notifier;
}

// An embedded device finds its root's protocol by name among those of the root device, or gets
// null if the root has none. The const_cast lets const callers share the lookup with those that
// change the root's state.
DviProtocolUpnp* DviProtocolUpnp::RootProtocol() const
{
    DviDevice& root = iDevice.Root();
    if (&root == &iDevice) {
        return const_cast<DviProtocolUpnp*>(this);
    }
    const uint32_t protocols = root.ProtocolCount();
    for (uint32_t i = 0; i < protocols; i++) {
        IDvProtocol& protocol = root.Protocol(i);
        if (protocol.ProtocolName() == kProtocolName) {
            return static_cast<DviProtocolUpnp*>(&protocol);
        }
    }
    return nullptr;
}

// The announced URLs point to the root's document, so their port must be that of the server the
// root uses. Without a root protocol, this device's own server is used.
DviServerUpnp& DviProtocolUpnp::RootServer() const
{
    const DviProtocolUpnp* root = RootProtocol();
    return (root == nullptr ? Server() : root->Server());
}

// The whole device tree shares one id, kept in the root's protocol. It is loaded without a lock,
// so it can be read with "DMU1" held.
uint32_t DviProtocolUpnp::AnnouncedConfigId() const
{
    const DviProtocolUpnp* root = RootProtocol();
    return (root == nullptr ? this : root)->iConfigId.load();
}

// Called on the root's protocol; walks the tree with a list of devices still to visit. Ids 3, 2
// and 1 add up to 6, and when the device with id 1 is destroyed the sum becomes 7.
void DviProtocolUpnp::RefreshConfigId()
{
    // Each device's id only grows, so their sum moves whenever any of them changes. A
    // destroyed embedded device stays in its parent's list and counts one more, since
    // it has left the root's document. Without "DMU1": the devices are read under their
    // own locks.
    uint32_t sum = 0;
    std::vector<DviDevice*> pending(1, &iDevice);
    while (!pending.empty()) {
        DviDevice* device = pending.back();
        pending.pop_back();
        sum += device->ConfigId() + (device->IsDestroyed() ? 1 : 0);
        const uint32_t count = device->DeviceCount();
        for (uint32_t i = 0; i < count; i++) {
            pending.push_back(&device->Device(i));
        }
    }
    iConfigId.store(sum);
}

// Call with "DMU1" held, since Enable replaces the base under it. The base ends with a slash, so
// the document's name follows directly.
void DviProtocolUpnp::Location(const DviProtocolUpnpAdapterSpecificData& aAdapter, Bwh& aLocation) const
{
    const Brx& uriBase = aAdapter.UriBase();
    ASSERT(uriBase.Bytes() > 0);
    aLocation.Grow(uriBase.Bytes() + kDeviceXmlName.Bytes());
    aLocation.Replace(uriBase);
    aLocation.Append(kDeviceXmlName);
}

void DviProtocolUpnp::StartAnnouncing(DviProtocolUpnpAdapterSpecificData& aAdapter)
{
    // Byebye first, so that control points drop what they cached of an earlier run,
    // then alive (from the completion).
    AutoMutex _(iLock);
    // The entry may have been dropped, or replaced by another for the same address, since the
    // caller took its reference.
    if (FindAdapterLocked(aAdapter.Interface()) != &aAdapter) {
        return;
    }
    (void)StartRunLocked(aAdapter, false, AnnouncedConfigId(),
                         &DviProtocolUpnpAdapterSpecificData::ByeByeBeforeAliveComplete);
}

// Call with "DMU1" held. On true, aCompleted will be called for this run and must drop the
// reference taken here. On false it will not, so a caller that counts runs must take this one off.
bool DviProtocolUpnp::StartRunLocked(DviProtocolUpnpAdapterSpecificData& aAdapter, bool aUpdate, uint32_t aConfigId,
                                     void (DviProtocolUpnpAdapterSpecificData::*aCompleted)(bool))
{
    Bwh location;
    Location(aAdapter, location);
    const FunctorSsdpNotifierComplete completed = FunctorSsdpNotifierComplete::FromMember(aAdapter, aCompleted);
    // Taken before the start, because the run may complete on another thread before the call below
    // returns.
    aAdapter.AddRef();
    try {
        if (aUpdate) {
            Notifier().AnnouncementUpdate(*this, aAdapter.Interface(), location, aConfigId, completed);
        }
        else {
            Notifier().AnnouncementByeBye(*this, aAdapter.Interface(), location, aConfigId, completed);
        }
    }
    catch (NetworkError&) {
        // No run, so no completion.
        aAdapter.RemoveRef(); // not the last: the list holds one
        return false;
    }
    return true;
}

void DviProtocolUpnp::AliveAfterByeBye(DviProtocolUpnpAdapterSpecificData& aAdapter)
{
    AutoMutex _(iLock);
    // The device may have been disabled, or the entry dropped, while the byebyes were being sent.
    // An alive message now would undo the byebye of the disable.
    if (iDevice.Enabled() && FindAdapterLocked(aAdapter.Interface()) == &aAdapter) {
        SendAliveLocked(aAdapter);
    }
}

void DviProtocolUpnp::SendAliveLocked()
{
    for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
        SendAliveLocked(*adapter);
    }
}

void DviProtocolUpnp::SendAliveLocked(DviProtocolUpnpAdapterSpecificData& aAdapter)
{
    Bwh location;
    Location(aAdapter, location);
    // Caught for each adapter, so a failure on one does not keep the loop over the list from
    // reaching the rest.
    try {
        Notifier().AnnouncementAlive(*this, aAdapter.Interface(), location, AnnouncedConfigId());
    }
    catch (NetworkError&) {
        // This adapter misses the round; the next one may reach it.
    }
}

void DviProtocolUpnp::ArmAnnouncementTimer()
{
    // Well inside max-age (which is the maximum update time).
    const uint32_t maxSecs = iDvStack.Env().InitParams()->DvMaxUpdateTimeSecs();
    // A random time between a quarter and half of the maximum: 1800 seconds gives 450000 to 900000
    // milliseconds. An alive round can thus be missed before the announcement runs out, and
    // devices enabled together drift apart.
    iAnnouncementTimer->FireIn(iDvStack.Env().RandomInRange(maxSecs * 500, maxSecs * 250));
}

void DviProtocolUpnp::AnnouncementTimerExpired()
{
    AutoMutex _(iLock);
    // A disabled device does not arm the timer again, which ends the cycle until the next Enable.
    if (!iDevice.Enabled()) {
        return;
    }
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting to send %s notifications.\n",
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), "alive");
    SendAliveLocked();
    ArmAnnouncementTimer();
}

// Hands out the stored completion to the caller that ends the last byebye, and an empty functor to
// the others. With 2 pending, the first call gets nothing and the second gets the functor. It is
// returned rather than run, so that the caller can release its lock first.
Functor DviProtocolUpnp::ByeByeCompleted()
{
    AutoMutex _(iDisableLock);
    // The test for 0 comes first, so that a completion beyond the count cannot wrap it round to
    // the largest number.
    if (iByeByesPending == 0 || --iByeByesPending > 0) {
        return Functor();
    }
    Functor completed = iDisableCompleted;
    iDisableCompleted = Functor();
    return completed;
}

// Runs a round in three steps: an update message on each adapter, then a new boot id, then alive
// messages. The last completion, or this method if no run was started, goes on to the second step.
void DviProtocolUpnp::SendUpdate()
{
    const Brx& udn = iDevice.Udn();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Device %.*s starting to send %s notifications.\n",
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), "update");
    // Without "DMU1": cancelling waits for an expiry in progress, which takes it. The
    // alive round after the updates arms the timer again.
    iAnnouncementTimer->Cancel();
    bool complete;
    {
        AutoMutex _(iLock);
        if (iDevice.Enabled()) {
            // The updates carry the boot ids of before the round; the alive messages after
            // it carry the next.
            const uint32_t configId = AnnouncedConfigId();
            // Added to the count, not assigned, as runs of an earlier round may still be pending;
            // the two rounds then finish together. Completions wait for "DMU1" and so see the full
            // number.
            iUpdatesPending += (uint32_t)iAdapters.size();
            for (DviProtocolUpnpAdapterSpecificData* adapter : iAdapters) {
                if (!StartRunLocked(*adapter, true, configId, &DviProtocolUpnpAdapterSpecificData::UpdateComplete)) {
                    iUpdatesPending--; // this adapter is done
                }
            }
        }
        // Also true for a disabled device with nothing pending: the boot id still moves on, but no
        // alive messages follow.
        complete = (iUpdatesPending == 0);
    }
    if (complete) {
        UpdateRoundComplete();
    }
}

void DviProtocolUpnp::UpdateCompleted()
{
    {
        AutoMutex _(iLock);
        // As with the byebyes, only the completion that brings the count to 0 goes on, and a count
        // already at 0 is left alone.
        if (iUpdatesPending == 0 || --iUpdatesPending > 0) {
            return;
        }
    }
    UpdateRoundComplete();
}

// Call without "DMU1", which is taken here only after the boot id has changed. The device is
// checked again because it may have been disabled during the round.
void DviProtocolUpnp::UpdateRoundComplete()
{
    iDvStack.UpdateBootId();
    AutoMutex _(iLock);
    if (iDevice.Enabled()) {
        SendAliveLocked();
        ArmAnnouncementTimer();
    }
}

// Stops by UDN, so it covers the device's runs on all its adapters and cannot be limited to one
// entry.
void DviProtocolUpnp::StopAnnouncements()
{
    Notifier().Stop(iDevice.Udn());
}

// The new server gains its user before the swap and the old one loses its user after it, so
// setting the same server again does not bring its count to zero in between.
void DviProtocolUpnp::UseServer(DviServerUpnp* aServer)
{
    // Null: the stack's own server again.
    DviServerUpnp* server = aServer;
    if (server != nullptr) {
        IDvServerUpnpUsers* users = dynamic_cast<IDvServerUpnpUsers*>(server);
        if (users != nullptr) {
            users->AddUser();
        }
    }
    // The exchange gives each caller a different previous server, so two calls at once do not
    // release the same one twice.
    DviServerUpnp* previous = iServer.exchange(server == nullptr ? &iDvStack.ServerUpnp() : server);
    IDvServerUpnpUsers* users = dynamic_cast<IDvServerUpnpUsers*>(previous);
    if (users != nullptr) {
        users->RemoveUser();
    }
}
