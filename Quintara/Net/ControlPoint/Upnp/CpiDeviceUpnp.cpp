/*
 * Tracks one UPnP device from its announcement to its removal. The constructor arms an expiry
 * timer, FetchXml gets the description, and XmlFetchCompleted parses it and reports to the list.
 * Control, event and version look-ups then go from OwnElement through FindService to the matching
 * service element. An announcement at another location starts a contact check on the old one,
 * whose outcome decides which device stays. iLock guards the list pointer, running fetches,
 * pending replacement and expiry state; once iList is null, callbacks leave the list alone. Each
 * fetch holds a reference on iDevice until its callback ends.
 */
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/RemoteDuration.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>
#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

// Parts of the attribute keys, compared byte for byte, so a key in another case is not found.
static const Brn kKeyUpnp("Upnp");
static const Brn kKeyLocation("Location");
static const Brn kKeyDeviceXml("DeviceXml");
static const Brn kKeyFriendlyName("FriendlyName");
static const Brn kKeyPresentationUrl("PresentationUrl");
static const Brn kKeyService("Service");
static const Brn kKeyRoot("Root");
// Element names of the description; FindChild matches these without regard to case.
static const Brn kControlUrl("controlURL");
static const Brn kEventSubUrl("eventSubURL");
static const Brn kTagDevice("device");
static const Brn kTagService("service");
static const Brn kTagServiceType("serviceType");
// Past the announced max-age, so that an alive sent exactly on time still counts.
static const uint32_t kExpiryMarginMs = 100;

// The text of aUrn up to and including its aFields-th ':'; false when it has fewer.
static bool UrnPrefix(const Brx& aUrn, uint32_t aFields, Brn& aPrefix)
{
    uint32_t colons = 0;
    for (uint32_t i = 0; i < aUrn.Bytes(); i++) {
        // The count rises only on a ':', so with aFields 4 the text "urn:d:service:T:2" gives
        // "urn:d:service:T:", its first 16 bytes. aPrefix points into aUrn and must not outlive
        // it.
        if (aUrn.At(i) == ':' && ++colons == aFields) {
            aPrefix.Set(aUrn.Ptr(), i + 1);
            return true;
        }
    }
    return false;
}

// If aKey starts with aName and a '.', the rest after the '.'.
static bool TakeField(const Brx& aKey, const Brx& aName, Brn& aRest)
{
    // The length test comes first: it keeps At and memcmp inside aKey. A key equal to aName has no
    // '.' after it and fails here, while "Root." passes with an empty rest.
    if (aKey.Bytes() <= aName.Bytes() || aKey.At(aName.Bytes()) != '.'
        || memcmp(aKey.Ptr(), aName.Ptr(), aName.Bytes()) != 0) {
        return false;
    }
    aRest.Set(aKey.Ptr() + aName.Bytes() + 1, aKey.Bytes() - aName.Bytes() - 1);
    return true;
}

// CpiDeviceUpnp

CpiDeviceUpnp::CpiDeviceUpnp(CpStack& aStack, const Brx& aUdn, const Brx& aLocation, uint32_t aMaxAge,
                             IDeviceRemover& aRemover, CpiDeviceListUpnp& aList)
    : iStack(aStack)
    , iDevice(nullptr)
    , iLock("CDUP")
    , iLocation(aLocation)
    , iXmlFetch(nullptr)
    , iDocument(nullptr)
    , iDeviceXml(nullptr)
    , iTimer(nullptr)
    , iExpiryTime(0)
    , iExpiryArmed(false)
    , iMaxAge(0)
    , iRemover(aRemover)
    , iList(&aList)
    , iInvocable(nullptr)
    , iSemReady("CDUS", 0)
    , iRemoved(false)
    , iIgnoreExpiry(aStack.Env().InitParams()->IsHostUdpLowQuality())
    , iNewLocation(nullptr)
    , iContactCheck(nullptr)
    , iFetchStarted(false)
{
    // The order matters: TimerExpired uses iDevice, and UpdateMaxAge arms iTimer, so both must
    // exist before that first call.
    iDevice = new CpiDevice(aStack, aUdn, *this, *this, this);
    iTimer = new Timer(aStack.Env(), MakeFunctor(*this, &CpiDeviceUpnp::TimerExpired), "CpiDeviceUpnp");
    iInvocable = new Invocable(*this);
    UpdateMaxAge(aMaxAge);
}

