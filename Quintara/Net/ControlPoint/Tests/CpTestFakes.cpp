#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>
#include <Quintara/Ascii.h>
#include <Quintara/Exception.h>

#include <chrono>
#include <limits>

using namespace Quintara;
using namespace Quintara::Test;

// TextOutputProcessor

void TextOutputProcessor::ProcessString(const Brx& aBuffer, Brhz& aVal)
{
    aVal.Set(aBuffer);
}

void TextOutputProcessor::ProcessInt(const Brx& aBuffer, int32_t& aVal)
{
    aVal = Ascii::Int(aBuffer);
}

void TextOutputProcessor::ProcessUint(const Brx& aBuffer, uint32_t& aVal)
{
    aVal = Ascii::Uint(aBuffer);
}

void TextOutputProcessor::ProcessBool(const Brx& aBuffer, bool& aVal)
{
    aVal = (aBuffer == Brn("1"));
}

void TextOutputProcessor::ProcessBinary(const Brx& aBuffer, Brh& aVal)
{
    aVal.Set(aBuffer);
}

void Quintara::Test::FillOutputs(Net::Invocation& aInvocation, const std::vector<std::string>& aTexts)
{
    TextOutputProcessor processor;
    const std::vector<Net::Argument*>& outputs = aInvocation.OutputArguments();
    for (size_t i = 0; i < aTexts.size() && i < outputs.size(); i++) {
        outputs[i]->ProcessOutput(processor, Brn(aTexts[i].c_str()));
    }
}

// BlockingExchange

BlockingExchange::BlockingExchange()
    : iInterrupted("BXIN", 0)
{
}

void BlockingExchange::Interrupt()
{
    iInterrupts++;
    iInterrupted.Signal();
}

void BlockingExchange::Run(Net::Invocation& aInvocation)
{
    aInvocation.SetInterruptHandler(this);
    try {
        iInterrupted.Wait(kCpTestTimeoutMs);
    }
    catch (Timeout&) {
    }
    aInvocation.SetInterruptHandler(nullptr);
    THROW(ReaderError);
}

// ScriptedProtocol

ScriptedProtocol& ScriptedProtocol::Create(Net::CpStack& aStack, const char* aUdn, std::atomic<bool>* aReleased)
{
    ScriptedProtocol* protocol = new ScriptedProtocol(aStack, aReleased);
    protocol->iDevice = new Net::CpiDevice(aStack, Brn(aUdn), *protocol, *protocol, protocol);
    return *protocol;
}

ScriptedProtocol::ScriptedProtocol(Net::CpStack& aStack, std::atomic<bool>* aReleased)
    : iStack(aStack)
    , iDevice(nullptr)
    , iPerformer(*this)
    , iReleased(aReleased)
{
}

void ScriptedProtocol::SetBehaviour(Behaviour aBehaviour)
{
    std::lock_guard<std::mutex> lock(iLock);
    iBehaviour = aBehaviour;
}

std::vector<std::string> ScriptedProtocol::Performed()
{
    std::lock_guard<std::mutex> lock(iLock);
    return iPerformed;
}

bool ScriptedProtocol::WaitPerformed(uint32_t aCount)
{
    std::unique_lock<std::mutex> lock(iLock);
    return iChanged.wait_for(lock, std::chrono::milliseconds(kCpTestTimeoutMs),
                             [&] { return iPerformed.size() >= aCount; });
}

void ScriptedProtocol::InvokeAction(Net::Invocation& aInvocation)
{
    aInvocation.SetInvocable(iPerformer);
    iStack.InvocationManager().Invoke(&aInvocation);
}

void ScriptedProtocol::Performer::InvokeAction(Net::Invocation& aInvocation)
{
    iProtocol.Perform(aInvocation);
}

