/*
 * Tests a control-point device laid directly over a device hosted in the same process: actions,
 * attributes, events, renewals and lifetimes. The CpDvTest fixture starts both stacks in one
 * library, hosts an EveryProvider and puts a CpiDeviceDv over it. Caller turns an invocation into
 * one line of text, so that results in process and over SOAP compare as strings, while EveryProxy
 * subscribes to the provider's properties. Events and completions are awaited from other threads,
 * hence the bounded waits on atomics and locked values. Two derived fixtures alter the
 * subscription durations before the library starts.
 */
#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/ControlPoint/CpDeviceDv.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceDvC.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceDvStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/Peer/PeerDeviceUpnp.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DvDeviceStd.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const uint32_t kLoopback = 0x0100007f;       // 127.0.0.1 in network byte order
const uint32_t kLoopbackSubnet = 0x0000007f; // 127.0.0.0/8
const uint32_t kWaitMs = 10000;        // bounds every wait for another thread
const char* const kUdn = "kelvo-dv-test";
// No dots: the test-only network device compares the domain as written.
const char* const kDomain = "kelvo-test";
const char* const kType = "Every";
// The complete value, not its parts: the Pieces handler sends "alpha", "-" and the tail
// separately, and none of these alone would match.
const char* const kAllowedPieces[] = {"alpha-beta"};

// Waits, bounded, until aCondition holds.
bool WaitUntil(const std::function<bool()>& aCondition, uint32_t aTimeoutMs = kWaitMs)
{
    // The steady clock keeps the limit from shifting when the system time is set. The condition is
    // tried before the deadline is checked, so one that already holds succeeds even with a timeout
    // of 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string Hex(const Brx& aBuffer)
{
    std::string text;
    // Two hex digits and the terminating null. The padding in the format keeps small bytes at two
    // digits, so 00 01 ff becomes "0001ff".
    char byte[3];
    for (uint32_t i = 0; i < aBuffer.Bytes(); i++) {
        (void)snprintf(byte, sizeof(byte), "%02x", aBuffer.Ptr()[i]);
        text += byte;
    }
    return text;
}

// The hosted service: every argument type, faults and output checks, and five evented
// properties, one per type.
class EveryProvider : public DvProvider
{
public:
    explicit EveryProvider(DviDevice& aDevice)
        : DvProvider(aDevice, kDomain, kType, 1)
    {
        iVolume = new PropertyUint(new ParameterUint("Volume", 0, 100, 1));
        iService->AddProperty(iVolume);
        iName = new PropertyString(new ParameterString("Name"));
        iService->AddProperty(iName);
        iFlag = new PropertyBool(new ParameterBool("Flag"));
        iService->AddProperty(iFlag);
        iLevel = new PropertyInt(new ParameterInt("Level", INT32_MIN, INT32_MAX, 1));
        iService->AddProperty(iLevel);
        iBlob = new PropertyBinary(new ParameterBinary("Blob"));
        iService->AddProperty(iBlob);
        // A new subscriber's initial event carries these values. EveryProxy::Values shows them as
        // "10 first 1 -3 00ff", so tests that compare that text depend on them.
        SetPropertyUint(*iVolume, 10);
        SetPropertyString(*iName, Brn("first"));
        SetPropertyBool(*iFlag, true);
        SetPropertyInt(*iLevel, -3);
        // The length is given explicitly because the first byte is zero and would end a C string
        // at once.
        SetPropertyBinary(*iBlob, Brn("\x00\xff", 2));

        Action* echo = new Action("Echo");
        // CpActions calls the same helper for its own Echo, which keeps the two declarations
        // alike.
        AddEveryTypeParameters(*echo);
        iService->AddAction(echo, MakeFunctorDviInvocation(&EchoEveryType));
        Action* fail = new Action("Fail");
        fail->AddInputParameter(new ParameterUint("code", 0, UINT32_MAX, 1));
        fail->AddInputParameter(new ParameterString("desc"));
        iService->AddAction(fail, MakeFunctorDviInvocation(&ReportErrorOfInputs));
        Action* pieces = new Action("Pieces");
        pieces->AddInputParameter(new ParameterString("tail"));
        pieces->AddOutputParameter(new ParameterString("s"));
        pieces->AddOutputParameter(new ParameterBinary("x"));
        iService->AddAction(pieces, MakeFunctorDviInvocation(*this, &EveryProvider::Pieces));
        Action* bounded = new Action("Bounded");
        bounded->AddInputParameter(new ParameterUint("v", 0, UINT32_MAX, 1));
        // The range is open here but ends at 100 in CpActions. A value of 101 is therefore valid
        // for the device and is refused on the control point's side.
        bounded->AddOutputParameter(new ParameterUint("r", 0, UINT32_MAX, 1));
        bounded->AddOutputParameter(new ParameterString("tail"));
        iService->AddAction(bounded, MakeFunctorDviInvocation(*this, &EveryProvider::Bounded));
        Action* missing = new Action("Missing");
        missing->AddInputParameter(new ParameterUint("v", 0, UINT32_MAX, 1));
        iService->AddAction(missing, MakeFunctorDviInvocation(*this, &EveryProvider::Missing));
        Action* extra = new Action("Extra");
        // The control point's Extra has no "ghost", so this output arrives at a caller with
        // nowhere to put it.
        extra->AddOutputParameter(new ParameterUint("ghost", 0, UINT32_MAX, 1));
        extra->AddOutputParameter(new ParameterUint("r", 0, UINT32_MAX, 1));
        iService->AddAction(extra, MakeFunctorDviInvocation(*this, &EveryProvider::Extra));
        Action* throws = new Action("Throws");
        iService->AddAction(throws, MakeFunctorDviInvocation(*this, &EveryProvider::Throws));
    }
    void SetVolume(uint32_t aValue) { SetPropertyUint(*iVolume, aValue); }
    void SetName(const char* aValue) { SetPropertyString(*iName, Brn(aValue)); }
    // Counts Bounded calls that reached their last line. Atomic, since the handler raises it on
    // another thread than the one the test reads it from.
    std::atomic<uint32_t> iBoundedCompleted{0};
private:
    // Builds each output from several writes, mixing the single-byte and the buffer overloads.
    // With the tail "beta" the string comes to "alpha-beta"; the binary is 00 followed by 01 ff.
    // Checking a piece as it arrives would refuse a valid string, so validation has to wait for
    // the end of the value.
    void Pieces(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        Brhz tail;
        aInvocation.ReadString("tail", tail);
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteStringStart("s");
        aInvocation.WriteString(Brn("alpha"));
        aInvocation.WriteString(static_cast<uint8_t>('-'));
        aInvocation.WriteString(tail);
        aInvocation.WriteStringEnd("s");
        aInvocation.WriteBinaryStart("x");
        aInvocation.WriteBinary(static_cast<uint8_t>(0));
        aInvocation.WriteBinary(Brn("\x01\xff", 2));
        aInvocation.WriteBinaryEnd("x");
        aInvocation.WriteEnd();
    }
    // Writes a second output after r and then counts itself. When the caller refuses r, the count
    // shows whether the handler was still allowed to finish.
    void Bounded(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const uint32_t v = aInvocation.ReadUint("v");
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteUint("r", v);
        aInvocation.WriteStringStart("tail");
        aInvocation.WriteString(Brn("done"));
        aInvocation.WriteStringEnd("tail");
        aInvocation.WriteEnd();
        iBoundedCompleted++;
    }
    // Reads a name that the action does not declare and the caller does not send. The caller is
    // expected to see this as UPnP 402, not as a value of zero.
    void Missing(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        (void)aInvocation.ReadUint("absent");
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteEnd();
    }
    void Extra(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteUint("ghost", 9);
        aInvocation.WriteUint("r", 7);
        aInvocation.WriteEnd();
    }
    // Leaves the handler before anything is read or written. The caller is expected to get code
    // 801 with the exception's name as the description.
    void Throws(IDviInvocation& /*aInvocation*/) { THROW(ReaderError); }
private:
    // The properties are handed to iService through AddProperty; these pointers are kept so that
    // the setters can name them, and nothing here deletes them.
    PropertyUint* iVolume;
    PropertyString* iName;
    PropertyBool* iFlag;
    PropertyInt* iLevel;
    PropertyBinary* iBlob;
};

// The control point's view of the service's actions, as a proxy declares them.
struct CpActions
{
    // Matches the provider's declarations except where a case needs a difference: s is limited to
    // one allowed value, r ends at 100, "ghost" is left out, and Nope has no counterpart in the
    // service.
    CpActions()
        : iEcho("Echo")
        , iFail("Fail")
        , iPieces("Pieces")
        , iBounded("Bounded")
        , iMissing("Missing")
        , iExtra("Extra")
        , iThrows("Throws")
        , iNope("Nope")
    {
        AddEveryTypeParameters(iEcho);
        iFail.AddInputParameter(new ParameterUint("code", 0, UINT32_MAX, 1));
        iFail.AddInputParameter(new ParameterString("desc"));
        iPieces.AddInputParameter(new ParameterString("tail"));
        iPieces.AddOutputParameter(new ParameterString("s", kAllowedPieces, 1));
        iPieces.AddOutputParameter(new ParameterBinary("x"));
        iBounded.AddInputParameter(new ParameterUint("v", 0, UINT32_MAX, 1));
        iBounded.AddOutputParameter(new ParameterUint("r", 0, 100, 1));
        iBounded.AddOutputParameter(new ParameterString("tail"));
        iMissing.AddInputParameter(new ParameterUint("v", 0, UINT32_MAX, 1));
        iExtra.AddOutputParameter(new ParameterUint("r", 0, UINT32_MAX, 1));
    }
    Action iEcho, iFail, iPieces, iBounded, iMissing, iExtra, iThrows, iNope;
};

// One call, waited for; its outcome as text: "ok name=value ..." (binaries in hex) or
// "<level> <code> <description>".
class Caller
{
public:
    // Inputs are paired with the action's parameters by position, and the loop stops at the
    // shorter of the two lists. The functor refers to the Caller on this stack frame, so this
    // function must not return before Completed has run.
    static std::string Call(CpiService& aService, const Action& aAction, const std::vector<std::string>& aInputs)
    {
        Caller caller;
        FunctorAsync functor = MakeFunctorAsync(caller, &Caller::Completed);
        Invocation* invocation = aService.Invocation(aAction, functor);
        const std::vector<Parameter*>& inputs = aAction.InputParameters();
        for (size_t i = 0; i < inputs.size() && i < aInputs.size(); i++) {
            const Parameter& parameter = *inputs[i];
            const std::string& value = aInputs[i];
            switch (parameter.Type()) {
            case eParameterTypeBool:
                // Only the text "1" counts as true.
                invocation->AddInput(new ArgumentBool(parameter, value == "1"));
                break;
            case eParameterTypeInt:
                invocation->AddInput(new ArgumentInt(parameter, static_cast<int32_t>(std::stol(value))));
                break;
            case eParameterTypeUint:
                // The unsigned conversion covers the whole range, 4294967295 included, even on
                // platforms where long has 32 bits.
                invocation->AddInput(new ArgumentUint(parameter, static_cast<uint32_t>(std::stoul(value))));
                break;
            case eParameterTypeString:
                invocation->AddInput(new ArgumentString(parameter, Brn(value.c_str(), (uint32_t)value.size())));
                break;
            default:
                // The explicit size lets the value hold zero bytes, such as the 00 01 ff of the
                // round trip; measuring it as a C string would give an empty binary.
                invocation->AddInput(new ArgumentBinary(parameter, Brn(value.c_str(), (uint32_t)value.size())));
                break;
            }
        }
        // Outputs start without a value and are filled in by the call. Their declared types decide
        // which branch of Completed prints them.
        for (const Parameter* parameter : aAction.OutputParameters()) {
            switch (parameter->Type()) {
            case eParameterTypeBool:
                invocation->AddOutput(new ArgumentBool(*parameter));
                break;
            case eParameterTypeInt:
                invocation->AddOutput(new ArgumentInt(*parameter));
                break;
            case eParameterTypeUint:
                invocation->AddOutput(new ArgumentUint(*parameter));
                break;
            case eParameterTypeString:
                invocation->AddOutput(new ArgumentString(*parameter));
                break;
            default:
                invocation->AddOutput(new ArgumentBinary(*parameter));
                break;
            }
        }
        aService.Device().InvokeAction(*invocation);
        std::unique_lock<std::mutex> lock(caller.iLock);
        // The predicate covers a completion that came before the wait began, as well as spurious
        // wake-ups. When the limit passes, the result is already a failure, but the second wait
        // has no limit, because leaving would destroy the lock and the condition that Completed
        // still uses.
        if (!caller.iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return caller.iDone; })) {
            // The completion refers to the caller.
            caller.iChanged.wait(lock, [&] { return caller.iDone; });
            return "no completion";
        }
        return caller.iResult;
    }
