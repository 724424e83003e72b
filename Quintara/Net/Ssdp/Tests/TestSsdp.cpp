/*
 * Pins the exact text that the SSDP code writes and the values its header parsers accept, mostly
 * through tables of cases run in a loop. The first groups work in memory: a writer's output is
 * compared byte for byte, and header objects are fed values through Process, which turns the
 * result into an EOutcome. The SsdpWireTest group sends real datagrams over loopback, so it needs
 * a private network namespace and is skipped elsewhere. Its tests share one multicast writer and
 * one receiver, and each message is read back before the next is sent. The last test builds its
 * own Env, because it checks values taken from the init params.
 */
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/HttpTestSource.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Process compares this with the File() of a caught HttpError, so a header value refused by code
// in some other source file fails the test even though the exception type is right.
const char* const kSsdpFile = "Quintara/Net/Ssdp/Ssdp";
const std::string kLocation = "http://127.0.0.1:4000/device.xml";
const std::string kUuid = "2fac1234-31f8-11b4-a222-08002b34c003";

class SsdpTest : public MinimalEnvTest
{
};

// Domains

struct DomainCase
{
    const char* iLabel;
    const char* iUrn;
    const char* iDotted;
};

// The forum's domain is a special case: "schemas-upnp-org" pairs with "upnp.org", prefix and all.
// Other domains just swap dashes and dots, so "acme-co-uk" pairs with "acme.co.uk", and a name
// without separators is unchanged both ways.
TEST_F(SsdpTest, DomainsConvertBothWays)
{
    const DomainCase cases[] = {
        {"upnp forum", "schemas-upnp-org", "upnp.org"},
        {"vendor with dots", "acme-co-uk", "acme.co.uk"},
        {"three parts", "av-kelvo-example", "av.kelvo.example"},
        {"no separator", "example", "example"},
    };
    for (const DomainCase& c : cases) {
        Bws<Ssdp::kMaxDomainBytes> dotted;
        Ssdp::UrnDomainToDotted(Brn(c.iUrn), dotted);
        EXPECT_EQ(c.iDotted, S(dotted)) << c.iLabel;
        Bws<Ssdp::kMaxDomainBytes> urn;
        Ssdp::DottedDomainToUrn(Brn(c.iDotted), urn);
        EXPECT_EQ(c.iUrn, S(urn)) << c.iLabel;
    }
    // A URN-form domain that is not the forum's comes back with dots for its dashes.
    Bws<Ssdp::kMaxDomainBytes> dotted;
    // The mapping to dotted form is therefore not one to one: "upnp-org" and "schemas-upnp-org"
    // both give "upnp.org", while the way back yields only "schemas-upnp-org".
    Ssdp::UrnDomainToDotted(Brn("upnp-org"), dotted);
    EXPECT_EQ("upnp.org", S(dotted));
}

TEST_F(SsdpTest, DomainLongerThanUrnBufferAsserts)
{
    // One byte over the longest domain accepted. It has no dots, so the conversion leaves its
    // length and text as they are and the size alone decides the outcome.
    const std::string domain(65, 'a');
    // The 64 is no cap on the output: the text expected below is 4 + 64 + 8 + 1 + 2 = 79 bytes
    // long.
    WriterBwh out(64);
    EXPECT_THROW(Ssdp::WriteDeviceType(out, Bn(domain), Brn("T"), 1), AssertionFailed);
    const std::string fits(64, 'a');
    Ssdp::WriteDeviceType(out, Bn(fits), Brn("T"), 1);
    // The same writer took the refused call, so this comparison also shows that the assertion
    // fires before a byte is written. A partial "urn:" from the first call would appear in front.
    EXPECT_EQ("urn:" + fits + ":device:T:1", S(out.Buffer()));
}

struct UrnCase
{
    const char* iLabel;
    const char* iText;
    bool iDevice;
    bool iService;
    // The expected domain, type and version are compared only after a successful parse, so in rows
    // where both flags are false they are fillers.
    const char* iDomain;
    const char* iType;
    uint32_t iVersion;
};

TEST_F(SsdpTest, ParseUrnSplitsFourParts)
{
    // The text is what follows "urn:" in a full target. Each row goes to both parsers, and the
    // kind word lets at most one of them accept it. All four parts must be there and non-empty,
    // with a decimal version.
    const UrnCase cases[] = {
        {"device", "schemas-upnp-org:device:MediaRenderer:1", true, false, "upnp.org", "MediaRenderer", 1},
        {"service", "av-kelvo-example:service:Product:3", false, true, "av.kelvo.example", "Product", 3},
        {"no version", "schemas-upnp-org:device:MediaRenderer", false, false, "", "", 0},
        {"version not decimal", "schemas-upnp-org:device:MediaRenderer:x", false, false, "", "", 0},
        {"other kind", "schemas-upnp-org:gadget:MediaRenderer:1", false, false, "", "", 0},
        {"empty domain", ":device:MediaRenderer:1", false, false, "", "", 0},
        {"empty type", "schemas-upnp-org:device::1", false, false, "", "", 0},
        {"empty", "", false, false, "", "", 0},
    };
    for (const UrnCase& c : cases) {
        Bws<Ssdp::kMaxDomainBytes> domain;
        Brn type;
        uint32_t version = 0;
        const bool device = Ssdp::ParseUrnDevice(Brn(c.iText), domain, type, version);
        EXPECT_EQ(c.iDevice, device) << c.iLabel;
        // The outputs are read only on success, so what they hold after a failed parse is left
        // open here.
        if (device) {
            EXPECT_EQ(c.iDomain, S(domain)) << c.iLabel;
            EXPECT_EQ(c.iType, S(type)) << c.iLabel;
            EXPECT_EQ(c.iVersion, version) << c.iLabel;
        }
        // This call reuses the variables the device parse was given, so a successful service parse
        // has to replace whatever is in them.
        const bool service = Ssdp::ParseUrnService(Brn(c.iText), domain, type, version);
        EXPECT_EQ(c.iService, service) << c.iLabel;
        if (service) {
            EXPECT_EQ(c.iDomain, S(domain)) << c.iLabel;
            EXPECT_EQ(c.iType, S(type)) << c.iLabel;
            EXPECT_EQ(c.iVersion, version) << c.iLabel;
        }
    }
}

// Header writers

struct WriterCase
{
    const char* iLabel;
    // One signature for all rows lets a single loop drive writers with different arguments. The
    // Env is there for the server and max-age rows, and the others ignore it.
    std::function<void(WriterHttpRequest&, Env&)> iWrite;
    std::string iExpected;
};

TEST_F(SsdpTest, HeaderWritersWriteExactLines)
{
    const Brn domain("upnp.org");
    const Brn vendor("acme.co.uk");
    const Brn renderer("MediaRenderer");
    const Brn product("Product");
    const Brn uuid("abc");
    // The lambdas may capture the buffers above by reference because the table lives and dies
    // inside this function. The config id row uses 4294967295, the largest 32-bit value, which
    // would come out as -1 if it were handled as signed.
    const std::vector<WriterCase> cases = {
        {"notify", [](WriterHttpRequest& w, Env&) { Ssdp::WriteMethodNotify(w); }, "NOTIFY * HTTP/1.1\r\n"},
        {"msearch", [](WriterHttpRequest& w, Env&) { Ssdp::WriteMethodMsearch(w); }, "M-SEARCH * HTTP/1.1\r\n"},
        {"host", [](WriterHttpRequest& w, Env&) { Ssdp::WriteHost(w); }, "HOST: 239.255.255.250:1900\r\n"},
        {"man", [](WriterHttpRequest& w, Env&) { Ssdp::WriteMan(w); }, "MAN: \"ssdp:discover\"\r\n"},
        {"mx", [](WriterHttpRequest& w, Env&) { Ssdp::WriteMx(w, 3); }, "MX: 3\r\n"},
        {"server", [](WriterHttpRequest& w, Env& e) { Ssdp::WriteServer(w, e); },
         "SERVER: " + ExpectedServer() + "\r\n"},
        {"max-age default", [](WriterHttpRequest& w, Env& e) { Ssdp::WriteMaxAge(w, e); },
         "CACHE-CONTROL: max-age=1800\r\n"},
        {"location", [](WriterHttpRequest& w, Env&) { Ssdp::WriteLocation(w, Brn("http://h/d.xml")); },
         "LOCATION: http://h/d.xml\r\n"},
        {"alive", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSubTypeAlive(w); }, "NTS: ssdp:alive\r\n"},
        {"byebye", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSubTypeByeBye(w); }, "NTS: ssdp:byebye\r\n"},
        {"update", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSubTypeUpdate(w); }, "NTS: ssdp:update\r\n"},
        {"ext", [](WriterHttpRequest& w, Env&) { Ssdp::WriteExt(w); }, "EXT: \r\n"},
        {"boot id", [](WriterHttpRequest& w, Env&) { Ssdp::WriteBootId(w, 7); }, "BOOTID.UPNP.ORG: 7\r\n"},
        {"next boot id", [](WriterHttpRequest& w, Env&) { Ssdp::WriteNextBootId(w, 8); },
         "NEXTBOOTID.UPNP.ORG: 8\r\n"},
        {"config id", [](WriterHttpRequest& w, Env&) { Ssdp::WriteConfigId(w, 4294967295u); },
         "CONFIGID.UPNP.ORG: 4294967295\r\n"},
        {"search port", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchPort(w, 1901); },
         "SEARCHPORT.UPNP.ORG: 1901\r\n"},
        {"nt root", [](WriterHttpRequest& w, Env&) { Ssdp::WriteNotificationTypeRoot(w); },
         "NT: upnp:rootdevice\r\n"},
        {"nt uuid", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteNotificationTypeUuid(w, uuid); }, "NT: uuid:abc\r\n"},
        {"nt device",
         [&](WriterHttpRequest& w, Env&) { Ssdp::WriteNotificationTypeDeviceType(w, domain, renderer, 1); },
         "NT: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"},
        {"nt service",
         [&](WriterHttpRequest& w, Env&) { Ssdp::WriteNotificationTypeServiceType(w, vendor, product, 2); },
         "NT: urn:acme-co-uk:service:Product:2\r\n"},
        {"st root", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchTypeRoot(w); }, "ST: upnp:rootdevice\r\n"},
        {"st uuid", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchTypeUuid(w, uuid); }, "ST: uuid:abc\r\n"},
        {"st device", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchTypeDeviceType(w, domain, renderer, 1); },
         "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"},
        {"st service", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchTypeServiceType(w, vendor, product, 2); },
         "ST: urn:acme-co-uk:service:Product:2\r\n"},
        {"st all", [](WriterHttpRequest& w, Env&) { Ssdp::WriteSearchTypeAll(w); }, "ST: ssdp:all\r\n"},
        {"usn root", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteUsnRoot(w, uuid); },
         "USN: uuid:abc::upnp:rootdevice\r\n"},
        {"usn uuid", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteUsnUuid(w, uuid); }, "USN: uuid:abc\r\n"},
        {"usn device", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteUsnDeviceType(w, domain, renderer, 1, uuid); },
         "USN: uuid:abc::urn:schemas-upnp-org:device:MediaRenderer:1\r\n"},
        {"usn service", [&](WriterHttpRequest& w, Env&) { Ssdp::WriteUsnServiceType(w, vendor, product, 2, uuid); },
         "USN: uuid:abc::urn:acme-co-uk:service:Product:2\r\n"},
    };
    for (const WriterCase& c : cases) {
        // A new buffer for each row keeps the comparison to that row's line alone. The text is
        // read without a flush, so the header writers must have put it all in the buffer by the
        // time they return.
        WriterBwh out(64);
        WriterHttpRequest writer(out);
        c.iWrite(writer, *iEnv);
        EXPECT_EQ(c.iExpected, S(out.Buffer())) << c.iLabel;
    }
}

TEST_F(SsdpTest, StatusLineIsOk)
{
    WriterBwh out(64);
    WriterHttpResponse writer(out);
    Ssdp::WriteStatus(writer);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n", S(out.Buffer()));
}

// M-SEARCH requests

struct MsearchCase
{
    const char* iLabel;
    std::function<void(SsdpMsearcher&)> iSearch;
    // Only the value after "ST: ", since the other four lines are the same for each kind of
    // search.
    const char* iSt;
};

