#ifndef HEADER_QUINTARA_NET_DEVICE_DVIDEVICE
#define HEADER_QUINTARA_NET_DEVICE_DVIDEVICE

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DvResourceWriter.h>

#include <atomic>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DvStack;
class DviDevice;
class NetworkAdapter;

// One transport's view of one device. WriteResource gets the URI tail below the
// protocol's own name.
class IDvProtocol : public IResourceManager
{
public:
    ~IDvProtocol() override {}
    virtual const Brx& ProtocolName() const = 0;
    virtual void Enable() = 0;
    // Calls aCompleted once, when the protocol has finished disabling (any thread).
    virtual void Disable(Functor aCompleted) = 0;
    virtual void SendAnnouncements() = 0;
    // aValue null when unset; a value handed out stays owned by the protocol.
    virtual void GetAttribute(const char* aKey, const char** aValue) const = 0;
    virtual void SetAttribute(const char* aKey, const char* aValue) = 0;
    virtual void SetCustomData(const char* aTag, void* aData) = 0;
    virtual void GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri) = 0;
};

// Extra protocols registered with the device stack.
class IDvProtocolFactory
{
public:
    // A new protocol, owned by the device.
    virtual IDvProtocol* CreateProtocol(DviDevice& aDevice) = 0;
    virtual ~IDvProtocolFactory() {}
};

// The internal device: a UDN, services, embedded devices, protocols and an optional
// resource manager, with a disabled / disable pending / enabled life cycle.
// Reference counted; the creator's reference is released by Destroy.
class DviDevice : public IResourceManager, public IStackObject, public INonCopyable
{
public:
    static constexpr uint32_t kStateDisabled = 0;
    static constexpr uint32_t kStateDisablePending = 1;
    static constexpr uint32_t kStateEnabled = 2;
    static const Brn kResourceDir;   // "resource"
    static const Brn kCoreOwner;     // "Core"

    DviDevice(DvStack& aDvStack, const Brx& aUdn);
    DviDevice(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager);
    // Leaves the device map, disables, waits until disabled and no resource write
    // runs, destroys the embedded devices, then releases the creator's reference. A
    // root then deletes the protocols and services of its whole tree; an embedded
    // device keeps them for its root, whose writes may still read them. Its steps run
    // once however often it is called (a parent's cascade and the binding; a later
    // caller waits for them); raises DvSelfInvocationError when called from a handler
    // of this device or one below it.
    void Destroy();
    void AddRef();
    void RemoveRef();
    const Brx& Udn() const { return iUdn; }
    bool Enabled() const { return iState.load() == kStateEnabled; }
    uint32_t State() const { return iState.load(); }
    void SetEnabled();
    // aCompleted (may be empty) runs once the device is fully disabled, on the thread
    // that completes the disable, with no device lock held.
    void SetDisabled(Functor aCompleted);
    void GetAttribute(const char* aKey, const char** aValue) const;
    void SetAttribute(const char* aKey, const char* aValue);
    void SetCustomData(const char* aProtocol, const char* aTag, void* aData);
    void GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri);
    // Takes one reference to the service. Only while disabled.
    void AddService(DviService* aService);
    uint32_t ServiceCount() const;
    DviService& Service(uint32_t aIndex) const;
    // With a reference added, or null: domain compared in URN form, version at least
    // the requested one.
    DviService* ServiceReference(const ServiceType& aServiceType);
    // aServiceId: dotted domain '-' name '-' decimal version; the version is taken
    // from the last '-'.
    DviService* ServiceReference(const Brx& aServiceId);
    // Takes one reference to the embedded device. Only while this device is not enabled.
    void AddDevice(DviDevice* aDevice);
    uint32_t DeviceCount() const;
    DviDevice& Device(uint32_t aIndex) const;
    bool IsRoot() const { return iParent == nullptr; }
    DviDevice& Root();
    DviDevice* Parent() const { return iParent; }
    uint32_t ConfigId() const { return iConfigId.load(); }
    // A random version-4 UUID text (no "uuid:" prefix), NUL-terminated.
    void CreateSid(Brh& aSid);
    // Ownership passes.
    void AddProtocol(IDvProtocol* aProtocol);
    uint32_t ProtocolCount() const { return (uint32_t)iProtocols.size(); }
    IDvProtocol& Protocol(uint32_t aIndex) const;
    void SendAnnouncements();
    DvStack& GetDvStack() const { return iDvStack; }
    IResourceManager* ResourceManager() const { return iResourceManager; }
    // aUriTail: first segment "resource" or a protocol name, then the rest.
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override;
    // Appends "http://a.b.c.d:port/<escaped udn>/<protocol name>/".
    void GetUriBase(Bwh& aUriBase, uint32_t aAddress, uint32_t aPort, IDvProtocol& aProtocol);
    void PrintDetails() override;
    // True once Destroy has started its steps.
    bool IsDestroyed() const { return iDestroyed.load(); }
    // True when the calling thread runs an action handler of this device or of one
    // embedded in it.
    bool TreeHoldsInvocation() const;
