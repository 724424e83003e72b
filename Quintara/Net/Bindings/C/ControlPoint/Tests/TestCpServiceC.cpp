/*
 * Drives the C control-point functions from calls to results and checks what a C program would
 * see. A fixture builds a control-point stack and a scripted device whose handler echoes, fails or
 * blocks according to the string input. InvokeEcho creates an invocation, attaches arguments in
 * index order and hands it to the service; the completion callback then reads outputs into a
 * record under a lock, and the test thread waits for that record. Other tests cover handle misuse,
 * ownership of arguments and properties, and destruction during calls or events. The last fixture
 * replaces the scripted exchange with SOAP over loopback.
 */
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/SoapTestDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Tests/Netns.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Inputs B, I, U, S, X and outputs of the same kinds; the device echoes the inputs,
// fails with (Upnp, 2, "Fault") for S "fault" and blocks until interrupted for "block".
enum EOutput : uint32_t
{
    // These numbers index the input and the output lists alike, so they must match the order in
    // which NewEchoAction adds parameters and InvokeEcho adds arguments. With five entries, 5 is
    // the first index out of range.
    kB = 0,
    kI = 1,
    kU = 2,
    kS = 3,
    kX = 4
};

std::string Text(const Brx& aBuffer)
{
    // The length is passed explicitly, so zero bytes inside a binary value survive the conversion.
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// Plays the device. The casts below rely on the inputs arriving in EOutput order, with the kinds
// NewEchoAction declares.
void Echo(Invocation& aInvocation, BlockingExchange& aExchange)
{
    const std::vector<Argument*>& in = aInvocation.InputArguments();
    const std::string s = Text(static_cast<ArgumentString*>(in[kS])->Value());
    // Returns before FillOutputs, so a failed call carries an error and no outputs, which the
    // failure test checks.
    if (s == "fault") {
        aInvocation.SetError(Quintara::Error::eUpnp, 2, Brn("Fault"));
        return;
    }
    if (s == "block") {
        aExchange.Run(aInvocation);
    }
    // Outputs are given as text by position, kB to kX. The bool is reduced to "1" or "0", so an
    // input of 7 comes back as 1.
    FillOutputs(aInvocation, {static_cast<ArgumentBool*>(in[kB])->Value() ? "1" : "0",
                              std::to_string(static_cast<ArgumentInt*>(in[kI])->Value()),
                              std::to_string(static_cast<ArgumentUint*>(in[kU])->Value()), s,
                              Text(static_cast<ArgumentBinary*>(in[kX])->Value())});
}

struct Inputs
{
    // Wider than a bool on purpose of the C signature: values such as 7 can be passed and must
    // count as true.
    uint32_t iB;
    int32_t iI;
    uint32_t iU;
    // May be null; the tests expect a null string to come back exactly as an empty one does.
    const char* iS;
    std::string iX;
};

// What a C completion callback read through the C functions.
struct CResult
{
    // The starting values differ from what a successful call must produce: code 99 against 0,
    // "unset" against a null description. An out-value that was not written therefore shows up as
    // a mismatch.
    uint32_t iFailed = 0;
    uint32_t iCode = 99;
    std::string iDescription = "unset";
    bool iDescriptionNull = false;
    std::vector<std::string> iPairs; // KelvoAsyncOutput, "key=value"
    uint32_t iB = 0;
    int32_t iI = 0;
    uint32_t iU = 0;
    bool iStringNull = true;
    std::string iS;
    uint32_t iSLength = 0;
    // Starts false, while the first-read flag starts true, so a check on a successful call passes
    // only if both reads really took place.
    bool iSecondStringNull = false;
    bool iBinaryNull = true;
    std::string iX;
    bool iSecondBinaryNull = false;
};

// The KelvoAsyncOutput callback receives a key and a value but no context pointer, so the target
// travels through this variable. Being per thread, it lets two invoker threads collect pairs at
// the same time without mixing them.
thread_local std::vector<std::string>* tPairs = nullptr;

void CollectPair(const char* aKey, const char* aValue)
{
    // Works only while Complete has tPairs set, that is during its KelvoAsyncOutput call. Both
    // strings are copied into the stored pair.
    tPairs->push_back(std::string(aKey) + "=" + aValue);
}

// Completion records shared with C callbacks; every wait is bounded.
class Calls
{
public:
    // Which string reader the callback uses: CpInvocationOutputString or
    // CpInvocationGetOutputString.
    bool iUseGetString = true;
    // Runs in the callback before the outputs are read.
    std::function<void(CpInvocationC)> iHook;

    // Static so that it fits a plain C function pointer. aPtr is the Calls object given to
    // CpServiceInvocation, which must therefore outlive any callback that can still run.
    static void Completed(void* aPtr, KelvoHandleAsync aAsync)
    {
        static_cast<Calls*>(aPtr)->Complete(aAsync);
    }
    // Returns false on timeout. The condition is tested before sleeping, so a completion that
    // arrived before Wait was entered still counts.
    bool Wait(uint32_t aCount, uint32_t aTimeoutMs = kCpTestTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iResults.size() >= aCount; });
    }
    // Returns a copy made under the lock, so the test can examine it while another callback
    // appends.
    std::vector<CResult> Results()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iResults;
    }