// Each request must hold its start line and four headers in this order, then an empty line. The
// rows all pass 3 as the last argument, which becomes "MX: 3".
TEST_F(SsdpTest, MsearchRequestsHaveFiveLinesInOrder)
{
    const std::vector<MsearchCase> cases = {
        {"all", [](SsdpMsearcher& m) { m.MsearchAll(3); }, "ssdp:all"},
        {"root", [](SsdpMsearcher& m) { m.MsearchRoot(3); }, "upnp:rootdevice"},
        {"uuid", [](SsdpMsearcher& m) { m.MsearchUuid(Brn("abc"), 3); }, "uuid:abc"},
        {"device", [](SsdpMsearcher& m) { m.MsearchDeviceType(Brn("upnp.org"), Brn("MediaRenderer"), 1, 3); },
         "urn:schemas-upnp-org:device:MediaRenderer:1"},
        {"service", [](SsdpMsearcher& m) { m.MsearchServiceType(Brn("acme.co.uk"), Brn("Product"), 2, 3); },
         "urn:acme-co-uk:service:Product:2"},
    };
    for (const MsearchCase& c : cases) {
        // Made anew for each row so that the flush count below belongs to one request.
        RecordingWriter out;
        SsdpMsearcher msearcher(out);
        c.iSearch(msearcher);
        EXPECT_EQ(std::string("M-SEARCH * HTTP/1.1\r\n"
                              "HOST: 239.255.255.250:1900\r\n"
                              "MAN: \"ssdp:discover\"\r\n"
                              "MX: 3\r\n"
                              "ST: ")
                      + c.iSt + "\r\n\r\n",
                  out.iText)
            << c.iLabel;
        // A flush is what ends a datagram in a writer such as SsdpDatagramWriter, so a second
        // flush would split or repeat the request, and none would leave it unsent.
        EXPECT_EQ(1u, out.iFlushes) << c.iLabel;
    }
}

TEST_F(SsdpTest, MsearchMxOutsideOneTo120Asserts)
{
    RecordingWriter out;
    SsdpMsearcher msearcher(out);
    // The values 0 and 121 lie just outside the range at either end, and 120 is the largest
    // allowed.
    EXPECT_THROW(msearcher.MsearchAll(0), AssertionFailed);
    EXPECT_THROW(msearcher.MsearchRoot(121), AssertionFailed);
    // The range has to be checked before the start line is written. Otherwise the refused call
    // would leave half a request in the writer, to be sent in front of the next one.
    EXPECT_EQ("", out.iText);
    msearcher.MsearchAll(120);
    EXPECT_NE(std::string::npos, out.iText.find("MX: 120\r\n"));
}

// The datagram writer

// As UdpWriter: one write per flush, a second one refused.
class DatagramSink : public IWriter
{
public:
    // Takes a whole buffer as one datagram and then refuses more until WriteFlush. The check comes
    // first, so a refused write records nothing and leaves iReady as it was.
    void Write(const Brx& aBuffer) override
    {
        if (!iReady || iFail) {
            THROW(WriterError);
        }
        iReady = false;
        iDatagrams.push_back(S(aBuffer));
    }
    // A datagram has to arrive as one buffer. A writer that passed single bytes through would send
    // one datagram per byte, so such a call stops the test.
    void Write(uint8_t /*aValue*/) override { ASSERTS(); }
    // Does not send anything, since Write has already recorded the datagram. It only opens the
    // sink for the next one.
    void WriteFlush() override { iReady = true; }
    std::vector<std::string> iDatagrams;
    bool iReady = true;
    // While set, each buffer write throws even if the sink is ready, which stands for a failing
    // send.
    bool iFail = false;
};

TEST_F(SsdpTest, DatagramWriterSendsOneDatagramPerMessage)
{
    DatagramSink sink;
    SsdpDatagramWriter writer(sink);
    // The three bytes and the single byte after them must be gathered and reach the sink as one
    // "abcd" when the message is flushed.
    writer.Write(Brn("abc"));
    writer.Write((uint8_t)'d');
    writer.WriteFlush();
    writer.Write(Brn("efg"));
    // This second message gets through only if the writer also flushed the sink after the first,
    // because DatagramSink refuses a second write until then. It must hold "efg" alone, so the
    // buffer was emptied too.
    writer.WriteFlush();
    ASSERT_EQ(2u, sink.iDatagrams.size());
    EXPECT_EQ("abcd", sink.iDatagrams[0]);
    EXPECT_EQ("efg", sink.iDatagrams[1]);
}

TEST_F(SsdpTest, OversizeMessageSendsNothingAndLeavesWriterUsable)
{
    DatagramSink sink;
    SsdpDatagramWriter writer(sink);
    // Exactly fills a datagram. On its own it fits, and with one more byte before or after it the
    // message is too long.
    const std::string big(Ssdp::kMaxDatagramBytes, 'x');
    writer.Write(Brn("start"));
    // The five bytes of "start" are already buffered, so this write goes over the limit by five.
    // The whole message is dropped, "start" included, as the empty buffer below shows.
    EXPECT_THROW(writer.Write(Bn(big)), WriterError);
    EXPECT_TRUE(sink.iDatagrams.empty());
    EXPECT_EQ(0u, writer.Buffer().Bytes());
    // Accepted without a throw, which proves both that the limit is inclusive and that nothing was
    // left from the message before. The next single byte then overflows by one.
    writer.Write(Bn(big));
    EXPECT_THROW(writer.Write((uint8_t)'y'), WriterError);
    EXPECT_TRUE(sink.iDatagrams.empty());
    writer.Write(Brn("next"));
    writer.WriteFlush();
    ASSERT_EQ(1u, sink.iDatagrams.size());
    // Had the overflow left the big message in the buffer, "next" would not have fitted, or would
    // have come out at its end.
    EXPECT_EQ("next", sink.iDatagrams[0]);
}

TEST_F(SsdpTest, FailedSendReArmsTheDatagramWriter)
{
    DatagramSink sink;
    SsdpDatagramWriter writer(sink);
    // The first failure comes from the send itself. DatagramSink throws before it clears iReady,
    // so the refused state of a real socket writer has to be set by hand further down.
    sink.iFail = true;
    writer.Write(Brn("lost"));
    EXPECT_THROW(writer.WriteFlush(), WriterError);
    sink.iFail = false;
    sink.iReady = false; // as a UdpWriter left by the failed send
    writer.Write(Brn("sent"));
    // Now the sink refuses because it was not flushed, although iFail is off again.
    EXPECT_THROW(writer.WriteFlush(), WriterError);
    // After a failed send the caller resets the writer before starting the next message. The sink
    // must then be flushed and ready again, or the send below would be refused as well.
    writer.Reset();
    writer.Write(Brn("sent"));
    writer.WriteFlush();
    // Just one datagram with the text "sent" once: neither "lost" nor the first, refused "sent"
    // was kept in the buffer and sent later.
    ASSERT_EQ(1u, sink.iDatagrams.size());
    EXPECT_EQ("sent", sink.iDatagrams[0]);
}

// Parsed headers

enum EOutcome
{
    eReceived,
    // The value was taken without an error but does not count, as with a Cache-Control directive
    // other than max-age or a Location that is too long.
    eNotReceived,
    eHttpError
};

// Runs one value through a header as if it were the only one in a message, and reports the result
// as a value the tables can compare.
EOutcome Process(HttpHeader& aHeader, const std::string& aValue)
{
    // Needed because the tables reuse one header object: a second Process without a Reset counts
    // as a repeated header and throws.
    aHeader.Reset();
    try {
        // Only HttpError is turned into an outcome. Another exception type leaves this function
        // and fails the test.
        aHeader.Process(Bn(aValue));
    }
    catch (HttpError& e) {
        EXPECT_STREQ(kSsdpFile, e.File());
        return eHttpError;
    }
    return aHeader.Received() ? eReceived : eNotReceived;
}

struct TargetCase
{
    const char* iLabel;
    std::string iValue;
    // If this is not eReceived, CheckTargets skips the fields below, so the eSsdpUnknown and empty
    // values in the error rows are never compared.
    EOutcome iOutcome;
    ESsdpTarget iTarget;
    std::string iUuid;
    std::string iDomain;
    std::string iType;
    uint32_t iVersion;
};

// Runs all rows through the same header object, so each accepted row also shows that nothing is
// left from the rows before. For example, the "device" row expects an empty uuid although an
// earlier row stored one of 64 bytes.
void CheckTargets(SsdpHeaderTarget& aHeader, const std::vector<TargetCase>& aCases)
{
    for (const TargetCase& c : aCases) {
        EXPECT_EQ(c.iOutcome, Process(aHeader, c.iValue)) << c.iLabel;
        if (c.iOutcome != eReceived) {
            continue;
        }
        EXPECT_EQ(c.iTarget, aHeader.Target()) << c.iLabel;
        EXPECT_EQ(c.iUuid, S(aHeader.Uuid())) << c.iLabel;
        EXPECT_EQ(c.iDomain, S(aHeader.Domain())) << c.iLabel;
        EXPECT_EQ(c.iType, S(aHeader.Type())) << c.iLabel;
        EXPECT_EQ(c.iVersion, aHeader.Version()) << c.iLabel;
    }
}

// Shared by the ST and NT tests, since both headers accept the same target forms. Scheme words are
// matched with case, so "UPNP:rootdevice" and "ssdp:ALL" are errors.
std::vector<TargetCase> TargetCases()
{
    // Sixty-four bytes is the longest uuid, domain or type accepted, and the rows that append one
    // more letter must fail.
    const std::string u64(64, 'u');
    const std::string d64(64, 'd');
    const std::string t64(64, 't');
    // Domains are expected in dotted form, already converted from the URN. A version too large for
    // 32 bits is not an error but wraps: 4294967297 is 2^32 + 1 and reads as 1.
    return {
        {"all", "ssdp:all", eReceived, eSsdpAll, "", "", "", 0},
        {"root", "upnp:rootdevice", eReceived, eSsdpRoot, "", "", "", 0},
        {"uuid", "uuid:abc", eReceived, eSsdpUuid, "abc", "", "", 0},
        {"uuid of 64 bytes", "uuid:" + u64, eReceived, eSsdpUuid, u64, "", "", 0},
        {"uuid of 65 bytes", "uuid:" + u64 + "u", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"empty uuid", "uuid:", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"device", "urn:schemas-upnp-org:device:MediaRenderer:1", eReceived, eSsdpDeviceType, "", "upnp.org",
         "MediaRenderer", 1},
        {"service", "urn:schemas-upnp-org:service:AVTransport:2", eReceived, eSsdpServiceType, "", "upnp.org",
         "AVTransport", 2},
        {"vendor domain", "urn:av-kelvo-example:service:Product:3", eReceived, eSsdpServiceType, "",
         "av.kelvo.example", "Product", 3},
        {"version wraps", "urn:a:device:T:4294967297", eReceived, eSsdpDeviceType, "", "a", "T", 1},
        {"domain of 64 bytes", "urn:" + d64 + ":device:T:1", eReceived, eSsdpDeviceType, "", d64, "T", 1},
        {"domain of 65 bytes", "urn:" + d64 + "d:device:T:1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"type of 64 bytes", "urn:a:device:" + t64 + ":1", eReceived, eSsdpDeviceType, "", "a", t64, 1},
        {"type of 65 bytes", "urn:a:device:" + t64 + "t:1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"no version", "urn:schemas-upnp-org:device:MediaRenderer", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"version not decimal", "urn:schemas-upnp-org:device:MediaRenderer:1a", eHttpError, eSsdpUnknown, "", "", "",
         0},
        {"other kind word", "urn:schemas-upnp-org:gadget:MediaRenderer:1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"empty domain and type", "urn::device::1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"empty type", "urn:a:device::1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"urn alone", "urn", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"unknown scheme", "foo:bar", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"root in capitals", "UPNP:rootdevice", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"all in capitals", "ssdp:ALL", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"empty", "", eHttpError, eSsdpUnknown, "", "", "", 0},
    };
}

TEST_F(SsdpTest, StParsesEveryTargetForm)
{
    SsdpHeaderSt header;
    EXPECT_TRUE(header.Recognise(Brn("st")));
    EXPECT_FALSE(header.Recognise(Brn("nt")));
    CheckTargets(header, TargetCases());
}

TEST_F(SsdpTest, NtParsesEveryTargetForm)
{
    SsdpHeaderNt header;
    EXPECT_TRUE(header.Recognise(Brn("Nt")));
    // NTS is a different header with its own class, so the NT header must compare the whole name
    // and not just its first letters.
    EXPECT_FALSE(header.Recognise(Brn("nts")));
    CheckTargets(header, TargetCases());
}

TEST_F(SsdpTest, UsnParsesUuidAndTarget)
{
    const std::string u64(64, 'u');
    // The uuid comes first and the target follows "::". With no target, or with "::" and nothing
    // after it, the target is the uuid itself. "ssdp:all" is valid in ST and NT but refused here.
    const std::vector<TargetCase> cases = {
        {"root", "uuid:abc::upnp:rootdevice", eReceived, eSsdpRoot, "abc", "", "", 0},
        {"uuid only", "uuid:abc", eReceived, eSsdpUuid, "abc", "", "", 0},
        {"uuid and separator", "uuid:abc::", eReceived, eSsdpUuid, "abc", "", "", 0},
        {"device", "uuid:abc::urn:schemas-upnp-org:device:MediaRenderer:1", eReceived, eSsdpDeviceType, "abc",
         "upnp.org", "MediaRenderer", 1},
        {"service", "uuid:abc::urn:acme-co-uk:service:Product:2", eReceived, eSsdpServiceType, "abc", "acme.co.uk",
         "Product", 2},
        {"uuid of 64 bytes", "uuid:" + u64 + "::upnp:rootdevice", eReceived, eSsdpRoot, u64, "", "", 0},
        {"uuid of 65 bytes", "uuid:" + u64 + "u", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"single colon", "uuid:abc:x", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"empty uuid", "uuid::upnp:rootdevice", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"uuid prefix alone", "uuid:", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"prefix in capitals", "UUID:abc", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"no prefix", "abc", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"other upnp target", "uuid:abc::upnp:other", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"other kind word", "uuid:abc::urn:a:gadget:T:1", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"urn without version", "uuid:abc::urn:a:device:T", eHttpError, eSsdpUnknown, "", "", "", 0},
        {"all is no usn target", "uuid:abc::ssdp:all", eHttpError, eSsdpUnknown, "", "", "", 0},
    };
    SsdpHeaderUsn header;
    CheckTargets(header, cases);
}

struct ValueCase
{
    const char* iLabel;
    std::string iValue;
    EOutcome iOutcome;
    // The cache-control test compares this for eNotReceived rows too, where it must be 0. The MX
    // test compares it only for eReceived rows.
    uint32_t iNumber;
};

TEST_F(SsdpTest, CacheControlReadsMaxAgeOnly)
{
    // A directive that is not exactly "max-age" is passed over without an error, and that includes
    // "MAX-AGE". Once the name matches, the rest must be digits only, so a space, a sign or a
    // second directive is an error. Too large a number wraps: 4294967297 reads as 1.
    const std::vector<ValueCase> cases = {
        {"max-age", "max-age=1800", eReceived, 1800},
        {"zero", "max-age=0", eReceived, 0},
        {"wraps", "max-age=4294967297", eReceived, 1},
        {"other directive", "no-cache", eNotReceived, 0},
        {"directive case", "MAX-AGE=10", eNotReceived, 0},
        {"blank directive", "=10", eNotReceived, 0},
        {"no number", "max-age=", eHttpError, 0},
        {"no equals", "max-age", eHttpError, 0},
        {"not decimal", "max-age=12a", eHttpError, 0},
        {"white space", "max-age= 1800", eHttpError, 0},
        {"second directive", "max-age=1800, no-cache", eHttpError, 0},
        {"negative", "max-age=-1", eHttpError, 0},
    };
    SsdpHeaderCacheControl header;
    for (const ValueCase& c : cases) {
        EXPECT_EQ(c.iOutcome, Process(header, c.iValue)) << c.iLabel;
        if (c.iOutcome != eHttpError) {
            // The "other directive" row follows one that stored 1, so its expected 0 holds only if
            // Reset clears the number.
            EXPECT_EQ(c.iNumber, header.MaxAge()) << c.iLabel;
        }
    }
    header.Reset();
    EXPECT_EQ(0u, header.MaxAge());
}

TEST_F(SsdpTest, MxIsDecimal)
{
    // Zero is accepted here although MsearchAll(0) asserts: the range of 1 to 120 binds the
    // sender, and a handler of received requests must cope with other values. Large numbers wrap,
    // so 4294967299, which is 2^32 + 3, reads as 3.
    const std::vector<ValueCase> cases = {
        {"three", "3", eReceived, 3},
        {"zero", "0", eReceived, 0},
        {"large", "120", eReceived, 120},
        {"wraps", "4294967299", eReceived, 3},
        {"empty", "", eHttpError, 0},
        {"letters", "x", eHttpError, 0},
        {"negative", "-1", eHttpError, 0},
        {"fraction", "1.5", eHttpError, 0},
    };
    SsdpHeaderMx header;
    for (const ValueCase& c : cases) {
        EXPECT_EQ(c.iOutcome, Process(header, c.iValue)) << c.iLabel;
        if (c.iOutcome == eReceived) {
            EXPECT_EQ(c.iNumber, header.Mx()) << c.iLabel;
        }
    }
    header.Reset();
    EXPECT_EQ(0u, header.Mx());
}

struct PresenceCase
{
    const char* iLabel;
    // A factory and not a header, because the rows are copied out of an initializer list and an
    // owning pointer could not be. Each call returns a new object that the caller must delete.
    std::function<HttpHeader*()> iMake;
    std::string iValue;
    EOutcome iOutcome;
};

TEST_F(SsdpTest, LiteralHeadersAcceptOnlyTheirValues)
{
    // HOST may leave out the port, but a port that is given must be 1900. MAN needs its quotes and
    // exact case, EXT must be empty, and SERVER takes free text, even none.
    const std::vector<PresenceCase> cases = {
        {"host with port", [] { return new SsdpHeaderHost(); }, "239.255.255.250:1900", eReceived},
        {"host without port", [] { return new SsdpHeaderHost(); }, "239.255.255.250", eReceived},
        {"host other port", [] { return new SsdpHeaderHost(); }, "239.255.255.250:1901", eHttpError},
        {"host other address", [] { return new SsdpHeaderHost(); }, "192.0.2.1:1900", eHttpError},
        {"host empty", [] { return new SsdpHeaderHost(); }, "", eHttpError},
        {"man", [] { return new SsdpHeaderMan(); }, "\"ssdp:discover\"", eReceived},
        {"man without quotes", [] { return new SsdpHeaderMan(); }, "ssdp:discover", eHttpError},
        {"man in capitals", [] { return new SsdpHeaderMan(); }, "\"SSDP:discover\"", eHttpError},
        {"ext empty", [] { return new SsdpHeaderExt(); }, "", eReceived},
        {"ext with value", [] { return new SsdpHeaderExt(); }, "x", eHttpError},
        {"server", [] { return new SsdpHeaderServer(); }, "Any/1.0 UPnP/1.1 Thing/2", eReceived},
        {"server empty", [] { return new SsdpHeaderServer(); }, "", eReceived},
    };
    for (const PresenceCase& c : cases) {
        std::unique_ptr<HttpHeader> header(c.iMake());
        EXPECT_EQ(c.iOutcome, Process(*header, c.iValue)) << c.iLabel;
    }
}

// One header object goes through all the values, so each step also checks that the flag of the
// value before has been cleared. The values are matched with case, unlike header names.
TEST_F(SsdpTest, NtsHasThreeStates)
{
    SsdpHeaderNts header;
    ASSERT_EQ(eReceived, Process(header, "ssdp:alive"));
    EXPECT_TRUE(header.Alive());
    EXPECT_FALSE(header.ByeBye());
    EXPECT_FALSE(header.Update());
    ASSERT_EQ(eReceived, Process(header, "ssdp:byebye"));
    EXPECT_FALSE(header.Alive());
    EXPECT_TRUE(header.ByeBye());
    ASSERT_EQ(eReceived, Process(header, "ssdp:update"));
    EXPECT_FALSE(header.Alive());
    EXPECT_TRUE(header.Update());
    EXPECT_EQ(eHttpError, Process(header, "ssdp:Alive"));
    EXPECT_EQ(eHttpError, Process(header, "ssdp:propchange"));
    EXPECT_EQ(eHttpError, Process(header, ""));
}

TEST_F(SsdpTest, HeaderNamesMatchWithoutCase)
{
    SsdpHeaderCacheControl cacheControl;
    SsdpHeaderHost host;
    SsdpHeaderUsn usn;
    SsdpHeaderLocation location;
    EXPECT_TRUE(cacheControl.Recognise(Brn("cache-control")));
    EXPECT_TRUE(host.Recognise(Brn("Host")));
    EXPECT_TRUE(usn.Recognise(Brn("usn")));
    EXPECT_TRUE(location.Recognise(Brn("location")));
    // A shortened name must not match, so the lengths are compared as well as the letters.
    EXPECT_FALSE(host.Recognise(Brn("Hos")));
}

TEST_F(SsdpTest, RepeatedHeaderInOneMessageIsHttpError)
{
    // Each header is paired with a value it accepts, so that the second Process can fail only
    // because of the repetition.
    std::vector<std::pair<std::unique_ptr<HttpHeader>, std::string>> headers;
    headers.emplace_back(new SsdpHeaderCacheControl(), "max-age=10");
    headers.emplace_back(new SsdpHeaderServer(), "x");
    headers.emplace_back(new SsdpHeaderSt(), "ssdp:all");
    headers.emplace_back(new SsdpHeaderNt(), "upnp:rootdevice");
    headers.emplace_back(new SsdpHeaderUsn(), "uuid:abc");
    headers.emplace_back(new SsdpHeaderHost(), "239.255.255.250");
    headers.emplace_back(new SsdpHeaderMan(), "\"ssdp:discover\"");
    headers.emplace_back(new SsdpHeaderMx(), "1");
    headers.emplace_back(new SsdpHeaderNts(), "ssdp:alive");
    headers.emplace_back(new SsdpHeaderExt(), "");
    headers.emplace_back(new SsdpHeaderLocation(), "http://h/");
    for (auto& entry : headers) {
        HttpHeader& header = *entry.first;
        const Brn value = Bn(entry.second);
        header.Reset();
        header.Process(value);
        EXPECT_THROW(header.Process(value), HttpError) << entry.second;
        // Reset starts the next message.
        header.Reset();
        EXPECT_NO_THROW(header.Process(value)) << entry.second;
    }
    // A directive that does not count as received still counts as seen.
    SsdpHeaderCacheControl cacheControl;
    // "no-cache" leaves the header not received, yet the valid max-age after it is still refused.
    // Checking Received() would therefore not be enough to detect a repeat.
    cacheControl.Reset();
    cacheControl.Process(Brn("no-cache"));
    EXPECT_THROW(cacheControl.Process(Brn("max-age=10")), HttpError);
}

// A NUL inside a uuid once reached the handlers, which hand uuids to C as strings.
TEST_F(SsdpTest, ControlByteInAValueIsHttpError)
{
    std::vector<std::pair<std::unique_ptr<HttpHeader>, std::string>> headers;
    headers.emplace_back(new SsdpHeaderCacheControl(), "max-age=10");
    headers.emplace_back(new SsdpHeaderServer(), "Any/1.0 UPnP/1.1 Thing/2");
    headers.emplace_back(new SsdpHeaderSt(), "uuid:abc");
    headers.emplace_back(new SsdpHeaderNt(), "urn:schemas-upnp-org:device:MediaRenderer:1");
    headers.emplace_back(new SsdpHeaderUsn(), "uuid:abc::upnp:rootdevice");
    headers.emplace_back(new SsdpHeaderLocation(), "http://h/d.xml");
    // The NUL is built with a count because a string made from the literal "\0" would stop at its
    // first byte and be empty.
    const std::string controls[] = {std::string(1, '\0'), "\r", "\x1b", "\x7f", "\x01"};
    for (auto& entry : headers) {
        HttpHeader& header = *entry.first;
        const std::string& value = entry.second;
        // The unchanged value must pass first, so that the failures below can be put down to the
        // inserted byte alone.
        EXPECT_EQ(eReceived, Process(header, value)) << value;
        for (const std::string& control : controls) {
            // Six bytes in lies past the "uuid:" prefix, so "uuid:abc" becomes "uuid:a", the
            // control byte, then "bc". In "max-age=10" the byte falls inside the directive name,
            // which must still be an error and not pass as an unknown directive.
            const std::string inside = value.substr(0, 6) + control + value.substr(6);
            EXPECT_EQ(eHttpError, Process(header, inside)) << value << " with byte " << (int)(uint8_t)control[0];
        }
    }
    // Tab is the exception among control bytes, as HTTP allows it as white space in a value. The
    // index relies on the Server header being second in the list above.
    EXPECT_EQ(eReceived, Process(*headers[1].first, "Any/1.0\tUPnP/1.1 Thing/2"));
}

TEST_F(SsdpTest, OversizeLocationStaysNotReceived)
{
    SsdpHeaderLocation header;
    // Nine bytes longer than the limit. The result is "not received" and not an error, so one long
    // URL does not by itself make the message malformed. The same object then takes a normal
    // location.
    EXPECT_EQ(eNotReceived, Process(header, "http://h/" + std::string(HttpHeaderLocation::kMaxLocationBytes, 'x')));
    EXPECT_EQ(eReceived, Process(header, kLocation));
    EXPECT_EQ(kLocation, S(header.Location()));
}

// Notifiers and responder on the wire

class SsdpWireTest : public SsdpTest
{
protected:
    // The order matters: isolate the network, create the Env that the sockets need, open the
    // receiver, then start the writer. A datagram sent before the receiver has joined the group
    // would be lost.
    void SetUp() override
    {
        if (!InPrivateNetns()) {
            GTEST_SKIP() << "needs the private network namespace of scripts/netns";
        }
        // Port 1900 is shared by every test that runs beside this one.
        ASSERT_TRUE(IsolateNetwork());
        SsdpTest::SetUp();
        iReceiver.reset(new SocketUdpMulticast(*iEnv, kLoopback, Ssdp::MulticastEndpoint()));
        iReceiver->SetRecvTimeout(kReceiveTimeoutMs);
        iWriter.reset(new SsdpMulticastWriter(*iEnv, iBootId));
        // The 42 is the config id, which Head expects back as "CONFIGID.UPNP.ORG: 42".
        iWriter->Start(kLoopback, 42);
    }
    void TearDown() override
    {
        // Both objects were created with *iEnv, so they must go before the base class takes the
        // Env down.
        iWriter.reset();
        iReceiver.reset();
        // TearDown also runs after a skip or a failed assertion in SetUp. The base SetUp may not
        // have run then, and there is no Env to take down.
        if (iEnv != nullptr) {
            SsdpTest::TearDown();
        }
    }
    // The next datagram, or "" when none comes in time.
    std::string Receive(SocketUdpBase& aSocket)
    {
        Bws<2048> buffer;
        try {
            (void)aSocket.Receive(buffer);
        }
        catch (NetworkError&) {
            // A timeout becomes an empty string, so a missing datagram shows up as a failed
            // comparison with the case's label and not as an exception that ends the test.
            return "";
        }
        return S(buffer);
    }
    // The opening that alive, byebye and update messages have in common. The 7 is the boot id
    // given by FakeBootId and the 42 comes from the writer's Start call, so both must change
    // together with SetUp.
    static std::string Head(const std::string& aLines)
    {
        return "NOTIFY * HTTP/1.1\r\n"
               "HOST: 239.255.255.250:1900\r\n"
               "BOOTID.UPNP.ORG: 7\r\n"
               "CONFIGID.UPNP.ORG: 42\r\n"
            + aLines;
    }
protected:
    // Long enough for a slow machine. The full wait is spent only when a datagram does not arrive.
    static constexpr uint32_t kReceiveTimeoutMs = 5000;
    const uint32_t kLoopback = Addr(127, 0, 0, 1);
    // Declared before iWriter, which is built with it: members are destroyed in reverse order, so
    // it outlives the writer.
    FakeBootId iBootId;
    std::unique_ptr<SocketUdpMulticast> iReceiver;
    std::unique_ptr<SsdpMulticastWriter> iWriter;
};

struct NotifyCase
{
    const char* iLabel;
    // Written against the interface so that the same four rows drive the three notifiers and the
    // search responder.
    std::function<void(ISsdpNotify&)> iNotify;
    // In search responses the same text is expected after "ST: ".
    const char* iNt;
    const char* iUsn;
};

std::vector<NotifyCase> NotifyCases()
{
    const std::string uuid = kUuid;
    const std::string location = kLocation;
    // The lambdas capture by value because they are called after this function has returned.
    // References to the local strings would dangle by then.
    return {
        {"root", [=](ISsdpNotify& n) { n.NotifyRoot(Bn(uuid), Bn(location)); }, "upnp:rootdevice",
         "uuid:2fac1234-31f8-11b4-a222-08002b34c003::upnp:rootdevice"},
        {"uuid", [=](ISsdpNotify& n) { n.NotifyUuid(Bn(uuid), Bn(location)); },
         "uuid:2fac1234-31f8-11b4-a222-08002b34c003", "uuid:2fac1234-31f8-11b4-a222-08002b34c003"},
        {"device",
         [=](ISsdpNotify& n) { n.NotifyDeviceType(Brn("upnp.org"), Brn("MediaRenderer"), 1, Bn(uuid), Bn(location)); },
         "urn:schemas-upnp-org:device:MediaRenderer:1",
         "uuid:2fac1234-31f8-11b4-a222-08002b34c003::urn:schemas-upnp-org:device:MediaRenderer:1"},
        {"service",
         [=](ISsdpNotify& n) { n.NotifyServiceType(Brn("av.kelvo.example"), Brn("Product"), 3, Bn(uuid), Bn(location)); },
         "urn:av-kelvo-example:service:Product:3",
         "uuid:2fac1234-31f8-11b4-a222-08002b34c003::urn:av-kelvo-example:service:Product:3"},
    };
}

TEST_F(SsdpWireTest, AliveMessagesHaveTheirExactText)
{
    SsdpNotifierAlive notifier(*iWriter);
    for (const NotifyCase& c : NotifyCases()) {
        c.iNotify(notifier);
        // The full text is compared, so a change in header order fails here as well as a change in
        // a value.
        EXPECT_EQ(Head("SERVER: " + ExpectedServer() + "\r\n"
                       "CACHE-CONTROL: max-age=1800\r\n"
                       "LOCATION: " + kLocation + "\r\n"
                       "NTS: ssdp:alive\r\n"
                       "NT: " + c.iNt + "\r\n"
                       "USN: " + c.iUsn + "\r\n"
                       "\r\n"),
                  Receive(*iReceiver))
            << c.iLabel;
    }
}

TEST_F(SsdpWireTest, ByeByeMessagesHaveTheirExactText)
{
    // The rows still pass a location, but a byebye message must not contain it, nor the SERVER and
    // CACHE-CONTROL lines.
    SsdpNotifierByeBye notifier(*iWriter);
    for (const NotifyCase& c : NotifyCases()) {
        c.iNotify(notifier);
        // The std::string is needed because the joined literals and c.iNt are both plain char
        // pointers, which cannot be added.
        EXPECT_EQ(Head(std::string("NTS: ssdp:byebye\r\n"
                                   "NT: ") + c.iNt + "\r\n"
                       "USN: " + c.iUsn + "\r\n"
                       "\r\n"),
                  Receive(*iReceiver))
            << c.iLabel;
    }
}

TEST_F(SsdpWireTest, UpdateMessagesHaveTheirExactText)
{
    SsdpNotifierUpdate notifier(*iWriter);
    for (const NotifyCase& c : NotifyCases()) {
        c.iNotify(notifier);
        // An update carries both ids: 7 as the current boot id, from Head, and 8 as the next one.
        // It has a location but no SERVER or CACHE-CONTROL line.
        EXPECT_EQ(Head("NEXTBOOTID.UPNP.ORG: 8\r\n"
                       "LOCATION: " + kLocation + "\r\n"
                       "NTS: ssdp:update\r\n"
                       "NT: " + c.iNt + "\r\n"
                       "USN: " + c.iUsn + "\r\n"
                       "\r\n"),
                  Receive(*iReceiver))
            << c.iLabel;
    }
}

TEST_F(SsdpWireTest, SearchResponsesHaveTheirExactText)
{
    // Port 0 lets the system choose a free port, which is then read back with Port() to address
    // the responses.
    SocketUdp searcher(*iEnv, 0, kLoopback);
    searcher.SetRecvTimeout(kReceiveTimeoutMs);
    SsdpMsearchResponder responder(*iEnv, iBootId);
    // The config id is 9 here and 42 for the multicast writer, so a responder that took it from
    // the wrong place would be noticed.
    responder.SetRemote(Endpoint(searcher.Port(), kLoopback), 9, kLoopback);
    for (const NotifyCase& c : NotifyCases()) {
        c.iNotify(responder);
        EXPECT_EQ("HTTP/1.1 200 OK\r\n"
                  "SERVER: " + ExpectedServer() + "\r\n"
                  "CACHE-CONTROL: max-age=1800\r\n"
                  "EXT: \r\n"
                  "LOCATION: " + kLocation + "\r\n"
                  "BOOTID.UPNP.ORG: 7\r\n"
                  "CONFIGID.UPNP.ORG: 9\r\n"
                  "ST: " + c.iNt + "\r\n"
                  "USN: " + c.iUsn + "\r\n"
                  "\r\n",
                  Receive(searcher))
            << c.iLabel;
    }
}

TEST_F(SsdpWireTest, OversizeAnnouncementSendsNothingAndWriterStaysUsable)
{
    SsdpNotifierAlive alive(*iWriter);
    SsdpNotifierByeBye byebye(*iWriter);
    // The location alone is longer than a datagram may be, so the message cannot fit however short
    // its other headers are.
    const std::string location = "http://127.0.0.1/" + std::string(Ssdp::kMaxDatagramBytes, 'x');
    EXPECT_THROW(alive.NotifyRoot(Bn(kUuid), Bn(location)), WriterError);
    // Every later message of the shared writer still goes out, whole.
    byebye.NotifyRoot(Bn(kUuid), Brx::Empty());
    const std::string received = Receive(*iReceiver);
    // This must be the first datagram to arrive and must start with the request line. A fragment
    // sent by the failed alive, or left in the buffer of the shared writer, would show up here.
    EXPECT_EQ(0u, received.find("NOTIFY * HTTP/1.1\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("NTS: ssdp:byebye\r\n"));
    // The notifier that failed must work again too, not just another one on the same writer.
    alive.NotifyRoot(Bn(kUuid), Bn(kLocation));
    EXPECT_NE(std::string::npos, Receive(*iReceiver).find("NTS: ssdp:alive\r\n"));
}

TEST_F(SsdpWireTest, OversizeResponseSendsNothingAndResponderStaysUsable)
{
    SocketUdp searcher(*iEnv, 0, kLoopback);
    searcher.SetRecvTimeout(kReceiveTimeoutMs);
    SsdpMsearchResponder responder(*iEnv, iBootId);
    responder.SetRemote(Endpoint(searcher.Port(), kLoopback), 9, kLoopback);
    const std::string location = "http://127.0.0.1/" + std::string(Ssdp::kMaxDatagramBytes, 'x');
    EXPECT_THROW(responder.NotifyRoot(Bn(kUuid), Bn(location)), WriterError);
    // A different kind of message from the refused one, so the ST line below tells them apart. The
    // remote set before the failure must still be in force, as SetRemote is not called again.
    responder.NotifyUuid(Bn(kUuid), Bn(kLocation));
    const std::string received = Receive(searcher);
    EXPECT_EQ(0u, received.find("HTTP/1.1 200 OK\r\n")) << received;
    EXPECT_NE(std::string::npos, received.find("ST: uuid:" + kUuid + "\r\n"));
}

} // namespace

namespace {

TEST(SsdpParams, MaxAgeAndMxComeFromTheInitParams)
{
    KELVO_REQUIRE_NETNS();
    ASSERT_TRUE(IsolateNetwork());
    InitParams* params = InitParams::Create();
    params->SetLogOutput(MakeFunctorMsg(&DiscardLog));
    params->SetDnsProbeHost("localhost");
    params->SetUseLoopbackNetworkAdapter();
    // Must appear as the max-age. It differs from the 1800 written under the default params, so a
    // fixed value in the writer would fail.
    params->SetDvMaxUpdateTime(900);
    params->SetMsearchTime(2);
    Env* env = Env::Create(params);
    {
        // The inner block makes the sockets, the handler and the listener go out of scope before
        // the Env they were created with is deleted.
        WriterBwh out(64);
        WriterHttpRequest writer(out);
        Ssdp::WriteMaxAge(writer, *env);
        EXPECT_EQ("CACHE-CONTROL: max-age=900\r\n", S(out.Buffer()));

        const uint32_t loopback = Addr(127, 0, 0, 1);
        // Opened before the search is sent, because multicast datagrams are not kept for a socket
        // that joins later.
        SocketUdpMulticast receiver(*env, loopback, Ssdp::MulticastEndpoint());
        receiver.SetRecvTimeout(5000);
        RecordingNotifyHandler handler;
        SsdpListenerUnicast searcher(*env, handler, loopback);
        // No MX is passed, so the listener has to take it from the Env, where SetMsearchTime put
        // 2.
        searcher.MsearchAll();
        Bws<Ssdp::kMaxDatagramBytes> datagram;
        (void)receiver.Receive(datagram);
        // The line breaks on both sides tie the match to a whole header line, so "MX: 20" would
        // not pass.
        EXPECT_NE(std::string::npos, S(datagram).find("\r\nMX: 2\r\n")) << S(datagram);
    }
    delete env;
    // The global pointer would otherwise still hold the address of the deleted Env when a later
    // test runs in this process.
    gEnv = nullptr;
}

} // namespace
