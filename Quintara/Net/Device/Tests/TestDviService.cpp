/*
 * Drives a device-side service through fake invocations and checks which calls it refuses, how
 * handler failures turn into error responses, how disabling waits for running handlers and how
 * response values are written. A test wraps a lambda in a Handler, registers it as the functor of
 * an Action and then reads the codes and writes that a FakeInvocation recorded. The later tests
 * place the service in a device below a root device and let the handler act on those devices from
 * inside its own invocation. Such handlers run on a separate session thread, which is joined
 * before the results are read.
 */
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestFakes.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Service/Service.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kDomain = "av.kelvo.example";

class Handler
{
public:
    explicit Handler(std::function<void(IDviInvocation&)> aBody) : iBody(std::move(aBody)) {}
    void Invoke(IDviInvocation& aInvocation) { iBody(aInvocation); }
    // The functor is bound to this object, so a Handler has to stay at its address for as long as
    // the service can call the action.
    FunctorDviInvocation Functor() { return MakeFunctorDviInvocation(*this, &Handler::Invoke); }
private:
    std::function<void(IDviInvocation&)> iBody;
};

// Runs a handler that blocks until released, counting how many are inside.
class Gate
{
public:
    void Enter()
    {
        // Counted before the wait, so that WaitInside sees handlers that are already blocked here.
        iInside++;
        iOpen.wait();
    }
    // A promise can be set once, so a second Open would throw std::future_error. The shared state
    // stays ready afterwards: handlers that enter later pass straight through.
    void Open() { iRelease.set_value(); }
    void WaitInside(uint32_t aCount)
    {
        // Polls up to 5000 times with 1 ms sleeps, so a handler that never arrives fails the check
        // after some five seconds instead of hanging. The count must match exactly. A failed
        // ASSERT_EQ leaves only this helper, not the test that called it.
        for (int i = 0; i < 5000 && iInside.load() < aCount; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(iInside.load(), aCount);
    }
private:
    std::atomic<uint32_t> iInside{0};
    std::promise<void> iRelease;
    // Must be declared after iRelease: members are initialised in declaration order and this one
    // takes its future from that promise. It is shared because several handlers wait for the same
    // release.
    std::shared_future<void> iOpen{iRelease.get_future().share()};
};

class DviServiceTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        DvStackTest::SetUp();
        iService = new DviService(Stack(), kDomain, "Volume", 1);
    }
    void TearDown() override
    {
        // Drops the fixture's own reference while the stack the service was built on still exists.
        // The pointer is null when SetUp did not get as far as creating the service.
        if (iService != nullptr) {
            iService->RemoveRef();
        }
        DvStackTest::TearDown();
    }
    void AddAction(const char* aName, Handler& aHandler)
    {
        iService->AddAction(new Action(aName), aHandler.Functor());
    }
    // Invokes on this thread; InvocationError (the reported error) is swallowed here.
    static void Run(DviService& aService, FakeInvocation& aInvocation, const char* aAction, bool aNetwork = true)
    {
        // Only InvocationError is swallowed. Anything else that leaves the service, such as an
        // assertion, still reaches the test.
        try {
            if (aNetwork) {
                aService.Invoke(aInvocation, Brn(aAction));
            }
            else {
                aService.InvokeDirect(aInvocation, Brn(aAction));
            }
        }
        catch (InvocationError&) {
        }
    }
protected:
    DviService* iService = nullptr;
};

} // namespace

