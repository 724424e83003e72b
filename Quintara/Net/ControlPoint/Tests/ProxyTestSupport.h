/*
 * Carries a proxy's calls and events from end to end inside one process. A call starts in the
 * proxy, which builds an invocation and hands it to the device; the protocol queues it with the
 * stack's invocation manager, an invoker thread comes back to run the scripted behaviour, and the
 * proxy's End method reads the outputs. Events go the other way, fed by the fixture straight into
 * the proxy as name and value texts. The script is shared between the test and the invoker threads
 * and so is kept under a lock. The stack has to exist before the device and be deleted after it.
 */
#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_PROXYTESTSUPPORT
#define HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_PROXYTESTSUPPORT

// Test support for proxies: a control point stack over a minimal Env and one device whose
// protocol performs each invocation through a scripted behaviour on an invoker thread.
// No sockets.

#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/AsyncPrivate.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <string>

namespace Quintara {
namespace Test {

constexpr uint32_t kWaitMs = 10000; // bounds every wait for another thread

// Decodes event and output texts as plain decimal numbers and verbatim strings; "bad"
// fails as a transport's parse error would.
class TextProcessor : public Net::IOutputProcessor
{
public:
    void ProcessString(const Brx& aBuffer, Brhz& aVal) override
    {
        // The check comes before the assignment, so a "bad" text leaves the caller's value as it
        // was.
        FailIfBad(aBuffer);
        aVal.Set(aBuffer);
    }
    void ProcessInt(const Brx& aBuffer, int32_t& aVal) override
    {
        FailIfBad(aBuffer);
        aVal = Ascii::Int(aBuffer);
    }
    void ProcessUint(const Brx& aBuffer, uint32_t& aVal) override
    {
        FailIfBad(aBuffer);
        aVal = Ascii::Uint(aBuffer);
    }
    void ProcessBool(const Brx& aBuffer, bool& aVal) override
    {
        FailIfBad(aBuffer);
        // Exactly "1" is true; other texts, "true" and "42" among them, give false rather than an
        // error.
        aVal = (aBuffer == Brn("1"));
    }
    void ProcessBinary(const Brx& aBuffer, Brh& aVal) override
    {
        FailIfBad(aBuffer);
        aVal.Set(aBuffer);
    }
private:
    static void FailIfBad(const Brx& aBuffer)
    {
        if (aBuffer == Brn("bad")) {
            THROW(XmlError);
        }
    }
};

// Counts up and lets another thread wait for a count.
class Counter
{
public:
    void Increment()
    {
        std::lock_guard<std::mutex> _(iLock);
        iCount++;
        // Notifying with the lock held means that a waiter cannot return from WaitFor before
        // notify_all is done.
        iChanged.notify_all();
    }
    uint32_t Count()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iCount;
    }
    bool WaitFor(uint32_t aCount)
    {
        std::unique_lock<std::mutex> lock(iLock);
        // Returns at once if the count is already reached, so an increment made before the wait is
        // not lost. After kWaitMs the result is the condition itself, hence false when the count
        // is still too low.
        return iChanged.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return iCount >= aCount; });
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    uint32_t iCount = 0;
};

// The device's protocol: queues each invocation with the invocation manager and, on the
// invoker, runs the behaviour (by default each uint output gets 42, each string "out").
class ProxyProtocol : public Net::ICpiProtocol, public Net::ICpiDeviceObserver
{
public:
    typedef std::function<void(Net::Invocation&)> Behaviour;

    void SetStack(Net::CpStack& aStack) { iStack = &aStack; }
    void SetBehaviour(Behaviour aBehaviour)
    {
        std::lock_guard<std::mutex> _(iLock);
        iBehaviour = std::move(aBehaviour);
    }
    // Zero, the initial value, makes ServiceVersion echo the version the proxy asks for; another
    // number is reported whatever the proxy wants.
    void SetOfferedVersion(uint32_t aVersion) { iOfferedVersion = aVersion; }
    uint32_t Performed() const { return iPerformed.load(); }

