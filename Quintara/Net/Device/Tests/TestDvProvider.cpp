// Providers in C++ and through the C API, driven by a scripted invocation: actions of
// every argument kind, the setters with and without the properties lock, and the
// destruction rules while actions run.

#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DvInvocationStd.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationCPrivate.h>
#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kDomain = "kelvo.example.org";
const char* const kUserAgent = "ProviderTest/1.0";
// Handed out as a bare pointer, so tests can compare both its text and its length with what a
// handler or view received.
const char* const kPrefix = "http://127.0.0.1:4321/kelvo-provider/Upnp/resource/";
// Serves as both the adapter and the client address of the scripted invocation, so the checks on
// either compare with this one value.
const uint32_t kAdapter = 0x0100007f;
// Upper bound for the waits in Gate and EventLog. A wait ends as soon as its condition holds, so a
// large value costs a passing run nothing.
const uint32_t kTimeoutMs = 10000;

// Two lower-case digits per byte, high half first, so the byte 0xfe becomes "fe" and an empty
// buffer becomes an empty text. Both the invocation lines and the event texts use it, so expected
// values are written the same way in both.
std::string Hex(const Brx& aBytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t i = 0; i < aBytes.Bytes(); i++) {
        hex += kDigits[aBytes.At(i) >> 4];
        hex += kDigits[aBytes.At(i) & 0xf];
    }
    return hex;
}

// Inputs are texts by name, parsed on read; a missing or malformed one is answered
// 402 as a transport does. Writes are recorded as lines, an appended output as the
// whole of its pieces.
class ScriptedInvocation : public IDviInvocation
{
public:
    // Keeps a pointer to the service but its own copy of the action name, so the service has to
    // outlive the invocation.
    ScriptedInvocation(DviService& aService, const char* aAction) : iService(&aService), iAction(aAction) {}
    // For the views over an invocation, which never invoke.
    ScriptedInvocation() : iService(nullptr) {}
    // Texts and binaries share one map, and a second value for the same name replaces the first. A
    // std::string carries its length, so zero bytes inside a value survive.
    void Set(const std::string& aName, const std::string& aValue) { iInputs[aName] = aValue; }
    void SetBinary(const std::string& aName, const std::string& aBytes) { iInputs[aName] = aBytes; }
    // Writes raise WriterError from the given write on (1 is WriteStart).
    void FailWritesFrom(uint32_t aWrite) { iFailFrom = aWrite; }
    // Runs the action as a network session does; the transport swallows InvocationError.
    void Invoke() override
    {
        // An InvocationError needs no handling here because ReportError recorded it before
        // throwing. A WriterError is counted instead, which lets a test tell a failure that
        // escaped the handler from one that was turned into a return code.
        try {
            iService->Invoke(*this, Brn(iAction.c_str()));
        }
        catch (InvocationError&) {
        }
        catch (WriterError&) {
            iWriterErrors++;
        }
    }
    uint32_t Version() override { return 3; }
    uint32_t Adapter() override { return kAdapter; }
    const char* ResourceUriPrefix() override { return kPrefix; }
    Endpoint ClientEndpoint() override { return Endpoint(50123, kAdapter); }
    const Brx& ClientUserAgent() override { return iUserAgent; }
    // Pushed straight to the lines instead of going through Write, so the read markers do not
    // count towards the write at which failures start.
    void ReadStart() override { iLines.push_back("read-start"); }
    // Accepts exactly 1, true, 0 and false. Any other text, such as "maybe", leaves through
    // InvalidArgs and gives the handler no value.
    bool ReadBool(const char* aName) override
    {
        const std::string& text = Input(aName);
        if (text == "1" || text == "true") {
            return true;
        }
        if (text != "0" && text != "false") {
            InvalidArgs();
        }
        return false;
    }
    void ReadString(const char* aName, Brhz& aString) override
    {
        const std::string& text = Input(aName);
        aString.Set(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size());
    }
    // Number works in 64 bits, so the full signed and unsigned 32-bit ranges can both be checked
    // before the cast, which then loses nothing. The limits themselves, -2147483648 and
    // 4294967295, pass.
    int32_t ReadInt(const char* aName) override { return (int32_t)Number(aName, INT32_MIN, INT32_MAX); }
    uint32_t ReadUint(const char* aName) override { return (uint32_t)Number(aName, 0, UINT32_MAX); }
    void ReadBinary(const char* aName, Brh& aData) override
    {
        const std::string& bytes = Input(aName);
        aData.Set(reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size());
    }
    void ReadEnd() override { iLines.push_back("read-end"); }
    // Leaves by an exception on both paths. With iReportFails set it throws WriterError and
    // records nothing; otherwise it stores code, space and description, then throws
    // InvocationError. An empty description still leaves the space, as in "800 ".
    void ReportError(uint32_t aCode, const Brx& aDescription) override
    {
        if (iReportFails) {
            THROW(WriterError);
        }
        iErrors.push_back(std::to_string(aCode) + " " + std::string((const char*)aDescription.Ptr(), aDescription.Bytes()));
        THROW(InvocationError);
    }
    void WriteStart() override { Write("start"); }
    void WriteBool(const char* aName, bool aValue) override { Write(std::string("bool ") + aName + " " + (aValue ? "1" : "0")); }
    void WriteInt(const char* aName, int32_t aValue) override { Write(std::string("int ") + aName + " " + std::to_string(aValue)); }
    void WriteUint(const char* aName, uint32_t aValue) override { Write(std::string("uint ") + aName + " " + std::to_string(aValue)); }
    void WriteBinaryStart(const char* aName) override { Open("binary", aName); }
    // Pieces are only gathered: they add no line and do not count as writes. A scripted failure
    // can therefore hit the start or the end of a value but not a piece of it.
    void WriteBinary(const Brx& aData) override { Append(Hex(aData)); }
    void WriteBinary(uint8_t aData) override { Append(Hex(Brn(&aData, 1))); }
    void WriteBinaryEnd(const char* aName) override { Close("binary", aName); }
    void WriteStringStart(const char* aName) override { Open("string", aName); }
    void WriteString(const Brx& aData) override { Append(std::string((const char*)aData.Ptr(), aData.Bytes())); }
    void WriteString(uint8_t aData) override { Append(std::string(1, (char)aData)); }
    void WriteStringEnd(const char* aName) override { Close("string", aName); }
    void WriteEnd() override { Write("end"); }