private:
    // Turns the finished invocation into text before Call is woken. The values are read here
    // because Call does not touch the invocation again after sending it.
    void Completed(IAsync& aAsync)
    {
        Invocation& invocation = static_cast<Invocation&>(aAsync);
        Quintara::Error::ELevel level;
        uint32_t code;
        const char* description;
        std::string result;
        // When Error returns true its three arguments describe the failure, giving for example
        // "UPnP 801 Custom failure"; the outputs are then not looked at.
        if (invocation.Error(level, code, description)) {
            result = std::string(Quintara::Error::LevelName(level)) + " " + std::to_string(code) + " " + description;
        }
        else {
            result = "ok";
            for (const Argument* argument : invocation.OutputArguments()) {
                result += " " + Str(argument->Parameter().Name()) + "=";
                // The argument's class picks the format, so a bool prints as 1 or 0 and a binary
                // in hex. An echo thus reads "b=1 i=-7" and so on, with an empty value printing
                // nothing after the equals sign.
                if (auto* b = dynamic_cast<const ArgumentBool*>(argument)) {
                    result += b->Value() ? "1" : "0";
                }
                else if (auto* i = dynamic_cast<const ArgumentInt*>(argument)) {
                    result += std::to_string(i->Value());
                }
                else if (auto* u = dynamic_cast<const ArgumentUint*>(argument)) {
                    result += std::to_string(u->Value());
                }
                else if (auto* s = dynamic_cast<const ArgumentString*>(argument)) {
                    result += Str(s->Value());
                }
                else if (auto* x = dynamic_cast<const ArgumentBinary*>(argument)) {
                    result += Hex(x->Value());
                }
            }
        }
        std::lock_guard<std::mutex> _(iLock);
        iResult = result;
        iDone = true;
        // Notified with the lock still held. The waiting thread owns this object and cannot return
        // and destroy it until the lock is released, by which time the condition variable is no
        // longer in use.
        iChanged.notify_all();
    }
private:
    // Guards iDone and iResult, which Completed writes and Call reads.
    std::mutex iLock;
    std::condition_variable iChanged;
    bool iDone = false;
    std::string iResult;
};

// The device stack and the control point in one library on loopback, one hosted device
// (with the UPnP protocol, so that the network path reaches it as well) and a
// control-point device over it in process.
class CpDvTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!InPrivateNetns()) {
            GTEST_SKIP() << "needs the private network namespace (scripts/netns)";
        }
        SetAssertThrows(true);
        InitParams* params = LoopbackParams(iRecorder);
        // The last chance for a derived fixture to change settings, as the next line hands the
        // parameters to the library.
        ConfigureParams(*params);
        iEnv = &Library::Initialise(params);
        Library::StartCombined(kLoopbackSubnet);
        iDvStack = iEnv->DvStack();
        ASSERT_NE(iDvStack, nullptr);
        ASSERT_NE(gCpStack, nullptr);
        iDvDevice = new DviDeviceStandard(*iDvStack, Brn(kUdn));
        iDvDevice->SetAttribute("Upnp.Domain", "kelvo.org");
        iDvDevice->SetAttribute("Upnp.Type", "DvTest");
        iDvDevice->SetAttribute("Upnp.Version", "1");
        iDvDevice->SetAttribute("Upnp.FriendlyName", "in process");
        iDvDevice->SetAttribute("Upnp.Manufacturer", "kelvo");
        iDvDevice->SetAttribute("Upnp.ModelName", "test");
        // The provider adds its service before SetEnabled, so the device is complete when it goes
        // live. The control-point device is laid over it after that.
        iProvider = new EveryProvider(*iDvDevice);
        iDvDevice->SetEnabled();
        iCpDv = new CpiDeviceDv(*gCpStack, *iDvDevice);
        iService = new CpiService(kDomain, kType, 1, iCpDv->Device());
    }
    void TearDown() override
    {
        // A skipped SetUp leaves iEnv null, and there is nothing to undo.
        if (iEnv == nullptr) {
            return;
        }
        // Services go before the control-point devices they were built on, those before the hosted
        // device, and the library last. The network pair is set only in tests that called
        // NetworkService.
        if (iService != nullptr) {
            iService->Destroy();
        }
        if (iNetService != nullptr) {
            iNetService->Destroy();
        }
        if (iNetDevice != nullptr) {
            iNetDevice->RemoveRef();
        }
        if (iCpDv != nullptr) {
            iCpDv->Device().RemoveRef();
        }
        delete iProvider;
        iDvDevice->Destroy();
        Library::Close();
        iEnv = nullptr;
        // Collected after the library has closed, so that reports made during shutdown count too.
        const std::vector<std::string> fatal = iRecorder.FatalReports();
        EXPECT_EQ(iExpectedFatalReports, fatal.size());
        // Lists only the reports beyond the expected number: with 1 expected and 3 recorded, those
        // at index 1 and 2 are shown. The comparison above also fails when there are too few.
        for (size_t i = iExpectedFatalReports; i < fatal.size(); i++) {
            ADD_FAILURE() << "fatal: " << fatal[i];
        }
        if (HasFailure()) {
            ADD_FAILURE() << "log:\n" << iRecorder.LogText();
        }
    }
    virtual void ConfigureParams(InitParams& /*aParams*/) {}

    // The same device over the network: its description fetched from the device's own
    // server on loopback, actions through SOAP.
    CpiService& NetworkService()
    {
        // Built on the first call and kept, so the rows of a test share one network device.
        // TearDown releases both objects.
        if (iNetService == nullptr) {
            const uint32_t port = iDvStack->ServerUpnp().Port(kLoopback);
            const std::string location =
                "http://127.0.0.1:" + std::to_string(port) + "/" + kUdn + "/Upnp/device.xml";
            Bwh xml;
            std::string error;
            EXPECT_TRUE(CpPeer::PeerDeviceUpnp::FetchDescription(*gCpStack, Brn(location.c_str()), xml, error))
                << error;
            CpPeer::PeerDeviceUpnp* device =
                new CpPeer::PeerDeviceUpnp(*gCpStack, Brn(kUdn), Brn(location.c_str()));
            device->SetDescription(xml);
            iNetDevice = &device->Device();
            iNetService = new CpiService(kDomain, kType, 1, *iNetDevice);
        }
        return *iNetService;
    }
    // The control point's subscription by its id (ids count from 1 per stack).
    std::string CpSid(uint32_t aId)
    {
        CpiSubscription* subscription = gCpStack->SubscriptionManager()->FindSubscription(aId);
        if (subscription == nullptr) {
            // An empty string stands for no such subscription. Callers that wait for a new sid
            // check for it, so that a gap between two subscriptions does not pass as a change.
            return "";
        }
        Brh sid;
        subscription->Sid(sid);
        // The reference is given back once the sid is copied out; keeping it would hold the
        // subscription alive beyond the proxy.
        subscription->RemoveRef();
        return Str(sid);
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    DvStack* iDvStack = nullptr;
    DviDeviceStandard* iDvDevice = nullptr;
    EveryProvider* iProvider = nullptr;
    CpiDeviceDv* iCpDv = nullptr;
    CpiService* iService = nullptr;
    CpiDevice* iNetDevice = nullptr;
    CpiService* iNetService = nullptr;
    CpActions iActions;
    // A test that provokes a fatal report sets this to the number it causes; TearDown fails on any
    // other count.
    size_t iExpectedFatalReports = 0;
};