CpiDeviceUpnp::~CpiDeviceUpnp()
{
    // The timer first: a running expiry callback still uses the rest.
    delete iTimer;
    delete iDeviceXml;
    delete iDocument;
    delete iInvocable;
}

uint32_t CpiDeviceUpnp::MaxAge() const
{
    AutoMutex _(iLock);
    return iMaxAge;
}

uint32_t CpiDeviceUpnp::ExpiryTime(uint32_t aNowMs, uint32_t aMaxAgeSecs)
{
    // The unsigned sum may wrap past zero, which is why MovesExpiry compares through Time and not
    // with a plain '<'.
    return aNowMs + RemoteDuration::Ms(aMaxAgeSecs) + kExpiryMarginMs;
}

bool CpiDeviceUpnp::MovesExpiry(uint32_t aCandidateMs, uint32_t aCurrentMs, bool aArmed)
{
    // With 5000 armed, a candidate of 4000 leaves the expiry alone, while 5000 or 6000 moves it.
    // When nothing is armed, aCurrentMs has no meaning and is not looked at.
    return !aArmed || Time::IsBeforeOrAt(aCurrentMs, aCandidateMs);
}

void CpiDeviceUpnp::UpdateMaxAge(uint32_t aSeconds)
{
    AutoMutex _(iLock);
    // Recorded even when the expiry stays where it is, so MaxAge gives the latest announced value,
    // which need not be the one behind iExpiryTime.
    iMaxAge = aSeconds;
    if (iList == nullptr) {
        // Cut loose from its list: nothing is left to expire from.
        return;
    }
    const uint32_t candidate = ExpiryTime(Time::Now(iStack.Env()), aSeconds);
    if (MovesExpiry(candidate, iExpiryTime, iExpiryArmed)) {
        iExpiryTime = candidate;
        iExpiryArmed = true;
        // Armed under the lock, so that two announcements arriving together cannot leave the timer
        // set to a different time than iExpiryTime.
        iTimer->FireAt(candidate);
    }
}

void CpiDeviceUpnp::BaseUri(const Uri& aLocation, Bwx& aBase)
{
    const Brx& path = aLocation.Path();
    uint32_t dir = 0; // bytes of the path up to and including its last '/'
    for (uint32_t i = 0; i < path.Bytes(); i++) {
        if (path.At(i) == '/') {
            dir = i + 1;
        }
    }
    const Brx& scheme = aLocation.Scheme();
    const Brx& host = aLocation.Host();
    // Scheme, "://", host, ':' and at most ten digits, the directory (or one '/').
    const uint64_t bytes = (uint64_t)scheme.Bytes() + 3 + host.Bytes() + 11 + (dir == 0 ? 1 : dir);
    // Checked before the first write, against an upper bound summed in 64 bits so that it cannot
    // wrap. The example above counts 4 + 3 + 4 + 11 + 3 = 25 bytes although only 17 are written.
    if (bytes > aBase.MaxBytes()) {
        THROW(UriError);
    }
    aBase.Replace(scheme);
    aBase.Append("://");
    aBase.Append(host);
    if (aLocation.Port() >= 0) {
        aBase.Append(':');
        (void)Ascii::AppendDec(aBase, (uint32_t)aLocation.Port());
    }
    if (dir == 0) {
        aBase.Append('/');
    }
    else {
        aBase.Append(Brn(path.Ptr(), dir));
    }
}

