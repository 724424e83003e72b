#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationCPrivate.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>

#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

// The handle is the transport's IDviInvocation itself.
static IDviInvocation& InvocationOf(DvInvocationC aInvocation)
{
    ASSERT(aInvocation != nullptr);
    return *static_cast<IDviInvocation*>(aInvocation);
}

// -1 tells the handler that the request was answered already (a failed read) or
// that the client has gone (a failed write); either way it returns at once. A
// failed read reports through a write, so both kinds end both families.
template <typename Body>
static int32_t Step(Body&& aBody)
{
    return CBoundary([&]() -> int32_t {
        try {
            aBody();
        }
        catch (InvocationError&) {
            return -1;
        }
        catch (WriterError&) {
            return -1;
        }
        return 0;
    }, -1);
}

// KelvoFree is free(): never null, so an empty string is still a string.
static char* TransferString(Brhz& aValue)
{
    char* str = aValue.Transfer();
    if (str == nullptr) {
        str = static_cast<char*>(malloc(1));
        ASSERT(str != nullptr);
        str[0] = '\0';
    }
    return str;
}

void DvInvocationGetVersion(DvInvocationC aInvocation, uint32_t* aVersion)
{
    CBoundary([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aVersion != nullptr);
        *aVersion = invocation.Version();
    });
}

void DvInvocationGetAdapter(DvInvocationC aInvocation, uint32_t* aAdapter)
{
    CBoundary([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aAdapter != nullptr);
        *aAdapter = invocation.Adapter();
    });
}

void DvInvocationGetResourceUriPrefix(DvInvocationC aInvocation, const char** aPrefix, uint32_t* aLen)
{
    CBoundary([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aPrefix != nullptr && aLen != nullptr);
        const char* prefix = invocation.ResourceUriPrefix();
        *aPrefix = prefix;
        *aLen = (prefix == nullptr ? 0 : (uint32_t)strlen(prefix));
    });
}

void DvInvocationGetClientEndpoint(DvInvocationC aInvocation, uint32_t* aAddress, uint32_t* aPort)
{
    CBoundary([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aAddress != nullptr && aPort != nullptr);
        const Endpoint endpoint = invocation.ClientEndpoint();
        *aAddress = endpoint.Address();
        *aPort = endpoint.Port();
    });
}

int32_t DvInvocationReadStart(DvInvocationC aInvocation)
{
    return Step([&] { InvocationOf(aInvocation).ReadStart(); });
}

int32_t DvInvocationReadInt(DvInvocationC aInvocation, const char* aName, int32_t* aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aValue != nullptr);
        *aValue = invocation.ReadInt(aName);
    });
}

int32_t DvInvocationReadUint(DvInvocationC aInvocation, const char* aName, uint32_t* aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aValue != nullptr);
        *aValue = invocation.ReadUint(aName);
    });
}

int32_t DvInvocationReadBool(DvInvocationC aInvocation, const char* aName, uint32_t* aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aValue != nullptr);
        *aValue = (invocation.ReadBool(aName) ? 1 : 0);
    });
}

int32_t DvInvocationReadString(DvInvocationC aInvocation, const char* aName, char** aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aValue != nullptr);
        Brhz value;
        invocation.ReadString(aName, value);
        *aValue = TransferString(value);
    });
}

int32_t DvInvocationReadStringAsBuffer(DvInvocationC aInvocation, const char* aName, char** aData, uint32_t* aLen)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aData != nullptr && aLen != nullptr);
        Brhz value;
        invocation.ReadString(aName, value);
        const uint32_t bytes = value.Bytes();
        if (bytes == 0) {
            *aData = nullptr;
            *aLen = 0;
            return;
        }
        *aData = TransferString(value);
        *aLen = bytes;
    });
}

int32_t DvInvocationReadBinary(DvInvocationC aInvocation, const char* aName, uint8_t** aData, uint32_t* aLen)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr && aData != nullptr && aLen != nullptr);
        Brh value;
        invocation.ReadBinary(aName, value);
        const uint32_t bytes = value.Bytes();
        if (bytes == 0) {
            *aData = nullptr;
            *aLen = 0;
            return;
        }
        *aData = value.Extract();
        *aLen = bytes;
    });
}