private:
    // Runs the hook, reads the error, lists the pairs, then takes the outputs, and publishes the
    // record last. A successful Wait thus means that this callback has finished all its reading.
    void Complete(KelvoHandleAsync aAsync)
    {
        CpInvocationC invocation = aAsync;
        // Called without iLock held, since a hook may destroy the service. The reads below still
        // use the same invocation afterwards, so it has to stay valid until the callback returns.
        if (iHook) {
            iHook(invocation);
        }
        CResult r;
        const char* description = "unset";
        r.iFailed = CpInvocationError(invocation, &r.iCode, &description);
        // Null is recorded separately because a std::string cannot be built from a null pointer,
        // and the success case expects null rather than empty text.
        r.iDescriptionNull = (description == nullptr);
        r.iDescription = description == nullptr ? "" : description;
        tPairs = &r.iPairs;
        // Listed before the reads below move the string and binary values out of the invocation.
        KelvoAsyncOutput(aAsync, &CollectPair);
        tPairs = nullptr;
        // A failed call skips this block and leaves the output fields at their starting values.
        if (r.iFailed == 0) {
            r.iB = CpInvocationOutputBool(invocation, kB);
            r.iI = CpInvocationOutputInt(invocation, kI);
            r.iU = CpInvocationOutputUint(invocation, kU);
            char* s = nullptr;
            if (iUseGetString) {
                CpInvocationGetOutputString(invocation, kS, &s, &r.iSLength);
            }
            else {
                // This reader gives no length, so it is measured up to the terminator; the other
                // reader reports the length itself.
                s = CpInvocationOutputString(invocation, kS);
                r.iSLength = s == nullptr ? 0 : (uint32_t)strlen(s);
            }
            r.iStringNull = (s == nullptr);
            if (s != nullptr) {
                r.iS = std::string(s, r.iSLength);
                // The terminator lies just past the reported length: for "text" the length is 4
                // and s[4] must be zero.
                EXPECT_EQ('\0', s[r.iSLength]);
            }
            // The caller owns the returned buffer and gives it back through KelvoFree. For an
            // empty string this passes null.
            KelvoFree(s);
            // The first read moved the value out, so a second must answer null and 0. The non-null
            // pointer and the 7 show that the call wrote both results.
            char* again = (char*)"sentinel";
            uint32_t againLength = 7;
            CpInvocationGetOutputString(invocation, kS, &again, &againLength);
            r.iSecondStringNull = (again == nullptr && againLength == 0);
            char* x = nullptr;
            uint32_t xLength = 0;
            CpInvocationGetOutputBinary(invocation, kX, &x, &xLength);
            r.iBinaryNull = (x == nullptr);
            if (x != nullptr) {
                r.iX = std::string(x, xLength);
            }
            KelvoFree(x);
            // x and xLength still hold the first answer, so after a non-empty value the null and 0
            // must come from this second read.
            CpInvocationGetOutputBinary(invocation, kX, &x, &xLength);
            r.iSecondBinaryNull = (x == nullptr && xLength == 0);
        }
        // Locked just for publishing, so a slow hook or reader does not hold up Results or a timed
        // wait.
        std::lock_guard<std::mutex> lock(iLock);
        iResults.push_back(r);
        // Notifies while still holding the lock. A waiter needs that lock to leave Wait, so it
        // cannot go on to destroy this object, usually a local of the test, while notify_all is
        // running.
        iChanged.notify_all();
    }
private:
    // Guards iResults, which invoker threads fill and the test thread reads.
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<CResult> iResults;
};

// The action as a C application describes it: b, i, u (at most 1000), s and x, in and out.
ServiceAction NewEchoAction()
{
    ServiceAction action = ServiceActionCreate("Echo");
    // Each pass creates fresh parameters, first for the input list and then for the output list.
    // The order b, i, u, s, x is what EOutput relies on.
    for (auto add : {&ServiceActionAddInputParameter, &ServiceActionAddOutputParameter}) {
        add(action, ServiceParameterCreateBool("b"));
        add(action, ServiceParameterCreateInt("i", INT32_MIN, INT32_MAX, 1));
        // The upper bound is inclusive: the tests pass 1000 and have 1001 refused.
        add(action, ServiceParameterCreateUint("u", 0, 1000, 1));
        add(action, ServiceParameterCreateString("s", nullptr, 0));
        add(action, ServiceParameterCreateBinary("x"));
    }
    return action;
}

