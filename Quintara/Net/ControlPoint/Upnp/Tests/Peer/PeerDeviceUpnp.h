#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICEUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICEUPNP

// Test support for the interoperability tests and the control-point bench: the protocol
// of a UPnP device at a known LOCATION, reduced to what they need. It keeps the fetched
// description, answers the Location, DeviceXml and FriendlyName attributes and the service
// versions from it, and sends each action through InvocationUpnp to the control URL the
// description names. Eventing is not offered. Header only, so that the bench programs
// build from it without the test library.

#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>
#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <string.h>
#include <string>

namespace Quintara {
namespace Net {
namespace CpPeer {

class PeerDeviceUpnp : public ICpiProtocol, public ICpiDeviceObserver, public INonCopyable
{
public:
    // The device's one reference is the caller's; its last RemoveRef deletes this object.
    PeerDeviceUpnp(CpStack& aStack, const Brx& aUdn, const Brx& aLocation)
        : iStack(aStack)
        , iLocation(aLocation)
        , iDocument(nullptr)
        , iInvocable(*this)
    {
        iDevice = new CpiDevice(aStack, aUdn, *this, *this, this);
    }
    CpiDevice& Device() const { return *iDevice; }
    const Brx& Location() const { return iLocation; }
    // Takes the fetched document over and finds this device in it (XmlError when it is
    // not there). Called once, before the device is reported or used.
    void SetDescription(Bwh& aXml)
    {
        aXml.TransferTo(iDescription);
        DeviceXmlDocument* document = new DeviceXmlDocument(iDescription);
        try {
            iElement = document->Find(iDevice->Udn());
            // The element must be a readable device of its own.
            DeviceXml check(iElement);
        }
        catch (Exception&) {
            delete document;
            throw;
        }
        iDocument = document;
    }

    // Fetches a description through the stack's fetcher and waits for it; false with the
    // error's text when it failed.
    static bool FetchDescription(CpStack& aStack, const Brx& aLocation, Bwh& aXml, std::string& aError,
                                 uint32_t aTimeoutMs = 20000)
    {
        SyncFetch sync(aXml);
        XmlFetch* fetch = aStack.XmlFetchManager().CreateFetch();
        FunctorAsync done = MakeFunctorAsync(sync, &SyncFetch::Completed);
        fetch->Set(new Uri(aLocation), done);
        aStack.XmlFetchManager().Fetch(fetch);
        try {
            sync.iDone.Wait(aTimeoutMs);
        }
        catch (Timeout&) {
            // The fetch would outlive the waiter: a hang here is a fault of the fetcher.
            aError = "no answer from the fetcher";
            sync.iDone.Wait();
            return false;
        }
        aError = sync.iError;
        return sync.iOk;
    }

    // ICpiProtocol
    void InvokeAction(Invocation& aInvocation) override
    {
        aInvocation.SetInvocable(iInvocable);
        iStack.InvocationManager().Invoke(&aInvocation);
    }
    bool GetAttribute(const char* aKey, Brh& aValue) const override
    {
        const Brn key(aKey);
        if (key == Brn("Upnp.Location")) {
            aValue.Set(iLocation);
            return true;
        }
        if (iDocument == nullptr) {
            return false;
        }
        if (key == Brn("Upnp.DeviceXml")) {
            aValue.Set(iDescription);
            return true;
        }
        if (key == Brn("Upnp.FriendlyName")) {
            try {
                DeviceXml(iElement).FriendlyName(aValue);
                return true;
            }
            catch (XmlError&) {
            }
        }
        return false;
    }
    uint32_t Subscribe(CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/) override
    {
        THROW(NetworkError);
    }
    uint32_t Renew(CpiSubscription& /*aSubscription*/) override { THROW(NetworkError); }
    void Unsubscribe(CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/) override {}
    bool DropsSubscriptionsOnSubnetChange() override { return true; }
    // The list that made the device waits for its fetch itself.
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t /*aProxyVersion*/) override
    {
        if (iDocument == nullptr) {
            return 0;
        }
        try {
            const ServiceType type(aDomain, aType, 0);
            Brn version;
            (void)FindService(type, &version);
            return Ascii::Uint(Ascii::Trim(version));
        }
        catch (Exception&) {
            return 0;
        }
    }
    // ICpiDeviceObserver
    void Release() override { delete this; }
private:
    class Invocable : public IInvocable
    {
    public:
        explicit Invocable(PeerDeviceUpnp& aDevice) : iDevice(aDevice) {}
        void InvokeAction(Invocation& aInvocation) override { iDevice.Invoke(aInvocation); }
    private:
        PeerDeviceUpnp& iDevice;
    };
    struct SyncFetch
    {
        explicit SyncFetch(Bwh& aXml) : iXml(aXml), iDone("PDFS", 0), iOk(false) {}
        void Completed(IAsync& aAsync)
        {
            try {
                XmlFetch::Xml(aAsync).TransferTo(iXml);
                iOk = true;
            }
            catch (XmlFetchError&) {
                Quintara::Error::ELevel level;
                uint32_t code;
                const char* description;
                (void)static_cast<XmlFetch&>(aAsync).Error(level, code, description);
                iError = std::string(Quintara::Error::LevelName(level)) + " " + std::to_string(code) + " "
                       + description;
            }
            iDone.Signal();
        }
        Bwh& iXml;
        Semaphore iDone;
        bool iOk;
        std::string iError;
    };
private:
    ~PeerDeviceUpnp() override { delete iDocument; }
    // On an invoker thread.
    void Invoke(Invocation& aInvocation)
    {
        try {
            Uri control;
            ControlUrl(aInvocation.ServiceType(), control);
            InvocationUpnp invocation(iStack, aInvocation);
            invocation.Invoke(control);
        }
        catch (XmlError&) {
            THROW(ReaderError);
        }
    }
    // The service of that type whose serviceType agrees up to the version; the version
    // text in aVersion when asked for.
    Brn FindService(const ServiceType& aType, Brn* aVersion) const
    {
        const Brx& urn = aType.Urn();
        uint32_t prefix = 0;
        for (uint32_t colons = 0; prefix < urn.Bytes() && colons < 4; prefix++) {
            if (urn.At(prefix) == ':') {
                colons++;
            }
        }
        const Brn wanted = urn.Split(0, prefix);
        Brn services = DeviceXmlText::Child("serviceList", iElement);
        Brn service;
        Brn rest;
        while (DeviceXmlText::FindChild(Brn("service"), services, service, rest)) {
            const Brn text = DeviceXmlText::Value(DeviceXmlText::Child("serviceType", service));
            if (text.Bytes() > wanted.Bytes() && text.BeginsWith(wanted)) {
                if (aVersion != nullptr) {
                    *aVersion = text.Split(wanted.Bytes());
                }
                return service;
            }
            services = rest;
        }
        THROW(XmlError);
    }
    // The control URL against the location's scheme, host and port.
    void ControlUrl(const ServiceType& aType, Uri& aUri) const
    {
        const Brn service = FindService(aType, nullptr);
        const Brn control = DeviceXmlText::Value(DeviceXmlText::Child("controlURL", service));
        if (control.Bytes() == 0) {
            THROW(XmlError);
        }
        const Uri location(iLocation);
        Bws<Uri::kMaxUriBytes> base;
        base.Append(location.Scheme());
        base.Append("://");
        base.Append(location.HostAndPort());
        aUri.Replace(base, control);
    }
private:
    CpStack& iStack;
    CpiDevice* iDevice;
    Brhz iLocation;
    Brh iDescription;
    DeviceXmlDocument* iDocument;
    Brn iElement;
    Invocable iInvocable;
};

} // namespace CpPeer
} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_PEER_PEERDEVICEUPNP
