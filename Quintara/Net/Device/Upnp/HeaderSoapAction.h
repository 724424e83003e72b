#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERSOAPACTION
#define HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERSOAPACTION

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// SOAPACTION: "urn:<domain>:service:<type>:<version>#<action>", quotes optional. A value
// that does not read so raises HttpError, which makes the whole request head unreadable.
// Values are meaningful only while Received(): sessions are reused, so a request
// without the header must never see the previous request's action.
class HeaderSoapAction : public HttpHeader
{
public:
    HeaderSoapAction();
    // Dotted: "schemas-upnp-org" arrives as "upnp.org", any other '-' as '.'.
    const Brx& Domain() const { return iDomain; }
    const Brx& Type() const { return iType; }
    uint32_t Version() const { return iVersion; }
    const Brx& Action() const { return iAction; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    static void Keep(Bwh& aField, const Brx& aValue);
private:
    Bwh iDomain;
    Bwh iType;
    uint32_t iVersion;
    Bwh iAction;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERSOAPACTION
