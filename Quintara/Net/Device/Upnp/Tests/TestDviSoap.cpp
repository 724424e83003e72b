// SOAP control on the wire: raw requests to a service hosted in the test, exact bodies back.

#include <Quintara/Net/Device/Upnp/DviSoap.h>
#include <Quintara/Net/Device/Upnp/HeaderSoapAction.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Requests are built here as raw HTTP text, sent over loopback to a service that the fixture
// hosts, and the status line, headers and body that come back are compared with exact strings. One
// group of helpers writes what a client sends and another writes what the server must answer.
// Handlers supplies the actions behind the service, and DviSoapWire starts the server, registers
// the device and unpacks replies. The wire tests depend on that fixture setup having finished
// before they build a request, because paths and Host contain the running port. The
// HeaderSoapAction tests at the end use no server and call the header parser directly.
const char* const kUdn = "kelvo-soap-udn";
const std::string kServiceId = "kelvo.org-SoapTest-2";
// The URN form of the service spells the domain with a hyphen, kelvo-org, where the path segment
// above keeps the dot, kelvo.org. Both must agree with the domain, name and version that
// CreateService registers, or requests stop matching the service.
const std::string kUrn = "urn:kelvo-org:service:SoapTest:2";
// Requests and expected replies share this text, so it is also an exact statement of the envelope
// the server writes, down to attribute order and spacing.
const std::string kEnvelope = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                              " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// Copies by pointer and length, so zero bytes inside the buffer are kept and no terminator is
// needed.
std::string Str(const Brx& aBuffer)
{
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// Gives the form text is expected to have in a response: five characters become entities, and a
// carriage return, alone or followed by a line feed, becomes one line feed. Other bytes pass
// unchanged, so UTF-8 sequences stay whole.
std::string Escaped(const std::string& aText)
{
    std::string out;
    for (size_t i = 0; i < aText.size(); i++) {
        const char c = aText[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r':
            out += '\n';
            // Skipping the line feed keeps "a\r\nb" from turning into two line breaks. The bound
            // is tested first, so a carriage return at the very end still gives one line feed.
            if (i + 1 < aText.size() && aText[i + 1] == '\n') {
                i++;
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

// Written independently of the library's encoder, to check it.
std::string Base64(const std::string& aBytes)
{
    static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < aBytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed, and a byte such as 0xff
        // would otherwise spread ones over the whole group. Bytes 00 01 02 give 0x000102, which
        // splits into 0, 0, 4, 2 and so "AAEC".
        uint32_t group = (uint32_t)(uint8_t)aBytes[i] << 16;
        const size_t left = aBytes.size() - i;
        if (left > 1) {
            group |= (uint32_t)(uint8_t)aBytes[i + 1] << 8;
        }
        if (left > 2) {
            group |= (uint8_t)aBytes[i + 2];
        }
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        // A last group of one byte ends in two '=' and a group of two bytes in one. A lone ff
        // gives indices 63 and 48, so "/w==".
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// The value goes in as it is, which lets a case send entities, CDATA or broken references. Text
// that should arrive literally has to be escaped by the caller.
std::string Arg(const std::string& aName, const std::string& aValue)
{
    return "<" + aName + ">" + aValue + "</" + aName + ">\r\n";
}

// What the control point side writes, line by line.
std::string RequestBody(const std::string& aAction, const std::string& aArgs)
{
    return "<?xml version=\"1.0\"?>\r\n" + kEnvelope + "\r\n<s:Body>\r\n<u:" + aAction + " xmlns:u=\"" + kUrn +
           "\">\r\n" + aArgs + "</u:" + aAction + ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
}

// Unlike Arg there is no line break after the element, because the server's replies have no white
// space between outputs. The value must already be in its escaped form.
std::string Out(const std::string& aName, const std::string& aValue)
{
    return "<" + aName + ">" + aValue + "</" + aName + ">";
}

// aOutputs must list the elements in the order the handler writes them, since the comparison is on
// the whole string. aUrn is a parameter because the reply repeats the type named in the request's
// SOAPACTION, which may differ from kUrn.
std::string ResponseBody(const std::string& aAction, const std::string& aOutputs, const std::string& aUrn = kUrn)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + kEnvelope + "<s:Body><u:" + aAction +
           "Response xmlns:u=\"" + aUrn + "\">" + aOutputs + "</u:" + aAction + "Response></s:Body></s:Envelope>";
}

// Faults carry a shorter XML declaration than good replies, with no encoding and no line break
// after it. The description is inserted unescaped, so a caller expecting special characters passes
// the entities.
std::string FaultBody(uint32_t aCode, const std::string& aDescription)
{
    return "<?xml version=\"1.0\"?>" + kEnvelope +
           "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           std::to_string(aCode) + "</errorCode><errorDescription>" + aDescription +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// The trailing line break makes the result a complete header line, so it can be joined directly
// with further headers or the blank line that ends the head.
std::string SoapAction(const std::string& aAction, uint32_t aVersion = 2)
{
    return "SOAPACTION: \"urn:kelvo-org:service:SoapTest:" + std::to_string(aVersion) + "#" + aAction + "\"\r\n";
}

std::string EchoArgs(const std::string& aB, const std::string& aI, const std::string& aU, const std::string& aS,
                     const std::string& aX)
{
    return Arg("b", aB) + Arg("i", aI) + Arg("u", aU) + Arg("s", aS) + Arg("x", aX);
}

// Empty pieces are kept, and the result has at least one element: "" gives one empty string and
// "|>|" gives "", ">", "". Callers that convert pieces to numbers have to deal with the empty ones
// themselves.
std::vector<std::string> Split(const std::string& aText, char aSeparator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = aText.find(aSeparator, start);
        parts.push_back(aText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The payload the "Pieces" action writes: aBytes bytes of a pattern that uses all 256 values.
std::string Payload(uint32_t aBytes)
{
    std::string bytes;
    for (uint32_t i = 0; i < aBytes; i++) {
        // 37 is odd and so shares no factor with 256, which means the byte value repeats only
        // after 256 steps. The pattern starts 11, 48, 85, 122, 159, 196, 233 and then wraps to 14.
        bytes += (char)(uint8_t)(i * 37 + 11);
    }
    return bytes;
}

// "Linux/<major>.<minor> UPnP/1.1 kelvo/1.0"
bool IsServerHeader(const std::string& aValue)
{
    const std::string prefix = "Linux/";
    const std::string suffix = " UPnP/1.1 kelvo/1.0";
    // The length test has to come first. It stops prefix and suffix from overlapping and keeps the
    // subtractions here and below from wrapping around, and since it uses <= at least one
    // character is left for the version.
    if (aValue.size() <= prefix.size() + suffix.size() || aValue.compare(0, prefix.size(), prefix) != 0
        || aValue.compare(aValue.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    const std::string version = aValue.substr(prefix.size(), aValue.size() - prefix.size() - suffix.size());
    const size_t dot = version.find('.');
    const auto digits = [](const std::string& aText) {
        return !aText.empty() && aText.find_first_not_of("0123456789") == std::string::npos;
    };
    // The split is at the first dot, so "5.15" passes, while "5.15.0" fails because the second
    // half "15.0" is not all digits. A missing number on either side fails as well.
    return dot != std::string::npos && digits(version.substr(0, dot)) && digits(version.substr(dot + 1));
}

// The actions of the test service, one per behaviour under test.
class Handlers
{
public:
    // The count goes up before any input is read, so a zero proves that a request was turned away
    // before the handler ran, not merely that its arguments were bad.
    void Echo(IDviInvocation& aInvocation)
    {
        iEchoCalls++;
        EchoEveryType(aInvocation);
    }
    // Turns what the invocation knows about its request into outputs, so a test can read it from
    // the reply. The order of the writes is the order InvocationSeesItsOwnRequest expects.
    void Info(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteUint("version", aInvocation.Version());
        aInvocation.WriteUint("adapter", aInvocation.Adapter());
        aInvocation.WriteUint("client", aInvocation.ClientEndpoint().Address());
        const char* prefix = aInvocation.ResourceUriPrefix();
        aInvocation.WriteStringStart("prefix");
        // A null prefix is written as visible text, so it shows up in the comparison as a mismatch
        // instead of being read as a string.
        aInvocation.WriteString(Brn(prefix == nullptr ? "(null)" : prefix));
        aInvocation.WriteStringEnd("prefix");
        aInvocation.WriteStringStart("agent");
        aInvocation.WriteString(aInvocation.ClientUserAgent());
        aInvocation.WriteStringEnd("agent");
        aInvocation.WriteEnd();
    }
    // The request decides the fault: with code 718 and a description in its inputs, the reply must
    // be a fault with that code and the description escaped again.
    void Report(IDviInvocation& aInvocation)
    {
        ReportErrorOfInputs(aInvocation);
    }
    // The error is reported while output "s" is still open and "u" is already written. The request
    // table expects a fault with 123 alone, so nothing written earlier may reach the client.
    void FailAfterStart(IDviInvocation& aInvocation)
    {
        aInvocation.WriteStart();
        aInvocation.WriteUint("u", 1);
        aInvocation.WriteStringStart("s");
        aInvocation.WriteString(Brn("partial"));
        aInvocation.ReportError(123, Brn("late"));
    }
    // A library exception thrown with an output already written must still give a pure fault. The
    // table expects code 801 with the exception's name as its description.
    void ThrowAfterStart(IDviInvocation& aInvocation)
    {
        aInvocation.WriteStart();
        aInvocation.WriteUint("u", 1);
        THROW(ParameterValidationError);
    }
    // This exception is outside the library's own kind. The client must see 801 and "Unknown
    // error", so the text given here does not appear on the wire.
    void ThrowStd(IDviInvocation& /*aInvocation*/)
    {
        throw std::runtime_error("not a library exception");
    }
    // Returning with the outputs unfinished counts as a failed action: the client gets 501 "Action
    // Failed" and not a partial response.
    void NoEnd(IDviInvocation& aInvocation)
    {
        aInvocation.WriteStart();
        aInvocation.WriteUint("u", 1);
    }
    void Nothing(IDviInvocation& /*aInvocation*/)
    {
    }
    // Ends the response without reading inputs or calling WriteStart, and still yields a valid
    // reply with no outputs. Tests about paths, versions or enabling use it because nothing in the
    // arguments can affect the outcome.
    void EndOnly(IDviInvocation& aInvocation)
    {
        aInvocation.WriteEnd();
    }
    // "split": sizes of the binary pieces, e.g. "1,2,0,3" (a 1 goes through the one-byte
    // slot); "text": string pieces separated by '|'.
    void Pieces(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        Brhz split;
        aInvocation.ReadString("split", split);
        Brhz text;
        aInvocation.ReadString("text", text);
        aInvocation.ReadEnd();
        std::vector<uint32_t> sizes;
        uint32_t total = 0;
        for (const std::string& size : Split(Str(split), ',')) {
            // An empty "split" comes back from Split as one empty string, and std::stoul would
            // throw on that. Skipping it leaves no sizes, so "x" is written with no bytes.
            if (!size.empty()) {
                sizes.push_back((uint32_t)std::stoul(size));
                total += sizes.back();
            }
        }
        // The pattern is built once for the whole length and the pieces are consecutive slices of
        // it. That lets the client side compare with Base64(Payload(total)) without caring where
        // the cuts fell.
        const std::string payload = Payload(total);
        aInvocation.WriteStart();
        aInvocation.WriteBinaryStart("x");
        uint32_t offset = 0;
        for (uint32_t size : sizes) {
            if (size == 1) {
                aInvocation.WriteBinary((uint8_t)payload[offset]);
            }
            else {
                // A size of 0 also comes this way and writes an empty buffer, so "4,0,1" checks
                // that an empty piece in the middle does not disturb the encoding.
                aInvocation.WriteBinary(Brn(reinterpret_cast<const uint8_t*>(payload.data()) + offset, size));
            }
            offset += size;
        }
        aInvocation.WriteBinaryEnd("x");
        aInvocation.WriteStringStart("s");
        for (const std::string& piece : Split(Str(text), '|')) {
            if (piece.size() == 1) {
                // Single bytes use the other overload, even when the byte is only part of a
                // character: in "\xe2\x98|\xba" the last byte of the UTF-8 sequence arrives here
                // alone.
                aInvocation.WriteString((uint8_t)piece[0]);
            }
            else {
                aInvocation.WriteString(Brn(reinterpret_cast<const uint8_t*>(piece.data()), (uint32_t)piece.size()));
            }
        }
        aInvocation.WriteStringEnd("s");
        aInvocation.WriteEnd();
    }
public:
    std::atomic<uint32_t> iEchoCalls{0};
};

// The service is bound to aHandlers by reference through the functors, so the handlers must live
// as long as actions can be called. Only "Echo" gets declared parameters here; the other actions
// are added by name alone. The domain, name and version given below are what kServiceId spells out
// as a path segment.
DviService* CreateService(DvStack& aStack, Handlers& aHandlers)
{
    DviService* service = new DviService(aStack, "kelvo.org", "SoapTest", 2);
    Action* echo = new Action("Echo");
    AddEveryTypeParameters(*echo);
    service->AddAction(echo, MakeFunctorDviInvocation(aHandlers, &Handlers::Echo));
    const std::vector<std::pair<const char*, void (Handlers::*)(IDviInvocation&)>> others = {
        {"Info", &Handlers::Info},
        {"Report", &Handlers::Report},
        {"FailAfterStart", &Handlers::FailAfterStart},
        {"ThrowAfterStart", &Handlers::ThrowAfterStart},
        {"ThrowStd", &Handlers::ThrowStd},
        {"NoEnd", &Handlers::NoEnd},
        {"Nothing", &Handlers::Nothing},
        {"EndOnly", &Handlers::EndOnly},
        {"Pieces", &Handlers::Pieces},
    };
    for (const auto& other : others) {
        service->AddAction(new Action(other.first), MakeFunctorDviInvocation(aHandlers, other.second));
    }
    return service;
}

// Hosts one enabled device with the test service and offers the steps each wire test repeats:
// build a request, send it, check and unpack the reply. Services created by the tests share
// iHandlers, so iEchoCalls counts calls through whichever device they came. The test framework
// makes a new fixture for each test, so the count starts at zero.
class DviSoapWire : public DvServerTest
{
protected:
    static constexpr uint32_t kRequestDeadlineMs = 1000;

    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvServerTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, not from this one.
        // Without this check the server would be started on a fixture that is not ready.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(StartServer(kRequestDeadlineMs)) << "no port on loopback";
        iDevice = AddDevice(kUdn, iService);
    }
    // The service is attached before the device is enabled, so the device does not become
    // reachable without it. The service is handed back through aService, and the raw pointers are
    // passed to Keep for the fixture to hold.
    DviDevice* AddDevice(const std::string& aUdn, DviService*& aService)
    {
        DviDevice* device = new DviDevice(Stack(), Brn(aUdn.c_str()));
        aService = CreateService(Stack(), iHandlers);
        device->AddService(aService);
        device->SetEnabled();
        Keep(device);
        Keep(aService);
        return device;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(iPort); }
    std::string Control(const std::string& aUdn = kUdn) const { return "/" + aUdn + "/" + kServiceId + "/control"; }
    // An HTTP/1.1 POST with Host and Content-Length; aHeaders go in as they are.
    std::string Post(const std::string& aHeaders, const std::string& aBody, const std::string& aPath = "") const
    {
        // Content-Length is computed from aBody and placed after aHeaders, so each header in
        // aHeaders must end with its own line break. An empty aPath stands for the control path of
        // the default device.
        return "POST " + (aPath.empty() ? Control() : aPath) + " HTTP/1.1\r\nHost: " + Host() +
               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n" + aHeaders +
               "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
    }
    std::string Call(const std::string& aAction, const std::string& aArgs) const
    {
        return Post(SoapAction(aAction), RequestBody(aAction, aArgs));
    }
    // The connection check does not stop the test, since the fatal form cannot be used in a
    // function that returns a value. After a failed connection the parse still runs on whatever
    // bytes there are, and the caller's own checks then fail too.
    HttpReply Send(const std::string& aRequest)
    {
        WireResult result = Exchange(GetEnv(), iLoopback, iPort, aRequest);
        EXPECT_TRUE(result.iConnected);
        return ParseReply(result.iBytes);
    }
    // The body of a SOAP reply, after checking the head every SOAP reply carries.
    std::string SoapBody(const HttpReply& aReply, bool aChunked = true)
    {
        std::vector<std::string> names;
        for (const auto& header : aReply.iHeaders) {
            names.push_back(header.first);
        }
        // The names are compared as a list, so an extra, missing or reordered header fails.
        // Position 3 is Transfer-Encoding, the entry removed below for replies without chunks; a
        // new header placed before it would shift that index.
        std::vector<std::string> expected = {"Ext", "Content-Type", "SERVER", "Transfer-Encoding", "Connection"};
        if (!aChunked) {
            expected.erase(expected.begin() + 3);
        }
        EXPECT_EQ(expected, names);
        EXPECT_EQ("", aReply.Header("Ext"));
        EXPECT_EQ("text/xml; charset=\"utf-8\"", aReply.Header("Content-Type"));
        EXPECT_TRUE(IsServerHeader(aReply.Header("SERVER"))) << aReply.Header("SERVER");
        EXPECT_EQ("close", aReply.Header("Connection"));
        if (!aChunked) {
            return aReply.iBody;
        }
        EXPECT_EQ("chunked", aReply.Header("Transfer-Encoding"));
        std::string body;
        // The body is checked only after the chunks are joined, so the places where the server
        // cuts its chunks do not matter to the tests. Broken chunk framing fails here and shows
        // the raw bytes.
        EXPECT_TRUE(Dechunk(aReply.iBody, body)) << aReply.iBody;
        return body;
    }
protected:
    Handlers iHandlers;
    DviDevice* iDevice = nullptr;
    DviService* iService = nullptr;
};

struct SoapCase
{
    const char* iName;
    std::string iRequest;
    uint32_t iStatus;
    std::string iBody; // empty: a bare status, no body and no SOAP head
};

} // namespace

TEST_F(DviSoapWire, RequestTable)
{
    const std::string echoArgs = EchoArgs("1", "-2147483648", "4294967295", "a&lt;b &amp; &quot;c&quot; &#x263a;&#65;",
                                          "AAEC/w==");
    // The literal is split before the A because a hex escape takes as many hex digits as follow,
    // and "\xbaA" would be read as one escape. The three bytes are U+263A in UTF-8, sent as
    // &#x263a; and the A was sent as &#65;, so both kinds of character reference must be decoded.
    const std::string echoOut = Out("b", "1") + Out("i", "-2147483648") + Out("u", "4294967295") +
                                Out("s", Escaped("a<b & \"c\" \xe2\x98\xba" "A")) + Out("x", "AAEC/w==");
    const std::string echoBody = RequestBody("Echo", echoArgs);
    const std::string plainArgs = EchoArgs("0", "5", "6", "t", "AA==");
    const std::string plainOut = Out("b", "0") + Out("i", "5") + Out("u", "6") + Out("s", "t") + Out("x", "AA==");
    const std::string unimplemented = FaultBody(501, "Action not implemented");
    const std::string invalidXml = FaultBody(501, "Invalid XML");
    const std::string invalidArgs = FaultBody(402, "Invalid Args");
    // Sends the body in two chunks cut in the middle of the XML, so the server must join them
    // before parsing. Chunk sizes are in hex: a body of 301 bytes would be announced as 96 and 97,
    // that is 150 and 151. The zero chunk ends it, and there is no Content-Length.
    const std::string chunkedEcho = [&] {
        const std::string body = RequestBody("Echo", plainArgs);
        const size_t half = body.size() / 2;
        std::ostringstream hex1, hex2;
        hex1 << std::hex << half;
        hex2 << std::hex << body.size() - half;
        return "POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("Echo") +
               "Transfer-Encoding: chunked\r\n\r\n" + hex1.str() + "\r\n" + body.substr(0, half) + "\r\n" +
               hex2.str() + "\r\n" + body.substr(half) + "\r\n0\r\n\r\n";
    }();
    // Two versions are in play. The one in the path selects the service: SoapTest-1 is accepted by
    // a version 2 service and SoapTest-3 gives 404. The one in SOAPACTION is only repeated in the
    // response namespace, so even 7 succeeds. Errors fall in two groups: once the request reaches
    // the SOAP layer the answer is a 500 with a fault, while a bad header, path or length ends in
    // a bare status.
    const std::vector<SoapCase> cases = {
        // Good calls
        {"every argument type", Post(SoapAction("Echo"), echoBody), 200, ResponseBody("Echo", echoOut)},
        {"SOAPACTION without quotes",
         Post("SOAPACTION: urn:kelvo-org:service:SoapTest:2#Echo\r\n", RequestBody("Echo", plainArgs)), 200,
         ResponseBody("Echo", plainOut)},
        {"header name in any case", Post("soapaction: \"urn:kelvo-org:service:SoapTest:2#Echo\"\r\n",
                                         RequestBody("Echo", plainArgs)), 200, ResponseBody("Echo", plainOut)},
        {"elements by local name in any case, in any order, extras ignored",
         Post(SoapAction("Echo"),
              "<?xml version=\"1.0\"?><SOAP-ENV:ENVELOPE xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
              "<SOAP-ENV:Header><x>9</x></SOAP-ENV:Header><SOAP-ENV:body><m:echo xmlns:m=\"" + kUrn + "\">"
              "<X>AA==</X><extra>1</extra><U>6</U><s>t</s><I>5</I><B>0</B></m:echo></SOAP-ENV:body>"
              "</SOAP-ENV:ENVELOPE>"),
         200, ResponseBody("Echo", plainOut)},
        {"chunked request body", chunkedEcho, 200, ResponseBody("Echo", plainOut)},
        {"string input with a CDATA section and a comment",
         Post(SoapAction("Echo"),
              RequestBody("Echo", EchoArgs("0", "5", "6", "<![CDATA[<t>&amp;]]><!-- c -->!", "AA=="))),
         200,
         ResponseBody("Echo", Out("b", "0") + Out("i", "5") + Out("u", "6") + Out("s", Escaped("<t>&amp;!")) +
                                  Out("x", "AA=="))},
        {"response namespace from the SOAPACTION version",
         Post(SoapAction("EndOnly", 1), RequestBody("EndOnly", "")), 200,
         ResponseBody("EndOnly", "", "urn:kelvo-org:service:SoapTest:1")},
        {"a version above the service's own",
         Post(SoapAction("EndOnly", 7), RequestBody("EndOnly", "")), 200,
         ResponseBody("EndOnly", "", "urn:kelvo-org:service:SoapTest:7")},
        {"UPnP domain in the SOAPACTION",
         Post("SOAPACTION: \"urn:schemas-upnp-org:service:SoapTest:2#EndOnly\"\r\n", RequestBody("EndOnly", "")),
         200, ResponseBody("EndOnly", "", "urn:schemas-upnp-org:service:SoapTest:2")},
        {"hostile type comes back escaped",
         Post("SOAPACTION: \"urn:kelvo-org:service:a\"><b>:2#EndOnly\"\r\n", RequestBody("EndOnly", "")),
         200, ResponseBody("EndOnly", "", "urn:kelvo-org:service:a&quot;&gt;&lt;b&gt;:2")},
        {"a lower version in the path", Post(SoapAction("EndOnly"), RequestBody("EndOnly", ""),
                                             "/" + std::string(kUdn) + "/kelvo.org-SoapTest-1/control"),
         200, ResponseBody("EndOnly", "")},
        // Faults from the service and the transport
        {"unknown action", Call("Nope", ""), 500, unimplemented},
        {"no SOAPACTION", Post("", RequestBody("Echo", plainArgs)), 500, unimplemented},
        {"quote at the end only stays in the action", Post("SOAPACTION: urn:kelvo-org:service:SoapTest:2#Echo\"\r\n",
                                                            RequestBody("Echo", plainArgs)), 500, unimplemented},
        {"unknown service id", Post(SoapAction("Echo"), echoBody, "/" + std::string(kUdn) + "/kelvo.org-Other-2/control"),
         500, FaultBody(404, "Not Found")},
        {"service version above the device's",
         Post(SoapAction("Echo"), echoBody, "/" + std::string(kUdn) + "/kelvo.org-SoapTest-3/control"), 500,
         FaultBody(404, "Not Found")},
        {"no envelope", Post(SoapAction("Echo"), "<s:Body><u:Echo>" + plainArgs + "</u:Echo></s:Body>"), 500,
         invalidXml},
        {"no body element", Post(SoapAction("Echo"), kEnvelope + "<u:Echo>" + plainArgs + "</u:Echo></s:Envelope>"),
         500, invalidXml},
        {"no action element", Post(SoapAction("Echo"), RequestBody("Other", plainArgs)), 500, invalidXml},
        {"unterminated envelope", Post(SoapAction("Echo"), kEnvelope + "<s:Body><u:Echo><b>1</b>"), 500,
         invalidXml},
        {"empty body", Post(SoapAction("Echo"), ""), 500, invalidXml},
        {"missing input", Call("Echo", Arg("b", "1") + Arg("i", "1") + Arg("s", "x") + Arg("x", "")), 500,
         invalidArgs},
        {"handler's own error, description escaped",
         Call("Report", Arg("code", "718") + Arg("desc", "a&lt;b &amp; &quot;c&quot; ]]&gt;")), 500,
         FaultBody(718, "a&lt;b &amp; &quot;c&quot; ]]&gt;")},
        {"error after outputs were written: the fault only", Call("FailAfterStart", ""), 500,
         FaultBody(123, "late")},
        {"exception after outputs were written", Call("ThrowAfterStart", ""), 500,
         FaultBody(801, "ParameterValidationError")},
        {"non-library exception", Call("ThrowStd", ""), 500, FaultBody(801, "Unknown error")},
        {"handler returns before WriteEnd", Call("NoEnd", ""), 500, FaultBody(501, "Action Failed")},
        {"handler returns without writing", Call("Nothing", ""), 500, FaultBody(501, "Action Failed")},
        // Bare statuses
        {"quote at the start only", Post("SOAPACTION: \"urn:kelvo-org:service:SoapTest:2#Echo\r\n", ""), 400, ""},
        {"SOAPACTION of a device type", Post("SOAPACTION: \"urn:kelvo-org:device:SoapTest:2#Echo\"\r\n", ""),
         400, ""},
        {"SOAPACTION version not a number",
         Post("SOAPACTION: \"urn:kelvo-org:service:SoapTest:2x#Echo\"\r\n", ""), 400, ""},
        {"SOAPACTION without an action", Post("SOAPACTION: \"urn:kelvo-org:service:SoapTest:2\"\r\n", ""), 400,
         ""},
        {"HTTP/1.1 without Host",
         "POST " + Control() + " HTTP/1.1\r\n" + SoapAction("Echo") + "Content-Length: 0\r\n\r\n", 400, ""},
        {"unknown device", Post(SoapAction("Echo"), echoBody, Control("no-such-udn")), 412, ""},
        {"event path", Post(SoapAction("Echo"), echoBody, "/" + std::string(kUdn) + "/" + kServiceId + "/event"), 412,
         ""},
        {"segment after control", Post(SoapAction("Echo"), echoBody, Control() + "/x"), 412, ""},
        {"no service segment", Post(SoapAction("Echo"), echoBody, "/" + std::string(kUdn) + "/control"), 412, ""},
        {"empty device segment", Post(SoapAction("Echo"), echoBody, "//" + kServiceId + "/control"), 412, ""},
        {"no length", "POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("Echo") + "\r\n",
         411, ""},
        // The body is refused before it is sent.
        {"over the body cap",
         "POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("Echo") +
             "Content-Length: 65537\r\n\r\n",
         413, ""},
    };
    for (const SoapCase& c : cases) {
        SCOPED_TRACE(c.iName);
        HttpReply reply = Send(c.iRequest);
        // Stops the whole table when a reply cannot be parsed, since there is then no status or
        // body to compare. The other mismatches are only recorded, and the trace above names the
        // case they belong to.
        ASSERT_TRUE(reply.iValid);
        EXPECT_EQ(c.iStatus, reply.iStatus) << reply.iStatusLine << "\n" << reply.iBody;
        // An empty expected body selects the check for a bare status, where SERVER must be absent.
        // A case that expects a SOAP reply therefore always needs its full body text, and any
        // status in it other than 200 is held to the 500 status line.
        if (c.iBody.empty()) {
            EXPECT_EQ("", reply.iBody);
            EXPECT_FALSE(reply.Has("SERVER"));
            EXPECT_EQ("close", reply.Header("Connection"));
        }
        else {
            EXPECT_EQ(c.iStatus == 200 ? "HTTP/1.1 200 OK" : "HTTP/1.1 500 Internal Server Error", reply.iStatusLine);
            EXPECT_EQ(c.iBody, SoapBody(reply));
        }
    }
}

TEST_F(DviSoapWire, InputsAreParsedNotChecked)
{
    // Ranges and allowed values are the handler's to check; the transport only reads text.
    struct Case
    {
        char iArgument;
        std::string iText;
        const char* iOutput; // null: 402
    };
    // The same digits can be good for one type and bad for another: 99999999999 counts as true for
    // 'b' but is refused for 'u', which ends at 4294967295. For 'b' any nonzero number becomes 1,
    // while words must be lower case. Accepted numbers come back in plain form, so "0012" returns
    // as 12.
    const std::vector<Case> cases = {
        {'b', "1", "1"},
        {'b', "0", "0"},
        {'b', "7", "1"},
        {'b', "true", "1"},
        {'b', "false", "0"},
        {'b', " 1 ", "1"},
        {'b', "00", "0"},
        {'b', "99999999999", "1"},
        {'b', "True", nullptr},
        {'b', "yes", nullptr},
        {'b', "", nullptr},
        {'b', "-1", nullptr},
        {'i', "-2147483648", "-2147483648"},
        {'i', "2147483647", "2147483647"},
        {'i', "0012", "12"},
        {'i', "2147483648", nullptr},
        {'i', "-2147483649", nullptr},
        {'i', "12x", nullptr},
        {'i', "-", nullptr},
        {'i', "+1", nullptr},
        {'i', "", nullptr},
        {'u', "4294967295", "4294967295"},
        {'u', "4294967296", nullptr},
        {'u', "99999999999", nullptr},
        {'u', "-1", nullptr},
        {'u', "0x10", nullptr},
        {'s', "", ""},
        {'s', "&#0;", nullptr},
        {'s', "&#xZZ;", nullptr},
        {'x', "", ""},
        {'x', " AAEC\r\n/w== ", "AAEC/w=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.iArgument) + "=" + c.iText);
        // The five values stand in the order of the letters in names, so one index addresses both.
        // Only the argument under test is replaced and the rest stay valid, so a fault can only
        // come from that one. The case letter has to occur in names, or index would not be a
        // position.
        std::string values[5] = {"0", "5", "6", "t", "AA=="};
        const std::string names = "biusx";
        const size_t index = names.find(c.iArgument);
        values[index] = c.iText;
        const std::string body = SoapBody(Send(Call("Echo", EchoArgs(values[0], values[1], values[2], values[3],
                                                                      values[4]))));
        if (c.iOutput == nullptr) {
            EXPECT_EQ(FaultBody(402, "Invalid Args"), body);
            continue;
        }
        // The reply must show the new value in its place and the other four unchanged. For 'b'
        // with "7" that means 1, 5, 6, t and AA==, which also shows that one odd input does not
        // shift its neighbours.
        values[index] = c.iOutput;
        std::string outputs;
        for (size_t i = 0; i < names.size(); i++) {
            outputs += Out(std::string(1, names[i]), values[i]);
        }
        EXPECT_EQ(ResponseBody("Echo", outputs), body);
    }
}

TEST_F(DviSoapWire, Http10GetsAnUnframedResponse)
{
    // An HTTP/1.0 client cannot be expected to understand chunks, so the reply must come without
    // Transfer-Encoding and its body ends when the connection closes. The request has no Host
    // header, which HTTP/1.1 would need, and the status line still says HTTP/1.1.
    const std::string body = RequestBody("Echo", EchoArgs("1", "2", "3", "t", "AA=="));
    const std::string request = "POST " + Control() + " HTTP/1.0\r\n" + SoapAction("Echo") +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    HttpReply reply = Send(request);
    EXPECT_EQ("HTTP/1.1 200 OK", reply.iStatusLine);
    EXPECT_EQ(ResponseBody("Echo", Out("b", "1") + Out("i", "2") + Out("u", "3") + Out("s", "t") + Out("x", "AA==")),
              SoapBody(reply, false));
    // Faults too.
    const std::string fault = "POST " + Control() + " HTTP/1.0\r\n" + SoapAction("Nothing") + "Content-Length: 0\r\n\r\n";
    // "Nothing" reads no input, so the empty request body is not what fails here. The fault comes
    // from the handler returning without a response.
    reply = Send(fault);
    EXPECT_EQ("HTTP/1.1 500 Internal Server Error", reply.iStatusLine);
    EXPECT_EQ(FaultBody(501, "Action Failed"), SoapBody(reply, false));
}

TEST_F(DviSoapWire, OutputsInPiecesAreValidBase64AndEscapedText)
{
    struct Case
    {
        const char* iSplit;
        const char* iText;
    };
    // Cuts are placed where an encoder has to carry state from one write to the next. Base64 works
    // on groups of three, so "2,2,2" must give eight characters without padding in the middle. In
    // the text, "\r|\n" puts the two halves of one line break into separate pieces, and it must
    // still come out as a single line feed.
    const std::vector<Case> cases = {
        {"", ""},
        {"1", "a"},
        {"2", "ab"},
        {"3", "<|&"},
        {"1,1", "a\r|\nb"},
        {"1,1,1,1", "\r|x"},
        {"2,2,2", "a\r\n|b"},
        {"4,0,1", "|>|"},
        {"5,1,1,7", "\"|'"},
        {"1,2,1,2,1,2,300", "x|\xe2\x98|\xba|y"},
        // Far beyond the session's buffers.
        {"100000,1,100001", "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.iSplit) + " / " + c.iText);
        // Repeats the sum the "Pieces" handler makes from the same string, with an empty size
        // counted as nothing, so both sides build the same payload.
        uint32_t total = 0;
        for (const std::string& size : Split(c.iSplit, ',')) {
            total += size.empty() ? 0 : (uint32_t)std::stoul(size);
        }
        // The pieces are joined before Escaped sees them, so a carriage return and line feed from
        // different pieces are expected as one line break, just as if they had been written
        // together.
        std::string text;
        for (const std::string& piece : Split(c.iText, '|')) {
            text += piece;
        }
        // A carriage return is sent as &#13; because an XML parser may turn a literal one into a
        // line feed before the handler sees it. Escaping one character at a time also keeps
        // Escaped from merging a pair. The '|' passes through untouched, as the handler needs it
        // for its own split.
        std::string textArg;
        for (char ch : std::string(c.iText)) {
            textArg += (ch == '\r') ? std::string("&#13;") : Escaped(std::string(1, ch));
        }
        HttpReply reply = Send(Call("Pieces", Arg("split", c.iSplit) + Arg("text", textArg)));
        EXPECT_EQ(ResponseBody("Pieces", Out("x", Base64(Payload(total))) + Out("s", Escaped(text))), SoapBody(reply));
    }
}

TEST_F(DviSoapWire, InvocationSeesItsOwnRequest)
{
    // A UDN long enough that its resource prefix needs far more than 128 bytes.
    const std::string longUdn(140, 'u');
    DviService* service = nullptr;
    (void)AddDevice(longUdn, service);
    // Client and server both sit on the loopback address, so the same number is expected for the
    // adapter and for the client.
    const std::string loopback = std::to_string(iLoopback);
    struct Case
    {
        const char* iName;
        std::string iUdn;
        std::string iHeaders;
        uint32_t iVersion;
    };
    // The second case asks for version 1 from a version 2 service, and the expected output is 1:
    // the invocation reports the version of the request, not that of the service. The user agent
    // contains quotes, so its way back also passes through the escaping.
    const std::vector<Case> cases = {
        {"with a user agent", kUdn, "User-Agent: kelvo-test/1.0 (\"x\")\r\n", 2},
        {"without one", kUdn, "", 1},
        {"long UDN", longUdn, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iName);
        const std::string request =
            Post(SoapAction("Info", c.iVersion) + c.iHeaders, RequestBody("Info", ""), Control(c.iUdn));
        HttpReply reply = Send(request);
        const std::string prefix = "http://127.0.0.1:" + std::to_string(iPort) + "/" + c.iUdn + "/Upnp/resource/";
        const std::string agent = c.iHeaders.empty() ? "" : Escaped("kelvo-test/1.0 (\"x\")");
        EXPECT_EQ(ResponseBody("Info",
                               Out("version", std::to_string(c.iVersion)) + Out("adapter", loopback) +
                                   Out("client", loopback) + Out("prefix", prefix) + Out("agent", agent),
                               "urn:kelvo-org:service:SoapTest:" + std::to_string(c.iVersion)),
                  SoapBody(reply));
    }
}

TEST_F(DviSoapWire, DisabledServiceAndDevice)
{
    const std::string request = Call("EndOnly", "");
    // A disabled service still answers in SOAP, with a 502 fault, because its device is found.
    // Once the device itself is disabled, further down, nothing matches the path and the reply is
    // a bare 412.
    iService->Disable();
    HttpReply reply = Send(request);
    EXPECT_EQ(FaultBody(502, "Action not available"), SoapBody(reply));
    iService->Enable();
    EXPECT_EQ(ResponseBody("EndOnly", ""), SoapBody(Send(request)));

    // Disabling a device finishes later and reports through the functor, so the request must wait
    // for the signal; sent at once, it could still find the device enabled. The semaphore is a
    // local variable and has to exist until that signal has come.
    Semaphore disabled("STDS", 0);
    iDevice->SetDisabled(MakeFunctor(disabled, &Semaphore::Signal));
    disabled.Wait(10000);
    reply = Send(request);
    EXPECT_EQ(412u, reply.iStatus);
    EXPECT_EQ("", reply.iBody);
}

TEST_F(DviSoapWire, EmbeddedDeviceAnswersOnlyOnceEnabled)
{
    DviDevice* root = new DviDevice(Stack(), Brn("kelvo-soap-root"));
    DviDevice* embedded = new DviDevice(Stack(), Brn("kelvo-soap-embedded"));
    DviService* service = CreateService(Stack(), iHandlers);
    embedded->AddService(service);
    Keep(service);
    root->AddDevice(embedded);
    Keep(root);
    Keep(embedded);
    // Enabling the root does not enable the device embedded in it. The first request must
    // therefore find nothing under the embedded UDN, and the same request succeeds after the
    // embedded device's own SetEnabled.
    root->SetEnabled();
    const std::string request =
        Post(SoapAction("EndOnly"), RequestBody("EndOnly", ""), Control("kelvo-soap-embedded"));
    HttpReply reply = Send(request);
    EXPECT_EQ(412u, reply.iStatus);
    EXPECT_EQ("", reply.iBody);
    embedded->SetEnabled();
    EXPECT_EQ(ResponseBody("EndOnly", ""), SoapBody(Send(request)));
}

TEST_F(DviSoapWire, ExpectContinueThenTheResponse)
{
    // The body is sent straight after the head without waiting for permission, so both replies
    // arrive in one stream of bytes. That is why Exchange is called directly and the result goes
    // through ParseReplies, where Send would parse a single reply.
    const std::string body = RequestBody("EndOnly", "");
    const std::string bytes =
        Exchange(GetEnv(), iLoopback, iPort,
                 "POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("EndOnly") +
                     "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
            .iBytes;
    std::vector<HttpReply> replies = ParseReplies(bytes);
    // The check is fatal because replies[0] and replies[1] are indexed right after it.
    ASSERT_EQ(2u, replies.size()) << bytes;
    EXPECT_EQ("HTTP/1.1 100 Continue", replies[0].iStatusLine);
    EXPECT_EQ(ResponseBody("EndOnly", ""), SoapBody(replies[1]));
}

TEST_F(DviSoapWire, ChunkedBodyOverTheCapIsRefused)
{
    // Only what the server reads is sent, so that its close is clean and the status arrives.
    const std::string request = "POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("Echo") +
                                "Transfer-Encoding: chunked\r\n\r\n10001\r\n" + std::string(65537, 'x');
    // The chunk size 10001 is hex for 65537, exactly the number of bytes that follow. No line
    // break or final zero chunk is sent, so the refusal has to come without the end of the body.
    HttpReply reply = Send(request);
    EXPECT_EQ(413u, reply.iStatus);
    EXPECT_EQ("", reply.iBody);
    EXPECT_EQ(0u, iHandlers.iEchoCalls.load());
}

TEST_F(DviSoapWire, SlowBodyIsCutByTheDeadline)
{
    const std::string body = RequestBody("Echo", EchoArgs("1", "2", "3", "t", "AA=="));
    std::vector<std::string> parts;
    parts.push_back("POST " + Control() + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + SoapAction("Echo") +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // At most 80 single bytes of the body are sent, fewer than its full length, so the request
    // stays incomplete even if every part goes out. With the head that makes 81 parts, and a
    // server that restarted its timer on each byte would let them all through, past the limit of
    // 50 checked below.
    for (size_t i = 0; i < 80 && i < body.size(); i++) {
        parts.push_back(body.substr(i, 1));
    }
    uint32_t sent = 0;
    WireResult result = ExchangeParts(GetEnv(), iLoopback, iPort, parts, 100, &sent);
    ASSERT_TRUE(result.iConnected);
    EXPECT_LT(sent, 50u);
    // An empty reply is accepted, because closing a connection on which the client is still
    // writing can reset it and lose the status. If bytes do arrive, they must be a 400.
    if (!result.iBytes.empty()) {
        EXPECT_EQ(400u, ParseReply(result.iBytes).iStatus) << result.iBytes;
    }
    EXPECT_EQ(0u, iHandlers.iEchoCalls.load());
}

namespace {

// One session thread, so that consecutive requests meet the same header objects.
class DviSoapOneSession : public DviSoapWire
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetDvNumServerThreads(1); }
};

} // namespace

TEST_F(DviSoapOneSession, SoapActionOfThePreviousRequestIsNotReused)
{
    // Confirms that the setting took effect. With more than one session thread the second request
    // could be served by fresh header objects, and the test would pass without showing anything.
    ASSERT_EQ(1u, GetEnv().InitParams()->DvNumServerThreads());
    const std::string body = RequestBody("Echo", EchoArgs("1", "2", "3", "t", "AA=="));
    HttpReply first = Send(Post(SoapAction("Echo"), body));
    EXPECT_EQ(200u, first.iStatus);
    // This request has no SOAPACTION at all. If the previous value were kept, it would be taken as
    // an Echo call and succeed, and the count below would be 2.
    HttpReply second = Send(Post("", body));
    EXPECT_EQ(FaultBody(501, "Action not implemented"), SoapBody(second));
    EXPECT_EQ(1u, iHandlers.iEchoCalls.load());
    // Nor its user agent.
    Send(Post(SoapAction("Info") + "User-Agent: first\r\n", RequestBody("Info", "")));
    // Same action as the request just before, now without a User-Agent. The agent output must be
    // empty and not "first".
    HttpReply info = Send(Post(SoapAction("Info"), RequestBody("Info", "")));
    EXPECT_NE(std::string::npos, SoapBody(info).find("<agent></agent>"));
}

TEST(HeaderSoapAction, ParsesOrRefuses)
{
    struct Case
    {
        const char* iValue;
        bool iValid;
        const char* iDomain;
        const char* iType;
        uint32_t iVersion;
        const char* iAction;
    };
    // The domain is turned back from its URN form: "schemas-upnp-org" gives upnp.org and the
    // hyphens of other domains become dots, so "kelvo-test-org" gives kelvo.test.org. Type and
    // action keep their hyphens. Spaces around the separators are dropped, but "urn" and "service"
    // must be in lower case. In refused rows the last four columns are placeholders and are not
    // compared.
    const std::vector<Case> cases = {
        {"\"urn:schemas-upnp-org:service:AVTransport:1#Play\"", true, "upnp.org", "AVTransport", 1, "Play"},
        {"urn:schemas-upnp-org:service:AVTransport:1#Play", true, "upnp.org", "AVTransport", 1, "Play"},
        {"\"urn:kelvo-test-org:service:A-B:22#Do-It\"", true, "kelvo.test.org", "A-B", 22, "Do-It"},
        {" urn : kelvo-org : service : T : 3 # Go ", true, "kelvo.org", "T", 3, "Go"},
        {"urn:kelvo-org:service:T:1#Play\"", true, "kelvo.org", "T", 1, "Play\""},
        {"urn:kelvo-org:service:T:4294967295#A", true, "kelvo.org", "T", 4294967295u, "A"},
        {"\"urn:kelvo-org:service:T:1#Play", false, "", "", 0, ""},
        {"\"\"", false, "", "", 0, ""},
        {"\"", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
        {"urn:kelvo-org:service:T:4294967296#A", false, "", "", 0, ""},
        {"urn:kelvo-org:service:T:-1#A", false, "", "", 0, ""},
        {"urn:kelvo-org:service:T:#A", false, "", "", 0, ""},
        {"urn:kelvo-org:service::1#A", false, "", "", 0, ""},
        {"urn::service:T:1#A", false, "", "", 0, ""},
        {"URN:kelvo-org:service:T:1#A", false, "", "", 0, ""},
        {"urn:kelvo-org:Service:T:1#A", false, "", "", 0, ""},
        {"urn:kelvo-org:device:T:1#A", false, "", "", 0, ""},
        {"urn:kelvo-org:service:T:1#", false, "", "", 0, ""},
        {"urn:kelvo-org:service:T:1", false, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iValue);
        // A new object for each row, so a value parsed earlier cannot make a refused one look
        // received.
        HeaderSoapAction header;
        EXPECT_TRUE(header.Recognise(Brn("SOAPACTION")));
        EXPECT_TRUE(header.Recognise(Brn("SoapAction")));
        EXPECT_FALSE(header.Recognise(Brn("SOAPACTIONS")));
        bool valid = true;
        try {
            // Refusal is reported by throwing HttpError. Received must then be false and Action
            // empty, so a caller that looks at the header afterwards finds no half-parsed values.
            header.Process(Brn(c.iValue));
        }
        catch (HttpError&) {
            valid = false;
        }
        EXPECT_EQ(c.iValid, valid);
        EXPECT_EQ(c.iValid, header.Received());
        if (!c.iValid) {
            EXPECT_EQ("", Str(header.Action()));
            continue;
        }
        EXPECT_EQ(c.iDomain, Str(header.Domain()));
        EXPECT_EQ(c.iType, Str(header.Type()));
        EXPECT_EQ(c.iVersion, header.Version());
        EXPECT_EQ(c.iAction, Str(header.Action()));
        // Reset has to forget an accepted value, so that the same object can serve a request that
        // lacks the header.
        header.Reset();
        EXPECT_FALSE(header.Received());
    }
}

TEST(HeaderSoapAction, TruncatedValuesNeverPassForWhole)
{
    const std::string whole = "urn:schemas-upnp-org:service:ContentDirectory:12#Browse";
    const size_t hash = whole.find('#');
    // Runs from the empty string to the complete value, both ends included. Each cut is tried
    // twice, once as it is and once with an opening quote that has no partner.
    for (size_t length = 0; length <= whole.size(); length++) {
        for (bool quoted : {false, true}) {
            const std::string value = quoted ? "\"" + whole.substr(0, length) : whole.substr(0, length);
            SCOPED_TRACE(value);
            HeaderSoapAction header;
            bool valid = true;
            try {
                header.Process(Brn(value.c_str()));
            }
            catch (HttpError&) {
                valid = false;
            }
            // Quoted at the start only never reads; unquoted, only a cut inside the action does.
            const bool expected = !quoted && length > hash + 1;
            EXPECT_EQ(expected, valid);
            if (valid) {
                EXPECT_EQ("upnp.org", Str(header.Domain()));
                EXPECT_EQ("ContentDirectory", Str(header.Type()));
                EXPECT_EQ(12u, header.Version());
                // The '#' is at index 48, so 49 characters end right at it and are refused, while
                // 52 leave the action "Bro". A cut inside the version, such as one ending in ":1",
                // has no '#' yet and is refused too, so 12 is not mistaken for 1.
                EXPECT_EQ(whole.substr(hash + 1, length - hash - 1), Str(header.Action()));
            }
        }
    }
}