protected:
    ~DviDevice() override;
private:
    friend class DviDeviceMap;
    DviDevice(DvStack& aDvStack, const Brx& aUdn, IResourceManager* aResourceManager);
    void SetParent(DviDevice* aParent);
    void DoDestroy();
    // Deletes the protocols and releases the services and embedded devices; once nothing
    // can read the tree any more (run by the root, for the whole tree).
    void TearDown();
    void Enable();
    // aLocked: the caller holds "DDVM".
    void Disable(Functor& aCompleted, bool aLocked);
    void DisableComplete();
    void ConfigChanged();
    void CheckNotInvoking(const char* aOperation) const;
    bool TreeHasService(const ServiceType& aServiceType) const;
    IDvProtocol* FindProtocol(const Brx& aName) const;
    static bool SplitKey(const char* aKey, Brn& aOwner, const char*& aName);
    // Resource writes in flight, counted under the device map's "DVDM".
    void WriteStarted();
    void WriteEnded();
    void WaitForWrites();
private:
    DvStack& iDvStack;
    mutable Mutex iLock;             // "DDVM"
    mutable Mutex iServiceLock;      // "DVM2"
    uint32_t iRefCount;
    Brhz iUdn;
    std::atomic<uint32_t> iState;
    std::atomic<uint32_t> iConfigId;
    bool iConfigUpdated;
    DviDevice* iParent;
    std::vector<DviService*> iServices;
    std::vector<DviDevice*> iDevices;
    std::vector<IDvProtocol*> iProtocols;
    IResourceManager* iResourceManager;
    uint32_t iProtocolsDisabling;
    std::vector<Functor> iDisabledCallbacks;
    Mutex iDisableLock;              // "DVM3"
    Semaphore iDisabled;             // "DVSD": signalled while fully disabled
    std::atomic<bool> iDestroyed;
    Semaphore iDestroySteps;         // "DVDS": signalled once Destroy's steps have run
    bool iLongPollEnabled;
    uint32_t iWritesInFlight;        // guarded by the device map's "DVDM"
    bool iWritesAwaited;             // guarded by "DVDM"
    Semaphore iWritesDone;           // "DVWD"
};

// A device that attaches its protocols at construction: UPnP, then one per factory
// of the stack.
class DviDeviceStandard : public DviDevice
{
public:
    DviDeviceStandard(DvStack& aDvStack, const Brx& aUdn);
    DviDeviceStandard(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager);
private:
    void AttachProtocols();
};

// Releases one reference of a caller's device pointer on scope exit and nulls it.
class AutoDeviceRef : public INonCopyable
{
public:
    explicit AutoDeviceRef(DviDevice*& aDevice);
    ~AutoDeviceRef();
private:
    DviDevice*& iDevice;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVIDEVICE
