#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceCPrivate.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Whether the C callbacks of one service's invocations may still run. Kept by address
// beside the service, whose handle must stay the service itself; the registry outlives
// every library instance, so it cannot use the toolkit's mutexes.
typedef std::shared_ptr<std::atomic<bool>> Gate;

std::mutex gGatesLock;
std::map<const void*, Gate>& Gates()
{
    static std::map<const void*, Gate>* gates = new std::map<const void*, Gate>();
    return *gates;
}

Gate GateOf(const CpiService& aService)
{
    std::lock_guard<std::mutex> _(gGatesLock);
    Gate& gate = Gates()[&aService];
    if (!gate) {
        gate = std::make_shared<std::atomic<bool>>(true);
    }
    return gate;
}

// The completion of one invocation made through the C API: calls the application's
// callback unless its service was let go of meanwhile, then deletes itself.
class CCompletion : public INonCopyable
{
public:
    CCompletion(KelvoCallbackAsync aCallback, void* aPtr, Gate aGate)
        : iCallback(aCallback)
        , iPtr(aPtr)
        , iGate(std::move(aGate))
    {
    }
    FunctorAsync Functor() { return MakeFunctorAsync(*this, &CCompletion::Completed); }
private:
    void Completed(IAsync& aAsync)
    {
        std::unique_ptr<CCompletion> self(this);
        if (iCallback != nullptr && iGate->load()) {
            iCallback(iPtr, static_cast<KelvoHandleAsync>(&aAsync));
        }
    }
private:
    KelvoCallbackAsync iCallback;
    void* iPtr;
    Gate iGate;
};

CpiDevice& DeviceOf(CpDeviceC aDevice)
{
    ASSERT(aDevice != nullptr);
    return *static_cast<CpiDevice*>(aDevice);
}

CpiService& ServiceOf(CpService aService)
{
    ASSERT(aService != nullptr);
    return *static_cast<CpiService*>(aService);
}

Invocation& InvocationOf(CpInvocationC aInvocation)
{
    ASSERT(aInvocation != nullptr);
    // The handle is the IAsync passed to completion callbacks; a description fetch is
    // not an invocation.
    Invocation* invocation = dynamic_cast<Invocation*>(static_cast<IAsync*>(aInvocation));
    ASSERT(invocation != nullptr);
    return *invocation;
}

CpInvocationC HandleOf(Invocation* aInvocation)
{
    return static_cast<CpInvocationC>(static_cast<IAsync*>(aInvocation));
}

const Parameter& ParameterOf(ServiceParameter aParameter)
{
    ASSERT(aParameter != nullptr);
    return *static_cast<Parameter*>(aParameter);
}

Argument* ArgumentOf(ActionArgument aArgument)
{
    ASSERT(aArgument != nullptr);
    return static_cast<Argument*>(aArgument);
}

// An argument of another kind would be read through the wrong class.
template <class TArgument>
TArgument& ArgumentOf(Argument* aArgument)
{
    ASSERT(aArgument != nullptr);
    TArgument* argument = dynamic_cast<TArgument*>(aArgument);
    ASSERT(argument != nullptr);
    return *argument;
}

template <class TArgument>
TArgument& OutputOf(CpInvocationC aInvocation, uint32_t aIndex)
{
    const std::vector<Argument*>& outputs = InvocationOf(aInvocation).OutputArguments();
    ASSERT(aIndex < outputs.size());
    return ArgumentOf<TArgument>(outputs[aIndex]);
}

ActionArgument HandleOf(Argument* aArgument)
{
    return static_cast<ActionArgument>(aArgument);
}

// KelvoFree is free(): every hand-out comes from the C allocator.
char* NewCopy(const Brx& aValue, bool aTerminate)
{
    const size_t bytes = aValue.Bytes();
    char* copy = static_cast<char*>(malloc(bytes + (aTerminate ? 1 : 0)));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    if (bytes > 0) {
        memcpy(copy, aValue.Ptr(), bytes);
    }
    if (aTerminate) {
        copy[bytes] = '\0';
    }
    return copy;
}

// Moves the value out of the argument: null and 0 when it holds none.
template <class TArgument>
void MoveOut(TArgument& aArgument, bool aTerminate, char** aData, uint32_t* aLength)
{
    Brh value;
    aArgument.TransferTo(value);
    if (value.Bytes() == 0) {
        *aData = nullptr;
        *aLength = 0;
        return;
    }
    *aData = NewCopy(value, aTerminate);
    *aLength = value.Bytes();
}

char* MoveOutString(ArgumentString& aArgument)
{
    char* data;
    uint32_t length;
    MoveOut(aArgument, true, &data, &length);
    return data;
}

// Out-pointers are checked before anything is moved out, so that a misuse loses nothing.
template <class TArgument>
void GetOutput(TArgument& aArgument, bool aTerminate, char** aData, uint32_t* aLength)
{
    ASSERT(aData != nullptr);
    ASSERT(aLength != nullptr);
    MoveOut(aArgument, aTerminate, aData, aLength);
}

} // namespace

// Destruction helpers shared with the proxies

void Quintara::Net::BeginDestroyCpServiceC(const CpiService& aService)
{
    // The service's own destruction defers on exactly these threads.
    if (Invocation::CompletingOnThisThread() == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> _(gGatesLock);
    std::map<const void*, Gate>::iterator it = Gates().find(&aService);
    if (it != Gates().end()) {
        it->second->store(false);
        Gates().erase(it);
    }
}

void Quintara::Net::EndDestroyCpServiceC(const void* aService)
{
    std::lock_guard<std::mutex> _(gGatesLock);
    std::map<const void*, Gate>::iterator it = Gates().find(aService);
    if (it != Gates().end()) {
        Gates().erase(it);
    }
}

// Services and invocations

CpService CpServiceCreate(const char* aDomain, const char* aName, uint32_t aVersion, CpDeviceC aDevice)
{
    return CBoundary([&]() -> CpService {
        CpiDevice& device = DeviceOf(aDevice);
        ASSERT(aDomain != nullptr);
        ASSERT(aName != nullptr);
        return static_cast<CpService>(new CpiService(aDomain, aName, aVersion, device));
    });
}

void CpServiceDestroy(CpService aService)
{
    CBoundary([&] {
        if (aService == nullptr) {
            return;
        }
        CpiService& service = ServiceOf(aService);
        BeginDestroyCpServiceC(service);
        service.Destroy();
        EndDestroyCpServiceC(aService);
    });
}

CpInvocationC CpServiceInvocation(CpService aService, ServiceAction aAction, KelvoCallbackAsync aCallback, void* aPtr)
{
    return CBoundary([&]() -> CpInvocationC {
        CpiService& service = ServiceOf(aService);
        ASSERT(aAction != nullptr);
        const Action& action = *static_cast<Action*>(aAction);
        std::unique_ptr<CCompletion> completion(new CCompletion(aCallback, aPtr, GateOf(service)));
        FunctorAsync functor = completion->Functor();
        Invocation* invocation;
        try {
            invocation = service.Invocation(action, functor);
        }
        catch (ProxyError& aError) {
            // A service being destroyed or a closing control point: no call to make.
            LOG(Debug::kService, Debug::kSeverityWarning, "CpServiceInvocation: refused (%u, %u)\n",
                static_cast<unsigned>(aError.Level()), static_cast<unsigned>(aError.Code()));
            return nullptr;
        }
        (void)completion.release();
        return HandleOf(invocation);
    });
}

void CpServiceInvokeAction(CpService aService, CpInvocationC aInvocation)
{
    CBoundary([&] {
        CpiService& service = ServiceOf(aService);
        Invocation& invocation = InvocationOf(aInvocation);
        service.Device().InvokeAction(invocation);
    });
}

void CpInvocationAddInput(CpInvocationC aInvocation, ActionArgument aArgument)
{
    CBoundary([&] {
        Invocation& invocation = InvocationOf(aInvocation);
        invocation.AddInput(ArgumentOf(aArgument));
    });
}

void CpInvocationAddOutput(CpInvocationC aInvocation, ActionArgument aArgument)
{
    CBoundary([&] {
        Invocation& invocation = InvocationOf(aInvocation);
        invocation.AddOutput(ArgumentOf(aArgument));
    });
}

uint32_t CpInvocationError(CpInvocationC aInvocation, uint32_t* aCode, const char** aDescription)
{
    return CBoundary([&]() -> uint32_t {
        Invocation& invocation = InvocationOf(aInvocation);
        Quintara::Error::ELevel level;
        uint32_t code = 0;
        const char* description = nullptr;
        const bool failed = invocation.Error(level, code, description);
        if (!failed) {
            code = 0;
            description = nullptr;
        }
        if (aCode != nullptr) {
            *aCode = code;
        }
        if (aDescription != nullptr) {
            *aDescription = description;
        }
        return failed ? 1 : 0;
    });
}

int32_t CpInvocationOutputInt(CpInvocationC aInvocation, uint32_t aIndex)
{
    return CBoundary([&] { return OutputOf<ArgumentInt>(aInvocation, aIndex).Value(); });
}

uint32_t CpInvocationOutputUint(CpInvocationC aInvocation, uint32_t aIndex)
{
    return CBoundary([&] { return OutputOf<ArgumentUint>(aInvocation, aIndex).Value(); });
}

uint32_t CpInvocationOutputBool(CpInvocationC aInvocation, uint32_t aIndex)
{
    return CBoundary([&]() -> uint32_t { return OutputOf<ArgumentBool>(aInvocation, aIndex).Value() ? 1 : 0; });
}

char* CpInvocationOutputString(CpInvocationC aInvocation, uint32_t aIndex)
{
    return CBoundary([&] { return MoveOutString(OutputOf<ArgumentString>(aInvocation, aIndex)); });
}

void CpInvocationGetOutputString(CpInvocationC aInvocation, uint32_t aIndex, char** aData, uint32_t* aLength)
{
    CBoundary([&] { GetOutput(OutputOf<ArgumentString>(aInvocation, aIndex), true, aData, aLength); });
}

void CpInvocationGetOutputBinary(CpInvocationC aInvocation, uint32_t aIndex, char** aData, uint32_t* aLength)
{
    CBoundary([&] { GetOutput(OutputOf<ArgumentBinary>(aInvocation, aIndex), false, aData, aLength); });
}

// Arguments

ActionArgument ActionArgumentCreateIntInput(ServiceParameter aParameter, int32_t aValue)
{
    return CBoundary([&] { return HandleOf(new ArgumentInt(ParameterOf(aParameter), aValue)); });
}

ActionArgument ActionArgumentCreateIntOutput(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new ArgumentInt(ParameterOf(aParameter))); });
}