    static void FillOutputs(Net::Invocation& aInvocation)
    {
        TextProcessor processor;
        for (Net::Argument* argument : aInvocation.OutputArguments()) {
            const Net::ParameterType type = argument->Parameter().Type();
            // The type of the parameter picks the text, and the argument decodes it through the
            // processor. Only strings are told apart: a bool output would get "42" too and, by the
            // rule in ProcessBool, come out false.
            argument->ProcessOutput(processor, type == Net::eParameterTypeString ? Brn("out") : Brn("42"));
        }
    }

    void InvokeAction(Net::Invocation& aInvocation) override
    {
        // The performer has to be set before the invocation is queued, since an invoker may take
        // it up as soon as Invoke has it. This method returns without waiting for the outputs.
        aInvocation.SetInvocable(iPerformer);
        iStack->InvocationManager().Invoke(&aInvocation);
    }
    bool GetAttribute(const char* /*aKey*/, Brh& /*aValue*/) const override { return false; }
    uint32_t Subscribe(Net::CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/) override { return 0; }
    uint32_t Renew(Net::CpiSubscription& /*aSubscription*/) override { return 0; }
    void Unsubscribe(Net::CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/) override {}
    bool DropsSubscriptionsOnSubnetChange() override { return false; }
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aProxyVersion) override
    {
        return iOfferedVersion != 0 ? iOfferedVersion : aProxyVersion;
    }
    void Release() override {}
private:
    // A class of its own because the protocol and the invocable interface both declare
    // InvokeAction with the same signature: the protocol's version queues the invocation, this one
    // carries it out on the invoker.
    class Performer : public Net::IInvocable
    {
    public:
        explicit Performer(ProxyProtocol& aProtocol) : iProtocol(aProtocol) {}
        void InvokeAction(Net::Invocation& aInvocation) override { iProtocol.Perform(aInvocation); }
    private:
        ProxyProtocol& iProtocol;
    };
    void Perform(Net::Invocation& aInvocation)
    {
        // The behaviour is copied under the lock and run outside it. It may therefore block, or
        // set another behaviour, without holding up SetBehaviour or a second invoker.
        Behaviour behaviour;
        {
            std::lock_guard<std::mutex> _(iLock);
            behaviour = iBehaviour;
        }
        // Counted before the behaviour runs, so Performed also includes invocations that are still
        // blocked in it or that end in an exception.
        iPerformed++;
        if (behaviour) {
            behaviour(aInvocation);
        }
        else {
            FillOutputs(aInvocation);
        }
    }
private:
    Net::CpStack* iStack = nullptr;
    Performer iPerformer{*this};
    std::mutex iLock;
    Behaviour iBehaviour;
    uint32_t iOfferedVersion = 0;
    std::atomic<uint32_t> iPerformed{0};
};

// A service proxy as an application would write one: two evented properties and one
// action with a uint output, called asynchronously or synchronously.
class TestProxy : public Net::CpProxy
{
public:
    explicit TestProxy(Net::CpiDevice& aDevice)
        : Net::CpProxy("kelvo.test", "Mixer", 1, aDevice)
    {
        iVolume = new Net::PropertyUint("Volume", MakeFunctor(*this, &TestProxy::VolumeChanged));
        AddProperty(iVolume);
        iName = new Net::PropertyString("Name", MakeFunctor(*this, &TestProxy::NameChanged));
        AddProperty(iName);
        iGetVolume = new Net::Action("GetVolume");
        // The range is 0 to 100 in steps of 1, so the default answer of 42 lies within it.
        iGetVolume->AddOutputParameter(new Net::ParameterUint("Volume", 0, 100, 1));
    }
    ~TestProxy() override
    {
        // The service goes first and the action last, because the output arguments of an
        // invocation refer to the action's parameter.
        DestroyService();
        delete iGetVolume;
    }
    void BeginGetVolume(Net::FunctorAsync& aFunctor)
    {
        Net::Invocation* invocation = Invocation(*iGetVolume, aFunctor);
        // This one argument is what the protocol fills and what EndGetVolume later reads at index
        // 0; the order of adding fixes the index.
        invocation->AddOutput(new Net::ArgumentUint(*iGetVolume->OutputParameters()[0]));
        Device().InvokeAction(*invocation);
    }
    static void EndGetVolume(Net::IAsync& aAsync, uint32_t& aVolume)
    {
        // The cast holds only for the IAsync of an invocation begun by BeginGetVolume, as the
        // output is also cast to ArgumentUint unchecked.
        Net::Invocation& invocation = static_cast<Net::Invocation&>(aAsync);
        Quintara::Error::ELevel level;
        uint32_t code;
        const char* description;
        // The error is looked at before the outputs, so a failed call throws and leaves aVolume
        // untouched.
        if (invocation.Error(level, code, description)) {
            throw Net::ProxyError(KELVO_FILE, __LINE__, level, code);
        }
        aVolume = static_cast<Net::ArgumentUint*>(invocation.OutputArguments()[0])->Value();
    }
    void SyncGetVolume(uint32_t& aVolume);

