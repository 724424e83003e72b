// Locks of the device side, in the order they may be taken together:
//   "DVDM" (device map) before a device's "DDVM" (Find, CopyMap, write counting);
//   "DDVM" before "DVM3" (state changes), and before a protocol's own lock while an
//   attribute set under "DDVM" reaches the protocol.
//   "DVM2" (service list), "DVSM" (service) and "DVM3" are taken alone otherwise.
// Rules that keep the order free of cycles:
//   - state and config id are atomics, read without any lock (Enabled, ConfigId);
//   - no device lock is held while a protocol is enabled, disabled, created or deleted,
//     so none is held while a protocol adds or removes an adapter listener;
//   - Destroy copies a device's embedded-device list under its "DDVM" and destroys the
//     children after releasing it; no two devices' "DDVM" are ever held at once;
//   - the root alone tears a tree down (protocols, services, embedded devices), once its
//     own writes have ended: an embedded device stays readable while its parent lives;
//   - disable completions take the callback queue and signal "DVSD" under "DVM3", then
//     call the callbacks with no lock held, so a callback may enable or disable again;
//   - "DVDM" is never held while a device writes a resource; writes in flight are
//     counted under it and Destroy waits for them after the device is disabled.

#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Os/Os.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn DviDevice::kResourceDir("resource");
const Brn DviDevice::kCoreOwner("Core");

static const Brn kTestPrefix("Test");
static const Brn kUpnpProtocol("Upnp");
static const Brn kLongPollEnable("LongPollEnable");

namespace {

// Releases a held mutex for its scope and takes it back on every way out.
class AutoMutexReleased : public INonCopyable
{
public:
    explicit AutoMutexReleased(Mutex& aMutex) : iMutex(aMutex) { iMutex.Signal(); }
    ~AutoMutexReleased() { iMutex.Wait(); }
private:
    Mutex& iMutex;
};

} // namespace

// DviDevice

DviDevice::DviDevice(DvStack& aDvStack, const Brx& aUdn)
    : DviDevice(aDvStack, aUdn, nullptr)
{
}

DviDevice::DviDevice(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager)
    : DviDevice(aDvStack, aUdn, &aResourceManager)
{
}

DviDevice::DviDevice(DvStack& aDvStack, const Brx& aUdn, IResourceManager* aResourceManager)
    : iDvStack(aDvStack)
    , iLock("DDVM")
    , iServiceLock("DVM2")
    , iRefCount(1)
    , iUdn(aUdn)
    , iState(kStateDisabled)
    , iConfigId(0)
    , iConfigUpdated(false)
    , iParent(nullptr)
    , iResourceManager(aResourceManager)
    , iProtocolsDisabling(0)
    , iDisableLock("DVM3")
    , iDisabled("DVSD", 1)
    , iDestroyed(false)
    , iDestroySteps("DVDS", 0)
    , iLongPollEnabled(false)
    , iWritesInFlight(0)
    , iWritesAwaited(false)
    , iWritesDone("DVWD", 0)
{
    iDvStack.Env().AddLiveObject(*this);
    iDvStack.DeviceMap().Add(*this);
}

DviDevice::~DviDevice()
{
    // Normally empty by now (Destroy); a device that never saw Destroy still cleans up.
    iDvStack.DeviceMap().Remove(*this);
    for (IDvProtocol* protocol : iProtocols) {
        delete protocol;
    }
    for (DviService* service : iServices) {
        service->RemoveRef();
    }
    for (DviDevice* device : iDevices) {
        device->RemoveRef();
    }
    iDvStack.Env().RemoveLiveObject(*this);
}

void DviDevice::Destroy()
{
    CheckNotInvoking("Destroy");
    DoDestroy();
    RemoveRef();
}

void DviDevice::DoDestroy()
{
    if (iDestroyed.exchange(true)) {
        // A parent's cascade and the binding may meet here: the later caller waits for
        // the steps of the first, so that nothing is torn down under them.
        iDestroySteps.Wait();
        iDestroySteps.Signal();
        return;
    }
    iDvStack.DeviceMap().Remove(*this);

    Functor none;
    Disable(none, false);
    iDisabled.Wait();
    iDisabled.Signal();
    {
        // The completing thread signals under "DVM3" and may still be leaving it.
        AutoMutex _(iDisableLock);
    }
    // A write in flight on this device may be reading its embedded devices (a root's
    // description holds theirs), so they go only once it has ended.
    iDvStack.DeviceMap().WaitForWrites(*this);

    std::vector<DviDevice*> devices;
    {
        AutoMutex _(iLock);
        devices = iDevices;
    }
    // Depth first, with no lock of this device held.
    for (DviDevice* device : devices) {
        device->DoDestroy();
    }
    std::vector<DviService*> services;
    {
        AutoMutex _(iServiceLock);
        services = iServices;
    }
    for (DviService* service : services) {
        service->StopSubscriptions();
    }
    iDestroySteps.Signal();

    // An embedded device stays whole while its parent lives: a write on the parent,
    // counted on the parent alone, may be reading its protocols, services and embedded
    // devices. The root tears the tree down once its own writes have ended.
    if (iParent == nullptr) {
        TearDown();
    }
}