TEST_F(DviServiceTest, NetworkInvocationsNeedAnEnabledService)
{
    std::atomic<uint32_t> runs{0};
    Handler handler([&](IDviInvocation& aInvocation) {
        runs++;
        aInvocation.WriteStart();
        aInvocation.WriteEnd();
    });
    AddAction("SetVolume", handler);
    // The service has not been enabled yet, so the network path answers 502 and the handler must
    // not run.
    FakeInvocation refused;
    Run(*iService, refused, "SetVolume");
    EXPECT_EQ(refused.ErrorCodes(), (std::vector<uint32_t>{502}));
    EXPECT_EQ(refused.ErrorDescriptions(), (std::vector<std::string>{"Action not available"}));
    EXPECT_EQ(runs.load(), 0u);
    FakeInvocation direct;
    // InvokeDirect does not depend on Enable: the same disabled service runs the handler, and runs
    // goes from 0 to 1.
    Run(*iService, direct, "SetVolume", false);
    EXPECT_TRUE(direct.ErrorCodes().empty());
    EXPECT_EQ(runs.load(), 1u);
    iService->Enable();
    FakeInvocation network;
    Run(*iService, network, "SetVolume");
    EXPECT_TRUE(network.ErrorCodes().empty());
    EXPECT_EQ(network.Writes(), (std::vector<std::string>{"start", "end"}));
    // An unknown action name on an enabled service gives 501, which keeps it apart from the 502 of
    // an action that exists but is unavailable.
    FakeInvocation unknown;
    Run(*iService, unknown, "GetVolume");
    EXPECT_EQ(unknown.ErrorCodes(), (std::vector<uint32_t>{501}));
    EXPECT_EQ(unknown.ErrorDescriptions(), (std::vector<std::string>{"Action not implemented"}));
}

TEST_F(DviServiceTest, HandlerFailuresBecomeOneErrorResponse)
{
    // The expected code and description must be the only entries the invocation received. Library
    // exceptions are described by their name, while a standard exception gets a fixed text, so
    // "boom" does not reach the caller.
    struct Case
    {
        const char* iAction;
        std::function<void(IDviInvocation&)> iBody;
        uint32_t iCode;
        const char* iDescription;
    };
    const Case cases[] = {
        {"Validation", [](IDviInvocation&) { THROW(ParameterValidationError); }, 801, "ParameterValidationError"},
        {"Writer", [](IDviInvocation&) { THROW(WriterError); }, 801, "WriterError"},
        {"Std", [](IDviInvocation&) { throw std::runtime_error("boom"); }, 801, "Unknown error"},
        {"Reported",
         [](IDviInvocation& aInvocation) {
             // An error the handler reported itself leaves as InvocationError. The service has to
             // keep 718 as the only code and not add an 801 for the exception.
             try {
                 aInvocation.ReportError(718, Brn("Conflict"));
             }
             catch (InvocationError&) {
                 throw;
             }
         },
         718, "Conflict"},
    };
    // Held by pointer because the functors are bound to the handlers, whose addresses must not
    // change when the vector grows.
    std::vector<std::unique_ptr<Handler>> handlers;
    for (const Case& c : cases) {
        handlers.emplace_back(new Handler(c.iBody));
        AddAction(c.iAction, *handlers.back());
    }
    iService->Enable();
    for (const Case& c : cases) {
        FakeInvocation invocation;
        Run(*iService, invocation, c.iAction);
        EXPECT_EQ(invocation.ErrorCodes(), (std::vector<uint32_t>{c.iCode})) << c.iAction;
        EXPECT_EQ(invocation.ErrorDescriptions(), (std::vector<std::string>{c.iDescription})) << c.iAction;
    }
    // An assertion inside a handler is not turned into a response.
    Handler asserting([](IDviInvocation&) { ASSERTS(); });
    AddAction("Asserting", asserting);
    FakeInvocation invocation;
    // Calls Invoke directly rather than through Run, to check that the assertion leaves the
    // service as an exception and that no error code was written on the way.
    EXPECT_THROW(iService->Invoke(invocation, Brn("Asserting")), AssertionFailed);
    EXPECT_TRUE(invocation.ErrorCodes().empty());
}