// One call made through the C functions alone.
CpInvocationC InvokeEcho(CpService aService, ServiceAction aAction, Calls& aCalls, const Inputs& aInputs)
{
    // The parameters come from the Action behind the C handle, because each argument is created
    // against the parameter it belongs to.
    const std::vector<Parameter*>& in = static_cast<Action*>(aAction)->InputParameters();
    const std::vector<Parameter*>& out = static_cast<Action*>(aAction)->OutputParameters();
    // aCalls is handed over by address and must live until the callback has run or can no longer
    // run.
    CpInvocationC invocation = CpServiceInvocation(aService, aAction, &Calls::Completed, &aCalls);
    // Stops before any argument is created, so nothing is left without an invocation to take it.
    if (invocation == nullptr) {
        return nullptr;
    }
    // The order of the AddInput and AddOutput calls sets the index under which a value is later
    // read.
    CpInvocationAddInput(invocation, ActionArgumentCreateBoolInput(in[kB], aInputs.iB));
    CpInvocationAddInput(invocation, ActionArgumentCreateIntInput(in[kI], aInputs.iI));
    CpInvocationAddInput(invocation, ActionArgumentCreateUintInput(in[kU], aInputs.iU));
    CpInvocationAddInput(invocation, ActionArgumentCreateStringInput(in[kS], aInputs.iS));
    // Pointer and size are passed separately, so zero bytes are kept and an empty value is simply
    // size 0.
    CpInvocationAddInput(invocation, ActionArgumentCreateBinaryInput(
                                         in[kX], reinterpret_cast<const uint8_t*>(aInputs.iX.data()),
                                         (uint32_t)aInputs.iX.size()));
    CpInvocationAddOutput(invocation, ActionArgumentCreateBoolOutput(out[kB]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateIntOutput(out[kI]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateUintOutput(out[kU]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateStringOutput(out[kS]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateBinaryOutput(out[kX]));
    // The completion may run on an invoker thread before this returns, so callers use the returned
    // handle just as a sign of success and do not read from it.
    CpServiceInvokeAction(aService, invocation);
    return invocation;
}

// A control point stack on a minimal library context, two invokers, and a device that
// echoes. Misuse goes to the fatal-error handler as well as to the hook: the two counts
// must agree, and nothing else may reach that handler.
class CpServiceCTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iEnv = CreateRecordingEnv(iRecorder);
        // Set before the stack is built. Two invokers are needed so that one call can block while
        // another completes and destroys the service.
        iEnv->InitParams()->SetNumActionInvokerThreads(2);
        iStack = new CpStack(*iEnv);
        SetUnhandledExceptionHook(&iRecorder);
        iEcho = NewEchoAction();
        NewDevice();
    }
    // Also called in mid-test after DropDevice. The fresh exchange starts with no interrupts
    // counted, and iReleased is cleared before the new device can set it.
    void NewDevice()
    {
        iReleased = false;
        iExchange.reset(new BlockingExchange());
        // The protocol receives the address of iReleased, which WaitReleased polls to learn that
        // the device has gone.
        iProtocol = &ScriptedProtocol::Create(*iStack, "uuid:echo", &iReleased);
        iProtocol->SetBehaviour([this](Invocation& aInvocation) { Echo(aInvocation, *iExchange); });
    }
    void TearDown() override
    {
        // Null after DropDevice, when the test's reference has already been given up and must not
        // be removed twice.
        if (iProtocol != nullptr) {
            iProtocol->Device().RemoveRef();
        }
        SetUnhandledExceptionHook(nullptr);
        // The stack goes before the environment it was built on. The global pointer is then
        // cleared so that it does not refer to the deleted environment.
        delete iStack;
        delete iEnv;
        gEnv = nullptr;
        ServiceActionDestroy(iEcho);
        EXPECT_EQ(iRecorder.Reports().size(), iRecorder.FatalReports().size()) << iRecorder.LogText();
    }
    CpDeviceC Device() { return static_cast<CpDeviceC>(&iProtocol->Device()); }
    // The test's own device reference goes; what the services hold keeps it.
    void DropDevice()
    {
        // Clearing the pointer tells TearDown that there is nothing to release and lets a later
        // case see that it needs a new device.
        iProtocol->Device().RemoveRef();
        iProtocol = nullptr;
    }
    Parameter& In(uint32_t aIndex) { return *static_cast<Action*>(iEcho)->InputParameters()[aIndex]; }
    CpInvocationC Invoke(CpService aService, Calls& aCalls, const Inputs& aInputs)
    {
        return InvokeEcho(aService, iEcho, aCalls, aInputs);
    }
    bool WaitReleased()
    {
        // Polls in steps of one millisecond. The count bounds the loop, and the final load catches
        // a release that happened during the last sleep.
        for (uint32_t i = 0; i < kCpTestTimeoutMs && !iReleased.load(); i++) {
            Thread::Sleep(1);
        }
        return iReleased.load();
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    CpStack* iStack = nullptr;
    ServiceAction iEcho = nullptr;
    ScriptedProtocol* iProtocol = nullptr;
    // Atomic because the release can happen on a thread other than the one polling.
    std::atomic<bool> iReleased{false};
    std::unique_ptr<BlockingExchange> iExchange;
};

void DeleteArgument(ActionArgument aArgument)
{
    // For arguments that were not added to an invocation, which the test still owns.
    delete static_cast<Argument*>(aArgument);
}

} // namespace

TEST_F(CpServiceCTest, AsynchronousCallDeliversEveryOutputKindOnce)
{
    struct Case
    {
        const char* iLabel;
        Inputs iInputs;
        bool iUseGetString;
    };
    // The cases cover both string readers, the integer limits, and empty against null text. The
    // bool 7 must come back as 1. In "b\x01n" the escape ends at n, which is no hex digit, so the
    // value has three bytes.
    const Case cases[] = {
        {"values, get-string", {7, -1, 1000, "text", "b\x01n"}, true},
        {"values, string", {1, INT32_MIN, 0, "text", "x"}, false},
        {"empty string and bytes, get-string", {0, 0, 1, "", ""}, true},
        {"empty string and bytes, string", {0, INT32_MAX, 2, nullptr, ""}, false},
    };
    CpService service = CpServiceCreate("kelvo.org", "Test", 1, Device());
    ASSERT_NE(nullptr, service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iLabel);
        Calls calls;
        calls.iUseGetString = c.iUseGetString;
        ASSERT_NE(nullptr, Invoke(service, calls, c.iInputs));
        ASSERT_TRUE(calls.Wait(1));
        const CResult r = calls.Results()[0];
        EXPECT_EQ(0u, r.iFailed);
        EXPECT_EQ(0u, r.iCode);
        EXPECT_TRUE(r.iDescriptionNull);
        EXPECT_EQ(c.iInputs.iB != 0 ? 1u : 0u, r.iB);
        EXPECT_EQ(c.iInputs.iI, r.iI);
        EXPECT_EQ(c.iInputs.iU, r.iU);
        const std::string s = c.iInputs.iS == nullptr ? "" : c.iInputs.iS;
        // An empty string is delivered as a null pointer with length 0, not as an allocated empty
        // buffer; binary data behaves the same way below.
        EXPECT_EQ(s.empty(), r.iStringNull);
        EXPECT_EQ(s, r.iS);
        EXPECT_EQ(s.size(), r.iSLength);
        EXPECT_TRUE(r.iSecondStringNull);
        EXPECT_EQ(c.iInputs.iX.empty(), r.iBinaryNull);
        EXPECT_EQ(c.iInputs.iX, r.iX);
        EXPECT_TRUE(r.iSecondBinaryNull);
        // rfind with position 0 is a prefix test. One pair is expected for each of the five
        // outputs.
        EXPECT_EQ(5u, (uint32_t)std::count_if(r.iPairs.begin(), r.iPairs.end(),
                                              [](const std::string& p) { return p.rfind("OutputArg=", 0) == 0; }));
    }
    CpServiceDestroy(service);
    EXPECT_TRUE(iRecorder.Reports().empty());
}

TEST_F(CpServiceCTest, FailedCallGivesCodeAndDescriptionAndTheLevelOnlyThroughAsyncOutput)
{
    CpService service = CpServiceCreate("kelvo.org", "Test", 1, Device());
    Calls calls;
    ASSERT_NE(nullptr, Invoke(service, calls, {1, 1, 1, "fault", "x"}));
    ASSERT_TRUE(calls.Wait(1));
    const CResult r = calls.Results()[0];
    EXPECT_EQ(1u, r.iFailed);
    EXPECT_EQ(2u, r.iCode);
    EXPECT_EQ("Fault", r.iDescription);
    const std::vector<std::string>& p = r.iPairs;
    // CpInvocationError yields a code and a description but no level, so the level is looked for
    // among the listed pairs.
    EXPECT_NE(p.end(), std::find(p.begin(), p.end(), "ErrorLevel=" + std::string(Quintara::Error::LevelName(
                                                                          Quintara::Error::eUpnp))));
    EXPECT_EQ(p.end(), std::find_if(p.begin(), p.end(), [](const std::string& a) {
                  return a.rfind("OutputArg=", 0) == 0;
              }));
    CpServiceDestroy(service);
}

// Each misuse is reported once and answers the failure value; out-values are left as
// they were and nothing is moved out.
TEST_F(CpServiceCTest, WrongIndexKindOrHandleIsReportedAndAnswersNothing)
{
    CpService service = CpServiceCreate("kelvo.org", "Test", 1, Device());
    Calls calls;
    // Counted as the calls are made, so the expected number of reports follows the table when
    // entries are added or removed.
    std::atomic<uint32_t> misuses{0};
    // Needs no lock: the hook writes it before Complete publishes its record under iLock, and the
    // test reads it after Wait has taken the same lock.
    std::vector<std::string> failures;
    calls.iHook = [&](CpInvocationC aInvocation) {
        // Values a refused call must leave alone; a length still at 7 shows that nothing was
        // written.
        char* data = (char*)"sentinel";
        uint32_t length = 7;
        struct Misuse
        {
            const char* iLabel;
            std::function<bool()> iCall; // true when it answered the failure value
        };
        // Index 5 is the first past the five outputs and 0xffffffff the largest possible. For the
        // scalar readers the failure value is 0.
        const Misuse misuse[] = {
            {"int of a bool", [&] { return CpInvocationOutputInt(aInvocation, kB) == 0; }},
            {"uint of a string", [&] { return CpInvocationOutputUint(aInvocation, kS) == 0; }},
            {"bool of an int", [&] { return CpInvocationOutputBool(aInvocation, kI) == 0; }},
            {"int past the outputs", [&] { return CpInvocationOutputInt(aInvocation, 5) == 0; }},
            {"string of binary", [&] { return CpInvocationOutputString(aInvocation, kX) == nullptr; }},
            {"get-string of binary",
             [&] {
                 CpInvocationGetOutputString(aInvocation, kX, &data, &length);
                 return length == 7;
             }},
            {"binary of a string",
             [&] {
                 CpInvocationGetOutputBinary(aInvocation, kS, &data, &length);
                 return length == 7;
             }},
            {"binary past the outputs",
             [&] {
                 CpInvocationGetOutputBinary(aInvocation, 0xffffffffu, &data, &length);
                 return length == 7;
             }},
            {"binary into null",
             [&] {
                 CpInvocationGetOutputBinary(aInvocation, kX, nullptr, &length);
                 return length == 7;
             }},
            {"null invocation", [&] { return CpInvocationError(nullptr, nullptr, nullptr) == 0; }},
        };
        for (const Misuse& m : misuse) {
            if (!m.iCall()) {
                failures.push_back(m.iLabel);
            }
            misuses++;
        }
        // Nothing was moved out by the refused calls.
        char* x = nullptr;
        // The refused reads included kX itself, so this valid read shows that the value is still
        // whole.
        CpInvocationGetOutputBinary(aInvocation, kX, &x, &length);
        if (x == nullptr || std::string(x, length) != "bytes") {
            failures.push_back("binary lost");
        }
        KelvoFree(x);
    };
    calls.iUseGetString = true;
    // Bool and int are sent as 1, so a read that ignored the kind would give 1 and not the
    // expected 0.
    ASSERT_NE(nullptr, Invoke(service, calls, {1, 1, 1, "s", "bytes"}));
    // Each report carries a stack trace, which is slow to build on a loaded machine.
    ASSERT_TRUE(calls.Wait(1, 6 * kCpTestTimeoutMs));
    // The streamed failures[0] is evaluated only when the expectation fails, and then the vector
    // has an element.
    EXPECT_TRUE(failures.empty()) << failures[0];
    EXPECT_EQ(misuses.load(), (uint32_t)iRecorder.Reports().size());
    CpServiceDestroy(service);
}

TEST_F(CpServiceCTest, ArgumentsHoldValidatedCopiesOfEveryKind)
{
    const char text[] = "abc";
    // Any non-zero value is stored as true, so 7 is read back as 1.
    ActionArgument b = ActionArgumentCreateBoolInput(&In(kB), 7);
    ActionArgument i = ActionArgumentCreateIntInput(&In(kI), -1);
    ActionArgument u = ActionArgumentCreateUintInput(&In(kU), 1000);
    ActionArgument s = ActionArgumentCreateStringInput(&In(kS), text);
    ActionArgument empty = ActionArgumentCreateStringInput(&In(kS), "");
    const uint8_t bytes[] = {0, 1, 0, 2};
    ActionArgument x = ActionArgumentCreateBinaryInput(&In(kX), bytes, sizeof(bytes));
    EXPECT_EQ(1u, ActionArgumentValueBool(b));
    EXPECT_EQ(-1, ActionArgumentValueInt(i));
    EXPECT_EQ(1000u, ActionArgumentValueUint(u));

    char* str = ActionArgumentValueString(s);
    ASSERT_NE(nullptr, str);
    EXPECT_STREQ("abc", str);
    // A different address proves that the caller gets its own buffer, not the text passed in.
    EXPECT_NE(static_cast<const void*>(text), static_cast<void*>(str));
    KelvoFree(str);
    // Reading a string moves it out, so the second read finds nothing.
    EXPECT_EQ(nullptr, ActionArgumentValueString(s));

    char* data = (char*)"sentinel";
    uint32_t length = 7;
    ActionArgumentGetValueString(empty, &data, &length);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, length);

    ActionArgumentGetValueBinary(x, &data, &length);
    // The zero bytes at positions 0 and 2 do not shorten the value: all four bytes must return.
    ASSERT_EQ(sizeof(bytes), length);
    EXPECT_EQ(0, memcmp(bytes, data, sizeof(bytes)));
    KelvoFree(data);
    ActionArgumentGetValueBinary(x, &data, &length);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, length);
    EXPECT_TRUE(iRecorder.Reports().empty());

    // Wrong kind, null handle, refused value: reported, failure value.
    EXPECT_EQ(0, ActionArgumentValueInt(b));
    EXPECT_EQ(0u, ActionArgumentValueBool(i));
    EXPECT_EQ(nullptr, ActionArgumentValueString(x));
    EXPECT_EQ(0u, ActionArgumentValueUint(nullptr));
    EXPECT_EQ(nullptr, ActionArgumentCreateUintInput(&In(kU), 1001));
    EXPECT_EQ(nullptr, ActionArgumentCreateIntOutput(nullptr));
    // Four reads with a wrong kind or null handle and two refused creations make six reports.
    EXPECT_EQ(6u, iRecorder.Reports().size());
    // The refused creations returned null, so these six are all there is to delete. Arguments
    // whose value was moved out still need deleting.
    for (ActionArgument a : {b, i, u, s, empty, x}) {
        DeleteArgument(a);
    }
}