void DviDevice::TearDown()
{
    std::vector<DviDevice*> devices;
    {
        AutoMutex _(iLock);
        devices.swap(iDevices);
    }
    // Each entry's reference is the list's.
    for (DviDevice* device : devices) {
        device->TearDown();
        device->RemoveRef();
    }

    std::vector<IDvProtocol*> protocols;
    protocols.swap(iProtocols);
    for (IDvProtocol* protocol : protocols) {
        delete protocol;
    }

    std::vector<DviService*> services;
    {
        AutoMutex _(iServiceLock);
        services.swap(iServices);
    }
    for (DviService* service : services) {
        service->StopSubscriptions();
        service->RemoveRef();
    }
}

void DviDevice::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

void DviDevice::RemoveRef()
{
    bool dead;
    {
        AutoMutex _(iLock);
        ASSERT(iRefCount > 0);
        dead = (--iRefCount == 0);
    }
    if (dead) {
        delete this;
    }
}

void DviDevice::SetEnabled()
{
    AutoMutex _(iLock);
    ASSERT(iState.load() != kStateEnabled);
    Enable();
}

void DviDevice::Enable()
{
    // A disable still pending completes first.
    Semaphore disabled("DSEL", 0);
    bool pending;
    {
        AutoMutex _(iDisableLock);
        pending = (iProtocolsDisabling > 0);
        if (pending) {
            iDisabledCallbacks.push_back(MakeFunctor(disabled, &Semaphore::Signal));
        }
    }
    if (pending) {
        AutoMutexReleased _(iLock);
        disabled.Wait();
    }
    iState.store(kStateEnabled);
    iConfigUpdated = false;
    {
        AutoMutex _(iDisableLock);
        (void)iDisabled.Clear();
    }
    std::vector<DviService*> services;
    {
        AutoMutex _(iServiceLock);
        services = iServices;
    }
    AutoMutexReleased _(iLock);
    for (IDvProtocol* protocol : iProtocols) {
        protocol->Enable();
    }
    for (DviService* service : services) {
        service->Enable();
        service->PublishPropertyUpdates();
    }
}

void DviDevice::SetDisabled(Functor aCompleted)
{
    if (DviInvocationContext::IsInvokingOn(*this)) {
        CheckNotInvoking("SetDisabled");
    }
    Disable(aCompleted, false);
}

void DviDevice::Disable(Functor& aCompleted, bool aLocked)
{
    if (!aLocked) {
        iLock.Wait();
    }
    bool started = false;
    bool disabledNow;
    {
        AutoMutex _(iDisableLock);
        if (iState.load() == kStateEnabled) {
            iProtocolsDisabling = (uint32_t)iProtocols.size();
            iState.store(iProtocolsDisabling > 0 ? kStateDisablePending : kStateDisabled);
            started = true;
        }
        disabledNow = (iState.load() == kStateDisabled);
        if (!disabledNow) {
            iDisabledCallbacks.push_back(aCompleted);
        }
    }
    std::vector<DviService*> services;
    {
        AutoMutex _(iServiceLock);
        services = iServices;
    }
    iLock.Signal();
    try {
        if (!disabledNow && started) {
            for (IDvProtocol* protocol : iProtocols) {
                protocol->Disable(MakeFunctor(*this, &DviDevice::DisableComplete));
            }
        }
        // Each waits until no invocation of it runs.
        for (DviService* service : services) {
            service->Disable();
        }
        if (disabledNow) {
            if (started) {
                AutoMutex _(iDisableLock);
                iDisabled.Signal();
            }
            if (!aCompleted.IsEmpty()) {
                aCompleted();
            }
        }
    }
    catch (...) {
        if (aLocked) {
            iLock.Wait();
        }
        throw;
    }
    if (aLocked) {
        iLock.Wait();
    }
}

