#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERCALLBACK
#define HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERCALLBACK

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// CALLBACK of a GENA SUBSCRIBE: one or more "<http://a.b.c.d[:port][/path]>" URLs.
// Only IPv4 literals are read, never names, so nothing is ever looked up. Processing
// never raises: a value that cannot be read (or a second CALLBACK line) leaves Valid()
// false, and the subscription is refused rather than the whole request head.
class HeaderCallback : public HttpHeader
{
public:
    static const Brn kHeaderCallback;          // "Callback"
    static constexpr uint32_t kMaxUrls = 6;
    static constexpr uint32_t kMaxUrlBytes = 512;  // between '<' and '>'
    static constexpr uint32_t kDefaultPort = 80;

    HeaderCallback();
    // Received, and every URL (1 to kMaxUrls of them) well formed.
    bool Valid() const { return Received() && iValid; }
    // Valid, and every URL's host inside the subnet of the adapter (aInterface, aMask);
    // on a loopback adapter any loopback address.
    bool Acceptable(uint32_t aInterface, uint32_t aMask) const;
    // The URLs read so far; the events go to the first.
    uint32_t UrlCount() const { return iCount; }
    const Quintara::Endpoint& UrlEndpoint(uint32_t aIndex) const;
    const Quintara::Endpoint& Endpoint() const { return iEndpoints[0]; }
    // The first URL's path; "/" when it has none.
    const Brx& Path() const { return iPath; }
    void Reset() override;
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
    // One URL without its brackets; false when it is not of the form above.
    static bool ParseUrl(const Brx& aUrl, Quintara::Endpoint& aEndpoint, Brn& aPath);
    // A dotted quad of four decimal octets (no leading zeros), in network byte order.
    static bool ParseAddress(const Brx& aText, uint32_t& aAddress);
private:
    void Clear();
    bool Parse(const Brx& aValue);
private:
    bool iValid;
    uint32_t iLines;
    uint32_t iCount;
    Quintara::Endpoint iEndpoints[kMaxUrls];
    Bwh iPath;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERCALLBACK
