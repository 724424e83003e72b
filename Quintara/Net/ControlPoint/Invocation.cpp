#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>

#include <exception>
#include <stdio.h>

using namespace Quintara;
using namespace Quintara::Net;

// Room of the value text of one argument; longer names cannot be shown.
static const uint32_t kMaxValueTextBytes = 1024;
static const uint32_t kMaxArgumentNameBytes = 983;

namespace {

// The invocation whose completion steps this thread is running.
thread_local Invocation* tCompleting = nullptr;

class AutoCompleting
{
public:
    explicit AutoCompleting(Invocation* aInvocation)
        : iPrevious(tCompleting)
    {
        tCompleting = aInvocation;
    }
    ~AutoCompleting() { tCompleting = iPrevious; }
    AutoCompleting(const AutoCompleting&) = delete;
    AutoCompleting& operator=(const AutoCompleting&) = delete;
private:
    Invocation* iPrevious;
};

} // namespace

// ProxyError

ProxyError::ProxyError()
    : Exception("")
    , iLevel(0)
    , iCode(0)
{
}

ProxyError::ProxyError(const char* aFile, uint32_t aLine, uint32_t aLevel, uint32_t aCode)
    : Exception("", aFile, aLine)
    , iLevel(aLevel)
    , iCode(aCode)
{
}

// Arguments

// An invalid input value is a programming error of the caller.
template <class F>
static void ValidateInput(const Parameter& aParameter, F aValidate)
{
    try {
        aValidate();
    }
    catch (ParameterValidationError&) {
        Log::Print("Validation of Parameter ");
        Log::Print(aParameter.Name());
        Log::Print(" failed, asserting\n");
        ASSERTS();
    }
}

ArgumentString::ArgumentString(const Net::Parameter& aParameter)
    : Argument(aParameter)
{
}

ArgumentString::ArgumentString(const Net::Parameter& aParameter, const Brx& aValue)
    : Argument(aParameter)
{
    ValidateInput(aParameter, [&] { aParameter.ValidateString(aValue); });
    if (aValue.Bytes() > 0) {
        iValue.Set(aValue);
    }
}

void ArgumentString::ProcessInput(IInputArgumentProcessor& aProcessor)
{
    aProcessor.ProcessString(iValue);
}

void ArgumentString::ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText)
{
    aProcessor.ProcessString(aText, iValue);
    iParameter.ValidateString(iValue);
}

void ArgumentString::TransferTo(Brh& aTo)
{
    iValue.TransferTo(aTo);
}

ArgumentInt::ArgumentInt(const Net::Parameter& aParameter)
    : Argument(aParameter)
    , iValue(0)
{
}

ArgumentInt::ArgumentInt(const Net::Parameter& aParameter, int32_t aValue)
    : Argument(aParameter)
    , iValue(aValue)
{
    ValidateInput(aParameter, [&] { aParameter.ValidateInt(aValue); });
}

void ArgumentInt::ProcessInput(IInputArgumentProcessor& aProcessor)
{
    aProcessor.ProcessInt(iValue);
}

void ArgumentInt::ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText)
{
    aProcessor.ProcessInt(aText, iValue);
    iParameter.ValidateInt(iValue);
}

ArgumentUint::ArgumentUint(const Net::Parameter& aParameter)
    : Argument(aParameter)
    , iValue(0)
{
}

ArgumentUint::ArgumentUint(const Net::Parameter& aParameter, uint32_t aValue)
    : Argument(aParameter)
    , iValue(aValue)
{
    ValidateInput(aParameter, [&] { aParameter.ValidateUint(aValue); });
}

void ArgumentUint::ProcessInput(IInputArgumentProcessor& aProcessor)
{
    aProcessor.ProcessUint(iValue);
}

void ArgumentUint::ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText)
{
    aProcessor.ProcessUint(aText, iValue);
    iParameter.ValidateUint(iValue);
}

ArgumentBool::ArgumentBool(const Net::Parameter& aParameter)
    : Argument(aParameter)
    , iValue(false)
{
}

