#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_UPNPANNOUNCEMENTDATA
#define HEADER_QUINTARA_NET_DEVICE_UPNP_UPNPANNOUNCEMENTDATA

#include <Quintara/Buffer.h>
#include <Quintara/Network.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class DviService;

// What the SSDP notifier reads from one device when it announces it or answers a search.
class IUpnpAnnouncementData
{
public:
    virtual const Brx& Udn() const = 0;
    virtual bool IsRoot() const = 0;
    virtual uint32_t ServiceCount() const = 0;
    virtual DviService& Service(uint32_t aIndex) = 0;
    // The "Domain" attribute.
    virtual Brn Domain() const = 0;
    // The "Type" attribute.
    virtual Brn Type() const = 0;
    // The "Version" attribute read as unsigned decimal.
    virtual uint32_t Version() const = 0;
    virtual ~IUpnpAnnouncementData() {}
};

// M-SEARCH requests for one device; aAdapter is the IPv4 address of the adapter that
// received the search.
class IUpnpMsearchHandler
{
public:
    virtual void MsearchAll(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter) = 0;
    virtual void MsearchRoot(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter) = 0;
    virtual void MsearchUuid(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aUuid) = 0;
    virtual void MsearchDeviceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aDomain,
                                   const Brx& aType, uint32_t aVersion) = 0;
    virtual void MsearchServiceType(const Endpoint& aEndpoint, uint32_t aMx, uint32_t aAdapter, const Brx& aDomain,
                                    const Brx& aType, uint32_t aVersion) = 0;
    virtual ~IUpnpMsearchHandler() {}
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_UPNPANNOUNCEMENTDATA