    // Lines and errors are filled on the thread that runs the action. A test that invokes on
    // another thread must join it before reading them.
    std::vector<std::string> iLines;
    std::vector<std::string> iErrors;
    uint32_t iWriterErrors = 0;
    // Makes ReportError itself fail, as when the response can no longer be written.
    bool iReportFails = false;
private:
    // Returns a reference into the map, valid while the entry stays unchanged. A missing name does
    // not return at all, so callers need no check.
    const std::string& Input(const char* aName)
    {
        auto it = iInputs.find(aName);
        if (it == iInputs.end()) {
            InvalidArgs();
        }
        return it->second;
    }
    int64_t Number(const char* aName, int64_t aMin, int64_t aMax)
    {
        const std::string& text = Input(aName);
        char* end = nullptr;
        // The end pointer catches trailing text such as "5x". An empty text has to be tested
        // separately, because strtoll returns 0 for it with the end pointer on the terminator. A
        // number too large for long long is clamped to its limit, which is outside both 32-bit
        // ranges and so is refused by the range check.
        const long long value = strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || value < aMin || value > aMax) {
            InvalidArgs();
        }
        return value;
    }
    [[noreturn]] void InvalidArgs()
    {
        ReportError(402, Brn("Invalid Args"));
        // Not reached, since ReportError throws on both of its paths. It keeps the noreturn
        // promise in a form the compiler can see, which in turn lets Input and Number end without
        // a value after a bad argument.
        abort();
    }
    void Write(const std::string& aLine)
    {
        // With 0 the counter is not even advanced. With 2, the start line counts as 1 and is
        // recorded, the next write counts as 2 and throws, and later ones throw too because the
        // count keeps rising.
        if (iFailFrom != 0 && ++iWrites >= iFailFrom) {
            THROW(WriterError);
        }
        iLines.push_back(aLine);
    }
    // One buffer gathers the pieces of strings and binaries alike, so a value has to be closed
    // before the next one is opened.
    void Open(const char* aKind, const char* aName) { Write(std::string(aKind) + "-start " + aName); iOpen.clear(); }
    void Append(const std::string& aText) { iOpen += aText; }
    // Emits the joined value as one line: the pieces "he" and "llo" give "string OutString hello".
    // An empty value leaves a trailing space, which the expected lines contain too.
    void Close(const char* aKind, const char* aName) { Write(std::string(aKind) + " " + aName + " " + iOpen); }
private:
    DviService* iService;
    std::string iAction;
    std::map<std::string, std::string> iInputs;
    // A member, because ClientUserAgent returns a reference that must stay valid after the call.
    Brn iUserAgent{kUserAgent};
    uint32_t iFailFrom = 0;
    uint32_t iWrites = 0;
    std::string iOpen;
};

// A gate the test opens once; Wait is bounded so that a fault fails instead of hanging.
class Gate
{
public:
    void Open()
    {
        // The flag changes under the lock, so a waiter that has just found it false cannot miss
        // the notification. It is not reset, so a Wait that comes after Open returns at once.
        std::lock_guard<std::mutex> _(iLock);
        iOpen = true;
        iChanged.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(iLock);
        // True when the gate was opened, false when the time ran out. The predicate covers
        // spurious wake-ups and an Open that came first.
        return iChanged.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [this] { return iOpen; });
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    bool iOpen = false;
};

// What both providers' actions share: every input kind in, every output kind out,
// strings and binaries written in two pieces.
void AddEchoAction(DviService& aService, FunctorDviInvocation aHandler)
{
    // The names declared here have to match those that the Echo handler reads and writes.
    Action* action = new Action("Echo");
    action->AddInputParameter(new ParameterBool("InBool"));
    // The range describes the argument but does not limit what arrives: one of the echo cases
    // sends -2147483648 through this parameter.
    action->AddInputParameter(new ParameterInt("InInt", -100, 100, 1));
    action->AddInputParameter(new ParameterUint("InUint", 0, 10, 1));
    action->AddInputParameter(new ParameterString("InString"));
    action->AddInputParameter(new ParameterBinary("InBinary"));
    action->AddOutputParameter(new ParameterBool("OutBool"));
    action->AddOutputParameter(new ParameterInt("OutInt", -100, 100, 1));
    action->AddOutputParameter(new ParameterUint("OutUint", 0, 10, 1));
    action->AddOutputParameter(new ParameterString("OutString"));
    action->AddOutputParameter(new ParameterBinary("OutBinary"));
    aService.AddAction(action, aHandler);
}

// Publishes the protected setters of DvProvider so that tests can call them directly, and carries
// the hooks that let a test hold an action open or watch the destructor run.
class CppProvider : public DvProvider
{
public:
    explicit CppProvider(DviDevice& aDevice)
        : DvProvider(aDevice, kDomain, "CppTest", 1)
    {
        // The pointers are kept so that tests can pass a property to the setters and read it back.
        // The same objects are handed to the service below, and this class does not delete them.
        iInt = new PropertyInt(new ParameterInt("Int", -10, 10, 1));
        iUint = new PropertyUint(new ParameterUint("Uint", 0, 10, 2));
        iBool = new PropertyBool(new ParameterBool("Bool"));
        const char* allowed[] = {"a", "b"};
        iString = new PropertyString(new ParameterString("String", allowed, 2));
        iBinary = new PropertyBinary(new ParameterBinary("Binary"));
        iService->AddProperty(iInt);
        iService->AddProperty(iUint);
        iService->AddProperty(iBool);
        iService->AddProperty(iString);
        iService->AddProperty(iBinary);
        // Every property has a value before the service can be enabled.
        SetPropertyInt(*iInt, 0);
        SetPropertyUint(*iUint, 0);
        SetPropertyBool(*iBool, false);
        SetPropertyString(*iString, Brn("a"));
        SetPropertyBinary(*iBinary, Brn(""));
        // The handlers are bound to this object, so none may start or still use its members once
        // it is gone. The destruction tests check exactly that.
        AddEchoAction(*iService, MakeFunctorDviInvocation(*this, &CppProvider::Echo));
        iService->AddAction(new Action("Block"), MakeFunctorDviInvocation(*this, &CppProvider::Block));
        iService->AddAction(new Action("DestroySelf"), MakeFunctorDviInvocation(*this, &CppProvider::DestroySelf));
    }
    ~CppProvider() override
    {
        // Runs before the DvProvider destructor, so the flag shows that destruction began,
        // whatever the base class does next.
        if (iDeleted != nullptr) {
            *iDeleted = true;
        }
    }
    // The destruction tests take this reference before the delete and go on using it afterwards,
    // which works while the device holds the service.
    DviService& Service() { return *iService; }
    using DvProvider::SetPropertyInt;
    using DvProvider::SetPropertyUint;
    using DvProvider::SetPropertyBool;
    using DvProvider::SetPropertyString;
    using DvProvider::SetPropertyBinary;
    using DvProvider::PropertyChanged;