ArgumentBool::ArgumentBool(const Net::Parameter& aParameter, bool aValue)
    : Argument(aParameter)
    , iValue(aValue)
{
    ValidateInput(aParameter, [&] { aParameter.ValidateBool(aValue); });
}

void ArgumentBool::ProcessInput(IInputArgumentProcessor& aProcessor)
{
    aProcessor.ProcessBool(iValue);
}

void ArgumentBool::ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText)
{
    aProcessor.ProcessBool(aText, iValue);
    iParameter.ValidateBool(iValue);
}

ArgumentBinary::ArgumentBinary(const Net::Parameter& aParameter)
    : Argument(aParameter)
{
}

ArgumentBinary::ArgumentBinary(const Net::Parameter& aParameter, const Brx& aValue)
    : Argument(aParameter)
{
    ValidateInput(aParameter, [&] { aParameter.ValidateBinary(aValue); });
    if (aValue.Bytes() > 0) {
        iValue.Set(aValue);
    }
}

void ArgumentBinary::ProcessInput(IInputArgumentProcessor& aProcessor)
{
    aProcessor.ProcessBinary(iValue);
}

void ArgumentBinary::ProcessOutput(IOutputProcessor& aProcessor, const Brx& aText)
{
    aProcessor.ProcessBinary(aText, iValue);
    iParameter.ValidateBinary(iValue);
}

void ArgumentBinary::TransferTo(Brh& aTo)
{
    iValue.TransferTo(aTo);
}

// Invocation

const Brn Invocation::kTextInterrupted("Operation interrupted");
const Brn Invocation::kTextShutdown("Manager shutdown");

Invocation::Invocation(CpStack& aStack, Fifo<Invocation*>& aFree)
    : iStack(aStack)
    , iLock("MINV")
    , iFree(aFree)
    , iService(nullptr)
    , iAction(nullptr)
    , iDevice(nullptr)
    , iSequenceNumber(0)
    , iCompletedWithoutError(false)
    , iInterruptHandler(nullptr)
    , iInvocable(nullptr)
    , iHoldsCompletionThread(false)
{
}

Invocation::~Invocation()
{
    for (Argument* argument : iInput) {
        delete argument;
    }
    for (Argument* argument : iOutput) {
        delete argument;
    }
}

void Invocation::Set(CpiService& aService, const Net::Action& aAction, CpiDevice& aDevice, FunctorAsync& aFunctor)
{
    const uint32_t sequenceNumber = iStack.Env().NextSequenceNumber();
    AutoMutex _(iLock);
    iService = &aService;
    iAction = &aAction;
    iDevice = &aDevice;
    iFunctor = aFunctor;
    iSequenceNumber = sequenceNumber;
}

void Invocation::SetHoldsCompletionThread()
{
    AutoMutex _(iLock);
    iHoldsCompletionThread = true;
}

void Invocation::AddInput(Argument* aArgument)
{
    AutoMutex _(iLock);
    iInput.push_back(aArgument);
}

void Invocation::AddOutput(Argument* aArgument)
{
    AutoMutex _(iLock);
    iOutput.push_back(aArgument);
}

const Net::Action& Invocation::Action() const
{
    ASSERT(iAction != nullptr);
    return *iAction;
}

const Net::ServiceType& Invocation::ServiceType() const
{
    ASSERT(iService != nullptr);
    return iService->ServiceType();
}

CpiDevice& Invocation::Device() const
{
    ASSERT(iDevice != nullptr);
    return *iDevice;
}

void Invocation::SetInvocable(IInvocable& aInvocable)
{
    iInvocable = &aInvocable;
}

IInvocable& Invocation::Invocable() const
{
    ASSERT(iInvocable != nullptr);
    return *iInvocable;
}

bool Invocation::Error() const
{
    AutoMutex _(iLock);
    return iError.Level() != Quintara::Error::eNone;
}

bool Invocation::Error(Quintara::Error::ELevel& aLevel, uint32_t& aCode, const char*& aDescription) const
{
    AutoMutex _(iLock);
    if (iError.Level() == Quintara::Error::eNone) {
        return false;
    }
    aLevel = iError.Level();
    aCode = iError.Code();
    aDescription = iError.DescriptionZ();
    return true;
}