void DviDevice::DisableComplete()
{
    std::vector<Functor> callbacks;
    {
        AutoMutex _(iDisableLock);
        ASSERT(iProtocolsDisabling > 0);
        if (--iProtocolsDisabling > 0) {
            return;
        }
        iState.store(kStateDisabled);
        callbacks.swap(iDisabledCallbacks);
        iDisabled.Signal();
    }
    // No member of this device is touched from here on: Destroy may already proceed.
    for (Functor& callback : callbacks) {
        if (!callback.IsEmpty()) {
            callback();
        }
    }
}

void DviDevice::ConfigChanged()
{
    if (!iConfigUpdated) {
        iConfigId.fetch_add(1);
        iConfigUpdated = true;
    }
}

bool DviDevice::SplitKey(const char* aKey, Brn& aOwner, const char*& aName)
{
    if (aKey == nullptr) {
        return false;
    }
    const char* dot = strchr(aKey, '.');
    if (dot == nullptr) {
        return false;
    }
    aOwner.Set(reinterpret_cast<const uint8_t*>(aKey), (uint32_t)(dot - aKey));
    aName = dot + 1;
    return true;
}

IDvProtocol* DviDevice::FindProtocol(const Brx& aName) const
{
    for (IDvProtocol* protocol : iProtocols) {
        if (protocol->ProtocolName() == aName) {
            return protocol;
        }
    }
    return nullptr;
}

void DviDevice::GetAttribute(const char* aKey, const char** aValue) const
{
    *aValue = nullptr;
    Brn owner;
    const char* name;
    if (!SplitKey(aKey, owner, name) || owner == kCoreOwner) {
        return;
    }
    IDvProtocol* protocol = FindProtocol(owner);
    if (protocol != nullptr) {
        protocol->GetAttribute(name, aValue);
    }
}

void DviDevice::SetAttribute(const char* aKey, const char* aValue)
{
    Brn owner;
    const char* name;
    if (!SplitKey(aKey, owner, name)) {
        return;
    }
    if (owner == kCoreOwner) {
        // "LongPollEnable" is accepted; the long-poll service is not offered yet.
        if (Brn(name) == kLongPollEnable) {
            AutoMutex _(iLock);
            iLongPollEnabled = true;
        }
        return;
    }
    const bool test = Brn(name).BeginsWith(kTestPrefix);
    if (!test && DviInvocationContext::IsInvokingOn(*this)) {
        CheckNotInvoking("SetAttribute");
    }
    AutoMutex _(iLock);
    bool reenable = false;
    if (iState.load() == kStateEnabled && !test) {
        Semaphore disabled("DVSA", 0);
        Functor completed = MakeFunctor(disabled, &Semaphore::Signal);
        Disable(completed, true);
        {
            AutoMutexReleased released(iLock);
            disabled.Wait();
        }
        reenable = true;
    }
    IDvProtocol* protocol = FindProtocol(owner);
    if (protocol != nullptr) {
        protocol->SetAttribute(name, aValue);
        ConfigChanged();
    }
    if (reenable && iState.load() != kStateEnabled) {
        Enable();
    }
}

void DviDevice::SetCustomData(const char* aProtocol, const char* aTag, void* aData)
{
    IDvProtocol* protocol = FindProtocol(Brn(aProtocol));
    if (protocol != nullptr) {
        protocol->SetCustomData(aTag, aData);
    }
}

void DviDevice::GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri)
{
    IDvProtocol* protocol = FindProtocol(kUpnpProtocol);
    if (protocol != nullptr) {
        protocol->GetResourceManagerUri(aAdapter, aUri);
    }
}

bool DviDevice::TreeHasService(const ServiceType& aServiceType) const
{
    {
        AutoMutex _(iServiceLock);
        for (DviService* service : iServices) {
            const ServiceType& type = service->ServiceType();
            if (type.Domain() == aServiceType.Domain() && type.Name() == aServiceType.Name()
                && type.Version() == aServiceType.Version()) {
                return true;
            }
        }
    }
    std::vector<DviDevice*> devices;
    {
        AutoMutex _(iLock);
        devices = iDevices;
    }
    for (DviDevice* device : devices) {
        if (device->TreeHasService(aServiceType)) {
            return true;
        }
    }
    return false;
}

void DviDevice::AddService(DviService* aService)
{
    ASSERT(aService != nullptr);
    ASSERT(iState.load() == kStateDisabled);
    ASSERT(!Root().TreeHasService(aService->ServiceType()));
    aService->AddRef();
    aService->SetDevice(*this);
    {
        AutoMutex _(iServiceLock);
        iServices.push_back(aService);
    }
    AutoMutex _(iLock);
    ConfigChanged();
}