// Every action outcome, the same over the network and in process.
const struct ActionCase
{
    const char* iLabel;
    // A pointer to member, because the table is static while the actions live in each test's own
    // iActions. The test joins the two with iActions.*c.iAction.
    Action CpActions::*iAction;
    std::vector<std::string> iInputs;
    const char* iExpected;
} kActionCases[] = {
    {"every type round trip", &CpActions::iEcho, {"1", "-7", "4294967295", "a<b>&c \"q\"", std::string("\0\x01\xff", 3)},
     "ok b=1 i=-7 u=4294967295 s=a<b>&c \"q\" x=0001ff"},
    {"extremes and empties", &CpActions::iEcho, {"0", "-2147483648", "0", "", ""}, "ok b=0 i=-2147483648 u=0 s= x="},
    {"provider fault", &CpActions::iFail, {"801", "Custom failure"}, "UPnP 801 Custom failure"},
    {"streamed pieces joined, validated once complete", &CpActions::iPieces, {"beta"},
     "ok s=alpha-beta x=0001ff"},
    {"streamed value not allowed", &CpActions::iPieces, {"gamma"}, "Service 2 Invalid output parameter"},
    {"output at its maximum", &CpActions::iBounded, {"100"}, "ok r=100 tail=done"},
    {"output out of range", &CpActions::iBounded, {"101"}, "Service 2 Invalid output parameter"},
    {"read of an argument not sent", &CpActions::iMissing, {"5"}, "UPnP 402 Invalid Args"},
    {"output the caller lacks is dropped", &CpActions::iExtra, {}, "ok r=7"},
    {"handler exception", &CpActions::iThrows, {}, "UPnP 801 ReaderError"},
    {"action the service lacks", &CpActions::iNope, {}, "UPnP 501 Action not implemented"},
};

TEST_F(CpDvTest, ActionsGiveTheSameResultsInProcessAndOverTheNetwork)
{
    for (const ActionCase& c : kActionCases) {
        const Action& action = iActions.*c.iAction;
        const std::string inProcess = Caller::Call(*iService, action, c.iInputs);
        const std::string network = Caller::Call(NetworkService(), action, c.iInputs);
        // The in-process result is held against the table and the network result against the
        // in-process one. A failure of the second check alone therefore points at a difference
        // between the paths, not at a wrong expectation.
        EXPECT_EQ(c.iExpected, inProcess) << c.iLabel << " (in process)";
        EXPECT_EQ(inProcess, network) << c.iLabel << " (network against in process)";
    }
}

TEST_F(CpDvTest, InvalidOutputLetsTheHandlerCarryOn)
{
    // The control point allows r up to 100, so 500 is refused although the device itself accepts
    // it.
    const std::string result = Caller::Call(*iService, iActions.iBounded, {"500"});
    EXPECT_EQ("Service 2 Invalid output parameter", result);
    // The handler raises the count after its last write, so 1 means that it ran on past the
    // refused r and wrote the tail as well.
    EXPECT_EQ(1u, iProvider->iBoundedCompleted.load());
    // The invoker thread is still serving.
    EXPECT_EQ("ok r=3 tail=done", Caller::Call(*iService, iActions.iBounded, {"3"}));
}

TEST_F(CpDvTest, AServiceTheDeviceLacksAnswersNotFound)
{
    // The service is named on the control point's side only. The refusal is expected as an
    // ordinary completion with an error, not as an exception from the call.
    CpiService* absent = new CpiService(kDomain, "Absent", 1, iCpDv->Device());
    EXPECT_EQ("UPnP 404 Not Found", Caller::Call(*absent, iActions.iExtra, {}));
    absent->Destroy();
}

TEST_F(CpDvTest, DeviceAnswersLikeTheHostedDevice)
{
    CpiDevice& device = iCpDv->Device();
    EXPECT_EQ(kUdn, Str(device.Udn()));
    EXPECT_TRUE(device.IsReady());
    EXPECT_FALSE(device.DropsSubscriptionsOnSubnetChange());
    Brh value;
    EXPECT_TRUE(device.GetAttribute("Upnp.FriendlyName", value));
    EXPECT_EQ("in process", Str(value));
    // A failed lookup has to leave the caller's buffer as it was. This is checked for an unknown
    // key under a known protocol and for an unknown protocol.
    Brh untouched("keep");
    EXPECT_FALSE(device.GetAttribute("Upnp.NoSuchKey", untouched));
    EXPECT_FALSE(device.GetAttribute("NoSuchProtocol.FriendlyName", untouched));
    EXPECT_EQ("keep", Str(untouched));
    // The version the device offers; the proxy's own when it offers none.
    EXPECT_EQ(1u, device.ServiceVersion(kDomain, kType, 1));
    EXPECT_EQ(1u, device.ServiceVersion(kDomain, kType, 3));
    EXPECT_EQ(4u, device.ServiceVersion(kDomain, "Absent", 4));
    // Invocations tell the device stack its client is local.
    Caller::Call(*iService, iActions.iExtra, {});
    // Read after the invocation above, since it is that call which leaves the client's name with
    // the device stack.
    Bws<DvStack::kMaxUserAgentBytes> agent;
    iDvStack->CopyUserAgent(agent);
    EXPECT_EQ("Device/local", Str(agent));
}

