/*
 * Reads SOAP control requests and builds the XML that answers them. On the way in, ActionContent
 * narrows a request body to the action element, Argument picks one value out of it, and the Parse
 * functions turn that text into C types. On the way out, a DviSoapResponse gathers the whole body
 * in one growing buffer: Start, then the values, then End, or Fault, which drops what was gathered
 * so far. WriteHead and WriteBody then send it and must be given the same chunked flag. Start and
 * Fault both reset the buffer, so one object can serve many requests.
 */
#include <Quintara/Net/Device/Upnp/DviSoap.h>
#include <Quintara/Ascii.h>
#include <Quintara/Converter.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn DviSoap::kInvalidOutput("Invalid output parameter");
const Brn DviSoap::kNotFound("Not Found");
const Brn DviSoap::kInvalidArgs("Invalid Args");
const Brn DviSoap::kInvalidXml("Invalid XML");
const Brn DviSoap::kActionFailed("Action Failed");
const Brn DviSoap::kHeaderExt("Ext");
const Brn DviSoap::kContentTypeXml("text/xml; charset=\"utf-8\"");
const Brn DviSoap::kEnvelopeStart("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                                  " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");

static const char* const kResponseDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
static const char* const kFaultDeclaration = "<?xml version=\"1.0\"?>";
static const char* const kFaultStart =
    "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>";
static const char* const kFaultMiddle = "</errorCode><errorDescription>";
static const char* const kFaultEnd = "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
static const char* const kEnvelopeEnd = "</s:Body></s:Envelope>";
static const Brn kLastChunk("0\r\n\r\n");
static const Brn kTrue("true");
static const Brn kFalse("false");
// Ceiling on a response body. Write keeps the body at or below it, so its size sums stay within 32
// bits.
static const uint32_t kMaxBodyBytes = 0x7fffffff;

// Digits only, stopping before the value passes aLimit.
static bool ParseDigits(const Brx& aText, uint64_t aLimit, uint64_t& aValue)
{
    // Without this check a lone "-" or blank text would read as 0.
    if (aText.Bytes() == 0) {
        return false;
    }
    uint64_t value = 0;
    for (uint32_t i = 0; i < aText.Bytes(); i++) {
        const uint8_t c = aText.At(i);
        if (!Ascii::IsDigit(c)) {
            return false;
        }
        // The value is at most aLimit before each step, and the callers' limits fit in 32 bits, so
        // the multiplication cannot overflow 64 bits. With limit 2147483647, "2147483648" is
        // refused at its last digit.
        value = value * 10 + (uint64_t)(c - '0');
        if (value > aLimit) {
            return false;
        }
    }
    aValue = value;
    return true;
}

// DviSoap

Brn DviSoap::ActionContent(const Brx& aBody, const Brx& aAction)
{
    if (aAction.Bytes() == 0) {
        THROW(XmlError);
    }
    const Brn envelope = XmlParser::Find("Envelope", aBody);
    const Brn body = XmlParser::Find("Body", envelope);
    // Each search covers only the content found by the one before, so an element of the same name
    // in a SOAP Header is not taken for the action.
    return XmlParser::Find(aAction, body);
}

Brn DviSoap::Argument(const Brx& aArguments, const char* aName)
{
    return XmlParser::Find(aName, aArguments);
}

bool DviSoap::ParseBool(const Brx& aText, bool& aValue)
{
    const Brn text = Ascii::Trim(aText);
    bool digits = text.Bytes() > 0;
    bool nonZero = false;
    // No number is computed, so a digit string of any length is accepted: "000" is false, "007" is
    // true. "1x" stops being digits at the x and then fails both word comparisons.
    for (uint32_t i = 0; i < text.Bytes() && digits; i++) {
        digits = Ascii::IsDigit(text.At(i));
        nonZero = nonZero || (text.At(i) != '0');
    }
    if (digits) {
        aValue = nonZero;
        return true;
    }
    if (text == kTrue) {
        aValue = true;
        return true;
    }
    if (text == kFalse) {
        aValue = false;
        return true;
    }
    return false;
}

bool DviSoap::ParseInt(const Brx& aText, int32_t& aValue)
{
    Brn text = Ascii::Trim(aText);
    const bool negative = text.Bytes() > 0 && text.At(0) == '-';
    if (negative) {
        // Only a leading minus is dropped. A plus sign, or a space after the minus, is left for
        // ParseDigits to refuse.
        text.Set(text.Ptr() + 1, text.Bytes() - 1);
    }
    uint64_t magnitude;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    if (!ParseDigits(text, negative ? 0x80000000ULL : 0x7fffffffULL, magnitude)) {
        return false;
    }
    // The negation is done unsigned because negating the lowest int32_t would overflow: magnitude
    // 0x80000000 stays 0x80000000 and becomes the minimum value.
    aValue = negative ? (int32_t)(0 - (uint32_t)magnitude) : (int32_t)magnitude;
    return true;
}

bool DviSoap::ParseUint(const Brx& aText, uint32_t& aValue)
{
    uint64_t value;
    if (!ParseDigits(Ascii::Trim(aText), 0xffffffffULL, value)) {
        return false;
    }
    aValue = (uint32_t)value;
    return true;
}

bool DviSoap::ParseString(const Brx& aText, Brhz& aValue)
{
    if (aText.Bytes() == 0) {
        aValue.Set("");
        return true;
    }
    try {
        XmlParser::DecodeText(aText, aValue);
    }
    catch (XmlError&) {
        return false;
    }
    return true;
}

void DviSoap::ParseBinary(const Brx& aText, Brh& aValue)
{
    if (aText.Bytes() == 0) {
        aValue.Set(Brx::Empty());
        return;
    }
    // Decoding overwrites its buffer, so it works on a copy and leaves the request text as it was.
    Bwh value(aText);
    Converter::FromBase64(value);
    value.TransferTo(aValue);
}

void DviSoap::WriteHead(WriterHttpResponse& aWriter, Env& aEnv, const HttpStatus& aStatus, bool aChunked)
{
    aWriter.WriteStatus(aStatus, Http::eHttp11);
    aWriter.WriteHeader(kHeaderExt, Brx::Empty());
    aWriter.WriteHeader(Http::kHeaderContentType, kContentTypeXml);
    Ssdp::WriteServer(aWriter, aEnv);
    // Without chunking no length is announced here, so the receiver finds the end of the body by
    // the connection closing.
    if (aChunked) {
        aWriter.WriteHeader(Http::kHeaderTransferEncoding, Http::kTransferEncodingChunked);
    }
    Http::WriteHeaderConnectionClose(aWriter);
}

void DviSoap::WriteBody(IWriter& aWriter, const Brx& aBody, bool aChunked)
{
    if (!aChunked) {
        aWriter.Write(aBody);
        return;
    }
    // A chunk of size zero ends a chunked body, so an empty body must send only the last chunk. A
    // body of 256 bytes goes out as "100", CR LF, the bytes, CR LF, then the last chunk.
    if (aBody.Bytes() > 0) {
        Bws<Ascii::kMaxUintHexStringBytes> size;
        (void)Ascii::AppendHexTrimmed(size, aBody.Bytes());
        aWriter.Write(size);
        aWriter.Write(Http::kCrLf);
        aWriter.Write(aBody);
        aWriter.Write(Http::kCrLf);
    }
    aWriter.Write(kLastChunk);
}

const char* DviSoap::ResourceUriPrefix(Bwh& aPrefix, uint32_t aAddress, uint32_t aPort, const Brx& aUdn)
{
    const Brx& protocol = DviProtocolUpnp::kProtocolName;
    const Brx& resource = DviDevice::kResourceDir;
    // Worst case, so that the appends below fit: escaping can turn each UDN byte into three (%XX),
    // and the single bytes are the four slashes and the terminating NUL.
    const uint32_t bytes = Http::kSchemeHttp.Bytes() + Endpoint::kMaxEndpointBytes + 1 + 3 * aUdn.Bytes() + 1
                         + protocol.Bytes() + 1 + resource.Bytes() + 1 + 1;
    aPrefix.SetBytes(0);
    aPrefix.Grow(bytes);
    aPrefix.Append(Http::kSchemeHttp);
    (void)Endpoint(aPort, aAddress).AppendEndpoint(aPrefix);
    aPrefix.Append('/');
    Uri::Escape(aPrefix, aUdn);
    aPrefix.Append('/');
    aPrefix.Append(protocol);
    aPrefix.Append('/');
    aPrefix.Append(resource);
    aPrefix.Append('/');
    // Points into aPrefix, so it is good only until that buffer is changed or destroyed.
    return aPrefix.PtrZ();
}

// DviSoapResponse

DviSoapResponse::DviSoapResponse()
    : iBody(kInitialBytes)
    , iBase64CarryBytes(0)
    , iAfterCr(false)
{
}

void DviSoapResponse::Reset()
{
    iBody.SetBytes(0);
    iBase64CarryBytes = 0;
    iAfterCr = false;
    // The swap leaves the large buffer in the local, which frees it on leaving the block. A body
    // buffer of 65536 bytes is kept, one of 131072 is replaced by a fresh 4096.
    if (iBody.MaxBytes() > kKeptBytes) {
        Bwh fresh(kInitialBytes);
        iBody.Swap(fresh);
    }
}

void DviSoapResponse::Start(const Brx& aAction, const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    Reset();
    WriteText(kResponseDeclaration);
    WriteEnvelopeStart();
    WriteText("<s:Body><u:");
    Write(aAction);
    WriteText("Response xmlns:u=\"");
    // What the client sent comes back inside an attribute: escaped.
    Bwh urnDomain(aDomain.Bytes() + Ssdp::kUpnpDomainUrn.Bytes());
    Ssdp::DottedDomainToUrn(aDomain, urnDomain);
    WriteText("urn:");
    Converter::ToXmlEscaped(*this, urnDomain);
    WriteText(":service:");
    Converter::ToXmlEscaped(*this, aType);
    Write(':');
    Ascii::WriteDec(*this, aVersion);
    WriteText("\">");
}

void DviSoapResponse::WriteBool(const char* aName, bool aValue)
{
    WriteTagStart(aName);
    Write(aValue ? '1' : '0');
    WriteTagEnd(aName);
}

void DviSoapResponse::WriteInt(const char* aName, int32_t aValue)
{
    WriteTagStart(aName);
    Ascii::WriteDec(*this, aValue);
    WriteTagEnd(aName);
}

void DviSoapResponse::WriteUint(const char* aName, uint32_t aValue)
{
    WriteTagStart(aName);
    Ascii::WriteDec(*this, aValue);
    WriteTagEnd(aName);
}

void DviSoapResponse::WriteBinaryStart(const char* aName)
{
    iBase64CarryBytes = 0;
    WriteTagStart(aName);
}

void DviSoapResponse::WriteBinary(const Brx& aData)
{
    const uint32_t bytes = aData.Bytes();
    uint32_t offset = 0;
    // Bytes left by the previous piece go first, to complete a group of three. Pieces of 4 and 5
    // bytes: the first encodes 3 and carries 1; the second adds 2 to the carry, encodes that
    // group, then encodes its other 3 directly.
    if (iBase64CarryBytes > 0) {
        while (iBase64CarryBytes < sizeof(iBase64Carry) && offset < bytes) {
            iBase64Carry[iBase64CarryBytes++] = aData.At(offset++);
        }
        // The piece was too short to fill the group; its bytes already wait in the carry.
        if (iBase64CarryBytes < sizeof(iBase64Carry)) {
            return;
        }
        Converter::ToBase64(*this, Brn(iBase64Carry, sizeof(iBase64Carry)));
        iBase64CarryBytes = 0;
    }
    // Whole groups only: padding may appear at the very end of the value alone.
    const uint32_t whole = (bytes - offset) / 3 * 3;
    if (whole > 0) {
        Converter::ToBase64(*this, Brn(aData.Ptr() + offset, whole));
        offset += whole;
    }
    // The carry is empty here and at most two bytes remain, so it cannot overrun.
    while (offset < bytes) {
        iBase64Carry[iBase64CarryBytes++] = aData.At(offset++);
    }
}

void DviSoapResponse::WriteBinaryEnd(const char* aName)
{
    // The one place where a short group is encoded, and so where padding can appear.
    if (iBase64CarryBytes > 0) {
        Converter::ToBase64(*this, Brn(iBase64Carry, iBase64CarryBytes));
        iBase64CarryBytes = 0;
    }
    WriteTagEnd(aName);
}

void DviSoapResponse::WriteStringStart(const char* aName)
{
    iAfterCr = false;
    WriteTagStart(aName);
}

void DviSoapResponse::WriteString(const Brx& aData)
{
    if (aData.Bytes() == 0) {
        return;
    }
    Brn data(aData);
    // A CR LF split between two pieces is one line end, as it would be in one piece.
    if (iAfterCr && data.At(0) == '\n') {
        data.Set(data.Ptr() + 1, data.Bytes() - 1);
    }
    iAfterCr = false;
    // The piece was only the LF of a split pair. Going on would read the last byte of an empty
    // buffer.
    if (data.Bytes() == 0) {
        return;
    }
    Converter::ToXmlEscaped(*this, data);
    iAfterCr = (data.At(data.Bytes() - 1) == '\r');
}

void DviSoapResponse::WriteStringEnd(const char* aName)
{
    iAfterCr = false;
    WriteTagEnd(aName);
}

void DviSoapResponse::End(const Brx& aAction)
{
    // aAction has to be the name given to Start, or the closing tag will not match the opening
    // one.
    WriteText("</u:");
    Write(aAction);
    WriteText("Response>");
    WriteText(kEnvelopeEnd);
}

void DviSoapResponse::Fault(uint32_t aCode, const Brx& aDescription)
{
    Reset();
    WriteText(kFaultDeclaration);
    WriteEnvelopeStart();
    WriteText(kFaultStart);
    Ascii::WriteDec(*this, aCode);
    WriteText(kFaultMiddle);
    Converter::ToXmlEscaped(*this, aDescription);
    WriteText(kFaultEnd);
}

// All output of this class ends up here, including what the converters write through the IWriter
// interface. A body that would pass the ceiling raises WriterError and leaves the buffer
// unchanged.
void DviSoapResponse::Write(const Brx& aBuffer)
{
    const uint32_t bytes = aBuffer.Bytes();
    if (bytes == 0) {
        return;
    }
    if (bytes > kMaxBodyBytes - iBody.Bytes()) {
        THROW(WriterError);
    }
    const uint32_t needed = iBody.Bytes() + bytes;
    if (needed > iBody.MaxBytes()) {
        const uint64_t doubled = (uint64_t)iBody.MaxBytes() * 2;
        // Doubling keeps many small writes from reallocating each time. From a full 4096, adding
        // 100 bytes grows to 8192, while adding 10000 grows to exactly 14096, as doubling would
        // not be enough.
        iBody.Grow(doubled > needed && doubled <= kMaxBodyBytes ? (uint32_t)doubled : needed);
    }
    iBody.Append(aBuffer);
}

void DviSoapResponse::Write(uint8_t aValue)
{
    Write(Brn(&aValue, 1));
}

void DviSoapResponse::WriteText(const char* aText)
{
    Write(Brn(aText));
}

void DviSoapResponse::WriteTagStart(const char* aName)
{
    Write('<');
    WriteText(aName);
    Write('>');
}

void DviSoapResponse::WriteTagEnd(const char* aName)
{
    WriteText("</");
    WriteText(aName);
    Write('>');
}

void DviSoapResponse::WriteEnvelopeStart()
{
    Write(DviSoap::kEnvelopeStart);
}
