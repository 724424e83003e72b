#ifndef HEADER_QUINTARA_NET_SUBSCRIPTION_SUBSCRIPTION
#define HEADER_QUINTARA_NET_SUBSCRIPTION_SUBSCRIPTION

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// GENA headers that both stacks read. A malformed value raises HttpError, and the
// reader abandons the message.

// SID: "uuid:" and the subscription id.
class HeaderSid : public HttpHeader
{
public:
    static const Brn kHeaderSid;   // "SID"
    static const Brn kUuidPrefix;  // "uuid:"

    // The id of the current message without "uuid:"; empty when this message had none.
    const Brx& Sid();
    // The stored id as it stands, for logging.
    const Brx& SidUnchecked() const { return iSid; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Brh iSid;
};

// TIMEOUT: "Second-" and a decimal number of seconds. There is no infinite time-out:
// "Second-infinite" is malformed.
class HeaderTimeout : public HttpHeader
{
public:
    static const Brn kHeaderTimeout;   // "TIMEOUT"
    static const Brn kSecondPrefix;    // "Second-"
    static const Brn kInfinite;        // "infinite", any case
    static constexpr uint32_t kTimeoutInfinite = 0xFFFFFFFF;

    HeaderTimeout() : iTimeout(0) {}
    // 0 when this message had no TIMEOUT; kTimeoutInfinite for "Second-infinite".
    uint32_t Timeout() const { return Received() ? iTimeout : 0; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    uint32_t iTimeout;
};

// NT of GENA requests, kept as received.
class HeaderNt : public HttpHeader
{
public:
    static const Brn kHeaderNt;   // "NT"

    // Empty when this message had no NT.
    const Brx& Value() const { return Received() ? static_cast<const Brx&>(iValue) : Brx::Empty(); }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Brh iValue;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_SUBSCRIPTION_SUBSCRIPTION