void CpiDeviceUpnp::FetchXml()
{
    Uri* uri = nullptr;
    try {
        uri = new Uri(iLocation);
    }
    catch (UriError&) {
        // The expiry timer takes such a device out in time; nothing is left to wait for.
        LOG(Debug::kDevice, Debug::kSeverityError, "Error fetching xml for %.*s from %.*s\n",
            (int)iDevice->Udn().Bytes(), reinterpret_cast<const char*>(iDevice->Udn().Ptr()),
            (int)iLocation.Bytes(), reinterpret_cast<const char*>(iLocation.Ptr()));
        return;
    }
    XmlFetch* fetch = iStack.XmlFetchManager().CreateFetch();
    FunctorAsync functor = MakeFunctorAsync(*this, &CpiDeviceUpnp::XmlFetchCompleted);
    fetch->Set(uri, functor);
    // Held until XmlFetchCompleted has run.
    iDevice->AddRef();
    {
        AutoMutex _(iLock);
        // Both fields are set before Fetch is called, because the completion may run at once; set
        // later, they would overwrite the null it stores in iXmlFetch. HandleRemovedBeforeReady
        // waits for a signal only if iFetchStarted is set, so the early return above must leave it
        // false.
        iFetchStarted = true;
        iXmlFetch = fetch;
    }
    // Outside "CDUP": a fetcher that is shutting down completes the fetch on this thread.
    iStack.XmlFetchManager().Fetch(fetch);
}

// Runs once for a started fetch and passes through the same ending on success, failure and
// removal: tell the list if there still is one, signal, drop the reference.
void CpiDeviceUpnp::XmlFetchCompleted(IAsync& aAsync)
{
    const Brx& udn = iDevice->Udn();
    bool error;
    {
        AutoMutex _(iLock);
        iXmlFetch = nullptr;
        // A device already removed takes the error path, so its description is neither read nor
        // parsed.
        error = iRemoved;
    }
    if (!error) {
        try {
            XmlFetch::Xml(aAsync).TransferTo(iXml);
        }
        catch (XmlFetchError&) {
            LOG(Debug::kDevice, Debug::kSeverityError, "Error fetching xml for %.*s from %.*s\n", (int)udn.Bytes(),
                reinterpret_cast<const char*>(udn.Ptr()), (int)iLocation.Bytes(),
                reinterpret_cast<const char*>(iLocation.Ptr()));
            error = true;
        }
    }
    if (!error) {
        DeviceXmlDocument* document = nullptr;
        try {
            document = new DeviceXmlDocument(iXml);
            // The device may be embedded, so its own element is looked up by UDN while the
            // document keeps the root. iDocument is assigned last: if either step throws, both
            // members stay null and GetAttribute and OwnElement treat the description as absent.
            iDeviceXml = new DeviceXml(document->Find(udn));
            iDocument = document;
        }
        catch (XmlError&) {
            delete document;
            LOG(Debug::kDevice, Debug::kSeverityError, "Error within xml for %.*s from %.*s.  Xml is %.*s\n",
                (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()), (int)iLocation.Bytes(),
                reinterpret_cast<const char*>(iLocation.Ptr()), (int)iXml.Bytes(),
                reinterpret_cast<const char*>(iXml.Ptr()));
            error = true;
        }
    }
    {
        // The lock is held across the call, so CancelFetches cannot return while the list is still
        // being told.
        AutoMutex _(iLock);
        if (iList != nullptr) {
            iList->DeviceXmlFetched(*this, error);
        }
    }
    // Signalled on every path, or HandleRemovedBeforeReady would wait forever. RemoveRef must stay
    // last, since dropping the final reference can delete this object.
    iSemReady.Signal();
    iDevice->RemoveRef();
}

// At most one candidate and one contact check are pending at a time. The device that loses is only
// noted in release under the lock and let go after it, because CutLoose takes that device's own
// lock.
void CpiDeviceUpnp::OfferReplacement(CpiDeviceUpnp& aNewer)
{
    CpiDeviceUpnp* release = nullptr;
    XmlFetch* check = nullptr;
    {
        AutoMutex _(iLock);
        if (iNewLocation != nullptr) {
            if (iNewLocation->Location() == aNewer.Location()) {
                release = &aNewer;
            }
            else {
                // The running check probes our own location, not the candidate's, so its answer
                // holds for the newer candidate too and no second check is needed.
                release = iNewLocation;
                iNewLocation = &aNewer;
            }
        }
        else if (iList == nullptr || iRemoved) {
            // Cut loose: no list to hand a replacement to.
            release = &aNewer;
        }
        else {
            // iNewLocation and iContactCheck are set in one locked section and cleared in one, so
            // without a candidate no check can be running.
            ASSERT(iContactCheck == nullptr);
            Uri* uri = nullptr;
            try {
                uri = new Uri(iLocation);
            }
            catch (UriError&) {
            }
            // Our own location does not parse, so it cannot be probed; the newcomer is dropped and
            // this device stays until it expires.
            if (uri == nullptr) {
                release = &aNewer;
            }
            else {
                iNewLocation = &aNewer;
                check = iStack.XmlFetchManager().CreateFetch();
                FunctorAsync functor = MakeFunctorAsync(*this, &CpiDeviceUpnp::ContactableCheckCompleted);
                check->SetCheckContactable(uri, functor);
                iContactCheck = check;
                // Held until ContactableCheckCompleted has run.
                iDevice->AddRef();
            }
        }
    }
    if (check != nullptr) {
        // Outside "CDUP", as for the description fetch.
        iStack.XmlFetchManager().Fetch(check);
    }
    if (release != nullptr) {
        // Cut loose first: others may still hold references, and its armed timer would otherwise
        // reach the list through TimerExpired.
        release->CutLoose();
        release->Device().RemoveRef();
    }
}

void CpiDeviceUpnp::ContactableCheckCompleted(IAsync& aAsync)
{
    CpiDeviceUpnp* candidate;
    bool removed;
    {
        AutoMutex _(iLock);
        iContactCheck = nullptr;
        // Taking the candidate out under the lock makes this callback its sole owner. From here it
        // must either go to the list or be released below.
        candidate = iNewLocation;
        iNewLocation = nullptr;
        removed = iRemoved;
    }
    if (candidate != nullptr && !removed) {
        bool contactable = false;
        try {
            // A check that ends in XmlFetchError leaves contactable false and so counts as a
            // device that did not answer.
            contactable = XmlFetch::WasContactable(aAsync);
        }
        catch (XmlFetchError&) {
        }
        if (!contactable) {
            AutoMutex _(iLock);
            // Tested again because the list may have been cut off since the first locked section.
            // On success the candidate's reference passes to the list, and the null keeps it from
            // being released below.
            if (iList != nullptr) {
                iList->ReplaceDevice(*this, *candidate);
                candidate = nullptr;
            }
        }
    }
    if (candidate != nullptr) {
        candidate->CutLoose();
        candidate->Device().RemoveRef();
    }
    iDevice->RemoveRef();
}

void CpiDeviceUpnp::CancelFetches()
{
    {
        AutoMutex _(iLock);
        if (iXmlFetch != nullptr) {
            // The completion callback clears this pointer under the same lock, so a fetch that is
            // still set here has not been handed back yet.
            iXmlFetch->Interrupt();
        }
        if (iContactCheck != nullptr) {
            iContactCheck->Interrupt();
        }
        if (iNewLocation != nullptr) {
            // Still ours until the contact check completes; its expiry must not reach the list either.
            iNewLocation->CutLoose();
        }
        // Cleared before the timer is cancelled: UpdateMaxAge returns early from now on, so no
        // late announcement can arm the timer again.
        iList = nullptr;
    }
    // Outside "CDUP": Cancel waits for a running expiry callback, which takes it.
    iTimer->Cancel();
}

void CpiDeviceUpnp::CutLoose()
{
    AutoMutex _(iLock);
    iList = nullptr;
}

void CpiDeviceUpnp::TimerExpired()
{
    AutoMutex _(iLock);
    if (iList == nullptr) {
        return;
    }
    // With this setting a silent device stays listed, and the timer remains idle until a later
    // announcement arms it again.
    if (iIgnoreExpiry) {
        const Brx& udn = iDevice->Udn();
        LOG(Debug::kDevice, Debug::kSeverityInfo, "TimerExpired ignored for device %.*s\n", (int)udn.Bytes(),
            reinterpret_cast<const char*>(udn.Ptr()));
        return;
    }
    iDevice->SetExpired(true);
    // Only while the list still holds this very device: a newer one of the same UDN stays.
    iRemover.RemoveDevice(*iDevice);
}

// ICpiProtocol

void CpiDeviceUpnp::InvokeAction(Invocation& aInvocation)
{
    // The invocation manager gets iInvocable rather than this object; the control URL is resolved
    // in Invocable::InvokeAction, not here.
    aInvocation.SetInvocable(*iInvocable);
    iStack.InvocationManager().Invoke(&aInvocation);
}

// "Upnp.Root.FriendlyName" loses "Upnp." and then "Root.", which switches the look-up from this
// device to the root. An unknown key, an absent element or unreadable XML gives false, never an
// exception of type XmlError.
bool CpiDeviceUpnp::GetAttribute(const char* aKey, Brh& aValue) const
{
    Brn name;
    if (aKey == nullptr || !TakeField(Brn(aKey), kKeyUpnp, name)) {
        return false;
    }
    // Answered before the description is tested, so the location is available even while the fetch
    // runs or after it failed.
    if (name == kKeyLocation) {
        aValue.Set(iLocation);
        return true;
    }
    if (iDocument == nullptr || iDeviceXml == nullptr) {
        return false;
    }
    if (name == kKeyDeviceXml) {
        aValue.Set(iXml);
        return true;
    }
    const DeviceXml* device = iDeviceXml;
    Brn rest;
    if (TakeField(name, kKeyRoot, rest)) {
        device = iDocument->Root();
        name.Set(rest);
    }
    try {
        if (name == kKeyFriendlyName) {
            device->FriendlyName(aValue);
            return true;
        }
        if (name == kKeyPresentationUrl) {
            device->PresentationUrl(aValue);
            return true;
        }
        if (TakeField(name, kKeyService, rest)) {
            // The type name after the last '.', the dotted domain before it.
            Brn version;
            device->ServiceVersion(version, rest);
            aValue.Set(version);
            return true;
        }
    }
    catch (XmlError&) {
    }
    catch (AsciiError&) {
    }
    return false;
}

uint32_t CpiDeviceUpnp::Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber)
{
    uint32_t seconds = iStack.Env().InitParams()->SubscriptionDurationSecs();
    Uri url;
    // Resolved first: if the service or its event URL is missing, XmlError goes to the caller
    // before Subscribe is attempted. Renew and Unsubscribe follow the same order.
    GetServiceUrl(url, kEventSubUrl, aSubscription.ServiceType());
    EventUpnp exchange(iStack, aSubscription);
    exchange.Subscribe(url, aSubscriber.AbsoluteUri(), seconds);
    return seconds;
}

uint32_t CpiDeviceUpnp::Renew(CpiSubscription& aSubscription)
{
    uint32_t seconds = iStack.Env().InitParams()->SubscriptionDurationSecs();
    Uri url;
    GetServiceUrl(url, kEventSubUrl, aSubscription.ServiceType());
    EventUpnp exchange(iStack, aSubscription);
    exchange.Renew(url, seconds);
    return seconds;
}

void CpiDeviceUpnp::Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid)
{
    Uri url;
    GetServiceUrl(url, kEventSubUrl, aSubscription.ServiceType());
    EventUpnp exchange(iStack, aSubscription);
    exchange.Unsubscribe(url, aSid);
}

void CpiDeviceUpnp::HandleRemovedBeforeReady()
{
    bool wait;
    {
        AutoMutex _(iLock);
        // Set before the fetch is interrupted, so a completion that starts after this skips the
        // parsing.
        iRemoved = true;
        wait = iFetchStarted;
        // Cleared because the fetch signals just once; a second call must not wait again.
        iFetchStarted = false;
    }
    // Interrupting before the wait lets a running fetch end early instead of running its full
    // course.
    CancelFetches();
    if (wait) {
        // The fetch callback signals once, whether it ran before or after this.
        iSemReady.Wait();
    }
}