int32_t DvInvocationReadEnd(DvInvocationC aInvocation)
{
    return Step([&] { InvocationOf(aInvocation).ReadEnd(); });
}

int32_t DvInvocationReportError(DvInvocationC aInvocation, uint32_t aCode, const char* aDescription)
{
    return CBoundary([&]() -> int32_t {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        try {
            invocation.ReportError(aCode, Brn(aDescription));
        }
        catch (InvocationError&) {
            // The error response is out: what a report is for.
            return 0;
        }
        catch (WriterError&) {
            return -1;
        }
        return 0;
    }, -1);
}

int32_t DvInvocationWriteStart(DvInvocationC aInvocation)
{
    return Step([&] { InvocationOf(aInvocation).WriteStart(); });
}

int32_t DvInvocationWriteInt(DvInvocationC aInvocation, const char* aName, int32_t aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteInt(aName, aValue);
    });
}

int32_t DvInvocationWriteUint(DvInvocationC aInvocation, const char* aName, uint32_t aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteUint(aName, aValue);
    });
}

int32_t DvInvocationWriteBool(DvInvocationC aInvocation, const char* aName, uint32_t aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteBool(aName, aValue != 0);
    });
}

int32_t DvInvocationWriteStringStart(DvInvocationC aInvocation, const char* aName)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteStringStart(aName);
    });
}

int32_t DvInvocationWriteString(DvInvocationC aInvocation, const char* aValue)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aValue != nullptr);
        invocation.WriteString(Brn(aValue));
    });
}

int32_t DvInvocationWriteStringAsBuffer(DvInvocationC aInvocation, const char* aData, uint32_t aLen)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aData != nullptr || aLen == 0);
        invocation.WriteString(aLen == 0 ? Brn() : Brn(aData, aLen));
    });
}

int32_t DvInvocationWriteStringEnd(DvInvocationC aInvocation, const char* aName)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteStringEnd(aName);
    });
}

int32_t DvInvocationWriteBinaryStart(DvInvocationC aInvocation, const char* aName)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteBinaryStart(aName);
    });
}

int32_t DvInvocationWriteBinary(DvInvocationC aInvocation, const uint8_t* aData, uint32_t aLen)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aData != nullptr || aLen == 0);
        invocation.WriteBinary(aLen == 0 ? Brn() : Brn(aData, aLen));
    });
}

int32_t DvInvocationWriteBinaryEnd(DvInvocationC aInvocation, const char* aName)
{
    return Step([&] {
        IDviInvocation& invocation = InvocationOf(aInvocation);
        ASSERT(aName != nullptr);
        invocation.WriteBinaryEnd(aName);
    });
}

int32_t DvInvocationWriteEnd(DvInvocationC aInvocation)
{
    return Step([&] { InvocationOf(aInvocation).WriteEnd(); });
}


// DvInvocationCPrivate

DvInvocationCPrivate::DvInvocationCPrivate(IDviInvocation& aInvocation)
    : iInvocation(aInvocation)
{
    iTable.Version = &DvInvocationCPrivate::Version;
    iTable.Adapter = &DvInvocationCPrivate::Adapter;
    iTable.ResourceUriPrefix = &DvInvocationCPrivate::ResourceUriPrefix;
}

void DvInvocationCPrivate::GetInvocationC(IDvInvocationC** aTable, void** aPtr)
{
    ASSERT(aTable != nullptr && aPtr != nullptr);
    *aTable = &iTable;
    *aPtr = this;
}

IDviInvocation& DvInvocationCPrivate::InvocationOf(void* aPtr)
{
    ASSERT(aPtr != nullptr);
    return static_cast<DvInvocationCPrivate*>(aPtr)->iInvocation;
}

// Called from C: nothing may unwind out of them.
uint32_t DvInvocationCPrivate::Version(void* aPtr)
{
    return CBoundary([&] { return InvocationOf(aPtr).Version(); });
}

uint32_t DvInvocationCPrivate::Adapter(void* aPtr)
{
    return CBoundary([&] { return InvocationOf(aPtr).Adapter(); });
}

const char* DvInvocationCPrivate::ResourceUriPrefix(void* aPtr)
{
    return CBoundary([&] { return InvocationOf(aPtr).ResourceUriPrefix(); });
}
