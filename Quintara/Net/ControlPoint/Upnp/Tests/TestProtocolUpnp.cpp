// The SOAP client: the body it writes, the values it decodes, and whole calls against the
// library's own device stack and against a scripted device that misbehaves.

#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/FakeSoapDevice.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/SoapTestDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Goes by the buffer's length, so zero bytes in binaries survive.
std::string Str(const Brx& aBuffer)
{
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

Brn B(const std::string& aText)
{
    return Brn(reinterpret_cast<const uint8_t*>(aText.data()), (uint32_t)aText.size());
}

// Every byte value once, so that escaping and Base64 see all of them.
std::string AllBytes()
{
    std::string bytes;
    // The counter is wider than a byte because a uint8_t could never reach 256 and the loop would
    // not end.
    for (uint32_t i = 0; i < 256; i++) {
        bytes += (char)(uint8_t)i;
    }
    return bytes;
}

// ---- InvocationBodyWriter ----

struct BodyCase
{
    const char* iName;
    // Runs against a writer of its own, so iExpected is the whole body and not just what was
    // appended.
    std::function<void(InvocationBodyWriter&)> iWrite;
    std::string iExpected;
};

TEST(InvocationBodyWriter, WritesEachValueInItsWireForm)
{
    // Base64 worked through: the bytes 00 ff 10 are 24 bits, cut into the 6-bit values 0, 15, 60
    // and 16, which give AP8Q. Two bytes fill only three characters, hence the padding in YWI=.
    // The explicit length 3 is needed because the first byte is zero and would end a C string.
    const std::vector<BodyCase> cases = {
        {"markup passes as it is", [](InvocationBodyWriter& w) { w.Write(Brn("<a>")); }, "<a>"},
        {"string escaped", [](InvocationBodyWriter& w) { w.ProcessString(Brn("a<b&c>\"'")); },
         "a&lt;b&amp;c&gt;&quot;&apos;"},
        {"string CR LF becomes LF", [](InvocationBodyWriter& w) { w.ProcessString(Brn("x\r\ny")); }, "x\ny"},
        {"empty string", [](InvocationBodyWriter& w) { w.ProcessString(Brx::Empty()); }, ""},
        {"int lowest", [](InvocationBodyWriter& w) { w.ProcessInt(INT32_MIN); }, "-2147483648"},
        {"int zero", [](InvocationBodyWriter& w) { w.ProcessInt(0); }, "0"},
        {"uint highest", [](InvocationBodyWriter& w) { w.ProcessUint(UINT32_MAX); }, "4294967295"},
        {"bool true", [](InvocationBodyWriter& w) { w.ProcessBool(true); }, "1"},
        {"bool false", [](InvocationBodyWriter& w) { w.ProcessBool(false); }, "0"},
        {"binary", [](InvocationBodyWriter& w) { w.ProcessBinary(Brn("\x00\xff\x10", 3)); }, "AP8Q"},
        {"binary padded", [](InvocationBodyWriter& w) { w.ProcessBinary(Brn("ab")); }, "YWI="},
        {"empty binary", [](InvocationBodyWriter& w) { w.ProcessBinary(Brx::Empty()); }, ""},
    };
    for (const BodyCase& c : cases) {
        InvocationBodyWriter writer;
        c.iWrite(writer);
        EXPECT_EQ(c.iExpected, Str(writer.Body())) << c.iName;
    }
}

TEST(InvocationBodyWriter, BodyLargerThanItsBufferIsWhole)
{
    InvocationBodyWriter writer;
    // Several times the initial size, plus an odd remainder so that the end does not fall on a
    // multiple of it.
    const std::string big(3 * InvocationBodyWriter::kInitialBytes + 17, 'q');
    writer.ProcessString(B(big));
    // A further write shows that appending still continues at the right place once the body has
    // outgrown its first buffer.
    writer.Write(Brn("!"));
    EXPECT_EQ(big + "!", Str(writer.Body()));
}

// ---- OutputProcessorUpnp ----

enum class Outcome { kOk, kAsciiError, kXmlError };

// One text as it stands between the tags of an output element. iValue counts only for kOk; the
// other outcomes name the exception expected.
struct DecodeCase
{
    const char* iName;
    ParameterType iType;
    std::string iText;
    Outcome iOutcome;
    std::string iValue; // bool "1"/"0", numbers in decimal, strings and binaries as bytes
};

// Turns each typed result into a string so that one table can cover all kinds. Exceptions from the
// processor pass straight through to the caller's EXPECT_THROW.
std::string Decode(OutputProcessorUpnp& aProcessor, ParameterType aType, const Brx& aText)
{
    switch (aType) {
    case eParameterTypeBool: {
        bool value = false;
        aProcessor.ProcessBool(aText, value);
        return value ? "1" : "0";
    }
    case eParameterTypeInt: {
        int32_t value = 0;
        aProcessor.ProcessInt(aText, value);
        return std::to_string(value);
    }
    case eParameterTypeUint: {
        uint32_t value = 0;
        aProcessor.ProcessUint(aText, value);
        return std::to_string(value);
    }
    case eParameterTypeString: {
        Brhz value;
        aProcessor.ProcessString(aText, value);
        return Str(value);
    }
    // The table uses this branch for binaries; a new parameter type would land here too unless it
    // gets its own case.
    default: {
        Brh value;
        aProcessor.ProcessBinary(aText, value);
        return Str(value);
    }
    }
}

// Blanks around booleans, numbers and binaries are dropped, but those of a string are part of its
// value. Boolean words are matched in lower case only, and a number other than 0 counts as true.
// Numbers that cannot be read raise AsciiError, while bad booleans and strings raise XmlError.
TEST(OutputProcessorUpnp, DecodesOrRefusesEachText)
{
    // The failing numbers sit just past a limit: 2147483648 is INT32_MAX + 1, 4294967296 is
    // UINT32_MAX + 1, and 1114112 is 0x110000, one past the last Unicode code point. In the mixed
    // CDATA row the text outside is unescaped and the text inside is not: "a&", then the literal
    // "<b>&amp;", then ">", an empty section and "z".
    const std::vector<DecodeCase> cases = {
        {"bool 1", eParameterTypeBool, "1", Outcome::kOk, "1"},
        {"bool 0", eParameterTypeBool, "0", Outcome::kOk, "0"},
        {"bool 2 is true", eParameterTypeBool, "2", Outcome::kOk, "1"},
        {"bool -1 is true", eParameterTypeBool, "-1", Outcome::kOk, "1"},
        {"bool yes", eParameterTypeBool, "yes", Outcome::kOk, "1"},
        {"bool no", eParameterTypeBool, "no", Outcome::kOk, "0"},
        {"bool true", eParameterTypeBool, "true", Outcome::kOk, "1"},
        {"bool false", eParameterTypeBool, "false", Outcome::kOk, "0"},
        {"bool padded 1", eParameterTypeBool, " 1 ", Outcome::kOk, "1"},
        {"bool padded no", eParameterTypeBool, "\r\n\tno\n", Outcome::kOk, "0"},
        {"bool TRUE fails", eParameterTypeBool, "TRUE", Outcome::kXmlError, ""},
        {"bool empty fails", eParameterTypeBool, "", Outcome::kXmlError, ""},
        {"bool word fails", eParameterTypeBool, "maybe", Outcome::kXmlError, ""},
        {"int negative padded", eParameterTypeInt, " -42 ", Outcome::kOk, "-42"},
        {"int tab and newline", eParameterTypeInt, "\n7\t", Outcome::kOk, "7"},
        {"int lowest", eParameterTypeInt, "-2147483648", Outcome::kOk, "-2147483648"},
        {"int past 32 bits fails", eParameterTypeInt, "2147483648", Outcome::kAsciiError, ""},
        {"int letters fail", eParameterTypeInt, "12a", Outcome::kAsciiError, ""},
        {"int hex fails", eParameterTypeInt, "0x10", Outcome::kAsciiError, ""},
        {"int empty fails", eParameterTypeInt, "", Outcome::kAsciiError, ""},
        {"uint highest padded", eParameterTypeUint, " 4294967295\r\n", Outcome::kOk, "4294967295"},
        {"uint past 32 bits fails", eParameterTypeUint, "4294967296", Outcome::kAsciiError, ""},
        {"uint negative fails", eParameterTypeUint, "-1", Outcome::kAsciiError, ""},
        {"uint space inside fails", eParameterTypeUint, "1 2", Outcome::kAsciiError, ""},
        {"string entity", eParameterTypeString, "&lt;", Outcome::kOk, "<"},
        {"string keeps its blanks", eParameterTypeString, " a\r\n", Outcome::kOk, " a\r\n"},
        {"string numeric references", eParameterTypeString, "&#65;&#x42;", Outcome::kOk, "AB"},
        {"string CDATA verbatim", eParameterTypeString, "<![CDATA[&lt;x]]>", Outcome::kOk, "&lt;x"},
        {"string CDATA between text", eParameterTypeString, "a&amp;<![CDATA[<b>&amp;]]>&gt;<![CDATA[]]>z",
         Outcome::kOk, "a&<b>&amp;>z"},
        {"string bad reference fails", eParameterTypeString, "x&#xZZ;", Outcome::kXmlError, ""},
        {"string empty reference fails", eParameterTypeString, "&#;", Outcome::kXmlError, ""},
        {"string reference beyond Unicode fails", eParameterTypeString, "&#1114112;", Outcome::kXmlError, ""},
        {"string unclosed CDATA fails", eParameterTypeString, "<![CDATA[open", Outcome::kXmlError, ""},
        {"string comment left out", eParameterTypeString, "a<!-- note -->b", Outcome::kOk, "ab"},
        {"string markup fails", eParameterTypeString, "a<b>c</b>", Outcome::kXmlError, ""},
        {"string empty", eParameterTypeString, "", Outcome::kOk, ""},
        {"binary padded", eParameterTypeBinary, " AP8Q\n", Outcome::kOk, std::string("\x00\xff\x10", 3)},
        {"binary empty", eParameterTypeBinary, "", Outcome::kOk, ""},
    };
    // One processor serves every row, so a text it refused must not affect the next one it
    // decodes.
    OutputProcessorUpnp processor;
    for (const DecodeCase& c : cases) {
        switch (c.iOutcome) {
        case Outcome::kOk:
            EXPECT_EQ(c.iValue, Decode(processor, c.iType, B(c.iText))) << c.iName;
            break;
        case Outcome::kAsciiError:
            EXPECT_THROW(Decode(processor, c.iType, B(c.iText)), AsciiError) << c.iName;
            break;
        case Outcome::kXmlError:
            EXPECT_THROW(Decode(processor, c.iType, B(c.iText)), XmlError) << c.iName;
            break;
        }
    }
}

TEST(InvocationUpnp, FitsHeadRefusesControlBytesAndBlanks)
{
    // The escapes %0d%0a are plain printable characters here; only the raw bytes would break a
    // request head.
    EXPECT_TRUE(InvocationUpnp::FitsHead(Brn("/a/b%0d%0a?x=1")));
    EXPECT_TRUE(InvocationUpnp::FitsHead(Brx::Empty()));
    // Besides line ends and blanks, this covers DEL (0x7f) and a two-byte UTF-8 character, so
    // bytes outside printable ASCII are refused as well.
    for (const char* bad : {"/a\r\nX: y", "/a\n", "/a b", "/a\t", "/\x7f", "/\xc3\xa9"}) {
        EXPECT_FALSE(InvocationUpnp::FitsHead(Brn(bad))) << bad;
    }
}

// ---- whole calls ----

const char* const kDomain = "kelvo.org";
// Domain, type and version also appear spelled out in DeviceUrl and in the expected SOAP texts, so
// they have to change together.
const char* const kType = "SoapTest";
const uint32_t kVersion = 2;
const char* const kUdn = "kelvo-cp-soap";
const char* const kUserAgent = "KelvoSoapTest/1.0";
// Must stay below kSleepMs and below the time the trickled replies take, or the time-out tests
// would see their calls succeed.
const uint32_t kInvocationTimeoutMs = 2000;
// 65536 bytes: large enough for the longest echo, and exceeded by a single byte in the tests of
// the cap.
const uint32_t kMaxBodyBytes = 64 * 1024;
const uint32_t kNumInvokers = 4;
// Well below the hundred calls of the concurrency test, which therefore has to wait for
// invocations to come back to the pool.
const uint32_t kNumInvocations = 20;
// Several times the invocation time-out, so even a call that times out completes within the wait.
const uint32_t kWaitMs = 20000;
const uint32_t kSleepMs = 4000;

// The device's handlers.
class Handlers
{
public:
    void Echo(IDviInvocation& aInvocation)
    {
        EchoEveryType(aInvocation);
    }
    void Report(IDviInvocation& aInvocation)
    {
        ReportErrorOfInputs(aInvocation);
    }
    void Sleep(IDviInvocation& aInvocation)
    {
        // The request is read to its end before the pause and nothing is written until after it,
        // so the caller gets no part of an answer for 4 s.
        aInvocation.ReadStart();
        aInvocation.ReadEnd();
        Thread::Sleep(kSleepMs);
        aInvocation.WriteStart();
        aInvocation.WriteEnd();
    }
};

// The actions as the control point knows them.
struct Actions
{
    Actions()
        : iEcho("Echo")
        , iReport("Report")
        , iSleep("Sleep")
    {
        // Declares the arguments in the order bool, int, uint, string, binary; AddEchoInputs and
        // EchoOutputs rely on those positions.
        AddEveryTypeParameters(iEcho);
        iReport.AddInputParameter(new ParameterUint("code", 0, UINT32_MAX, 1));
        iReport.AddInputParameter(new ParameterString("desc"));
        // Gives the action an output, so that the fault test can check that a failed call does not
        // list one.
        iReport.AddOutputParameter(new ParameterUint("never", 0, UINT32_MAX, 1));
    }
    Action iEcho;
    Action iReport;
    Action iSleep;
};

// Aggregate-initialised by position throughout, so the order of the fields matters. The strings
// may hold zero bytes if built with a length.
struct EchoInput
{
    bool iB;
    int32_t iI;
    uint32_t iU;
    std::string iS;
    std::string iX;
};

// Follows the order of the action's own list, so that the result's outputs line up with
// EchoOutputs.
void AddOutputs(Invocation& aInvocation, const Action& aAction)
{
    for (Parameter* p : aAction.OutputParameters()) {
        switch (p->Type()) {
        case eParameterTypeBool: aInvocation.AddOutput(new ArgumentBool(*p)); break;
        case eParameterTypeInt: aInvocation.AddOutput(new ArgumentInt(*p)); break;
        case eParameterTypeUint: aInvocation.AddOutput(new ArgumentUint(*p)); break;
        case eParameterTypeString: aInvocation.AddOutput(new ArgumentString(*p)); break;
        // Binary, as in Decode; a new parameter type would need its own case above.
        default: aInvocation.AddOutput(new ArgumentBinary(*p)); break;
        }
    }
}

void AddEchoInputs(Invocation& aInvocation, const Action& aAction, const EchoInput& aInput)
{
    // Arguments are paired with parameters by fixed index, and the kinds must match: 0 is the bool
    // and 4 the binary.
    const std::vector<Parameter*>& in = aAction.InputParameters();
    aInvocation.AddInput(new ArgumentBool(*in[0], aInput.iB));
    aInvocation.AddInput(new ArgumentInt(*in[1], aInput.iI));
    aInvocation.AddInput(new ArgumentUint(*in[2], aInput.iU));
    aInvocation.AddInput(new ArgumentString(*in[3], B(aInput.iS)));
    aInvocation.AddInput(new ArgumentBinary(*in[4], B(aInput.iX)));
}

// The texts a successful echo must yield. Index 2 is the uint, by which the concurrency test
// recognises each call.
std::vector<std::string> EchoOutputs(const EchoInput& aInput)
{
    return {aInput.iB ? "1" : "0", std::to_string(aInput.iI), std::to_string(aInput.iU), aInput.iS, aInput.iX};
}

// A library with the device stack on loopback and a control point of its own.
class SoapCall : public DvServerTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetInvocationTimeout(kInvocationTimeoutMs);
        aParams.SetCpMaxBodyBytes(kMaxBodyBytes);
        aParams.SetNumActionInvokerThreads(kNumInvokers);
        aParams.SetNumInvocations(kNumInvocations);
        aParams.SetTcpConnectTimeout(2000);
        aParams.SetHttpUserAgent(Brn(kUserAgent));
    }
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvServerTest::SetUp();
        // A fatal failure only leaves the base SetUp. Returning here keeps iCpStack null, which
        // TearDown can delete without effect.
        if (HasFatalFailure()) {
            return;
        }
        // Built on the environment that the base class owns, so it comes after the base SetUp and
        // is deleted before the base TearDown.
        iCpStack = new CpStack(GetEnv());
    }
    void TearDown() override
    {
        // Services go first because they were created on the devices and may still have calls
        // running there. Then the device references are given up, then the control point stack,
        // and the base class takes down the environment last.
        for (CpiService* service : iServices) {
            service->Destroy();
        }
        iServices.clear();
        for (CpiDevice* device : iDevices) {
            device->RemoveRef();
        }
        iDevices.clear();
        delete iCpStack;
        iCpStack = nullptr;
        DvServerTest::TearDown();
    }
    // The library's own device with the test service, served on loopback.
    void StartDevice()
    {
        ASSERT_TRUE(StartServer(10000)) << "no port on loopback";
        DviDevice* device = new DviDevice(Stack(), Brn(kUdn));
        DviService* service = new DviService(Stack(), kDomain, kType, kVersion);
        // The device side declares its actions without parameters; the handlers read and write the
        // arguments themselves.
        service->AddAction(new Action("Echo"), MakeFunctorDviInvocation(iHandlers, &Handlers::Echo));
        service->AddAction(new Action("Report"), MakeFunctorDviInvocation(iHandlers, &Handlers::Report));
        service->AddAction(new Action("Sleep"), MakeFunctorDviInvocation(iHandlers, &Handlers::Sleep));
        device->AddService(service);
        // Gives up this function's own reference, and only after AddService has handed the service
        // to the device.
        service->RemoveRef();
        // Enabled last, so the device never serves requests without its service.
        device->SetEnabled();
        Keep(device);
    }
    std::string DeviceUrl(const std::string& aUdn = kUdn) const
    {
        // The path is the device name, then domain, type and version joined by hyphens, then
        // "control". Passing another name addresses a device that does not exist.
        return "http://127.0.0.1:" + std::to_string(iPort) + "/" + aUdn + "/kelvo.org-SoapTest-2/control";
    }
    CpiService& NewService(const std::string& aControlUrl)
    {
        // The running count makes names cp-0, cp-1 and so on; they stay distinct because iDevices
        // only grows during a test.
        CpiDevice& device = SoapTestDevice::Create(*iCpStack, "cp-" + std::to_string(iDevices.size()), aControlUrl);
        iDevices.push_back(&device);
        CpiService* service = new CpiService(kDomain, kType, kVersion, device);
        // Registered for TearDown; a test that destroys its service itself has to take it out of
        // this list first.
        iServices.push_back(service);
        return *service;
    }
    // Starts one call; the recorder learns its outcome.
    void Start(CpiService& aService, const Action& aAction, CallRecorder& aRecorder,
               const std::function<void(Invocation&)>& aInputs)
    {
        // The functor reports back to aRecorder when the call ends, after this function may have
        // returned, so the recorder has to outlive the call.
        FunctorAsync functor = aRecorder.Functor();
        Invocation* invocation = aService.Invocation(aAction, functor);
        ASSERT_NE(nullptr, invocation);
        // An empty function means an action without inputs; calling it would throw
        // std::bad_function_call.
        if (aInputs) {
            aInputs(*invocation);
        }
        AddOutputs(*invocation, aAction);
        // All arguments have to be in place by now: from here on the call proceeds on its own.
        aService.Device().InvokeAction(*invocation);
    }
    CallResult Call(CpiService& aService, const Action& aAction, const std::function<void(Invocation&)>& aInputs)
    {
        CallRecorder recorder;
        Start(aService, aAction, recorder, aInputs);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(recorder.Wait(1, kWaitMs)) << "no completion";
        std::vector<CallResult> results = recorder.Results();
        EXPECT_EQ(1u, results.size());
        // With no result recorded, a default one is returned, so the test goes on to its own
        // checks instead of indexing an empty vector.
        return results.empty() ? CallResult() : results[0];
    }
    CallResult Echo(CpiService& aService, const EchoInput& aInput)
    {
        return Call(aService, iActions.iEcho,
                    [&](Invocation& aInvocation) { AddEchoInputs(aInvocation, iActions.iEcho, aInput); });
    }