void ScriptedProtocol::Perform(Net::Invocation& aInvocation)
{
    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(iLock);
        std::string name(reinterpret_cast<const char*>(aInvocation.Action().Name().Ptr()),
                         aInvocation.Action().Name().Bytes());
        const std::vector<Net::Argument*>& inputs = aInvocation.InputArguments();
        if (!inputs.empty() && inputs[0]->Parameter().Type() == Net::eParameterTypeString) {
            const Brx& label = static_cast<Net::ArgumentString*>(inputs[0])->Value();
            name += "#" + std::string(reinterpret_cast<const char*>(label.Ptr()), label.Bytes());
        }
        iPerformed.push_back(name);
        behaviour = iBehaviour;
        iChanged.notify_all();
    }
    if (behaviour) {
        behaviour(aInvocation);
    }
}

bool ScriptedProtocol::GetAttribute(const char* /*aKey*/, Brh& /*aValue*/) const
{
    return false;
}

uint32_t ScriptedProtocol::Subscribe(Net::CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/)
{
    return 0;
}

uint32_t ScriptedProtocol::Renew(Net::CpiSubscription& /*aSubscription*/)
{
    return 0;
}

void ScriptedProtocol::Unsubscribe(Net::CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/)
{
}

uint32_t ScriptedProtocol::ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aProxyVersion)
{
    return aProxyVersion;
}

void ScriptedProtocol::Release()
{
    std::atomic<bool>* released = iReleased;
    delete this;
    if (released != nullptr) {
        released->store(true);
    }
}

// Completions

namespace {

class TextOutput : public Net::IAsyncOutput
{
public:
    void Output(const char* aKey, const char* aValue) override
    {
        iText += aKey;
        iText += "=";
        iText += aValue;
        iText += "\n";
    }
    std::string iText;
};

} // namespace

Net::FunctorAsync Completions::Functor()
{
    return Net::MakeFunctorAsync(*this, &Completions::OnComplete);
}

Completion Completions::Read(Net::IAsync& aAsync)
{
    Net::Invocation& invocation = static_cast<Net::Invocation&>(aAsync);
    Completion completion;
    const std::vector<Net::Argument*>& inputs = invocation.InputArguments();
    if (!inputs.empty() && inputs[0]->Parameter().Type() == Net::eParameterTypeString) {
        const Brx& label = static_cast<Net::ArgumentString*>(inputs[0])->Value();
        completion.iLabel.assign(reinterpret_cast<const char*>(label.Ptr()), label.Bytes());
    }
    TextOutput output;
    invocation.Output(output);
    completion.iOutput = output.iText;
    const char* description = nullptr;
    completion.iError = invocation.Error(completion.iLevel, completion.iCode, description);
    if (description != nullptr) {
        completion.iDescription = description;
    }
    const Brx& thread = Thread::CurrentThreadName();
    completion.iThread.assign(reinterpret_cast<const char*>(thread.Ptr()), thread.Bytes());
    return completion;
}

void Completions::OnComplete(Net::IAsync& aAsync)
{
    Completion completion = Read(aAsync);
    // Counted once its hook has run, whatever the hook throws. A waiter may destroy this
    // object as soon as it sees the record: notify under the lock, touch nothing after.
    auto record = [this, &completion] {
        std::lock_guard<std::mutex> lock(iLock);
        iAll.push_back(completion);
        iChanged.notify_all();
    };
    if (iHook) {
        try {
            iHook(aAsync, completion);
        }
        catch (...) {
            record();
            throw;
        }
    }
    record();
}

bool Completions::Wait(uint32_t aCount)
{
    std::unique_lock<std::mutex> lock(iLock);
    return iChanged.wait_for(lock, std::chrono::milliseconds(kCpTestTimeoutMs),
                             [&] { return iAll.size() >= aCount; });
}

std::vector<Completion> Completions::All()
{
    std::lock_guard<std::mutex> lock(iLock);
    return iAll;
}