uint32_t DviDevice::ServiceCount() const
{
    AutoMutex _(iServiceLock);
    return (uint32_t)iServices.size();
}

DviService& DviDevice::Service(uint32_t aIndex) const
{
    AutoMutex _(iServiceLock);
    ASSERT(aIndex < iServices.size());
    return *iServices[aIndex];
}

DviService* DviDevice::ServiceReference(const ServiceType& aServiceType)
{
    Bws<Ssdp::kMaxDomainBytes> wanted;
    Ssdp::DottedDomainToUrn(aServiceType.Domain(), wanted);
    AutoMutex _(iServiceLock);
    for (DviService* service : iServices) {
        const ServiceType& type = service->ServiceType();
        if (type.Name() != aServiceType.Name() || type.Version() < aServiceType.Version()) {
            continue;
        }
        Bws<Ssdp::kMaxDomainBytes> domain;
        Ssdp::DottedDomainToUrn(type.Domain(), domain);
        if (domain == wanted) {
            service->AddRef();
            return service;
        }
    }
    return nullptr;
}

DviService* DviDevice::ServiceReference(const Brx& aServiceId)
{
    // The version follows the last '-'; domain and name may both hold '-'.
    int32_t dash = -1;
    for (uint32_t i = 0; i < aServiceId.Bytes(); i++) {
        if (aServiceId.At(i) == '-') {
            dash = (int32_t)i;
        }
    }
    if (dash <= 0) {
        return nullptr;
    }
    Brn versionText = aServiceId.Split((uint32_t)dash + 1);
    if (versionText.Bytes() == 0 || versionText.Bytes() > Ascii::kMaxUintStringBytes) {
        return nullptr;
    }
    uint64_t version = 0;
    for (uint32_t i = 0; i < versionText.Bytes(); i++) {
        if (!Ascii::IsDigit(versionText.At(i))) {
            return nullptr;
        }
        version = version * 10 + (versionText.At(i) - '0');
    }
    if (version > UINT32_MAX) {
        return nullptr;
    }
    Brn domainAndName = aServiceId.Split(0, (uint32_t)dash);
    AutoMutex _(iServiceLock);
    for (DviService* service : iServices) {
        const ServiceType& type = service->ServiceType();
        if (type.Version() < version) {
            continue;
        }
        const Brx& domain = type.Domain();
        const Brx& name = type.Name();
        if (domainAndName.Bytes() != domain.Bytes() + 1 + name.Bytes()) {
            continue;
        }
        if (domainAndName.Split(0, domain.Bytes()) == domain && domainAndName.At(domain.Bytes()) == '-'
            && domainAndName.Split(domain.Bytes() + 1) == name) {
            service->AddRef();
            return service;
        }
    }
    return nullptr;
}

void DviDevice::AddDevice(DviDevice* aDevice)
{
    ASSERT(aDevice != nullptr);
    ASSERT(iState.load() != kStateEnabled);
    aDevice->SetParent(this);
    aDevice->AddRef();
    AutoMutex _(iLock);
    iDevices.push_back(aDevice);
    ConfigChanged();
}

void DviDevice::SetParent(DviDevice* aParent)
{
    ASSERT(iState.load() != kStateEnabled);
    ASSERT(aParent != this);
    for (DviDevice* device = aParent; device != nullptr; device = device->iParent) {
        ASSERT(device != this);
    }
    iParent = aParent;
}

uint32_t DviDevice::DeviceCount() const
{
    AutoMutex _(iLock);
    return (uint32_t)iDevices.size();
}

DviDevice& DviDevice::Device(uint32_t aIndex) const
{
    AutoMutex _(iLock);
    ASSERT(aIndex < iDevices.size());
    return *iDevices[aIndex];
}

DviDevice& DviDevice::Root()
{
    DviDevice* device = this;
    while (device->iParent != nullptr) {
        device = device->iParent;
    }
    return *device;
}