protected:
    CpStack* iCpStack = nullptr;
    Handlers iHandlers;
    Actions iActions;
    std::vector<CpiDevice*> iDevices;
    // Holds what TearDown will destroy; entries stay valid only as long as nothing else destroys
    // them.
    std::vector<CpiService*> iServices;
};

// The report is a sequence of key and value pairs, not a map, so it is searched in order.
bool HasKey(const CallResult& aResult, const std::string& aKey)
{
    for (const auto& pair : aResult.iReport) {
        if (pair.first == aKey) {
            return true;
        }
    }
    return false;
}

// ---- against the library's own device ----

TEST_F(SoapCall, EveryArgumentKindGoesThereAndBack)
{
    StartDevice();
    CpiService& service = NewService(DeviceUrl());
    // The rows aim at limits and at escaping: both ends of int and uint, a uint above INT32_MAX,
    // text that already looks escaped or closes a CDATA section, blanks at the ends, multi-byte
    // characters, every byte value and zero bytes alone. The long values make request and response
    // far larger than the rest while staying under the body cap.
    const std::vector<EchoInput> inputs = {
        {true, 0, 0, "", ""},
        {false, INT32_MIN, UINT32_MAX, "plain", "x"},
        {true, INT32_MAX, 1, "<tag> & \"quotes\" 'apos' &amp; ]]>", AllBytes()},
        {false, -1, 4000000000u, "  blanks kept  ", std::string("\0\0\0", 3)},
        {true, 7, 7, "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", std::string(5000, '\xa5')},
        {false, 42, 42, std::string(20000, 'z'), "ab"},
    };
    for (size_t i = 0; i < inputs.size(); i++) {
        // All rows use one service, so each call also shows that the one before left it usable.
        const CallResult result = Echo(service, inputs[i]);
        EXPECT_EQ(Error::eNone, result.iLevel) << "case " << i << ": " << result.iDescription;
        EXPECT_EQ(EchoOutputs(inputs[i]), result.iOutputs) << "case " << i;
    }
}

TEST_F(SoapCall, FaultIsRecordedAsUpnpErrorAndListedByOutput)
{
    StartDevice();
    CpiService& service = NewService(DeviceUrl());
    // The description contains markup characters, so it comes back unchanged only if it is escaped
    // on the way out and unescaped on the way in.
    const CallResult result = Call(service, iActions.iReport, [&](Invocation& aInvocation) {
        aInvocation.AddInput(new ArgumentUint(*iActions.iReport.InputParameters()[0], 718));
        aInvocation.AddInput(new ArgumentString(*iActions.iReport.InputParameters()[1], Brn("No <such> & thing")));
    });
    EXPECT_EQ(Error::eUpnp, result.iLevel);
    EXPECT_EQ(718u, result.iCode);
    EXPECT_EQ("No <such> & thing", result.iDescription);
    EXPECT_TRUE(HasKey(result, "ErrorLevel"));
    EXPECT_TRUE(HasKey(result, "ErrorCode"));
    EXPECT_TRUE(HasKey(result, "ErrorDescription"));
    // The action declares an output, yet a failed call reports the error entries in its place.
    EXPECT_FALSE(HasKey(result, "OutputArg"));
}

TEST_F(SoapCall, HttpStatusOtherThan200Or500IsRecordedWithItsReason)
{
    StartDevice();
    struct Case
    {
        const char* iName;
        std::string iUrl;
        uint32_t iCode;
        const char* iReason;
    };
    // The first URL has the right form but names no device; the second carries an escaped zero
    // byte in its path. Neither reply is a SOAP fault, so code and description come from the
    // status line.
    const std::vector<Case> cases = {
        {"unknown device", DeviceUrl("no-such-device"), 412, "Precondition Failed"},
        {"path the server refuses", "http://127.0.0.1:" + std::to_string(iPort) + "/a%00/b/control", 404, "Not Found"},
    };
    for (const Case& c : cases) {
        CpiService& service = NewService(c.iUrl);
        const CallResult result = Echo(service, {true, 1, 1, "s", "x"});
        EXPECT_EQ(Error::eHttp, result.iLevel) << c.iName;
        EXPECT_EQ(c.iCode, result.iCode) << c.iName;
        EXPECT_EQ(c.iReason, result.iDescription) << c.iName;
    }
}

TEST_F(SoapCall, HandlerSlowerThanTheInvocationTimeoutFailsTheCall)
{
    StartDevice();
    CpiService& service = NewService(DeviceUrl());
    // The handler pauses for 4 s against a time-out of 2 s, so the call gives up about halfway
    // through.
    const CallResult result = Call(service, iActions.iSleep, nullptr);
    // A time-out has no kind of its own here: it looks like any other socket failure, with code 1
    // and "Unknown".
    EXPECT_EQ(Error::eSocket, result.iLevel);
    EXPECT_EQ(1u, result.iCode);
    EXPECT_EQ("Unknown", result.iDescription);
    // The invoker is free again.
    const EchoInput input = {true, 3, 3, "after", "y"};
    EXPECT_EQ(EchoOutputs(input), Echo(service, input).iOutputs);
}

TEST_F(SoapCall, HundredConcurrentCallsCompleteExactlyOnceEach)
{
    StartDevice();
    CpiService& service = NewService(DeviceUrl());
    const uint32_t kCalls = 100;
    CallRecorder recorder;
    for (uint32_t i = 0; i < kCalls; i++) {
        // Every value is derived from i, so mixed-up calls would show. For i = 3 it is false, -3,
        // 3, "call 3" and "bbb"; for i = 0 the binary is empty.
        const EchoInput input = {i % 2 == 0, -(int32_t)i, i, "call " + std::to_string(i), std::string(i, 'b')};
        // Blocks while all pooled invocations are busy.
        Start(service, iActions.iEcho, recorder,
              [&](Invocation& aInvocation) { AddEchoInputs(aInvocation, iActions.iEcho, input); });
    }
    ASSERT_TRUE(recorder.Wait(kCalls, 60000));
    Thread::Sleep(100); // a second completion of any call would show now
    const std::vector<CallResult> results = recorder.Results();
    ASSERT_EQ(kCalls, results.size());
    std::vector<uint32_t> seen(kCalls, 0);
    for (const CallResult& result : results) {
        ASSERT_EQ(Error::eNone, result.iLevel) << result.iDescription;
        ASSERT_EQ(5u, result.iOutputs.size());
        // Calls may complete in any order, so the echoed uint tells which one this is.
        const uint32_t i = (uint32_t)std::stoul(result.iOutputs[2]);
        // Has to hold before i is used as an index into seen.
        ASSERT_LT(i, kCalls);
        seen[i]++;
        // Rebuilds the input by the same formula as the loop that started the calls; the two must
        // be kept alike.
        const EchoInput input = {i % 2 == 0, -(int32_t)i, i, "call " + std::to_string(i), std::string(i, 'b')};
        EXPECT_EQ(EchoOutputs(input), result.iOutputs);
    }
    // The total alone could hide one call completing twice and another not at all.
    for (uint32_t i = 0; i < kCalls; i++) {
        EXPECT_EQ(1u, seen[i]) << "call " << i;
    }
}

// ---- against a scripted device ----

const std::string kEnvelope = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
                              " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// aAction names the response element, so passing anything but the called action gives a reply
// without the element the client looks for.
std::string ResponseBody(const std::string& aOutputs, const std::string& aAction = "Echo")
{
    // This namespace writes the domain with a hyphen where the client's requests have a dot, and
    // the good replies built from it are expected to be accepted.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + kEnvelope + "<s:Body><u:" + aAction +
           "Response xmlns:u=\"urn:kelvo-org:service:SoapTest:2\">" + aOutputs + "</u:" + aAction +
           "Response></s:Body></s:Envelope>";
}

// The texts go in unescaped, so a case can supply blanks, character references or broken values
// exactly as they should arrive.
std::string Outputs(const std::string& aB, const std::string& aI, const std::string& aU, const std::string& aS,
                    const std::string& aX)
{
    return "<b>" + aB + "</b><i>" + aI + "</i><u>" + aU + "</u><s>" + aS + "</s><x>" + aX + "</x>";
}

std::string GoodBody()
{
    return ResponseBody(Outputs("1", "-5", "6", "text", "AP8Q"));
}

// What GoodBody decodes to; the last entry is AP8Q as bytes, built with a length because it starts
// with a zero.
const std::vector<std::string> kGoodOutputs = {"1", "-5", "6", "text", std::string("\x00\xff\x10", 3)};