TEST_F(DviServiceTest, DisableWaitsForRunningInvocations)
{
    Gate gate;
    Handler handler([&](IDviInvocation&) { gate.Enter(); });
    AddAction("Slow", handler);
    iService->Enable();
    FakeInvocation first;
    FakeInvocation second;
    std::thread a([&] { Run(*iService, first, "Slow"); });
    std::thread b([&] { Run(*iService, second, "Slow"); });
    // Both handlers must be inside before the disable starts. One arriving later would be refused
    // with 502 and would not be part of what Disable waits for.
    gate.WaitInside(2);
    // Disable blocks, so it gets its own thread. Without std::launch::async the call could be
    // deferred until get, and nothing would be disabling in the meantime.
    auto disabled = std::async(std::launch::async, [this] { iService->Disable(); });
    // Refused from the moment the disable starts.
    for (int i = 0; i < 5000 && iService->Enabled(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If this call were accepted it would block in the gate for good, because the gate is opened
    // further down on this same thread.
    FakeInvocation third;
    Run(*iService, third, "Slow");
    EXPECT_EQ(third.ErrorCodes(), (std::vector<uint32_t>{502}));
    // A timeout is the passing result: with two handlers still inside, Disable must not have
    // returned after 100 ms.
    EXPECT_EQ(disabled.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    gate.Open();
    disabled.get();
    a.join();
    b.join();
    EXPECT_TRUE(first.ErrorCodes().empty());
    EXPECT_TRUE(second.ErrorCodes().empty());
    // With nothing running it returns at once.
    iService->Disable();
}

TEST_F(DviServiceTest, DetachedServiceAnswers502AndStaysDisabled)
{
    std::atomic<uint32_t> runs{0};
    Handler handler([&](IDviInvocation&) { runs++; });
    AddAction("Play", handler);
    iService->Enable();
    iService->Disable();
    iService->Detach();
    // Enable after Detach must neither throw nor take effect.
    iService->Enable();
    EXPECT_FALSE(iService->Enabled());
    // Detaching closes both paths, whereas a service that is merely disabled still runs its
    // handler through InvokeDirect.
    for (bool network : {true, false}) {
        FakeInvocation invocation;
        Run(*iService, invocation, "Play", network);
        EXPECT_EQ(invocation.ErrorCodes(), (std::vector<uint32_t>{502})) << network;
    }
    EXPECT_EQ(runs.load(), 0u);
}

TEST_F(DviServiceTest, EnableWithAnUnsetPropertyAsserts)
{
    iService->AddProperty(new PropertyUint("Volume", Functor()));
    EXPECT_THROW(iService->Enable(), AssertionFailed);
    // Service and property are both called Volume here, which is why the name appears twice in the
    // message.
    EXPECT_TRUE(iRecorder.LogText().find("ERROR: uninitialised property.  Provider: Volume, property: Volume\n")
                != std::string::npos);
}

TEST_F(DviServiceTest, ResponseWritersOpenAndCloseTheirValue)
{
    Handler handler([](IDviInvocation& aInvocation) {
        aInvocation.WriteStart();
        // A flush with no write before it must still open and close the value, which leaves
        // "string Empty " with nothing after the space.
        DviInvocationResponseString empty(aInvocation, "Empty");
        empty.WriteFlush();
        DviInvocationResponseString text(aInvocation, "Text");
        // Buffer and single-byte writes add to the same value: "ab" and then 'c' come out as one
        // "abc", closed by the flush.
        text.Write(Brn("ab"));
        text.Write((uint8_t)'c');
        text.WriteFlush();
        DviInvocationResponseBinary binary(aInvocation, "Bin");
        binary.WriteFlush();
        // Uint and Bool values are complete after a single Write and need no flush.
        DviInvocationResponseUint uint(aInvocation, "Uint");
        uint.Write(7);
        DviInvocationResponseBool boolean(aInvocation, "Bool");
        boolean.Write(true);
        aInvocation.WriteEnd();
    });
    AddAction("Write", handler);
    FakeInvocation invocation;
    Run(*iService, invocation, "Write", false);
    EXPECT_EQ(invocation.Writes(), (std::vector<std::string>{"start", "string Empty ", "string Text abc",
                                                             "binary Bin ", "uint Uint 7", "bool Bool 1", "end"}));
}

// Self-invocation: a handler that disables, reconfigures or destroys its own device.

namespace {

class SelfInvocationTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        DvStackTest::SetUp();
        iRoot = new DviDevice(Stack(), Brn("self-root"));
        iDevice = new DviDevice(Stack(), Brn("self"));
        iProtocol = new FakeProtocol("Fake", true);
        iDevice->AddProtocol(iProtocol);
        iRoot->AddDevice(iDevice);
        iService = new DviService(Stack(), kDomain, "Self", 1);
        iService->AddAction(new Action("Act"), iHandler.Functor());
        iDevice->AddService(iService);
        iDevice->SetEnabled();
        iRoot->SetEnabled();
    }
    void TearDown() override
    {
        iService->RemoveRef();
        iDevice->Destroy();
        iRoot->Destroy();
        DvStackTest::TearDown();
    }
    // The description of the one error the invocation got, or "" when none.
    std::string InvokeWith(std::function<void()> aBody)
    {
        iBody = std::move(aBody);
        FakeInvocation invocation;
        // The join makes the call synchronous, so iBody and the invocation are never used by two
        // threads at once. An exception other than InvocationError would leave the thread function
        // and end the process.
        std::thread session([&] {
            try {
                iService->Invoke(invocation, Brn("Act"));
            }
            catch (InvocationError&) {
            }
        });
        session.join();
        std::vector<std::string> errors = invocation.ErrorDescriptions();
        return errors.empty() ? "" : errors[0];
    }
protected:
    DviDevice* iRoot = nullptr;
    DviDevice* iDevice = nullptr;
    FakeProtocol* iProtocol = nullptr;
    DviService* iService = nullptr;
    std::function<void()> iBody;
    // Looks up iBody at the time of the call, so SetUp can register the action while iBody is
    // still empty. InvokeWith has to set it before the action runs.
    Handler iHandler{[this](IDviInvocation&) { iBody(); }};
};

} // namespace

TEST_F(SelfInvocationTest, OwnDeviceChangesFailInsteadOfHanging)
{
    // Each of these would have to wait for the running invocation to end, while that invocation
    // waits for the call to return. Destroying the root is among them because the device with the
    // running handler lies below it.
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"SetDisabled", [this] { iDevice->SetDisabled(Functor()); }},
        {"SetAttribute", [this] { iDevice->SetAttribute("Fake.FriendlyName", "x"); }},
        {"Destroy", [this] { iDevice->Destroy(); }},
        {"Destroy of the parent", [this] { iRoot->Destroy(); }},
        {"service Disable", [this] { iService->Disable(); }},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(InvokeWith(c.second), "DvSelfInvocationError") << c.first;
        // A refused call must leave no partial effect, so both devices are still enabled after
        // every case.
        EXPECT_TRUE(iDevice->Enabled()) << c.first;
        EXPECT_TRUE(iRoot->Enabled()) << c.first;
    }
    EXPECT_TRUE(iRecorder.LogText().find("from inside") != std::string::npos);
    // What cannot wait for the invocation itself is allowed.
    EXPECT_EQ(InvokeWith([this] { iDevice->SetAttribute("Fake.TestUpdate", "1"); }), "");
    EXPECT_EQ(InvokeWith([this] {
                  const char* value;
                  iDevice->GetAttribute("Fake.FriendlyName", &value);
              }),
              "");
    // The root may be disabled from inside the child's handler: the root ends up disabled, but the
    // child's protocol must not have been asked to disable.
    EXPECT_EQ(InvokeWith([this] { iRoot->SetDisabled(Functor()); }), "");
    EXPECT_FALSE(iRoot->Enabled());
    EXPECT_EQ(iProtocol->Disables(), 0u);
    // The handlers ran on session threads, so this thread must not count as being inside the
    // service.
    EXPECT_TRUE(iService->IsInvokingOnCurrentThread() == false);
}