    PropertyInt* iInt;
    PropertyUint* iUint;
    PropertyBool* iBool;
    PropertyString* iString;
    PropertyBinary* iBinary;
    // Owned by the test, so that they outlive the provider.
    struct BlockHooks
    {
        Gate iEntered;
        Gate iRelease;
        // Written on the action's thread and read on the destroying one, hence atomic.
        std::atomic<bool> iFinished{false};
    };
    // Must be set before Block is invoked, since the handler uses it without a null check.
    BlockHooks* iHooks = nullptr;
    bool* iDeleted = nullptr;
private:
    // Reads everything before it writes anything. A bad or missing input therefore leaves by
    // exception before WriteStart, and the recorded lines stop at "read-start".
    void Echo(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const bool b = aInvocation.ReadBool("InBool");
        const int32_t i = aInvocation.ReadInt("InInt");
        const uint32_t u = aInvocation.ReadUint("InUint");
        Brhz s;
        aInvocation.ReadString("InString", s);
        Brh x;
        aInvocation.ReadBinary("InBinary", x);
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        DviInvocationResponseBool(aInvocation, "OutBool").Write(b);
        DviInvocationResponseInt(aInvocation, "OutInt").Write(i);
        DviInvocationResponseUint(aInvocation, "OutUint").Write(u);
        DviInvocationResponseString str(aInvocation, "OutString");
        // The first half is rounded down and the second takes the rest, so an odd length loses
        // nothing: "hello" is written as 2 and 3 bytes, "x" as 0 and 1. An empty string gives two
        // empty pieces.
        str.Write(Brn(s.Ptr(), s.Bytes() / 2));
        str.Write(Brn(s.Ptr() + s.Bytes() / 2, s.Bytes() - s.Bytes() / 2));
        str.WriteFlush();
        // Comes after the string is finished, because the scripted invocation gathers both kinds
        // in one buffer and clears it when a value opens.
        DviInvocationResponseBinary bin(aInvocation, "OutBinary");
        bin.Write(Brn(x.Ptr(), x.Bytes() / 2));
        bin.Write(Brn(x.Ptr() + x.Bytes() / 2, x.Bytes() - x.Bytes() / 2));
        bin.WriteFlush();
        aInvocation.WriteEnd();
    }
    void Block(IDviInvocation& aInvocation)
    {
        // The provider is being destroyed once released: its members are gone.
        BlockHooks* hooks = iHooks;
        // Tells the test that the action is running. Without this signal the delete could start
        // before the invocation, and nothing would be there to wait for.
        hooks->iEntered.Open();
        // The result is ignored on purpose of the flow: after a time-out the action simply ends,
        // so a failing test still finishes.
        hooks->iRelease.Wait();
        aInvocation.WriteStart();
        aInvocation.WriteEnd();
        // Set last, after the response is written, so a true value means that the whole handler
        // ran.
        hooks->iFinished = true;
    }
    void DestroySelf(IDviInvocation& /*aInvocation*/)
    {
        // Nothing may follow that touches the object. The handler writes no response itself, yet
        // the caller is expected to receive an error.
        delete this;
    }
};

// The same Echo through the C invocation family.
int32_t EchoC(void* /*aPtr*/, DvInvocationC aInvocation)
{
    uint32_t b = 0;
    int32_t i = 0;
    uint32_t u = 0;
    char* s = nullptr;
    uint32_t sLen = 0;
    uint8_t* x = nullptr;
    uint32_t xLen = 0;
    // The chain stops at the first failing read. The string comes last in it, so an earlier
    // failure leaves no buffer to free.
    if (DvInvocationReadStart(aInvocation) != 0 || DvInvocationReadBool(aInvocation, "InBool", &b) != 0 ||
        DvInvocationReadInt(aInvocation, "InInt", &i) != 0 || DvInvocationReadUint(aInvocation, "InUint", &u) != 0 ||
        DvInvocationReadStringAsBuffer(aInvocation, "InString", &s, &sLen) != 0) {
        return -1;
    }
    // By now the string buffer belongs to this function, so a failure here has to free it before
    // leaving.
    if (DvInvocationReadBinary(aInvocation, "InBinary", &x, &xLen) != 0 || DvInvocationReadEnd(aInvocation) != 0) {
        KelvoFree(s);
        return -1;
    }
    // Results are combined with a bitwise or. A single -1 has all bits set and stays -1 whatever
    // follows, while the remaining writes are still attempted.
    int32_t err = 0;
    err |= DvInvocationWriteStart(aInvocation);
    err |= DvInvocationWriteBool(aInvocation, "OutBool", b);
    err |= DvInvocationWriteInt(aInvocation, "OutInt", i);
    err |= DvInvocationWriteUint(aInvocation, "OutUint", u);
    err |= DvInvocationWriteStringStart(aInvocation, "OutString");
    err |= DvInvocationWriteStringAsBuffer(aInvocation, s, sLen / 2);
    // For an empty string the buffer is null with length 0, as the Inspect test shows. Both halves
    // are then zero bytes from a null pointer, and adding 0 to null is valid in C++.
    err |= DvInvocationWriteStringAsBuffer(aInvocation, s + sLen / 2, sLen - sLen / 2);
    err |= DvInvocationWriteStringEnd(aInvocation, "OutString");
    err |= DvInvocationWriteBinaryStart(aInvocation, "OutBinary");
    err |= DvInvocationWriteBinary(aInvocation, x, xLen / 2);
    err |= DvInvocationWriteBinary(aInvocation, x + xLen / 2, xLen - xLen / 2);
    err |= DvInvocationWriteBinaryEnd(aInvocation, "OutBinary");
    err |= DvInvocationWriteEnd(aInvocation);
    // Buffers from the reading calls go back through KelvoFree. In the case with empty inputs both
    // pointers are null here.
    KelvoFree(s);
    KelvoFree(x);
    return err;
}

// Gives each test a fresh device on a running stack. The device is created after the stack and
// destroyed before it.
class DvProviderTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        DvStackTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this one has to
        // check before using the stack.
        if (HasFatalFailure()) {
            return;
        }
        iDevice = new DviDevice(Stack(), Brn("kelvo-provider"));
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp gave up early, in which case there is no device.
        if (iDevice != nullptr) {
            iDevice->Destroy();
            iDevice = nullptr;
        }
        DvStackTest::TearDown();
    }
    // The tests that use this create one provider on the device, so index 0 is that provider's
    // service. It must not be called before the provider exists.
    DviService& FirstService() { return iDevice->Service(0); }
protected:
    DviDevice* iDevice = nullptr;
};

// One echo call: the inputs to send and the exact lines and errors expected back.
struct EchoCase
{
    const char* iName;
    std::map<std::string, std::string> iInputs;
    std::vector<std::string> iLines;
    std::vector<std::string> iErrors;
};

const std::vector<EchoCase>& EchoCases()
{
    // The binary input gives its length explicitly because it starts with a zero byte, where a
    // plain literal would end at once. The malformed case fails on the first read. The missing one
    // lacks InUint, so it fails after two good reads. Both stop before the response starts, so
    // their lines are the same.
    static const std::vector<EchoCase> cases = {
        {"every kind",
         {{"InBool", "1"}, {"InInt", "-5"}, {"InUint", "7"}, {"InString", "hello"}, {"InBinary", std::string("\x00\x01\xfe", 3)}},
         {"read-start", "read-end", "start", "bool OutBool 1", "int OutInt -5", "uint OutUint 7",
          "string-start OutString", "string OutString hello", "binary-start OutBinary", "binary OutBinary 0001fe", "end"},
         {}},
        {"empty string and binary",
         {{"InBool", "0"}, {"InInt", "0"}, {"InUint", "0"}, {"InString", ""}, {"InBinary", ""}},
         {"read-start", "read-end", "start", "bool OutBool 0", "int OutInt 0", "uint OutUint 0",
          "string-start OutString", "string OutString ", "binary-start OutBinary", "binary OutBinary ", "end"},
         {}},
        // Inputs are not checked against their parameters: the handler sees them as sent.
        {"out of range inputs reach the handler",
         {{"InBool", "1"}, {"InInt", "-2147483648"}, {"InUint", "4294967295"}, {"InString", "x"}, {"InBinary", "y"}},
         {"read-start", "read-end", "start", "bool OutBool 1", "int OutInt -2147483648", "uint OutUint 4294967295",
          "string-start OutString", "string OutString x", "binary-start OutBinary", "binary OutBinary 79", "end"},
         {}},
        {"malformed input",
         {{"InBool", "maybe"}, {"InInt", "0"}, {"InUint", "0"}, {"InString", ""}, {"InBinary", ""}},
         {"read-start"},
         {"402 Invalid Args"}},
        {"missing input",
         {{"InBool", "1"}, {"InInt", "0"}, {"InString", ""}, {"InBinary", ""}},
         {"read-start"},
         {"402 Invalid Args"}},
    };
    return cases;
}

// Runs one table against both the C++ and the C handler, so the two are held to identical output.
// Each case has its own invocation, which keeps lines and errors from carrying over.
void RunEchoCases(DviService& aService, const char* aProvider)
{
    for (const EchoCase& c : EchoCases()) {
        SCOPED_TRACE(std::string(aProvider) + ": " + c.iName);
        ScriptedInvocation invocation(aService, "Echo");
        for (const auto& input : c.iInputs) {
            invocation.Set(input.first, input.second);
        }
        invocation.Invoke();
        EXPECT_EQ(c.iLines, invocation.iLines);
        // For the C handler this also checks that returning -1 after a failed read does not add a
        // second error to the 402 already reported.
        EXPECT_EQ(c.iErrors, invocation.iErrors);
    }
}

TEST_F(DvProviderTest, CppActionsSeeEveryArgumentKind)
{
    CppProvider* provider = new CppProvider(*iDevice);
    FirstService().Enable();
    RunEchoCases(provider->Service(), "C++");
    delete provider;
}

// Each C++ setter against the current value: only an effective change counts.
TEST_F(DvProviderTest, CppSettersReportEffectiveChangesOnly)
{
    CppProvider* provider = new CppProvider(*iDevice);
    // A setter call and the result expected from it. The call is stored, not made, while the table
    // is built.
    struct Step
    {
        std::function<bool()> iSet;
        bool iChanged;
    };
    // Unvalidated: 99 is outside Int's range, 3 off Uint's step, "zzz" not allowed.
    const std::vector<Step> steps = {
        {[&] { return provider->SetPropertyInt(*provider->iInt, 99); }, true},
        {[&] { return provider->SetPropertyInt(*provider->iInt, 99); }, false},
        {[&] { return provider->SetPropertyUint(*provider->iUint, 3); }, true},
        {[&] { return provider->SetPropertyUint(*provider->iUint, 3); }, false},
        {[&] { return provider->SetPropertyBool(*provider->iBool, false); }, false},
        {[&] { return provider->SetPropertyBool(*provider->iBool, true); }, true},
        {[&] { return provider->SetPropertyBool(*provider->iBool, true); }, false},
        {[&] { return provider->SetPropertyString(*provider->iString, Brn("zzz")); }, true},
        {[&] { return provider->SetPropertyString(*provider->iString, Brn("zzz")); }, false},
        {[&] { return provider->SetPropertyBinary(*provider->iBinary, Brn("")); }, false},
        {[&] { return provider->SetPropertyBinary(*provider->iBinary, Brn("\x01")); }, true},
        {[&] { return provider->SetPropertyBinary(*provider->iBinary, Brn("\x01")); }, false},
    };
    // The calls happen here, in table order, and each depends on the value left by the one before:
    // setting 99 reports a change the first time and none the second.
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].iChanged, steps[i].iSet()) << "step " << i;
    }
    // The first value set by the constructor counts too.
    for (Property* property : provider->Service().Properties()) {
        // One change from the constructor plus the one effective step that each property has in
        // the table. The repeated sets add nothing.
        EXPECT_EQ(2u, property->ChangeCount());
    }
    EXPECT_EQ(99, provider->iInt->Value());
    EXPECT_EQ(Brn("zzz"), provider->iString->Value());
    delete provider;
}

// While the provider holds its properties lock, a reader under the service's lock
// (as a publication writing an event) sees none of the changes, then all of them.
TEST_F(DvProviderTest, ChangesUnderTheLockAreSeenTogether)
{
    CppProvider* provider = new CppProvider(*iDevice);
    // Starting values that differ from the later ones make a torn read visible: the reader would
    // see 5 and 2 instead of 5 and 6.
    EXPECT_TRUE(provider->SetPropertyInt(*provider->iInt, 1));
    EXPECT_TRUE(provider->SetPropertyUint(*provider->iUint, 2));
    std::atomic<bool> read{false};
    int32_t seenInt = 0;
    uint32_t seenUint = 0;
    // Declared outside the locked block so that it can be joined after the lock is released.
    // Joining inside would wait for a reader that is itself waiting for the lock.
    std::thread reader;
    {
        AutoPropertiesLock lock(*provider);
        reader = std::thread([&] {
            provider->Service().PropertiesLock();
            seenInt = provider->iInt->Value();
            seenUint = provider->iUint->Value();
            // Set while the reader still holds the lock, so finding it false below means that the
            // reader has not got in.
            read = true;
            provider->Service().PropertiesUnlock();
        });
        EXPECT_TRUE(provider->SetPropertyInt(*provider->iInt, 5));
        EXPECT_FALSE(provider->SetPropertyInt(*provider->iInt, 5));
        // Falls between the two changes, giving a reader that is not held back time to see the
        // first without the second.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(provider->SetPropertyUint(*provider->iUint, 6));
        provider->PropertyChanged();
        // Has to be checked before the block ends, since the reader may run as soon as the lock is
        // released. It also covers PropertyChanged, which must not let the reader in.
        EXPECT_FALSE(read.load());
    }
    reader.join();
    // The seen values are plain integers. They can be read here because join orders the reader's
    // writes before this point.
    EXPECT_EQ(5, seenInt);
    EXPECT_EQ(6u, seenUint);
    // The constructor, the set to 1 and the set to 5 make three. The repeated 5 and the call to
    // PropertyChanged add none.
    EXPECT_EQ(3u, provider->iInt->ChangeCount());
    EXPECT_EQ(3u, provider->iUint->ChangeCount());
    // An unlock with nothing changed, then the lock is free again.
    provider->PropertiesLock();
    provider->PropertiesUnlock();
    // Would hang here if the provider's unlock had left the lock held, since this is the lock the
    // reader took.
    provider->Service().PropertiesLock();
    provider->Service().PropertiesUnlock();
    delete provider;
}

TEST_F(DvProviderTest, DestroyWaitsForARunningAction)
{
    CppProvider* provider = new CppProvider(*iDevice);
    CppProvider::BlockHooks hooks;
    provider->iHooks = &hooks;
    // Taken now because the provider cannot be asked for it once the delete has begun.
    DviService& service = provider->Service();
    FirstService().Enable();
    ScriptedInvocation invocation(service, "Block");
    // Needs a thread of its own, as the call does not return until the test releases the action.
    std::thread caller([&] { invocation.Invoke(); });
    // Makes sure that the action is inside its handler before the destroy starts. Otherwise the
    // test could pass without any waiting.
    ASSERT_TRUE(hooks.iEntered.Wait());
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finishedFirst{false};
    std::thread destroyer([&] {
        delete provider;
        // Read directly after the delete returns, so it is true only if the handler had finished
        // by then.
        finishedFirst = hooks.iFinished.load();
        destroyed = true;
    });
    // Give a destroy that does not wait the chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    // Lets the handler end, which in turn lets the delete return. Both threads are joined before
    // the hooks leave scope.
    hooks.iRelease.Open();
    caller.join();
    destroyer.join();
    EXPECT_TRUE(finishedFirst.load());
    // The running action completes its response normally although its provider is being destroyed.
    EXPECT_EQ((std::vector<std::string>{"start", "end"}), invocation.iLines);
    // The device still holds the service; its handlers went with the provider.
    for (bool network : {true, false}) {
        ScriptedInvocation later(service, "Block");
        if (network) {
            later.Invoke();
        }
        else {
            // InvokeDirect is called without the wrapper of ScriptedInvocation, so the
            // InvocationError thrown by ReportError has to be caught here.
            try {
                service.InvokeDirect(later, Brn("Block"));
            }
            catch (InvocationError&) {
            }
        }
        EXPECT_EQ((std::vector<std::string>{"502 Action not available"}), later.iErrors);
    }
}

TEST_F(DvProviderTest, DestroyFromItsOwnActionFailsInsteadOfHanging)
{
    // Not deleted at the end of the test, because the action itself does that.
    CppProvider* provider = new CppProvider(*iDevice);
    bool deleted = false;
    provider->iDeleted = &deleted;
    DviService& service = provider->Service();
    FirstService().Enable();
    ScriptedInvocation invocation(service, "DestroySelf");
    invocation.Invoke();
    EXPECT_TRUE(deleted);
    EXPECT_EQ((std::vector<std::string>{"801 DvSelfInvocationError"}), invocation.iErrors);
    EXPECT_TRUE(iRecorder.LogText().find("ERROR: Destruction of the provider of service CppTest") != std::string::npos)
        << iRecorder.LogText();
    // Echo is a different action from the one that destroyed the provider, so this shows that the
    // other handlers are gone as well.
    ScriptedInvocation later(service, "Echo");
    later.Invoke();
    EXPECT_EQ((std::vector<std::string>{"502 Action not available"}), later.iErrors);
}

// What the C callbacks below saw, for the test to check after the call.
struct CRecord
{
    DvProviderC iProvider = nullptr;
    uint32_t iVersion = 0;
    uint32_t iAdapter = 0;
    const char* iPrefix = nullptr;
    uint32_t iPrefixLen = 0;
    uint32_t iAddress = 0;
    uint32_t iPort = 0;
    // Starts at neither 0 nor -1, so a test can tell a stored result from a call that was not
    // made. The odd starting values of the fields below serve the same end.
    int32_t iRead = 7;
    // Starts as null because TearDown frees it whether or not a read has filled it.
    char* iString = nullptr;
    // A non-null marker that is not dereferenced. It shows that an empty read really stores null
    // and does not just leave the pointer alone.
    char* iBuffer = reinterpret_cast<char*>(1);
    uint32_t iBufferLen = 99;
    uint8_t* iBinary = reinterpret_cast<uint8_t*>(1);
    uint32_t iBinaryLen = 99;
    uint32_t iAbsent = 77;
    int32_t iResult = 7;
    uint32_t iCalls = 0;
};

// Makes its calls without stopping at a failure and leaves the judging to the test. It returns 0
// although it reported an error, and the caller must still receive that error.
int32_t InspectC(void* aPtr, DvInvocationC aInvocation)
{
    CRecord& r = *static_cast<CRecord*>(aPtr);
    r.iCalls++;
    DvInvocationGetVersion(aInvocation, &r.iVersion);
    DvInvocationGetAdapter(aInvocation, &r.iAdapter);
    DvInvocationGetResourceUriPrefix(aInvocation, &r.iPrefix, &r.iPrefixLen);
    DvInvocationGetClientEndpoint(aInvocation, &r.iAddress, &r.iPort);
    // Would wait for this very call: refused.
    DvProviderDestroy(r.iProvider);
    // The results of the five read calls are combined, so a final 0 means that all of them
    // succeeded.
    r.iRead = DvInvocationReadStart(aInvocation);
    r.iRead |= DvInvocationReadString(aInvocation, "Empty", &r.iString);
    r.iRead |= DvInvocationReadStringAsBuffer(aInvocation, "Empty", &r.iBuffer, &r.iBufferLen);
    r.iRead |= DvInvocationReadBinary(aInvocation, "Empty", &r.iBinary, &r.iBinaryLen);
    r.iRead |= DvInvocationReadEnd(aInvocation);
    // Returns normally here: the C call turns the exception thrown by the invocation into a
    // result, so the callback carries on to its return.
    r.iResult = DvInvocationReportError(aInvocation, 714, "No such <thing>");
    return 0;
}

int32_t AbsentC(void* aPtr, DvInvocationC aInvocation)
{
    CRecord& r = *static_cast<CRecord*>(aPtr);
    r.iCalls++;
    r.iRead = DvInvocationReadStart(aInvocation);
    // Reads a name that the tests do not supply. The result and the untouched output are both kept
    // for checking.
    r.iResult = DvInvocationReadUint(aInvocation, "Absent", &r.iAbsent);
    return r.iResult;
}

int32_t WriteC(void* aPtr, DvInvocationC aInvocation)
{
    CRecord& r = *static_cast<CRecord*>(aPtr);
    r.iCalls++;
    r.iResult = DvInvocationWriteStart(aInvocation);
    if (r.iResult == 0) {
        // Passes 5 to show that a nonzero value other than 1 counts as true; the expected line is
        // "bool Ok 1".
        r.iResult = DvInvocationWriteBool(aInvocation, "Ok", 5);
    }
    if (r.iResult == 0) {
        r.iResult = DvInvocationWriteEnd(aInvocation);
    }
    // Each write is made only if the one before succeeded, so the value returned is that of the
    // first failure, or 0.
    return r.iResult;
}

int32_t ReportC(void* aPtr, DvInvocationC aInvocation)
{
    CRecord& r = *static_cast<CRecord*>(aPtr);
    // A null description is taken as an empty one, recorded as "800 ".
    r.iResult = DvInvocationReportError(aInvocation, 800, nullptr);
    return r.iResult;
}

DviService& ServiceOfDeviceC(DvDeviceC aDevice)
{
    // Steps from the C handle to the C++ device behind it. Index 0 is enough because each C device
    // in these tests has one provider, which must already have been created.
    return DviDeviceC::FromHandle(aDevice).Device().Device().Service(0);
}

class DvProviderCTest : public DvProviderTest
{
protected:
    void SetUp() override
    {
        DvProviderTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        iDeviceC = DvDeviceCreate("kelvo-provider-c");
        ASSERT_NE(nullptr, iDeviceC);
        // Stored in the record because InspectC needs the handle to try destroying the provider
        // from inside its own action.
        iRecord.iProvider = DvProviderCreate(iDeviceC, kDomain, "CTest", 1);
        ASSERT_NE(nullptr, iRecord.iProvider);
        // This Echo declares no parameters, yet it must produce the same lines as the C++ one,
        // since the names come from the handler. It gets no user pointer because EchoC does not
        // use one.
        DvProviderAddAction(iRecord.iProvider, ServiceActionCreate("Echo"), &EchoC, nullptr);
        // The record is a member of the fixture, so the pointer given to the callbacks stays valid
        // until after the provider is destroyed in TearDown.
        DvProviderAddAction(iRecord.iProvider, ServiceActionCreate("Inspect"), &InspectC, &iRecord);
        DvProviderAddAction(iRecord.iProvider, ServiceActionCreate("Absent"), &AbsentC, &iRecord);
        DvProviderAddAction(iRecord.iProvider, ServiceActionCreate("Write"), &WriteC, &iRecord);
        DvProviderAddAction(iRecord.iProvider, ServiceActionCreate("Report"), &ReportC, &iRecord);
        // Comes last, when all the actions are in place.
        DvDeviceSetEnabled(iDeviceC);
    }
    void TearDown() override
    {
        // The provider goes before the device it was created on, and both go before the base class
        // closes the stack.
        DvProviderDestroy(iRecord.iProvider);
        DvDeviceDestroy(iDeviceC);
        free(iRecord.iString);
        DvProviderTest::TearDown();
    }
    DviService& ServiceC() { return ServiceOfDeviceC(iDeviceC); }
protected:
    DvDeviceC iDeviceC = nullptr;
    CRecord iRecord;
};

// A C action that sets a property once released, while its provider is destroyed.
struct CBlock
{
    DvProviderC iProvider = nullptr;
    ServiceProperty iProperty = nullptr;
    Gate iEntered;
    Gate iRelease;
    // Starts at 7 so that the 0 expected later proves that the set was made and succeeded.
    std::atomic<int32_t> iSet{7};
    std::atomic<bool> iFinished{false};
};

int32_t BlockC(void* aPtr, DvInvocationC aInvocation)
{
    CBlock& block = *static_cast<CBlock*>(aPtr);
    block.iEntered.Open();
    block.iRelease.Wait();
    uint32_t changed = 0;
    // Runs after the release, while DvProviderDestroy is waiting on another thread. The provider
    // and property handles must therefore still work. The value 4 differs from the 1 set earlier.
    block.iSet = DvProviderSetPropertyUint(block.iProvider, block.iProperty, 4, &changed);
    DvInvocationWriteStart(aInvocation);
    DvInvocationWriteEnd(aInvocation);
    block.iFinished = true;
    return 0;
}

TEST_F(DvProviderTest, CDestroyWaitsForARunningAction)
{
    DvDeviceC device = DvDeviceCreate("kelvo-provider-block");
    ASSERT_NE(nullptr, device);
    CBlock block;
    block.iProvider = DvProviderCreate(device, kDomain, "CBlock", 1);
    block.iProperty = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Count", 0, 10, 1));
    DvProviderAddProperty(block.iProvider, block.iProperty);
    uint32_t changed = 0;
    // Gives the property a value before the device is enabled.
    EXPECT_EQ(0, DvProviderSetPropertyUint(block.iProvider, block.iProperty, 1, &changed));
    DvProviderAddAction(block.iProvider, ServiceActionCreate("Block"), &BlockC, &block);
    DvDeviceSetEnabled(device);
    ScriptedInvocation invocation(ServiceOfDeviceC(device), "Block");
    std::thread caller([&] { invocation.Invoke(); });
    ASSERT_TRUE(block.iEntered.Wait());
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finishedFirst{false};
    std::thread destroyer([&] {
        DvProviderDestroy(block.iProvider);
        // Taken as soon as the destroy returns, so it is true only if the callback had run to its
        // end.
        finishedFirst = block.iFinished.load();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    block.iRelease.Open();
    caller.join();
    destroyer.join();
    EXPECT_TRUE(finishedFirst.load());
    // The set made during the pending destroy succeeded, so waiting did not shut the running
    // action out of its own provider.
    EXPECT_EQ(0, block.iSet.load());
    EXPECT_EQ((std::vector<std::string>{"start", "end"}), invocation.iLines);
    DvDeviceDestroy(device);
}

TEST_F(DvProviderCTest, CActionsSeeEveryArgumentKind)
{
    RunEchoCases(ServiceC(), "C");
}

TEST_F(DvProviderCTest, QueriesEmptyReadsAndAnErrorReport)
{
    ScriptedInvocation invocation(ServiceC(), "Inspect");
    // Present but empty, which is a valid input. Leaving it out would be answered with 402
    // instead.
    invocation.Set("Empty", "");
    invocation.Invoke();
    EXPECT_EQ(3u, iRecord.iVersion);
    EXPECT_EQ(kAdapter, iRecord.iAdapter);
    EXPECT_STREQ(kPrefix, iRecord.iPrefix);
    EXPECT_EQ(strlen(kPrefix), iRecord.iPrefixLen);
    EXPECT_EQ(kAdapter, iRecord.iAddress);
    EXPECT_EQ(50123u, iRecord.iPort);
    EXPECT_EQ(0, iRecord.iRead);
    // Fatal, because the next check reads through the pointer. For an empty value the string read
    // gives an allocated empty text, while the two buffer reads below give null and length 0.
    ASSERT_NE(nullptr, iRecord.iString);
    EXPECT_STREQ("", iRecord.iString);
    EXPECT_EQ(nullptr, iRecord.iBuffer);
    EXPECT_EQ(0u, iRecord.iBufferLen);
    EXPECT_EQ(nullptr, iRecord.iBinary);
    EXPECT_EQ(0u, iRecord.iBinaryLen);
    EXPECT_EQ(0, iRecord.iResult);
    // The angle brackets arrive unchanged, so the C call does no escaping of its own.
    EXPECT_EQ((std::vector<std::string>{"714 No such <thing>"}), invocation.iErrors);
    EXPECT_EQ((std::vector<std::string>{"read-start", "read-end"}), invocation.iLines);
    // The destroy from inside the action was refused with a log line: the provider
    // still answers.
    EXPECT_EQ(1u, iRecorder.CountPrefix("ERROR: DvProviderDestroy of service CTest from inside"))
        << iRecorder.LogText();
    ScriptedInvocation again(ServiceC(), "Absent");
    again.Invoke();
    // One call from Inspect and one from Absent: the second reached its callback after the refused
    // destroy.
    EXPECT_EQ(2u, iRecord.iCalls);
}

TEST_F(DvProviderCTest, FailedReadsAndWritesReturnMinusOne)
{
    {
        ScriptedInvocation invocation(ServiceC(), "Absent");
        invocation.Invoke();
        EXPECT_EQ(0, iRecord.iRead);
        EXPECT_EQ(-1, iRecord.iResult);
        // A failed read leaves the caller's variable as it was.
        EXPECT_EQ(77u, iRecord.iAbsent);
        EXPECT_EQ((std::vector<std::string>{"402 Invalid Args"}), invocation.iErrors);
    }
    // The write at which failures start, the result the callback should see, and the lines
    // recorded up to then.
    struct Case
    {
        uint32_t iFailFrom;
        int32_t iResult;
        std::vector<std::string> iLines;
    };
    // 0 means no failure. With 3, the start and the bool are recorded and the end fails, so two
    // lines remain.
    const std::vector<Case> cases = {
        {0, 0, {"start", "bool Ok 1", "end"}},
        {1, -1, {}},
        {2, -1, {"start"}},
        {3, -1, {"start", "bool Ok 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iFailFrom);
        ScriptedInvocation invocation(ServiceC(), "Write");
        invocation.FailWritesFrom(c.iFailFrom);
        invocation.Invoke();
        EXPECT_EQ(c.iResult, iRecord.iResult);
        EXPECT_EQ(c.iLines, invocation.iLines);
        // The failure reaches the callback as -1 and goes no further: it is neither reported as an
        // action error nor thrown on to the invocation.
        EXPECT_TRUE(invocation.iErrors.empty());
        EXPECT_EQ(0u, invocation.iWriterErrors);
    }
    for (bool fails : {false, true}) {
        ScriptedInvocation invocation(ServiceC(), "Report");
        invocation.iReportFails = fails;
        invocation.Invoke();
        // When the report itself cannot be written, the callback gets -1 and no error is recorded.
        EXPECT_EQ(fails ? -1 : 0, iRecord.iResult);
        EXPECT_EQ(fails ? std::vector<std::string>{} : std::vector<std::string>{"800 "}, invocation.iErrors);
    }
    // Failed reads, writes and reports are ordinary run-time conditions here, unlike the null
    // handles in the next test.
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

TEST_F(DvProviderCTest, NullHandlesAreReported)
{
    uint32_t value = 5;
    EXPECT_EQ(-1, DvInvocationReadStart(nullptr));
    EXPECT_EQ(-1, DvInvocationReadUint(nullptr, "x", &value));
    EXPECT_EQ(-1, DvInvocationWriteEnd(nullptr));
    EXPECT_EQ(-1, DvInvocationReportError(nullptr, 1, "x"));
    DvInvocationGetVersion(nullptr, &value);
    // DvInvocationGetVersion has no result to check, so the untouched value is the sign that it
    // stored nothing. The failed ReadUint above must leave it alone too.
    EXPECT_EQ(5u, value);
    EXPECT_EQ(nullptr, DvProviderCreate(nullptr, kDomain, "X", 1));
    EXPECT_EQ(-1, DvProviderSetPropertyUint(nullptr, nullptr, 1, &value));
    DvProviderDestroy(nullptr);
    EXPECT_EQ(7u, iRecorder.FatalReports().size());
}

TEST(DvInvocationViews, StdAndCTableForwardToTheInvocation)
{
    ScriptedInvocation invocation;
    DvInvocationStd std(invocation);
    EXPECT_EQ(3u, std.Version());
    EXPECT_EQ(kAdapter, std.Adapter());
    EXPECT_STREQ(kPrefix, std.ResourceUriPrefix());
    uint32_t address = 0;
    uint32_t port = 0;
    std.GetClientEndpoint(address, port);
    EXPECT_EQ(kAdapter, address);
    EXPECT_EQ(50123u, port);
    EXPECT_EQ(kUserAgent, std.ClientUserAgent());
    // The length is given because the text holds a zero byte: 3 + 1 + 4 makes 8. This view lets
    // the exception through, where the C functions return a code.
    EXPECT_THROW(std.ReportError(718, std::string("bad\0byte", 8)), InvocationError);
    // Four characters of "718 " and the eight of the description make 12, so the part after the
    // zero byte is compared as well.
    EXPECT_EQ((std::vector<std::string>{std::string("718 bad\0byte", 12)}), invocation.iErrors);

    DvInvocationCPrivate priv(invocation);
    IDvInvocationC* table = nullptr;
    void* ptr = nullptr;
    // Yields a table of functions and the pointer to pass as their first argument. The pointer is
    // the address of priv itself, so priv has to outlive any use of the table.
    priv.GetInvocationC(&table, &ptr);
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(&priv, ptr);
    EXPECT_EQ(3u, table->Version(ptr));
    EXPECT_EQ(kAdapter, table->Adapter(ptr));
    EXPECT_STREQ(kPrefix, table->ResourceUriPrefix(ptr));
}

// Events of one subscription as texts, "<seq>: name=value ..." in name order.
class EventLog : public IPropertyWriterFactory
{
public:
    // Makes a new writer for each event, stamped with its sequence number. ReleaseWriter deletes
    // it, so a claimed writer has to be handed back.
    IPropertyWriter* ClaimWriter(IDviSubscriptionUserData* /*aUserData*/, const Brx& /*aSid*/,
                                 uint32_t aSequenceNumber) override
    {
        return new Writer(*this, aSequenceNumber);
    }
    void ReleaseWriter(IPropertyWriter* aWriter) override { delete aWriter; }
    void NotifySubscriptionCreated(const Brx& /*aSid*/) override {}
    void NotifySubscriptionDeleted(const Brx& /*aSid*/) override {}
    void NotifySubscriptionStopped(const Brx& /*aSid*/) override {}
    void LogUserData(IWriter& /*aWriter*/, const IDviSubscriptionUserData& /*aUserData*/) override {}

    bool WaitFor(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(iLock);
        // Counts all the events since the start, not new ones, so callers pass a running total.
        // Returns false on a time-out.
        return iChanged.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return iEvents.size() >= aCount; });
    }
    std::vector<std::string> Events()
    {
        // Returns a copy made under the lock, since another thread may add an event at any moment.
        std::lock_guard<std::mutex> _(iLock);
        return iEvents;
    }
private:
    // Collects the properties of one event and adds it to the log as a single text at
    // PropertyWriteEnd, so a waiting test does not see half an event.
    class Writer : public IPropertyWriter
    {
    public:
        Writer(EventLog& aLog, uint32_t aSequenceNumber) : iLog(aLog), iSequenceNumber(aSequenceNumber) {}
        void PropertyWriteString(const Brx& aName, const Brx& aValue) override { Add(aName, Text(aValue)); }
        void PropertyWriteInt(const Brx& aName, int32_t aValue) override { Add(aName, std::to_string(aValue)); }
        void PropertyWriteUint(const Brx& aName, uint32_t aValue) override { Add(aName, std::to_string(aValue)); }
        void PropertyWriteBool(const Brx& aName, bool aValue) override { Add(aName, aValue ? "1" : "0"); }
        void PropertyWriteBinary(const Brx& aName, const Brx& aValue) override { Add(aName, Hex(aValue)); }
        void PropertyWriteEnd() override
        {
            std::string event = std::to_string(iSequenceNumber) + ":";
            // The map is sorted by name, so the text does not depend on the order in which the
            // properties were written.
            for (const auto& property : iProperties) {
                event += " " + property.first + "=" + property.second;
            }
            // Taken only to publish the finished text. Until then the writer works on its own map
            // and needs no lock.
            std::lock_guard<std::mutex> _(iLog.iLock);
            iLog.iEvents.push_back(event);
            iLog.iChanged.notify_all();
        }
    private:
        static std::string Text(const Brx& aBuffer) { return std::string((const char*)aBuffer.Ptr(), aBuffer.Bytes()); }
        void Add(const Brx& aName, const std::string& aValue) { iProperties[Text(aName)] = aValue; }
    private:
        EventLog& iLog;
        uint32_t iSequenceNumber;
        std::map<std::string, std::string> iProperties;
    };
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iEvents;
};

class DvProviderEventTest : public DvProviderTest
{
protected:
    // Outlives every subscription: the library, closed in TearDown, ends them all.
    EventLog iEvents;
};

// A subscriber sees each effective change, the changes made under the properties
// lock in one event, and nothing for sets to the current value or an empty lock.
TEST_F(DvProviderEventTest, SubscribersSeeEffectiveChangesAndBatches)
{
    CppProvider* provider = new CppProvider(*iDevice);
    Brh sid("kelvo-provider-sid");
    DviSubscription* subscription = new DviSubscription(Stack(), *iDevice, iEvents, nullptr, sid);
    uint32_t seconds = 300;
    subscription->SetDuration(seconds);
    provider->Service().AddSubscription(subscription);
    // The first event must be out before anything changes. Otherwise the changes could be merged
    // into it, and the later sequence numbers would shift.
    ASSERT_TRUE(iEvents.WaitFor(1));

    {
        AutoPropertiesLock lock(*provider);
        EXPECT_TRUE(provider->SetPropertyInt(*provider->iInt, 3));
        EXPECT_TRUE(provider->SetPropertyUint(*provider->iUint, 4));
        EXPECT_FALSE(provider->SetPropertyInt(*provider->iInt, 3));
    }
    // Waits outside the block, because the event is expected only once the lock is released.
    // Separate events for the two sets would give "1: Int=3" and fail the comparison below.
    ASSERT_TRUE(iEvents.WaitFor(2));

    // These sets and the empty lock should send nothing. The real change that follows makes this
    // testable without a long wait: a stray event would take number 2, and the list below would
    // not match.
    EXPECT_FALSE(provider->SetPropertyBool(*provider->iBool, false));
    EXPECT_FALSE(provider->SetPropertyString(*provider->iString, Brn("a")));
    provider->PropertiesLock();
    provider->PropertiesUnlock();
    EXPECT_TRUE(provider->SetPropertyBinary(*provider->iBinary, Brn("\x10")));
    ASSERT_TRUE(iEvents.WaitFor(3));

    // Event 0 carries all five properties with the values from the constructor. The later ones
    // name only what changed.
    const std::vector<std::string> expected = {
        "0: Binary= Bool=0 Int=0 String=a Uint=0",
        "1: Int=3 Uint=4",
        "2: Binary=10",
    };
    EXPECT_EQ(expected, iEvents.Events());
    provider->Service().RemoveSubscription(Brn("kelvo-provider-sid"));
    delete provider;
}

} // namespace
