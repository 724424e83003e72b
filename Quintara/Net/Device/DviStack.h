#ifndef HEADER_QUINTARA_NET_DEVICE_DVISTACK
#define HEADER_QUINTARA_NET_DEVICE_DVISTACK

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DviServerUpnp;
class DviDeviceMap;
class DviSubscriptionManager;
class DviSsdpNotifierManager;
class IDvProtocolFactory;

class IStack
{
public:
    virtual ~IStack() {}
};

// Told of every change of the user agent of the client served last.
class IDvStackObserver
{
public:
    virtual void NotifyUserAgentChanged(const Brx& aUserAgent) = 0;
    virtual ~IDvStackObserver() {}
};

// The root of the device side, one per library; owned by the Env once constructed.
// A constructor that fails has released what it built and withdrawn its registration.
class DvStack : public IStack, public ISsdpBootId, public INonCopyable
{
public:
    static constexpr uint32_t kMaxUserAgentBytes = 1024;

    explicit DvStack(Quintara::Env& aEnv);
    // The library's device stack; asserts before KelvoLibraryStartDv.
    static DvStack& Library();
    // Asserts when an observer is still registered.
    ~DvStack() override;
    Quintara::Env& Env() const { return iEnv; }
    // "DStk" makes each atomic.
    uint32_t BootId() override;
    uint32_t NextBootId() override;
    // Boot id := next boot id, next boot id := next boot id + 1.
    void UpdateBootId();
    DviServerUpnp& ServerUpnp() const { return *iServerUpnp; }
    DviDeviceMap& DeviceMap() const { return *iDeviceMap; }
    DviSubscriptionManager& SubscriptionManager() const { return *iSubscriptionManager; }
    // Null until the SSDP notifier manager is built into the stack.
    DviSsdpNotifierManager* SsdpNotifierManager() const { return iSsdpNotifierManager; }
    // Fixed once the stack is built; read by standard devices when they attach protocols.
    const std::vector<IDvProtocolFactory*>& ProtocolFactories() const { return iProtocolFactories; }
    // Ownership passes.
    void AddProtocolFactory(IDvProtocolFactory* aProtocolFactory);
    void AddObserver(IDvStackObserver& aObserver);
    // An absent observer is ignored.
    void RemoveObserver(IDvStackObserver& aObserver);
    // Stores the value, then tells every observer in list order. A longer value is
    // cut to kMaxUserAgentBytes.
    void UpdateUserAgent(const Brx& aUserAgent);
    void CopyUserAgent(Bws<kMaxUserAgentBytes>& aUserAgent) const;
private:
    void Teardown();
private:
    Quintara::Env& iEnv;
    DviServerUpnp* iServerUpnp;
    DviDeviceMap* iDeviceMap;
    DviSubscriptionManager* iSubscriptionManager;
    DviSsdpNotifierManager* iSsdpNotifierManager;
    uint32_t iBootId;
    uint32_t iNextBootId;
    Mutex iLock;                 // "DStk": the boot ids
    std::vector<IDvProtocolFactory*> iProtocolFactories;
    mutable Mutex iObserverLock; // "DStO": the observers and the user agent
    std::vector<IDvStackObserver*> iObservers;
    Bws<kMaxUserAgentBytes> iUserAgent;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVISTACK
