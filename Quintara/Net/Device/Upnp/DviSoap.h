#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_DVISOAP
#define HEADER_QUINTARA_NET_DEVICE_UPNP_DVISOAP

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Http.h>
#include <Quintara/Stream.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// SOAP control on the device side: the wire texts, reading a request body and the
// UPnP error codes the transport itself answers.
class DviSoap
{
public:
    static constexpr uint32_t kErrorInvalidOutput = 2;
    static constexpr uint32_t kErrorNotFound = 404;
    static constexpr uint32_t kErrorInvalidArgs = 402;
    static constexpr uint32_t kErrorInvalidXml = 501;
    static constexpr uint32_t kErrorActionFailed = 501;
    static const Brn kInvalidOutput;   // "Invalid output parameter"
    static const Brn kNotFound;        // "Not Found"
    static const Brn kInvalidArgs;     // "Invalid Args"
    static const Brn kInvalidXml;      // "Invalid XML"
    static const Brn kActionFailed;    // "Action Failed"
    static const Brn kHeaderExt;       // "Ext"
    static const Brn kContentTypeXml;  // "text/xml; charset=\"utf-8\""
    // "<s:Envelope" with the SOAP 1.1 envelope and encoding namespaces; the control point
    // writes the same start tag.
    static const Brn kEnvelopeStart;

    // The content of the element named aAction inside Body inside Envelope (local names,
    // any case); XmlError when one of them is missing or the text is malformed.
    static Brn ActionContent(const Brx& aBody, const Brx& aAction);
    // The content of the first element named aName anywhere in aArguments; XmlError
    // when there is none.
    static Brn Argument(const Brx& aArguments, const char* aName);
    // Each false for text that does not read as its type; nothing is range-checked
    // beyond the C type: the handlers check their inputs.
    // A decimal (true when not zero), "true" or "false".
    static bool ParseBool(const Brx& aText, bool& aValue);
    static bool ParseInt(const Brx& aText, int32_t& aValue);
    static bool ParseUint(const Brx& aText, uint32_t& aValue);
    // XML references decoded.
    static bool ParseString(const Brx& aText, Brhz& aValue);
    static void ParseBinary(const Brx& aText, Brh& aValue);
    // Status line and headers up to, not including, the empty line.
    static void WriteHead(WriterHttpResponse& aWriter, Env& aEnv, const HttpStatus& aStatus, bool aChunked);
    // The whole body is known, so chunked it goes as one chunk, and a small response
    // leaves with its head in one send.
    static void WriteBody(IWriter& aWriter, const Brx& aBody, bool aChunked);
    // "http://a.b.c.d:port/<escaped udn>/Upnp/resource/", NUL-terminated in aPrefix,
    // which grows to fit any UDN.
    static const char* ResourceUriPrefix(Bwh& aPrefix, uint32_t aAddress, uint32_t aPort, const Brx& aUdn);
};

// One response body, built whole before any of it is sent, so that a handler that
// fails half way through yields a fault and never a response that looks complete.
class DviSoapResponse : public IWriter, public INonCopyable
{
public:
    static const uint32_t kInitialBytes = 4096;
    // A session gives back what one unusually large response made it take.
    static const uint32_t kKeptBytes = 65536;

    DviSoapResponse();
    void Reset();
    // aDomain dotted, as HeaderSoapAction keeps it.
    void Start(const Brx& aAction, const Brx& aDomain, const Brx& aType, uint32_t aVersion);
    void WriteBool(const char* aName, bool aValue);
    void WriteInt(const char* aName, int32_t aValue);
    void WriteUint(const char* aName, uint32_t aValue);
    void WriteBinaryStart(const char* aName);
    // Base64 across pieces: up to two bytes wait for the next piece or the end.
    void WriteBinary(const Brx& aData);
    void WriteBinaryEnd(const char* aName);
    void WriteStringStart(const char* aName);
    void WriteString(const Brx& aData);
    void WriteStringEnd(const char* aName);
    void End(const Brx& aAction);
    // Replaces whatever was built with a fault; the description is escaped.
    void Fault(uint32_t aCode, const Brx& aDescription);
    const Brx& Body() const { return iBody; }
    // IWriter: raw bytes into the body
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override {}
private:
    void WriteText(const char* aText);
    void WriteTagStart(const char* aName);
    void WriteTagEnd(const char* aName);
    void WriteEnvelopeStart();
private:
    Bwh iBody;
    uint8_t iBase64Carry[3];
    uint32_t iBase64CarryBytes;
    bool iAfterCr;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_DVISOAP
