#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICEUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICEUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class CpStack;
class CpiDeviceListUpnp;
class DeviceXml;
class DeviceXmlDocument;
class XmlFetch;

// The protocol object of one UPnP device found over SSDP: keeps its location and
// description, answers attributes from it, resolves the control and event URLs of its
// services for invocations and subscriptions, and takes the device out of its list when
// its announcements stop.
//
// Attribute keys are "Upnp." and Location, DeviceXml, FriendlyName, PresentationUrl,
// "Service.<dotted domain>.<type>" or "Root." and one of the last three. Service types
// given by proxies (control and event URLs, ServiceVersion) name the domain as the
// description writes it, "schemas-upnp-org" for the standard services.
//
// Locks: "CDUP" may be held when the list's "CDL1" or "CDL2" is taken, never the reverse.
class CpiDeviceUpnp : public ICpiProtocol, public ICpiDeviceObserver, public INonCopyable
{
public:
    // The device carries one reference, the caller's (handed to the list by Add).
    CpiDeviceUpnp(CpStack& aStack, const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge,
                  IDeviceRemover& aRemover, CpiDeviceListUpnp& aList);
    CpiDevice& Device() const { return *iDevice; }
    const Brx& Location() const { return iLocation; }
    uint32_t MaxAge() const;
    // A later expiry only: a shorter max-age never shortens the device's life.
    void UpdateMaxAge(uint32_t aSeconds);
    // Starts the description fetch; the list hears of its outcome through DeviceXmlFetched.
    void FetchXml();
    // The same UDN was announced at another location; takes over aNewer's reference.
    void OfferReplacement(CpiDeviceUpnp& aNewer);
    // Cuts the device loose from its list: fetches and contact check interrupted, the
    // expiry timer cancelled, no further call reaches the list. Never under "CDL1".
    void CancelFetches();

    // Expiry arithmetic, wrap-safe: the absolute expiry (ms) for an announcement at
    // aNowMs, and whether it moves the current one (aArmed false: nothing armed yet).
    static uint32_t ExpiryTime(uint32_t aNowMs, uint32_t aMaxAgeSecs);
    static bool MovesExpiry(uint32_t aCandidateMs, uint32_t aCurrentMs, bool aArmed);
    // The base of relative URLs in a description found at aLocation: the location up to
    // and including its last '/' after the authority.
    static void BaseUri(const Uri& aLocation, Bwx& aBase);

    // ICpiProtocol
    void InvokeAction(Invocation& aInvocation) override;
    bool GetAttribute(const char* aKey, Brh& aValue) const override;
    uint32_t Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber) override;
    uint32_t Renew(CpiSubscription& aSubscription) override;
    void Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid) override;
    bool DropsSubscriptionsOnSubnetChange() override { return true; }
    void HandleRemovedBeforeReady() override;
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) override;
    // ICpiDeviceObserver
    void Release() override;
private:
    class Invocable : public IInvocable
    {
    public:
        explicit Invocable(CpiDeviceUpnp& aDevice) : iDevice(aDevice) {}
        void InvokeAction(Invocation& aInvocation) override;
    private:
        CpiDeviceUpnp& iDevice;
    };
private:
    ~CpiDeviceUpnp() override;
    void GetServiceUrl(Uri& aUrl, const Brx& aElement, const Net::ServiceType& aServiceType);
    // This device's element when it is the root or one of the root's own devices;
    // XmlError otherwise.
    Brn OwnElement() const;
    // The first service of OwnElement whose serviceType starts with aPrefix; the rest of
    // that text in aVersion when asked for.
    Brn FindService(const Brx& aPrefix, Brn* aVersion) const;
    void XmlFetchCompleted(IAsync& aAsync);
    void ContactableCheckCompleted(IAsync& aAsync);
    // No further call reaches the list.
    void CutLoose();
    void TimerExpired();
private:
    CpStack& iStack;
    CpiDevice* iDevice;
    mutable Mutex iLock; // "CDUP"
    Brhz iLocation;
    XmlFetch* iXmlFetch;
    Brh iXml;
    DeviceXmlDocument* iDocument;
    DeviceXml* iDeviceXml;
    Timer* iTimer; // "CpiDeviceUpnp"
    uint32_t iExpiryTime;
    bool iExpiryArmed;
    uint32_t iMaxAge;
    IDeviceRemover& iRemover;
    CpiDeviceListUpnp* iList;
    Invocable* iInvocable;
    Semaphore iSemReady; // "CDUS"
    bool iRemoved;
    bool iIgnoreExpiry;
    CpiDeviceUpnp* iNewLocation;
    XmlFetch* iContactCheck;
    bool iFetchStarted; // and its completion not yet waited for
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_CPIDEVICEUPNP