// Destroyed from its own completion callback while another of its calls is blocked with
// the other invoker: the destroy returns at once, the blocked call is interrupted and
// completes without its callback, and the service goes once it has.
TEST_F(CpServiceCTest, DestroyFromOwnCompletionReturnsAndStopsLaterCallbacks)
{
    struct Case
    {
        const char* iLabel;
        bool iProxy;
    };
    const Case cases[] = {{"service", false}, {"proxy", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iLabel);
        // The previous case gave up its device, so the second one starts with a new one.
        if (iProtocol == nullptr) {
            NewDevice();
        }
        // Kept because DropDevice clears iProtocol, while the test still has to wait on this
        // protocol.
        ScriptedProtocol* protocol = iProtocol;
        THandle proxy = c.iProxy ? CpProxyCreate("kelvo.org", "Test", 1, Device()) : nullptr;
        CpService service = c.iProxy ? CpProxyService(proxy) : CpServiceCreate("kelvo.org", "Test", 1, Device());
        ASSERT_NE(nullptr, service);
        // From here on the service side alone keeps the device alive, so its release shows that
        // the service has really gone.
        DropDevice();
        Calls blocked;
        Calls destroying;
        std::atomic<bool> destroyReturned{false};
        destroying.iHook = [&](CpInvocationC) {
            if (c.iProxy) {
                CpProxyDestroy(proxy);
            }
            else {
                CpServiceDestroy(service);
            }
            destroyReturned = true;
        };
        ASSERT_NE(nullptr, Invoke(service, blocked, {1, 1, 1, "block", ""}));
        // Makes sure that the blocking call occupies one invoker before the second call is sent,
        // which then runs on the other.
        ASSERT_TRUE(protocol->WaitPerformed(1));
        ASSERT_NE(nullptr, Invoke(service, destroying, {1, 2, 3, "go", ""}));
        ASSERT_TRUE(destroying.Wait(1));
        EXPECT_TRUE(destroyReturned.load());
        // Waited for before the checks below: once the device is released the blocked call has
        // ended, so an empty result list is final and not merely early.
        EXPECT_TRUE(WaitReleased());
        // The fixture owns the exchange, so its counter can still be read after the device has
        // gone.
        EXPECT_EQ(1u, iExchange->Interrupts());
        EXPECT_TRUE(blocked.Results().empty());
        EXPECT_TRUE(iRecorder.Reports().empty());
    }
}

