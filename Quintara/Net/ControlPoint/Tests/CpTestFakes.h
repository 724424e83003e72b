#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPTESTFAKES
#define HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPTESTFAKES

// Test support for invocations without sockets: a device protocol whose calls run a
// scripted behaviour on the invoker thread, an output decoder for plain text, a
// recorder of completions and a control point stack on a minimal library context.

#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Error.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// Every wait in these tests gives up after this long, so that a hang fails.
constexpr uint32_t kCpTestTimeoutMs = 10000;

// Debug level and severity are process-wide: a test that sets them puts them back.
class AutoDebugLevel
{
public:
    AutoDebugLevel(uint64_t aLevel, uint32_t aSeverity)
        : iLevel(Debug::Level())
        , iSeverity(Debug::Severity())
    {
        Debug::SetLevel(aLevel);
        Debug::SetSeverity(aSeverity);
    }
    ~AutoDebugLevel()
    {
        Debug::SetLevel(iLevel);
        Debug::SetSeverity(iSeverity);
    }
    AutoDebugLevel(const AutoDebugLevel&) = delete;
    AutoDebugLevel& operator=(const AutoDebugLevel&) = delete;
private:
    uint64_t iLevel;
    uint32_t iSeverity;
};

// Decodes decimal and plain texts; bad numbers raise AsciiError, as remote data would.
class TextOutputProcessor : public Net::IOutputProcessor
{
public:
    void ProcessString(const Brx& aBuffer, Brhz& aVal) override;
    void ProcessInt(const Brx& aBuffer, int32_t& aVal) override;
    void ProcessUint(const Brx& aBuffer, uint32_t& aVal) override;
    void ProcessBool(const Brx& aBuffer, bool& aVal) override;
    void ProcessBinary(const Brx& aBuffer, Brh& aVal) override;
};

// Fills the invocation's outputs from texts, one per output argument, in order.
void FillOutputs(Net::Invocation& aInvocation, const std::vector<std::string>& aTexts);

// An exchange that ends when interrupted (or after kCpTestTimeoutMs), like a socket read.
class BlockingExchange : public Net::IInterruptHandler
{
public:
    BlockingExchange();
    void Interrupt() override;
    // Sets itself as the invocation's handler, blocks until interrupted, clears the
    // handler and raises ReaderError as an interrupted read does.
    void Run(Net::Invocation& aInvocation);
    uint32_t Interrupts() const { return iInterrupts.load(); }
private:
    Semaphore iInterrupted;
    std::atomic<uint32_t> iInterrupts{0};
};

typedef std::function<void(Net::Invocation&)> Behaviour;

// Owns one CpiDevice; its InvokeAction queues the call with the invocation manager, and
// the invoker then runs the current behaviour (the default fills nothing and succeeds).
class ScriptedProtocol : public Net::ICpiProtocol, public Net::ICpiDeviceObserver
{
public:
    // The device carries the one reference the caller now owns. aReleased, when given,
    // is set once the device's last reference went.
    static ScriptedProtocol& Create(Net::CpStack& aStack, const char* aUdn, std::atomic<bool>* aReleased = nullptr);
    Net::CpiDevice& Device() { return *iDevice; }
    void SetBehaviour(Behaviour aBehaviour);
    // Names of the actions performed (with a "#sequence" taken from their first input
    // when there is one), in the order the invokers began them.
    std::vector<std::string> Performed();
    // Blocks until aCount calls have begun; false on time-out.
    bool WaitPerformed(uint32_t aCount);

    void InvokeAction(Net::Invocation& aInvocation) override;
    bool GetAttribute(const char* aKey, Brh& aValue) const override;
    uint32_t Subscribe(Net::CpiSubscription& aSubscription, const Uri& aSubscriber) override;
    uint32_t Renew(Net::CpiSubscription& aSubscription) override;
    void Unsubscribe(Net::CpiSubscription& aSubscription, const Brx& aSid) override;
    bool DropsSubscriptionsOnSubnetChange() override { return true; }
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) override;
    void Release() override;
private:
    class Performer : public Net::IInvocable
    {
    public:
        explicit Performer(ScriptedProtocol& aProtocol) : iProtocol(aProtocol) {}
        void InvokeAction(Net::Invocation& aInvocation) override;
    private:
        ScriptedProtocol& iProtocol;
    };
    ScriptedProtocol(Net::CpStack& aStack, std::atomic<bool>* aReleased);
    void Perform(Net::Invocation& aInvocation);
private:
    Net::CpStack& iStack;
    Net::CpiDevice* iDevice;
    Performer iPerformer;
    std::atomic<bool>* iReleased;
    std::mutex iLock;
    std::condition_variable iChanged;
    Behaviour iBehaviour;
    std::vector<std::string> iPerformed;
};

// What one completion saw, read inside the completion callback.
struct Completion
{
    std::string iLabel;    // the first input's value, or "" without inputs
    std::string iOutput;   // Output pairs as "key=value\n" lines
    bool iError = false;
    Quintara::Error::ELevel iLevel = Quintara::Error::eNone;
    uint32_t iCode = 0;
    std::string iDescription;
    std::string iThread;
};

// Collects completions; Functor() is the one to hand to CpiService::Invocation. A hook,
// when set, runs in the callback; the completion is counted once the hook has returned.
class Completions
{
public:
    Net::FunctorAsync Functor();
    std::function<void(Net::IAsync&, const Completion&)> iHook;
    // Blocks until aCount completions arrived; false on time-out.
    bool Wait(uint32_t aCount);
    std::vector<Completion> All();
    Completion Find(const std::string& aLabel);
    static Completion Read(Net::IAsync& aAsync);
private:
    void OnComplete(Net::IAsync& aAsync);
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Completion> iAll;
};

// One action "Act" with a string input "Label" and outputs of every kind.
class TestAction
{
public:
    TestAction();
    ~TestAction();
    Net::Action& Action() { return *iAction; }
    // Takes an invocation from aService, adds the label input and every output, and
    // hands it to the device. Raises what CpiService::Invocation raises.
    Net::Invocation& Invoke(Net::CpiService& aService, Net::FunctorAsync aFunctor, const char* aLabel,
                            bool aSynchronous = false);
    // Takes and fills an invocation without invoking it.
    Net::Invocation& Prepare(Net::CpiService& aService, Net::FunctorAsync aFunctor, const char* aLabel,
                             bool aSynchronous = false);
    const Net::Parameter& Label() const { return *iLabel; }
private:
    Net::Action* iAction;
    Net::Parameter* iLabel;
};

// A control point stack on a minimal library context, with the pool sizes a test
// chooses in ConfigureParams. Objects left alive at close fail the test.
class CpInvocationTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    virtual void ConfigureParams(Net::InitParams& /*aParams*/) {}
    // A device and a service on it (the test's reference on the device is dropped: the
    // service holds the one that keeps it alive).
    Net::CpiService* NewService(const char* aUdn, ScriptedProtocol*& aProtocol,
                                std::atomic<bool>* aReleased = nullptr);
    // Closes the stack now (TearDown then skips it).
    void CloseStack();
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    Net::CpStack* iStack = nullptr;
    TestAction iAction;
};

// The text of a call's first input argument, which the tests use as its label.
std::string LabelOf(Net::Invocation& aInvocation);

// Calls labelled "blocked" wait in a BlockingExchange until interrupted; those whose
// label starts with "held" wait until opened, once per call; the rest succeed.
class Script
{
public:
    Script();
    Behaviour Behave();
    void Open();
    BlockingExchange iExchange;
private:
    Semaphore iOpen;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_CPTESTFAKES