// A proxy as an application writes one, over the hosted service's properties.
class EveryProxy : public CpProxy
{
public:
    // The property names repeat those of the provider, as events carry values by name. The five
    // properties share Changed, so one event that alters several of them can run it several times.
    explicit EveryProxy(CpiDevice& aDevice)
        : CpProxy(kDomain, kType, 1, aDevice)
    {
        iVolume = new PropertyUint("Volume", MakeFunctor(*this, &EveryProxy::Changed));
        AddProperty(iVolume);
        iName = new PropertyString("Name", MakeFunctor(*this, &EveryProxy::Changed));
        AddProperty(iName);
        iFlag = new PropertyBool("Flag", MakeFunctor(*this, &EveryProxy::Changed));
        AddProperty(iFlag);
        iLevel = new PropertyInt("Level", MakeFunctor(*this, &EveryProxy::Changed));
        AddProperty(iLevel);
        iBlob = new PropertyBinary("Blob", MakeFunctor(*this, &EveryProxy::Changed));
        AddProperty(iBlob);
        Functor initial = MakeFunctor(*this, &EveryProxy::Initial);
        SetPropertyInitialEvent(initial);
    }
    // Called from this destructor's body, while iOnChanged, the counters and the property pointers
    // still exist. Leaving it to a base destructor would let a late callback reach members already
    // destroyed.
    ~EveryProxy() override { DestroyService(); }
    uint32_t Volume()
    {
        AutoMutex _(PropertyReadLock());
        return iVolume->Value();
    }
    std::string Values()
    {
        // One lock is held across the five reads, so the text shows a single state and never half
        // of an event that changes two properties.
        AutoMutex _(PropertyReadLock());
        Brh blob;
        iBlob->CopyValue(blob);
        Brhz name;
        iName->CopyValue(name);
        return std::to_string(iVolume->Value()) + " " + Str(name) + " " + (iFlag->Value() ? "1" : "0") + " "
             + std::to_string(iLevel->Value()) + " " + Hex(blob);
    }
    // Raised in callbacks and read by the test's thread, hence atomic.
    std::atomic<uint32_t> iInitial{0};
    std::atomic<uint32_t> iChanged{0};
    // Run by each property callback; true when it destroyed the proxy.
    std::function<bool()> iOnChanged;
private:
    void Initial() { iInitial++; }
    // As generated proxies do: the first report marks the subscription subscribed.
    void Changed()
    {
        // The hook may delete this proxy and iOnChanged with it, so it runs from a copy on the
        // stack. Once it returns true no member may be touched, which is why the function leaves
        // at once. The member itself is read without a lock, so tests set it before subscribing.
        std::function<bool()> hook = iOnChanged;
        if (hook && hook()) {
            return; // destroyed by the hook
        }
        ReportEvent(MakeFunctor(*this, &EveryProxy::Count));
    }
    void Count() { iChanged++; }
private:
    PropertyUint* iVolume;
    PropertyString* iName;
    PropertyBool* iFlag;
    PropertyInt* iLevel;
    PropertyBinary* iBlob;
};

TEST_F(CpDvTest, SubscribedProxySeesTheInitialEventThenEachChange)
{
    EveryProxy proxy(iCpDv->Device());
    proxy.Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy.iInitial.load() == 1; }));
    // Volume, Name, Flag, Level and Blob, as the provider's constructor set them.
    EXPECT_EQ("10 first 1 -3 00ff", proxy.Values());
    EXPECT_TRUE(WaitUntil([&] { return proxy.SubscriptionStatus() == CpProxy::eSubscribed; }));
    const uint32_t subscriptions = iDvStack->SubscriptionManager().SubscriptionCount();
    EXPECT_EQ(1u, subscriptions);

    iProvider->SetVolume(55);
    ASSERT_TRUE(WaitUntil([&] { return proxy.Volume() == 55; }));
    {
        // The two setters run under one properties lock. The wait below is for the joined text, so
        // it passes once both values have arrived.
        AutoPropertiesLock _(*iProvider);
        iProvider->SetVolume(56);
        iProvider->SetName("second");
    }
    ASSERT_TRUE(WaitUntil([&] { return proxy.Values() == "56 second 1 -3 00ff"; })) << proxy.Values();
    // Later changes must not count as initial events again.
    EXPECT_EQ(1u, proxy.iInitial.load());

    proxy.Unsubscribe();
    // The device side lets go of its subscription once the unsubscription has run.
    EXPECT_TRUE(WaitUntil([&] { return iDvStack->SubscriptionManager().SubscriptionCount() == 0; }));
}

TEST_F(CpDvTest, EventOutOfSequenceIsDroppedAndResubscribes)
{
    EveryProxy proxy(iCpDv->Device());
    proxy.Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy.iInitial.load() == 1; }));
    // Taken before the disturbance, so that the replacement can be told from the original.
    const std::string sid = CpSid(1);
    ASSERT_FALSE(sid.empty());
    DviSubscription* subscription = iDvStack->SubscriptionManager().Find(Brn(sid.c_str()));
    ASSERT_NE(subscription, nullptr);
    // The next event leaves the device numbered 7, which does not follow the initial event, just
    // as if those between had been lost.
    subscription->SetSequenceNumber(7);
    subscription->RemoveRef();

    iProvider->SetVolume(77);
    // A new subscription, whose initial event carries the change.
    ASSERT_TRUE(WaitUntil([&] {
        // The control point's id stays 1 when it subscribes again while the sid changes, so the
        // same lookup finds both the old and the new subscription.
        const std::string now = CpSid(1);
        return !now.empty() && now != sid;
    }));
    // The event that first carried 77 was dropped, so the value can reach the proxy only through
    // the new subscription.
    EXPECT_TRUE(WaitUntil([&] { return proxy.Volume() == 77; }));
    EXPECT_TRUE(WaitUntil([&] {
        // The old subscription has to disappear on the device's side too. Each successful Find
        // gives a reference that is returned at once, or the polling itself would keep the
        // subscription alive; the pointer is afterwards only compared with null.
        DviSubscription* old = iDvStack->SubscriptionManager().Find(Brn(sid.c_str()));
        if (old != nullptr) {
            old->RemoveRef();
        }
        return old == nullptr;
    }));
    // Events flow again on the new subscription.
    iProvider->SetVolume(78);
    EXPECT_TRUE(WaitUntil([&] { return proxy.Volume() == 78; }));
}