// From an ordinary thread the destroy waits, and the interrupted call's callback runs
// (with the interruption) before it returns.
TEST_F(CpServiceCTest, DestroyElsewhereCompletesOutstandingCallsFirst)
{
    CpService service = CpServiceCreate("kelvo.org", "Test", 1, Device());
    Calls blocked;
    ASSERT_NE(nullptr, Invoke(service, blocked, {1, 1, 1, "block", ""}));
    // Without this wait the call might still be queued, and the test would not cover interrupting
    // one in progress.
    ASSERT_TRUE(iProtocol->WaitPerformed(1));
    CpServiceDestroy(service);
    // Read without Wait: the callback must already have run by the time CpServiceDestroy returned.
    const std::vector<CResult> results = blocked.Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(1u, results[0].iFailed);
    EXPECT_EQ(Invocation::kCodeInterrupted, results[0].iCode);
    EXPECT_EQ(Text(Invocation::kTextInterrupted), results[0].iDescription);
    // Refused once destruction began elsewhere is not reachable from C: the handle is gone.
    EXPECT_TRUE(iRecorder.Reports().empty());
}

TEST_F(CpServiceCTest, ProxyOperationsAndMisuse)
{
    THandle proxy = CpProxyCreate("kelvo.org", "Test", 3, Device());
    ASSERT_NE(nullptr, proxy);
    EXPECT_EQ(3u, CpProxyVersion(proxy));
    EXPECT_NE(nullptr, CpProxyService(proxy));
    // Without a property there is nothing to subscribe to: an answer, not a fault.
    EXPECT_EQ(-1, CpProxySubscribe(proxy));
    // The handle is cast back to CpProxyC because this check is made through the C++ class and
    // answers with an exception.
    EXPECT_THROW(static_cast<CpProxyC*>(proxy)->CheckSubscribed(), ProxyNotSubscribed);
    // Both properties are named "Count". The proxy accepts the first and then owns it; the
    // duplicate is turned down and stays with the test.
    ServiceProperty first = ServicePropertyCreateIntCp("Count", nullptr, nullptr);
    ServiceProperty second = ServicePropertyCreateIntCp("Count", nullptr, nullptr);
    CpProxyAddProperty(proxy, first);
    CpProxyAddProperty(proxy, second);
    // Refused, so still the caller's: a double delete would show under ASan.
    ServicePropertyDestroy(second);
    CpProxyPropertyReadLock(proxy);
    CpProxyPropertyReadUnlock(proxy);
    EXPECT_TRUE(iRecorder.Reports().empty());

    // Destroying null is accepted without a report, unlike the null arguments that follow.
    CpProxyDestroy(nullptr);
    CpServiceDestroy(nullptr);
    EXPECT_TRUE(iRecorder.Reports().empty());
    EXPECT_EQ(nullptr, CpProxyCreate("kelvo.org", "Test", 1, nullptr));
    EXPECT_EQ(nullptr, CpServiceCreate("kelvo.org", "Test", 1, nullptr));
    EXPECT_EQ(nullptr, CpServiceInvocation(nullptr, iEcho, nullptr, nullptr));
    EXPECT_EQ(nullptr, CpServiceInvocation(CpProxyService(proxy), nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, CpProxyService(nullptr));
    EXPECT_EQ(0u, CpProxyVersion(nullptr));
    // The same -1 as for a proxy without properties, but here it comes with a report.
    EXPECT_EQ(-1, CpProxySubscribe(nullptr));
    CpProxyAddProperty(proxy, nullptr);
    // One report for each of the eight calls since the previous check.
    EXPECT_EQ(8u, iRecorder.Reports().size());
    CpProxyDestroy(proxy);
}

namespace {

// Reaches the proxy's event processing, as a subscription delivers events.
class EventedProxy : public CpProxyC
{
public:
    EventedProxy(CpiDevice& aDevice) : CpProxyC("kelvo.org", "Test", 1, aDevice) {}
    IEventProcessor& Events() { return *iProxy; }
};

struct EventCallbacks
{
    // Must be set before the first event, because Changed destroys whatever this refers to.
    THandle iProxy = nullptr;
    std::atomic<uint32_t> iChanged{0};
    std::atomic<uint32_t> iInitial{0};
    // Counts first and destroys second. Afterwards it touches nothing that belongs to the proxy.
    static void Changed(void* aPtr)
    {
        EventCallbacks* self = static_cast<EventCallbacks*>(aPtr);
        self->iChanged++;
        CpProxyDestroy(self->iProxy);
    }
    static void Initial(void* aPtr) { static_cast<EventCallbacks*>(aPtr)->iInitial++; }
};

} // namespace

// The property-changed callback of the first event destroys the proxy: the destroy
// returns, the rest of the event reports nothing and the event ends cleanly.
TEST_F(CpServiceCTest, ProxyDestroyedFromItsPropertyCallbackEndsTheEventQuietly)
{
    // Not deleted here: the CpProxyDestroy call inside the callback disposes of it.
    EventedProxy* proxy = new EventedProxy(iProtocol->Device());
    EventCallbacks callbacks;
    // Converted to CpProxyC first, since the C functions turn the handle back into that type and a
    // void pointer must return to the type it came from.
    callbacks.iProxy = static_cast<THandle>(static_cast<CpProxyC*>(proxy));
    CpProxyAddProperty(callbacks.iProxy, ServicePropertyCreateIntCp("Count", nullptr, nullptr));
    CpProxySetPropertyChanged(callbacks.iProxy, &EventCallbacks::Changed, &callbacks);
    CpProxySetPropertyInitialEvent(callbacks.iProxy, &EventCallbacks::Initial, &callbacks);
    // Taken while the proxy is alive. The session goes on calling through it after the callback
    // has destroyed the proxy, so the object behind it must last until the event ends.
    IEventProcessor& events = proxy->Events();
    TextOutputProcessor processor;
    std::atomic<bool> ended{false};
    // Delivers the event on its own thread, away from the test thread. The join keeps the locals
    // captured by reference alive for as long as they are used.
    std::thread session([&] {
        events.EventUpdateStart();
        events.EventUpdate(Brn("Count"), Brn("5"), processor);
        events.EventUpdateEnd();
        ended = true;
    });
    session.join();
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(1u, callbacks.iChanged.load());
    // The initial-event callback would come after the changed callback, and by then the proxy is
    // destroyed, so it must stay silent.
    EXPECT_EQ(0u, callbacks.iInitial.load());
    EXPECT_TRUE(iRecorder.Reports().empty());
}

namespace {

// The library's own device stack on loopback, its device reached through the SOAP client.
class CpServiceCOverLoopback : public DvServerTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        DvServerTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this one has to
        // check and stop by itself.
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(StartServer(10000)) << "no port on loopback";
        DviDevice* device = new DviDevice(Stack(), Brn("cp-service-c"));
        DviService* service = new DviService(Stack(), "kelvo.org", "EchoC", 1);
        Action* echo = new Action("Echo");
        // These parameters must agree with the ones NewEchoAction describes, as the two sides
        // build their actions independently.
        AddEveryTypeParameters(*echo);
        service->AddAction(echo, MakeFunctorDviInvocation(&EchoEveryType));
        device->AddService(service);
        // The device holds its own reference after AddService, so the creator's is given up here.
        service->RemoveRef();
        // Enabled after the service is in place, so the device does not become reachable without
        // it.
        device->SetEnabled();
        Keep(device);
        iCpStack = new CpStack(GetEnv());
        iEcho = NewEchoAction();
        // The path is built from the device name, then domain, service name and version, and must
        // match the names used above.
        const std::string control =
            "http://127.0.0.1:" + std::to_string(iPort) + "/cp-service-c/kelvo.org-EchoC-1/control";
        iDevice = &SoapTestDevice::Create(*iCpStack, "cp-service-c", control);
    }
    void TearDown() override
    {
        // Still null when SetUp stopped early, since TearDown runs after a failed SetUp too.
        if (iDevice != nullptr) {
            iDevice->RemoveRef();
        }
        // Deleted before the base class tears down the environment this stack shares with the
        // device stack.
        delete iCpStack;
        ServiceActionDestroy(iEcho);
        DvServerTest::TearDown();
    }
protected:
    CpStack* iCpStack = nullptr;
    ServiceAction iEcho = nullptr;
    CpiDevice* iDevice = nullptr;
};

} // namespace