// Without aLength, the client can tell the end of the body only by the connection closing.
std::string Response(const std::string& aStatus, const std::string& aBody, bool aLength = true)
{
    std::string head = "HTTP/1.1 " + aStatus + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n";
    if (aLength) {
        head += "Content-Length: " + std::to_string(aBody.size()) + "\r\n";
    }
    return head + "Connection: close\r\n\r\n" + aBody;
}

std::string Chunked(const std::string& aBody, size_t aChunkBytes)
{
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // aChunkBytes must not be 0, or the loop would never advance. The last chunk holds whatever is
    // left.
    for (size_t i = 0; i < aBody.size(); i += aChunkBytes) {
        const std::string chunk = aBody.substr(i, aChunkBytes);
        char size[16];
        // Chunk sizes are hexadecimal on the wire: a chunk of 4096 bytes is announced as 1000.
        snprintf(size, sizeof(size), "%zx", chunk.size());
        out += std::string(size) + "\r\n" + chunk + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The code is passed as text so that cases can send blanks, letters or too many digits. The
// description is inserted as given, so the caller escapes it.
std::string Fault(const std::string& aCode, const std::string& aDescription)
{
    return "<?xml version=\"1.0\"?>" + kEnvelope +
           "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
           "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
           aCode + "</errorCode><errorDescription>" + aDescription +
           "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>";
}

// aBytes split into pieces of aPieceBytes, each sent aGapMs after the one before.
std::vector<FakeReplyPiece> Trickle(const std::string& aBytes, size_t aPieceBytes, uint32_t aGapMs)
{
    std::vector<FakeReplyPiece> pieces;
    // The whole takes about the number of pieces times aGapMs, while no single pause is longer
    // than aGapMs. aPieceBytes must be above 0.
    for (size_t i = 0; i < aBytes.size(); i += aPieceBytes) {
        pieces.push_back({aBytes.substr(i, aPieceBytes), aGapMs});
    }
    return pieces;
}

struct ScriptCase
{
    const char* iName;
    std::vector<FakeReplyPiece> iReply;
    Error::ELevel iLevel;
    uint32_t iCode;
    std::string iDescription;
};

// A reply sent in one piece without delay.
std::vector<FakeReplyPiece> Whole(const std::string& aReply)
{
    return {{aReply, 0}};
}

TEST_F(SoapCall, ScriptedDeviceRepliesEndAsTheirOwnErrorsAndTheControlPointStaysUp)
{
    FakeSoapDevice fake;
    ASSERT_TRUE(fake.Ok());
    CpiService& service = NewService("http://127.0.0.1:" + std::to_string(fake.Port()) + "/ctl");
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Pad: 1\r\nX-Pad: 2\r\nX-Pad: 3\r\n";
    // One byte over the cap, 65537, so the cap itself is tested and not just some large size.
    const std::string huge(kMaxBodyBytes + 1, 'h');
    // Errors fall into three groups. A fault that can be read gives eUpnp with the device's code
    // and text, and another HTTP status gives eHttp with its own code and reason. Everything
    // unreadable ends with code 1 and "Unknown": as eHttp when the head is not HTTP or has too
    // many lines, otherwise as eSocket. "Body cut short" keeps the whole head but only about a
    // hundred bytes of a body announced as longer. The reference xD800 is a surrogate, which is no
    // character by itself.
    const std::vector<ScriptCase> cases = {
        {"good, by length", Whole(Response("200 OK", GoodBody())), Error::eNone, 0, ""},
        {"good, chunked", Whole(Chunked(GoodBody(), 7)), Error::eNone, 0, ""},
        {"good, to the end of the connection", Whole(Response("200 OK", GoodBody(), false)), Error::eNone, 0, ""},
        {"good, whitespace around values",
         Whole(Response("200 OK", ResponseBody(Outputs(" yes\n", " -5 ", "\t6\r\n", "text", "\nAP8Q\n")))),
         Error::eNone, 0, ""},
        {"fault", Whole(Response("500 Internal Server Error", Fault("401", "Invalid Action"))), Error::eUpnp, 401,
         "Invalid Action"},
        {"fault, escaped description", Whole(Response("500 Internal Server Error", Fault(" 402 ", "a &lt; b"))),
         Error::eUpnp, 402, "a < b"},
        {"fault, code not a number", Whole(Response("500 Internal Server Error", Fault("4o1", "x"))), Error::eSocket,
         1, "Unknown"},
        {"fault, code past 32 bits", Whole(Response("500 Internal Server Error", Fault("99999999999", "x"))),
         Error::eSocket, 1, "Unknown"},
        {"fault, no detail", Whole(Response("500 Internal Server Error", "<html>oops</html>")), Error::eSocket, 1,
         "Unknown"},
        {"404", Whole(Response("404 Not Found", "")), Error::eHttp, 404, "Not Found"},
        {"503", Whole(Response("503 Busy Now", "x")), Error::eHttp, 503, "Busy Now"},
        {"bad XML", Whole(Response("200 OK", "<s:Envelope><s:Body><EchoResponse><b>1</b")), Error::eSocket, 1,
         "Unknown"},
        {"no response element", Whole(Response("200 OK", ResponseBody(Outputs("1", "1", "1", "s", ""), "Other"))),
         Error::eSocket, 1, "Unknown"},
        {"missing output", Whole(Response("200 OK", ResponseBody("<b>1</b><i>1</i>"))), Error::eSocket, 1,
         "Unknown"},
        {"int not a number", Whole(Response("200 OK", ResponseBody(Outputs("1", "one", "1", "s", "")))),
         Error::eSocket, 1, "Unknown"},
        {"uint negative", Whole(Response("200 OK", ResponseBody(Outputs("1", "1", "-1", "s", "")))), Error::eSocket,
         1, "Unknown"},
        {"bool TRUE", Whole(Response("200 OK", ResponseBody(Outputs("TRUE", "1", "1", "s", "")))), Error::eSocket, 1,
         "Unknown"},
        {"bad character reference", Whole(Response("200 OK", ResponseBody(Outputs("1", "1", "1", "&#xD800;", "")))),
         Error::eSocket, 1, "Unknown"},
        {"body cut short", Whole(Response("200 OK", GoodBody()).substr(0, 200)), Error::eSocket, 1, "Unknown"},
        {"head cut short", Whole("HTTP/1.1 200 OK\r\nContent-Le"), Error::eSocket, 1, "Unknown"},
        {"nothing at all", Whole(""), Error::eSocket, 1, "Unknown"},
        {"garbage head", Whole("SSH-2.0-OpenSSH\r\n\r\n"), Error::eHttp, 1, "Unknown"},
        {"head line longer than its buffer",
         Whole("HTTP/1.1 200 OK\r\nX-Long: " + std::string(2000, 'l') + "\r\n\r\n"), Error::eSocket, 1, "Unknown"},
        {"head longer than its buffer", Whole("HTTP/1.1 200 OK\r\n" + [] {
             std::string lines;
             // Forty lines of 40 bytes make 1600 bytes, so the head as a whole is too long
             // although each line is short.
             for (int i = 0; i < 40; i++) {
                 lines += "X-Pad: 0123456789012345678901234567890\r\n";
             }
             return lines;
         }() + "\r\n"),
         Error::eHttp, 1, "Unknown"},
        {"length over the cap", Whole(Response("200 OK", huge)), Error::eSocket, 1, "Unknown"},
        {"to the end, over the cap", Whole(Response("200 OK", huge, false)), Error::eSocket, 1, "Unknown"},
        {"chunked, over the cap", Whole(Chunked(huge, 4096)), Error::eSocket, 1, "Unknown"},
        {"bad chunk size", Whole("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"),
         Error::eSocket, 1, "Unknown"},
        // Each line well within the time-out, the whole head well past it.
        {"head trickled past the deadline",
         [&] {
             const std::string body = GoodBody();
             // Over 90 bytes of head in pieces of 4, each 150 ms apart, take more than 3 s against
             // the time-out of 2 s.
             std::vector<FakeReplyPiece> pieces =
                 Trickle(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n", 4, 150);
             // The body follows at once, so the slow head is the only reason for the failure.
             pieces.push_back({body, 0});
             return pieces;
         }(),
         Error::eSocket, 1, "Unknown"},
        {"body trickled past the deadline",
         [&] {
             const std::string body = GoodBody();
             // Here the head arrives whole and without delay, which leaves the body as the slow
             // part.
             std::vector<FakeReplyPiece> pieces = Whole(
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
             // The body is over 300 bytes, so pieces of 10 take more than 4.5 s in all.
             for (const FakeReplyPiece& piece : Trickle(body, 10, 150)) {
                 pieces.push_back(piece);
             }
             return pieces;
         }(),
         Error::eSocket, 1, "Unknown"},
    };
    uint32_t served = 0;
    for (const ScriptCase& c : cases) {
        fake.SetReply(c.iReply);
        // The scripted device does not look at the input; its reply is fixed by the case.
        const CallResult result = Echo(service, {true, 1, 2, "in", "x"});
        EXPECT_EQ(c.iLevel, result.iLevel) << c.iName << ": " << result.iDescription;
        EXPECT_EQ(c.iCode, result.iCode) << c.iName;
        EXPECT_EQ(c.iDescription, result.iDescription) << c.iName;
        if (c.iLevel == Error::eNone) {
            // The first value is compared on its own with a guard, because iOutputs is empty when
            // the call failed unexpectedly.
            EXPECT_EQ(kGoodOutputs[0], result.iOutputs.empty() ? "" : result.iOutputs[0]) << c.iName;
            EXPECT_EQ(kGoodOutputs, result.iOutputs) << c.iName;
        }
        // The device sees the connection end before the next case starts.
        served++;
        // The count is a running total over all cases, so each case must make exactly one
        // connection for it to match. Waiting here also keeps a connection that is still being
        // served from meeting the next reply.
        EXPECT_TRUE(fake.WaitForServed(served, kWaitMs)) << c.iName;
    }
    // Still up: a good reply is decoded after all of that.
    fake.SetReply(Whole(Response("200 OK", GoodBody())));
    EXPECT_EQ(kGoodOutputs, Echo(service, {true, 1, 2, "in", "x"}).iOutputs);
}

TEST_F(SoapCall, RequestIsAnHttp10PostWithTheSoapEnvelope)
{
    FakeSoapDevice fake;
    ASSERT_TRUE(fake.Ok());
    fake.SetReply(Response("200 OK", GoodBody()));
    const std::string port = std::to_string(fake.Port());
    CpiService& service = NewService("http://127.0.0.1:" + port + "/ctl/x?q=1");
    // Chosen so that the body shows a sign, escaped markup and Base64.
    const CallResult result = Echo(service, {true, -3, 4, "a<b&c", std::string("\x00\xff\x10", 3)});
    EXPECT_EQ(Error::eNone, result.iLevel) << result.iDescription;
    const std::vector<std::string> requests = fake.Requests();
    ASSERT_EQ(1u, requests.size());
    // Every element stands on a line of its own, and the line ends count towards the
    // Content-Length below.
    const std::string body = "<?xml version=\"1.0\"?>\r\n" + kEnvelope +
                             "\r\n<s:Body>\r\n<u:Echo xmlns:u=\"urn:kelvo.org:service:SoapTest:2\">\r\n"
                             "<b>1</b>\r\n<i>-3</i>\r\n<u>4</u>\r\n<s>a&lt;b&amp;c</s>\r\n<x>AP8Q</x>\r\n"
                             "</u:Echo>\r\n</s:Body>\r\n</s:Envelope>\r\n";
    // The request is compared as one string, so the order, the spelling and the number of the
    // header lines are all fixed by this test.
    const std::string expected = "POST /ctl/x?q=1 HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nUser-Agent: " + kUserAgent +
                                 "\r\nSOAPACTION: \"urn:kelvo.org:service:SoapTest:2#Echo\"\r\n\r\n" + body;
    EXPECT_EQ(expected, requests[0]);
}

TEST_F(SoapCall, ControlUrlWithoutPortGoesToPort80WithABareHost)
{
    // Port 80 of an address no other test binds.
    FakeSoapDevice fake(80, 0x7f000003);
    // Being unable to bind the port is a matter of the machine, so it does not count as a failure.
    if (!fake.Ok()) {
        GTEST_SKIP() << "port 80 not free in this namespace";
    }
    fake.SetReply(Response("200 OK", GoodBody()));
    // The same loopback address as the hex constant above, here without a port.
    CpiService& service = NewService("http://127.0.0.3/ctl");
    const CallResult result = Echo(service, {true, 1, 2, "in", "x"});
    EXPECT_EQ(Error::eNone, result.iLevel) << result.iDescription;
    const std::vector<std::string> requests = fake.Requests();
    ASSERT_EQ(1u, requests.size());
    // The line ends on both sides are part of the search, so a host followed by ":80" would not
    // match.
    EXPECT_NE(std::string::npos, requests[0].find("\r\nHost: 127.0.0.3\r\n")) << requests[0];
}

TEST_F(SoapCall, ControlUrlCannotInjectHeaderLines)
{
    FakeSoapDevice fake;
    ASSERT_TRUE(fake.Ok());
    fake.SetReply(Response("200 OK", GoodBody()));
    const std::string port = std::to_string(fake.Port());
    // A path is escaped on its way into the URL: it reaches the device as one request line.
    CpiService& path = NewService("http://127.0.0.1:" + port + "/ctl\r\nX-Injected: 1\r\n");
    (void)Echo(path, {true, 1, 2, "in", "x"});
    for (const std::string& request : fake.Requests()) {
        EXPECT_EQ(std::string::npos, request.find("\nX-Injected")) << request;
        // The search stops after the 0 so that the escaped CR may be written with an upper or
        // lower case digit.
        EXPECT_EQ(0u, request.find("POST /ctl%0")) << request;
    }
    // A host cannot be escaped: the call fails without connecting anywhere.
    const uint32_t before = fake.Connections();
    // This time the line break sits in front of the port, inside the host part.
    CpiService& host = NewService("http://127.0.0.1\r\nX-Injected: 1\r\n:" + port + "/ctl");
    const CallResult result = Echo(host, {true, 1, 2, "in", "x"});
    EXPECT_EQ(Error::eHttp, result.iLevel);
    // The unchanged count shows that the URL was rejected before any connection to the device was
    // made.
    EXPECT_EQ(before, fake.Connections());
}

TEST_F(SoapCall, RefusedConnectionIsASocketError)
{
    uint16_t port;
    {
        // The device exists only to obtain a port that was free a moment ago. The end of the block
        // destroys it, so the call then finds nobody listening there.
        FakeSoapDevice fake;
        ASSERT_TRUE(fake.Ok());
        port = fake.Port();
    }
    CpiService& service = NewService("http://127.0.0.1:" + std::to_string(port) + "/ctl");
    const CallResult result = Echo(service, {true, 1, 2, "in", "x"});
    EXPECT_EQ(Error::eSocket, result.iLevel);
    EXPECT_EQ(1u, result.iCode);
}

TEST_F(SoapCall, DestroyingTheServiceInterruptsACallInProgress)
{
    FakeSoapDevice fake;
    ASSERT_TRUE(fake.Ok());
    // An empty reply with a long hold leaves the call waiting for an answer on an open connection.
    fake.SetReply(std::string());
    fake.SetHoldMs(FakeSoapDevice::kMaxWaitMs);
    CpiService& service = NewService("http://127.0.0.1:" + std::to_string(fake.Port()) + "/ctl");
    CallRecorder recorder;
    Start(service, iActions.iSleep, recorder, nullptr);
    // Looks every 10 ms and leaves the loop as soon as the request is in, so that the service is
    // destroyed before the invocation time-out of 2 s can end the call by itself.
    for (uint32_t i = 0; i < 200 && fake.Requests().empty(); i++) {
        Thread::Sleep(10);
    }
    ASSERT_EQ(1u, fake.Requests().size());
    // Emptied first, or TearDown would destroy the same service a second time.
    iServices.clear();
    service.Destroy(); // returns once the interrupted call has completed
    // Read without waiting on the recorder, which checks that the completion really came before
    // Destroy returned.
    const std::vector<CallResult> results = recorder.Results();
    ASSERT_EQ(1u, results.size());
    // An interruption has its own level and code, distinct from the eSocket and 1 that a time-out
    // gives.
    EXPECT_EQ(Error::eAsync, results[0].iLevel);
    EXPECT_EQ(2u, results[0].iCode);
    EXPECT_EQ("Operation interrupted", results[0].iDescription);
}

} // namespace