void Invocation::SetError(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription)
{
    AutoMutex _(iLock);
    if (iError.Level() == Quintara::Error::eNone) {
        iError.Set(aLevel, aCode, aDescription);
    }
}

void Invocation::SetInterruptHandler(IInterruptHandler* aHandler)
{
    AutoMutex _(iLock);
    iInterruptHandler = aHandler;
    if (aHandler != nullptr && iService != nullptr && iService->Interrupted()) {
        // Recorded before the exchange fails, so that the failure it causes (a connect
        // time-out, a reader error) does not stand as the reason.
        if (iError.Level() == Quintara::Error::eNone) {
            iError.Set(Quintara::Error::eAsync, kCodeInterrupted, kTextInterrupted);
        }
        aHandler->Interrupt();
    }
}

void Invocation::Interrupt(const CpiService& aService)
{
    AutoMutex _(iLock);
    if (iService == &aService && iInterruptHandler != nullptr) {
        if (iError.Level() == Quintara::Error::eNone) {
            iError.Set(Quintara::Error::eAsync, kCodeInterrupted, kTextInterrupted);
        }
        iInterruptHandler->Interrupt();
    }
}

Invocation* Invocation::CompletingOnThisThread()
{
    return tCompleting;
}

// The application's callbacks must not end the completion early: the pool and the
// service's count would never get the invocation back.
static void LogCallbackException(const char* aMessage, const char* aFile, uint32_t aLine, const void* aInvocation)
{
    if (aFile != nullptr) {
        Log::Print("Invocation %p: completion callback threw %s at %s:%u\n", aInvocation, aMessage, aFile,
                   static_cast<unsigned>(aLine));
    }
    else {
        Log::Print("Invocation %p: completion callback threw %s\n", aInvocation, aMessage);
    }
}

template <class F>
static void RunCallback(F aCallback, const void* aInvocation)
{
    try {
        aCallback();
    }
    catch (Exception& e) {
        LogCallbackException(e.Message(), e.File(), e.Line(), aInvocation);
    }
    catch (std::exception& e) {
        LogCallbackException(e.what(), nullptr, 0, aInvocation);
    }
    catch (...) {
        LogCallbackException("an unknown exception", nullptr, 0, aInvocation);
    }
}

void Invocation::SignalCompleted()
{
    {
        AutoCompleting completing(this);
        bool completedWithoutError;
        bool holdsCompletionThread;
        CpiService* service;
        FunctorAsync functor;
        {
            AutoMutex _(iLock);
            completedWithoutError = (iError.Level() == Quintara::Error::eNone);
            iCompletedWithoutError = completedWithoutError;
            holdsCompletionThread = iHoldsCompletionThread;
            iHoldsCompletionThread = false;
            service = iService;
            functor = iFunctor;
        }
        InitParams* params = iStack.Env().InitParams();
        if (completedWithoutError && params != nullptr) {
            FunctorAsync& end = params->AsyncEndHandler();
            if (end) {
                RunCallback([&] { end(*this); }, this);
            }
        }
        if (functor) {
            RunCallback(
                [&] {
                    try {
                        functor(*this);
                    }
                    catch (ProxyError&) {
                        if (params != nullptr) {
                            FunctorAsync& error = params->AsyncErrorHandler();
                            if (error) {
                                error(*this);
                            }
                        }
                    }
                },
                this);
        }
        // The waiting thread is free again once the functor that wakes it has returned.
        if (holdsCompletionThread) {
            iStack.InvocationManager().ReleaseCompletionThread();
        }
        // The last touch of the service: its destruction may finish as soon as this returns.
        if (service != nullptr) {
            service->InvocationCompleted();
        }
        Clear();
    }
    iFree.Write(this);
    iStack.InvocationManager().NotifyInvocationFreed();
}