TEST_F(CpDvTest, SubscribingToAServiceTheDeviceLacksCreatesNothing)
{
    // Names a service the hosted device does not have. Its property has an empty functor, as no
    // event is expected.
    class AbsentProxy : public CpProxy
    {
    public:
        explicit AbsentProxy(CpiDevice& aDevice)
            : CpProxy(kDomain, "Absent", 1, aDevice)
        {
            AddProperty(new PropertyUint("Volume", Functor()));
        }
        ~AbsentProxy() override { DestroyService(); }
    };
    AbsentProxy proxy(iCpDv->Device());
    proxy.Subscribe();
    // The subscribe fails on a subscriber thread without taking the process down.
    EXPECT_TRUE(WaitUntil([&] { return iRecorder.LogText().find("XmlError attempting") != std::string::npos; }))
        << iRecorder.LogText();
    // Checked after the failure has shown up in the log. Before that, a count of zero would only
    // mean that the subscriber thread had not got that far.
    EXPECT_EQ(0u, iDvStack->SubscriptionManager().SubscriptionCount());
    EXPECT_NE(CpProxy::eSubscribed, proxy.SubscriptionStatus());
}

// Proxies that come and go while the device publishes: every event is written into a
// live proxy, and the in-process device outlives its subscriptions.
TEST_F(CpDvTest, ProxiesDestroyedWhileEventsFlow)
{
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        // The cap bounds the thread even if stop were never set: 100000 rounds of at least 200 us
        // make 20 s or more.
        for (uint32_t i = 0; !stop.load() && i < 100000; i++) {
            // The remainder keeps the volume between 0 and 99, inside the property's range of 0 to
            // 100, and makes successive values differ so that each one is a change.
            iProvider->SetVolume(i % 100);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 20; round++) {
        std::unique_ptr<EveryProxy> proxy(new EveryProxy(iCpDv->Device()));
        proxy->Subscribe();
        EXPECT_TRUE(WaitUntil([&] { return proxy->iInitial.load() == 1; })) << "round " << round;
        // Even rounds unsubscribe before the proxy is destroyed at the end of the scope; odd
        // rounds leave the ending to the destructor. Both ways run against the publisher.
        if (round % 2 == 0) {
            proxy->Unsubscribe();
        }
    }
    stop = true;
    // Joined before the count is checked and before TearDown deletes the provider that the thread
    // uses.
    publisher.join();
    EXPECT_TRUE(WaitUntil([&] { return iDvStack->SubscriptionManager().SubscriptionCount() == 0; }));
}

// The event lock is held by this very thread while the callback runs.
TEST_F(CpDvTest, ProxyDestroyedFromItsOwnEventCallback)
{
    // A plain pointer, because the hook below deletes the proxy and no other owner may do so
    // again.
    EveryProxy* proxy = new EveryProxy(iCpDv->Device());
    std::atomic<bool> destroyed{false};
    proxy->iOnChanged = [&] {
        // The initial event brings volume 10 and passes through here, so its callbacks return
        // false and are reported as usual. Only the later change to 42 sets off the deletion.
        if (proxy->Volume() != 42) {
            return false;
        }
        delete proxy;
        // The flag belongs to the test's frame, not to the proxy, and so can still be written
        // after the deletion.
        destroyed = true;
        return true;
    };
    proxy->Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy->iInitial.load() == 1; }));
    // From here on the proxy may be deleted at any moment on another thread, so the test looks
    // only at the flag and the device stack.
    iProvider->SetVolume(42);
    ASSERT_TRUE(WaitUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return iDvStack->SubscriptionManager().SubscriptionCount() == 0; }));
    // The device publishes on without a subscriber.
    iProvider->SetVolume(43);
    EXPECT_EQ("ok r=7", Caller::Call(*iService, iActions.iExtra, {}));
}

TEST_F(CpDvTest, HandleReleasedFirstStaysUntilItsSubscriptionsEnd)
{
    // The proxy's own device reference and the subscription's keep the device.
    CpiDeviceDv* device = new CpiDeviceDv(*gCpStack, *iDvDevice);
    std::unique_ptr<EveryProxy> proxy(new EveryProxy(device->Device()));
    // The creator's reference is gone, so the device pointer is not used again; the steps below
    // reach the device through the proxy alone.
    device->Device().RemoveRef();
    proxy->Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy->iInitial.load() == 1; }));
    iProvider->SetVolume(33);
    EXPECT_TRUE(WaitUntil([&] { return proxy->Volume() == 33; }));
    // Ends the subscription and the proxy's own hold on the device. The count falling to zero
    // shows that the hosted side has let go as well.
    proxy.reset();
    EXPECT_TRUE(WaitUntil([&] { return iDvStack->SubscriptionManager().SubscriptionCount() == 0; }));
}

