#include <Quintara/Net/ControlPoint/Dv/InvocationDv.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Device/DviService.h>

#include <limits>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn InvocationDv::kTextInvalidArgs("Invalid Args");
const Brn InvocationDv::kTextInvalidOutput("Invalid output parameter");

static const uint32_t kMinStreamGrowBytes = 256;

InvocationDv::InvocationDv(Net::Invocation& aInvocation, DviService& aService)
    : iInvocation(aInvocation)
    , iService(aService)
    , iInputPosition(0)
    , iOutputPosition(0)
    , iStreaming(false)
    , iStreamed(nullptr)
{
}

void InvocationDv::Invoke()
{
    try {
        iService.InvokeDirect(*this, iInvocation.Action().Name());
    }
    catch (InvocationError&) {
        // Already recorded on the invocation by ReportError.
    }
    catch (ParameterValidationError&) {
        InvalidOutput();
    }
}

uint32_t InvocationDv::Version()
{
    return iInvocation.ServiceType().Version();
}

uint32_t InvocationDv::Adapter()
{
    return 0;
}

const char* InvocationDv::ResourceUriPrefix()
{
    return nullptr;
}

Endpoint InvocationDv::ClientEndpoint()
{
    return Endpoint(0, 0);
}

const Brx& InvocationDv::ClientUserAgent()
{
    static const Brn kNone;
    return kNone;
}

void InvocationDv::ReadStart()
{
    iInputPosition = 0;
}

template <class T> T& InvocationDv::Input(const char* aName)
{
    T* argument = dynamic_cast<T*>(Find(iInvocation.InputArguments(), iInputPosition, aName));
    if (argument == nullptr) {
        ReportError(kCodeInvalidArgs, kTextInvalidArgs);
    }
    return *argument;
}

bool InvocationDv::ReadBool(const char* aName)
{
    return Input<ArgumentBool>(aName).Value();
}

void InvocationDv::ReadString(const char* aName, Brhz& aString)
{
    aString.Set(Input<ArgumentString>(aName).Value());
}

int32_t InvocationDv::ReadInt(const char* aName)
{
    return Input<ArgumentInt>(aName).Value();
}

uint32_t InvocationDv::ReadUint(const char* aName)
{
    return Input<ArgumentUint>(aName).Value();
}

void InvocationDv::ReadBinary(const char* aName, Brh& aData)
{
    aData.Set(Input<ArgumentBinary>(aName).Value());
}

void InvocationDv::ReadEnd()
{
}

void InvocationDv::ReportError(uint32_t aCode, const Brx& aDescription)
{
    iInvocation.SetError(Quintara::Error::eUpnp, aCode, aDescription);
    THROW(InvocationError);
}

void InvocationDv::WriteStart()
{
    iOutputPosition = 0;
}

void InvocationDv::WriteBool(const char* aName, bool aValue)
{
    WriteScalar(aName, aValue ? 1 : 0);
}

void InvocationDv::WriteInt(const char* aName, int32_t aValue)
{
    WriteScalar(aName, aValue);
}

void InvocationDv::WriteUint(const char* aName, uint32_t aValue)
{
    WriteScalar(aName, aValue);
}

void InvocationDv::WriteBinaryStart(const char* aName)
{
    StreamStart(aName, true);
}

void InvocationDv::WriteBinary(const Brx& aData)
{
    StreamAppend(aData);
}

void InvocationDv::WriteBinary(uint8_t aData)
{
    StreamAppend(Brn(&aData, 1));
}

void InvocationDv::WriteBinaryEnd(const char* /*aName*/)
{
    StreamEnd();
}

void InvocationDv::WriteStringStart(const char* aName)
{
    StreamStart(aName, false);
}

void InvocationDv::WriteString(const Brx& aData)
{
    StreamAppend(aData);
}

void InvocationDv::WriteString(uint8_t aData)
{
    StreamAppend(Brn(&aData, 1));
}