void Invocation::Clear()
{
    LOG(Debug::kService, Debug::kSeverityInfo, "Invocation::Clear for %p\n", static_cast<void*>(this));
    AutoMutex _(iLock);
    iService = nullptr;
    iAction = nullptr;
    iDevice = nullptr;
    iFunctor = FunctorAsync();
    for (Argument* argument : iInput) {
        delete argument;
    }
    iInput.clear();
    for (Argument* argument : iOutput) {
        delete argument;
    }
    iOutput.clear();
    iError.Clear();
    iCompletedWithoutError = false;
    iInterruptHandler = nullptr;
    iHoldsCompletionThread = false;
}

void Invocation::Output(IAsyncOutput& aConsole)
{
    AutoMutex _(iLock);
    char sequenceNumber[16];
    (void)snprintf(sequenceNumber, sizeof(sequenceNumber), "%u", static_cast<unsigned>(iSequenceNumber));
    aConsole.Output("SequenceNumber", sequenceNumber);
    // A free invocation has no service or action to name.
    aConsole.Output("Service", iService == nullptr ? "" : Brhz(iService->ServiceType().Urn()).CString());
    // An interrupted service's proxy may be gone, and with it the action and the
    // parameters the arguments name.
    const bool named = (iService != nullptr && !iService->Interrupted());
    aConsole.Output("Action", (iAction == nullptr || !named) ? "" : Brhz(iAction->Name()).CString());
    for (const Argument* argument : (named ? iInput : std::vector<Argument*>())) {
        OutputArgument(aConsole, "InputArg", *argument);
    }
    if (iError.Level() != Quintara::Error::eNone) {
        iError.Output(aConsole);
    }
    else if (iCompletedWithoutError && named) {
        for (const Argument* argument : iOutput) {
            OutputArgument(aConsole, "OutputArg", *argument);
        }
    }
}

// A related parameter shows the value type of the property it refers to.
static ParameterType ValueType(const Parameter& aParameter)
{
    if (aParameter.Type() == eParameterTypeRelated) {
        return static_cast<const ParameterRelated&>(aParameter).Related().Parameter().Type();
    }
    return aParameter.Type();
}

void Invocation::OutputArgument(IAsyncOutput& aConsole, const char* aKey, const Argument& aArgument)
{
    const Parameter& parameter = aArgument.Parameter();
    ASSERT(parameter.Name().Bytes() <= kMaxArgumentNameBytes);
    const Brhz name(parameter.Name());
    Bws<kMaxValueTextBytes> text;
    switch (ValueType(parameter)) {
    case eParameterTypeBool:
        text.AppendPrintf("%s (%d)", name.CString(), static_cast<const ArgumentBool&>(aArgument).Value() ? 1 : 0);
        break;
    case eParameterTypeInt:
        // Shown as its 32-bit pattern: -1 is 4294967295 wherever long is wider.
        text.AppendPrintf("%s (%lu)", name.CString(),
                          static_cast<unsigned long>(static_cast<uint32_t>(
                              static_cast<const ArgumentInt&>(aArgument).Value())));
        break;
    case eParameterTypeUint:
        text.AppendPrintf("%s (%lu)", name.CString(),
                          static_cast<unsigned long>(static_cast<const ArgumentUint&>(aArgument).Value()));
        break;
    case eParameterTypeString: {
        const Brhz& value = static_cast<const Brhz&>(static_cast<const ArgumentString&>(aArgument).Value());
        // Name, value, " (" and ")".
        const uint32_t bytes = name.Bytes() + value.Bytes() + 3;
        if (bytes < kMaxValueTextBytes) {
            text.AppendPrintf("%s (%s)", name.CString(), value.CString());
        }
        else {
            Bwh big(bytes + 1);
            big.Append(name);
            big.Append(" (");
            big.Append(value);
            big.Append(")");
            aConsole.Output(aKey, big.PtrZ());
            return;
        }
        break;
    }
    case eParameterTypeBinary:
        text.AppendPrintf("%s (binary - size %lu)", name.CString(),
                          static_cast<unsigned long>(static_cast<const ArgumentBinary&>(aArgument).Value().Bytes()));
        break;
    default:
        ASSERTS();
    }
    aConsole.Output(aKey, text.PtrZ());
}