Completion Completions::Find(const std::string& aLabel)
{
    std::lock_guard<std::mutex> lock(iLock);
    for (const Completion& completion : iAll) {
        if (completion.iLabel == aLabel) {
            return completion;
        }
    }
    Completion none;
    none.iLabel = "(not completed: " + aLabel + ")";
    return none;
}

// TestAction

TestAction::TestAction()
    : iAction(new Net::Action("Act"))
    , iLabel(new Net::ParameterString("Label"))
{
    iAction->AddInputParameter(iLabel);
    iAction->AddOutputParameter(new Net::ParameterBool("B"));
    iAction->AddOutputParameter(new Net::ParameterInt("I", std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max(), 1));
    iAction->AddOutputParameter(new Net::ParameterUint("U", 0, 100, 1));
    iAction->AddOutputParameter(new Net::ParameterString("S"));
    iAction->AddOutputParameter(new Net::ParameterBinary("X"));
}

TestAction::~TestAction()
{
    delete iAction;
}

Net::Invocation& TestAction::Prepare(Net::CpiService& aService, Net::FunctorAsync aFunctor, const char* aLabel,
                                     bool aSynchronous)
{
    Net::Invocation* invocation = aService.Invocation(*iAction, aFunctor, aSynchronous);
    invocation->AddInput(new Net::ArgumentString(*iLabel, Brn(aLabel)));
    const std::vector<Net::Parameter*>& outputs = iAction->OutputParameters();
    invocation->AddOutput(new Net::ArgumentBool(*outputs[0]));
    invocation->AddOutput(new Net::ArgumentInt(*outputs[1]));
    invocation->AddOutput(new Net::ArgumentUint(*outputs[2]));
    invocation->AddOutput(new Net::ArgumentString(*outputs[3]));
    invocation->AddOutput(new Net::ArgumentBinary(*outputs[4]));
    return *invocation;
}

Net::Invocation& TestAction::Invoke(Net::CpiService& aService, Net::FunctorAsync aFunctor, const char* aLabel,
                                    bool aSynchronous)
{
    Net::Invocation& invocation = Prepare(aService, aFunctor, aLabel, aSynchronous);
    aService.Device().InvokeAction(invocation);
    return invocation;
}

// CpInvocationTest

void CpInvocationTest::SetUp()
{
    iEnv = CreateRecordingEnv(iRecorder);
    ConfigureParams(*iEnv->InitParams());
    iStack = new Net::CpStack(*iEnv);
}

void CpInvocationTest::CloseStack()
{
    delete iStack;
    iStack = nullptr;
}

void CpInvocationTest::TearDown()
{
    CloseStack();
    delete iEnv;
    gEnv = nullptr;
    EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
}

Net::CpiService* CpInvocationTest::NewService(const char* aUdn, ScriptedProtocol*& aProtocol,
                                              std::atomic<bool>* aReleased)
{
    aProtocol = &ScriptedProtocol::Create(*iStack, aUdn, aReleased);
    Net::CpiService* service = new Net::CpiService("kelvo.org", "Test", 1, aProtocol->Device());
    aProtocol->Device().RemoveRef();
    return service;
}

std::string Quintara::Test::LabelOf(Net::Invocation& aInvocation)
{
    const Brx& label = static_cast<Net::ArgumentString*>(aInvocation.InputArguments()[0])->Value();
    return std::string(reinterpret_cast<const char*>(label.Ptr()), label.Bytes());
}

// Script

Script::Script()
    : iOpen("SCOP", 0)
{
}

Behaviour Script::Behave()
{
    return [this](Net::Invocation& aInvocation) {
        const std::string label = LabelOf(aInvocation);
        if (label == "blocked") {
            iExchange.Run(aInvocation);
        }
        else if (label.compare(0, 4, "held") == 0) {
            try {
                iOpen.Wait(kCpTestTimeoutMs);
            }
            catch (Timeout&) {
            }
        }
    };
}

void Script::Open()
{
    iOpen.Signal();
}