// Short real durations: the control point renews after half to three quarters of them.
class CpDvRenewTest : public CpDvTest
{
protected:
    // With 2 s a renewal falls due 1 to 1.5 s after subscribing, which is short enough for a test
    // to wait for.
    void ConfigureParams(InitParams& aParams) override { aParams.SetSubscriptionDuration(2); }
};

TEST_F(CpDvRenewTest, RenewalOfASubscriptionTheDeviceDroppedResubscribes)
{
    EveryProxy proxy(iCpDv->Device());
    proxy.Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy.iInitial.load() == 1; }));
    const std::string sid = CpSid(1);
    DviSubscription* subscription = iDvStack->SubscriptionManager().Find(Brn(sid.c_str()));
    ASSERT_NE(subscription, nullptr);
    // As another control point removing it would.
    subscription->Remove();
    subscription->RemoveRef();
    // No property has been changed since the removal, so it is the renewal that must discover the
    // loss. It falls due within 1.5 s, and the 5 s limit leaves room for the new subscription.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string now = CpSid(1);
            return !now.empty() && now != sid;
        },
        5000));
    iProvider->SetVolume(91);
    EXPECT_TRUE(WaitUntil([&] { return proxy.Volume() == 91; }));
}

// The device stack grants at most its own maximum, and the control point renews on that.
class CpDvCappedTest : public CpDvTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        // The control point asks for 1800 s and the device grants at most 2, so a renewal timed on
        // the requested value would come long after the subscription had expired.
        aParams.SetSubscriptionDuration(1800);
        aParams.SetDvMaxUpdateTime(2);
    }
};

TEST_F(CpDvCappedTest, GrantedDurationIsTheDeviceMaximum)
{
    EveryProxy proxy(iCpDv->Device());
    proxy.Subscribe();
    ASSERT_TRUE(WaitUntil([&] { return proxy.iInitial.load() == 1; }));
    const std::string sid = CpSid(1);
    // Renewed after 1 to 1.5 s, so that the device side never expires it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // The 3 s pause outlasts the 2 s grant. An unchanged sid that has not expired therefore shows
    // a renewal; a lapse followed by a new subscription would have changed the sid.
    EXPECT_EQ(sid, CpSid(1));
    DviSubscription* subscription = iDvStack->SubscriptionManager().Find(Brn(sid.c_str()));
    ASSERT_NE(subscription, nullptr);
    EXPECT_FALSE(subscription->Expired());
    subscription->RemoveRef();
    iProvider->SetVolume(65);
    EXPECT_TRUE(WaitUntil([&] { return proxy.Volume() == 65; }));
}

// The public entries over the same hosted device.
TEST_F(CpDvTest, PublicEntriesMakeDevicesOverTheHostedOne)
{
    {
        DvDevice* dvDevice = new DvDevice(*iDvStack, Brn("kelvo-dv-plain"));
        CpDeviceDv* device = CpDeviceDv::Create(*gCpStack, *dvDevice);
        EXPECT_EQ("kelvo-dv-plain", Str(device->Udn()));
        CpiService* service = new CpiService(kDomain, kType, 1, device->Device());
        // This device has no provider, so even a service name known from the fixture is not found
        // on it.
        EXPECT_EQ("UPnP 404 Not Found", Caller::Call(*service, iActions.iExtra, {}));
        service->Destroy();
        // The control-point device is released before the hosted device under it is destroyed. The
        // two blocks below keep the same order.
        device->RemoveRef();
        delete dvDevice;
    }
    {
        DvDeviceStd* dvDevice = new DvDeviceStd("kelvo-dv-std");
        CpDeviceDvCpp* device = CpDeviceDvCpp::Create(*dvDevice);
        EXPECT_EQ("kelvo-dv-std", device->Udn());
        device->RemoveRef();
        delete dvDevice;
    }
    {
        DvDeviceC dvDevice = DvDeviceStandardCreateNoResources("kelvo-dv-c");
        ASSERT_NE(dvDevice, nullptr);
        CpDeviceC device = CpDeviceDvCreate(dvDevice);
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ("kelvo-dv-c", CpDeviceCUdn(device));
        DvDeviceSetAttribute(dvDevice, "Upnp.FriendlyName", "from C");
        char* value = nullptr;
        EXPECT_EQ(1u, CpDeviceCGetAttribute(device, "Upnp.FriendlyName", &value));
        EXPECT_STREQ("from C", value);
        // The string returned through the C interface belongs to the caller, who gives it back
        // with KelvoFree.
        KelvoFree(value);
        CpDeviceCRemoveRef(device);
        DvDeviceDestroy(dvDevice);
    }
    // A null device handle is reported, not followed.
    EXPECT_EQ(nullptr, CpDeviceDvCreate(nullptr));
    // The call with the null handle is expected to leave one fatal report, so TearDown is told to
    // accept exactly that number.
    iExpectedFatalReports = 1;
    EXPECT_EQ(1u, iRecorder.FatalReports().size());
}

} // namespace