void DviDevice::CreateSid(Brh& aSid)
{
    uint8_t bytes[16];
    ASSERT(OsRandomBytes(bytes, sizeof(bytes)) == 0);
    bytes[6] = (uint8_t)((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = (uint8_t)((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    Bwh sid(37);
    for (uint32_t i = 0; i < sizeof(bytes); i++) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            sid.Append('-');
        }
        sid.Append((uint8_t)kHex[bytes[i] >> 4]);
        sid.Append((uint8_t)kHex[bytes[i] & 0x0f]);
    }
    (void)sid.PtrZ();
    sid.TransferTo(aSid);
}

void DviDevice::AddProtocol(IDvProtocol* aProtocol)
{
    ASSERT(aProtocol != nullptr);
    iProtocols.push_back(aProtocol);
}

IDvProtocol& DviDevice::Protocol(uint32_t aIndex) const
{
    ASSERT(aIndex < iProtocols.size());
    return *iProtocols[aIndex];
}

void DviDevice::SendAnnouncements()
{
    for (IDvProtocol* protocol : iProtocols) {
        protocol->SendAnnouncements();
    }
}

void DviDevice::WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                              IResourceWriter& aResourceWriter)
{
    Brn segment(aUriTail);
    Brn rest;
    for (uint32_t i = 0; i < aUriTail.Bytes(); i++) {
        if (aUriTail.At(i) == '/') {
            segment = aUriTail.Split(0, i);
            rest = aUriTail.Split(i + 1);
            break;
        }
    }
    if (segment == kResourceDir) {
        if (iResourceManager != nullptr) {
            iResourceManager->WriteResource(rest, aAdapter, aLanguageList, aResourceWriter);
        }
        return;
    }
    IDvProtocol* protocol = FindProtocol(segment);
    if (protocol != nullptr) {
        protocol->WriteResource(rest, aAdapter, aLanguageList, aResourceWriter);
    }
}

void DviDevice::GetUriBase(Bwh& aUriBase, uint32_t aAddress, uint32_t aPort, IDvProtocol& aProtocol)
{
    static const Brn kScheme("http://");
    const Brx& name = aProtocol.ProtocolName();
    const uint32_t bytes = kScheme.Bytes() + Endpoint::kMaxEndpointBytes + 1 + 3 * iUdn.Bytes() + 1
                         + name.Bytes() + 1;
    aUriBase.Grow(aUriBase.Bytes() + bytes);
    aUriBase.Append(kScheme);
    Endpoint endpoint(aPort, aAddress);
    (void)endpoint.AppendEndpoint(aUriBase);
    aUriBase.Append('/');
    Uri::Escape(aUriBase, iUdn);
    aUriBase.Append('/');
    aUriBase.Append(name);
    aUriBase.Append('/');
}

void DviDevice::PrintDetails()
{
    uint32_t refCount;
    {
        AutoMutex _(iLock);
        refCount = iRefCount;
    }
    Log::Print("  DviDevice: addr=%p, udn=%.*s, refCount=%u\n", (void*)this, (int)iUdn.Bytes(),
               (const char*)iUdn.Ptr(), refCount);
}

bool DviDevice::TreeHoldsInvocation() const
{
    if (DviInvocationContext::IsInvokingOn(*this)) {
        return true;
    }
    std::vector<DviDevice*> devices;
    {
        AutoMutex _(iLock);
        devices = iDevices;
    }
    for (DviDevice* device : devices) {
        if (device->TreeHoldsInvocation()) {
            return true;
        }
    }
    return false;
}

void DviDevice::CheckNotInvoking(const char* aOperation) const
{
    if (TreeHoldsInvocation()) {
        Log::Print("ERROR: %s of device %.*s from inside an action handler of that device; refused\n", aOperation,
                   (int)iUdn.Bytes(), (const char*)iUdn.Ptr());
        THROW(DvSelfInvocationError);
    }
}

// DviDeviceStandard

DviDeviceStandard::DviDeviceStandard(DvStack& aDvStack, const Brx& aUdn)
    : DviDevice(aDvStack, aUdn)
{
    AttachProtocols();
}

DviDeviceStandard::DviDeviceStandard(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager)
    : DviDevice(aDvStack, aUdn, aResourceManager)
{
    AttachProtocols();
}

void DviDeviceStandard::AttachProtocols()
{
    AddProtocol(new DviProtocolUpnp(*this));
    for (IDvProtocolFactory* factory : GetDvStack().ProtocolFactories()) {
        AddProtocol(factory->CreateProtocol(*this));
    }
}

// AutoDeviceRef

AutoDeviceRef::AutoDeviceRef(DviDevice*& aDevice)
    : iDevice(aDevice)
{
}

AutoDeviceRef::~AutoDeviceRef()
{
    if (iDevice != nullptr) {
        iDevice->RemoveRef();
        iDevice = nullptr;
    }
}