// Values survive the wire both ways, several calls in flight at once.
TEST_F(CpServiceCOverLoopback, EveryKindThereAndBack)
{
    // The first text holds characters that XML must escape. Its binary value is given a length of
    // 3, because it starts with a zero byte that would otherwise end it at once.
    const Inputs inputs[] = {
        {1, INT32_MIN, 1000, "<&>\"' text", std::string("\0\xff\x01", 3)},
        {0, -1, 0, "", ""},
        {1, INT32_MAX, 7, nullptr, "x"},
    };
    CpService service = CpServiceCreate("kelvo.org", "EchoC", 1, static_cast<CpDeviceC>(iDevice));
    ASSERT_NE(nullptr, service);
    // One record per call, so results stay matched to their inputs whatever order the completions
    // arrive in.
    Calls calls[3];
    // All three calls are started before the first wait, which is what puts them in flight
    // together.
    for (uint32_t k = 0; k < 3; k++) {
        ASSERT_NE(nullptr, InvokeEcho(service, iEcho, calls[k], inputs[k]));
    }
    for (uint32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(calls[k].Wait(1));
        const CResult r = calls[k].Results()[0];
        ASSERT_EQ(0u, r.iFailed) << r.iDescription;
        // Compared directly because the inputs here are just 0 or 1, which need no reduction to a
        // bool.
        EXPECT_EQ(inputs[k].iB, r.iB);
        EXPECT_EQ(inputs[k].iI, r.iI);
        EXPECT_EQ(inputs[k].iU, r.iU);
        EXPECT_EQ(std::string(inputs[k].iS == nullptr ? "" : inputs[k].iS), r.iS);
        EXPECT_EQ(inputs[k].iX, r.iX);
    }
    CpServiceDestroy(service);
}