// Gives 0 when there is no description, no such service or no readable number. A serviceType of
// "urn:d:service:T:2" matched by the prefix "urn:d:service:T:" leaves "2", so the result is 2.
uint32_t CpiDeviceUpnp::ServiceVersion(const char* aDomain, const char* aType, uint32_t /*aProxyVersion*/)
{
    try {
        // Must stay in scope until FindService returns, because prefix points into its URN. The
        // version given here is cut off by UrnPrefix and plays no part.
        const Net::ServiceType type(aDomain, aType, 0);
        Brn prefix;
        if (!UrnPrefix(type.Urn(), 4, prefix)) {
            return 0;
        }
        Brn version;
        (void)FindService(prefix, &version);
        return Ascii::Uint(Ascii::Trim(version));
    }
    catch (XmlError&) {
    }
    catch (AsciiError&) {
    }
    return 0;
}

// ICpiDeviceObserver

void CpiDeviceUpnp::Release()
{
    delete this;
}

// Description look-ups

Brn CpiDeviceUpnp::OwnElement() const
{
    if (iDocument == nullptr) {
        THROW(XmlError);
    }
    const DeviceXml& root = *iDocument->Root();
    const Brx& udn = iDevice->Udn();
    if (root.Udn() == udn) {
        return Brn(root.Xml());
    }
    // Only the root's own deviceList: a device further down has no URLs for us.
    Brn rest = DeviceXmlText::Child("deviceList", root.Xml());
    Brn device;
    while (DeviceXmlText::FindChild(kTagDevice, rest, device, rest)) {
        try {
            DeviceXml embedded(device);
            if (embedded.Udn() == udn) {
                return device;
            }
        }
        catch (XmlError&) {
            // A sibling without a usable UDN is not the one.
        }
    }
    THROW(XmlError);
}

Brn CpiDeviceUpnp::FindService(const Brx& aPrefix, Brn* aVersion) const
{
    Brn rest = DeviceXmlText::Child("serviceList", OwnElement());
    Brn service;
    while (DeviceXmlText::FindChild(kTagService, rest, service, rest)) {
        Brn serviceType;
        if (!DeviceXmlText::FindChild(kTagServiceType, service, serviceType)) {
            continue;
        }
        const Brn text = DeviceXmlText::Value(serviceType);
        // The prefix ends in ':', so type "T" does not match "T2". The comparison is byte for
        // byte, and the first match wins whatever its version.
        if (text.Bytes() >= aPrefix.Bytes() && memcmp(text.Ptr(), aPrefix.Ptr(), aPrefix.Bytes()) == 0) {
            if (aVersion != nullptr) {
                aVersion->Set(text.Ptr() + aPrefix.Bytes(), text.Bytes() - aPrefix.Bytes());
            }
            return service;
        }
    }
    THROW(XmlError);
}

void CpiDeviceUpnp::GetServiceUrl(Uri& aUrl, const Brx& aElement, const Net::ServiceType& aServiceType)
{
    Brn prefix;
    if (!UrnPrefix(aServiceType.Urn(), 4, prefix)) {
        THROW(XmlError);
    }
    const Brn service = FindService(prefix, nullptr);
    Brn element;
    if (!DeviceXmlText::FindChild(aElement, service, element)) {
        THROW(XmlError);
    }
    Brh value;
    DeviceXmlText::Decoded(element, value);
    // An empty URL element is refused, as it would otherwise resolve to the base itself.
    if (Ascii::Trim(value).Bytes() == 0) {
        THROW(XmlError);
    }
    // Relative URLs resolve against the directory of the description's location. A UriError from
    // here or from BaseUri is not caught and reaches the caller.
    const Uri location(iLocation);
    Bws<Uri::kMaxUriBytes> base;
    BaseUri(location, base);
    aUrl.Replace(base, Ascii::Trim(value));
}

// CpiDeviceUpnp::Invocable

void CpiDeviceUpnp::Invocable::InvokeAction(Invocation& aInvocation)
{
    try {
        Uri url;
        iDevice.GetServiceUrl(url, kControlUrl, aInvocation.ServiceType());
        InvocationUpnp invocation(iDevice.iStack, aInvocation);
        invocation.Invoke(url);
    }
    catch (XmlError&) {
        // A description or response that cannot be read counts as a failed read.
        THROW(ReaderError);
    }
}