ActionArgument ActionArgumentCreateUintInput(ServiceParameter aParameter, uint32_t aValue)
{
    return CBoundary([&] { return HandleOf(new ArgumentUint(ParameterOf(aParameter), aValue)); });
}

ActionArgument ActionArgumentCreateUintOutput(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new ArgumentUint(ParameterOf(aParameter))); });
}

ActionArgument ActionArgumentCreateBoolInput(ServiceParameter aParameter, uint32_t aValue)
{
    return CBoundary([&] { return HandleOf(new ArgumentBool(ParameterOf(aParameter), aValue != 0)); });
}

ActionArgument ActionArgumentCreateBoolOutput(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new ArgumentBool(ParameterOf(aParameter))); });
}

ActionArgument ActionArgumentCreateStringInput(ServiceParameter aParameter, const char* aValue)
{
    return CBoundary([&] {
        const Brn value(aValue == nullptr ? "" : aValue);
        return HandleOf(new ArgumentString(ParameterOf(aParameter), value));
    });
}

ActionArgument ActionArgumentCreateStringOutput(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new ArgumentString(ParameterOf(aParameter))); });
}

ActionArgument ActionArgumentCreateBinaryInput(ServiceParameter aParameter, const uint8_t* aData, uint32_t aLength)
{
    return CBoundary([&] {
        ASSERT(aData != nullptr || aLength == 0);
        const Brn value(aData, aLength);
        return HandleOf(new ArgumentBinary(ParameterOf(aParameter), value));
    });
}

ActionArgument ActionArgumentCreateBinaryOutput(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new ArgumentBinary(ParameterOf(aParameter))); });
}

int32_t ActionArgumentValueInt(ActionArgument aArgument)
{
    return CBoundary([&] { return ArgumentOf<ArgumentInt>(ArgumentOf(aArgument)).Value(); });
}

uint32_t ActionArgumentValueUint(ActionArgument aArgument)
{
    return CBoundary([&] { return ArgumentOf<ArgumentUint>(ArgumentOf(aArgument)).Value(); });
}

uint32_t ActionArgumentValueBool(ActionArgument aArgument)
{
    return CBoundary([&]() -> uint32_t { return ArgumentOf<ArgumentBool>(ArgumentOf(aArgument)).Value() ? 1 : 0; });
}

char* ActionArgumentValueString(ActionArgument aArgument)
{
    return CBoundary([&] { return MoveOutString(ArgumentOf<ArgumentString>(ArgumentOf(aArgument))); });
}

void ActionArgumentGetValueString(ActionArgument aArgument, char** aData, uint32_t* aLength)
{
    CBoundary([&] { GetOutput(ArgumentOf<ArgumentString>(ArgumentOf(aArgument)), true, aData, aLength); });
}

void ActionArgumentGetValueBinary(ActionArgument aArgument, char** aData, uint32_t* aLength)
{
    CBoundary([&] { GetOutput(ArgumentOf<ArgumentBinary>(ArgumentOf(aArgument)), false, aData, aLength); });
}