void InvocationDv::WriteStringEnd(const char* /*aName*/)
{
    StreamEnd();
}

void InvocationDv::WriteEnd()
{
}

Argument* InvocationDv::Find(const std::vector<Argument*>& aArguments, uint32_t& aPosition, const char* aName)
{
    const uint32_t count = static_cast<uint32_t>(aArguments.size());
    if (aName == nullptr || count == 0) {
        return nullptr;
    }
    const Brn name(aName);
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t index = (aPosition + i) % count;
        if (aArguments[index]->Parameter().Name() == name) {
            aPosition = (index + 1) % count;
            return aArguments[index];
        }
    }
    return nullptr;
}

// The value is carried in the form of the output's own kind; one that kind cannot hold
// is an invalid output, as the text would be on the wire.
void InvocationDv::WriteScalar(const char* aName, int64_t aValue)
{
    Argument* argument = Find(iInvocation.OutputArguments(), iOutputPosition, aName);
    if (argument == nullptr) {
        return;
    }
    uint8_t bytes[4];
    uint8_t byte;
    if (dynamic_cast<ArgumentBool*>(argument) != nullptr) {
        if (aValue != 0 && aValue != 1) {
            InvalidOutput();
            return;
        }
        Output(*argument, OutputProcessorDv::EncodeBool(aValue != 0, byte));
    }
    else if (dynamic_cast<ArgumentInt*>(argument) != nullptr) {
        if (aValue < std::numeric_limits<int32_t>::min() || aValue > std::numeric_limits<int32_t>::max()) {
            InvalidOutput();
            return;
        }
        Output(*argument, OutputProcessorDv::EncodeInt(static_cast<int32_t>(aValue), bytes));
    }
    else if (dynamic_cast<ArgumentUint*>(argument) != nullptr) {
        if (aValue < 0 || aValue > std::numeric_limits<uint32_t>::max()) {
            InvalidOutput();
            return;
        }
        Output(*argument, OutputProcessorDv::EncodeUint(static_cast<uint32_t>(aValue), bytes));
    }
    else {
        InvalidOutput();
    }
}

void InvocationDv::StreamStart(const char* aName, bool aBinary)
{
    ASSERT(!iStreaming);
    iStreaming = true;
    iStreamValue.SetBytes(0);
    iStreamed = Find(iInvocation.OutputArguments(), iOutputPosition, aName);
    if (iStreamed != nullptr) {
        const bool matches = aBinary ? dynamic_cast<ArgumentBinary*>(iStreamed) != nullptr
                                     : dynamic_cast<ArgumentString*>(iStreamed) != nullptr;
        if (!matches) {
            iStreamed = nullptr;
            InvalidOutput();
        }
    }
}

void InvocationDv::StreamAppend(const Brx& aData)
{
    ASSERT(iStreaming);
    if (iStreamed == nullptr || aData.Bytes() == 0) {
        return;
    }
    const uint32_t needed = iStreamValue.Bytes() + aData.Bytes();
    if (needed > iStreamValue.MaxBytes()) {
        uint32_t grown = iStreamValue.MaxBytes() * 2;
        if (grown < kMinStreamGrowBytes) {
            grown = kMinStreamGrowBytes;
        }
        iStreamValue.Grow(grown < needed ? needed : grown);
    }
    iStreamValue.Append(aData);
}

void InvocationDv::StreamEnd()
{
    iStreaming = false;
    Argument* argument = iStreamed;
    iStreamed = nullptr;
    if (argument != nullptr) {
        Output(*argument, iStreamValue);
    }
}

void InvocationDv::Output(Argument& aArgument, const Brx& aValue)
{
    try {
        aArgument.ProcessOutput(iProcessor, aValue);
    }
    catch (ParameterValidationError&) {
        InvalidOutput();
    }
}

void InvocationDv::InvalidOutput()
{
    iInvocation.SetError(Quintara::Error::eService, kCodeInvalidOutput, kTextInvalidOutput);
}