    Net::PropertyUint* iVolume;
    Net::PropertyString* iName;
    // Run by the properties' own changed functors.
    std::function<void()> iOnVolume;
    std::function<void()> iOnName;
private:
    // Copies, so that a callback may destroy the proxy.
    void VolumeChanged()
    {
        std::function<void()> on = iOnVolume;
        if (on) {
            on();
        }
    }
    void NameChanged()
    {
        std::function<void()> on = iOnName;
        if (on) {
            on();
        }
    }
private:
    Net::Action* iGetVolume;
};

// Turns the asynchronous pair into a blocking call: completion runs EndGetVolume, which writes
// through the reference to the caller's variable. That variable must stay alive until Wait has
// returned.
class SyncGetVolume : public Net::SyncProxyAction
{
public:
    explicit SyncGetVolume(uint32_t& aVolume) : iVolume(aVolume) {}
private:
    void CompleteRequest(Net::IAsync& aAsync) override { TestProxy::EndGetVolume(aAsync, iVolume); }
private:
    uint32_t& iVolume;
};

inline void TestProxy::SyncGetVolume(uint32_t& aVolume)
{
    // The qualifier is needed because inside this member function the plain name finds the method,
    // not the class. The object lives on the stack, so Wait must come before the return.
    Test::SyncGetVolume sync(aVolume);
    BeginGetVolume(sync.Functor());
    sync.Wait();
}

// A stack, one device over a ProxyProtocol, and the asynchronous-error handler's calls.
class ProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAssertThrows(true);
        // The environment, its parameters, the stack and the device are built in this order, each
        // from the one before. The protocol learns of the stack before the device that uses it
        // exists.
        iEnv = Env::CreateMinimal(MakeFunctorMsg(iRecorder, &Recorder::LogOutput));
        Net::InitParams* params = Net::InitParams::Create();
        params->SetFatalErrorHandler(MakeFunctorMsg(iRecorder, &Recorder::Fatal));
        params->SetAsyncErrorHandler(Net::MakeFunctorAsync(*this, &ProxyTest::AsyncError));
        params->SetNumActionInvokerThreads(Invokers());
        iEnv->SetInitParams(params);
        iStack = new Net::CpStack(*iEnv);
        iProtocol.SetStack(*iStack);
        iDevice = new Net::CpiDevice(*iStack, Brn("kelvo-proxy-device"), iProtocol, iProtocol, nullptr);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse. A test has to destroy its proxies and drop its own device
        // references before this point, or they outlast the stack.
        iDevice->RemoveRef();
        delete iStack;
        delete iEnv;
        gEnv = nullptr;
        // Services, devices and invocations left alive are reported here.
        EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
    }
    // A test class overrides this to change the number of invoker threads. It works because SetUp,
    // not the constructor, makes the call.
    virtual uint32_t Invokers() const { return 2; }

    // One event of name=value pairs, as a subscription delivers it.
    static void Event(Net::CpProxy& aProxy, std::initializer_list<std::pair<const char*, const char*>> aValues)
    {
        TextProcessor processor;
        // Start and End bracket the whole batch. If an update lets an exception out, the remaining
        // values and EventUpdateEnd are skipped.
        aProxy.EventUpdateStart();
        for (const auto& value : aValues) {
            aProxy.EventUpdate(Brn(value.first), Brn(value.second), processor);
        }
        aProxy.EventUpdateEnd();
    }
private:
    void AsyncError(Net::IAsync& /*aAsync*/) { iAsyncErrors.Increment(); }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    Net::CpStack* iStack = nullptr;
    ProxyProtocol iProtocol;
    Net::CpiDevice* iDevice = nullptr;
    Counter iAsyncErrors;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_PROXYTESTSUPPORT
