#include <Os/OsWrapper.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Network.h>
#include <Quintara/Printer.h>
#include <Os/Os.h>

#include <stdint.h>
#include <memory>
#include <vector>

using namespace Quintara;
using Quintara::Net::NetworkAdapter;

THandle Os::NetworkCreate(OsContext* aContext, OsNetworkSocketType aType)
{
    THandle handle = OsNetworkCreate(aContext, aType);
    if (handle == nullptr) {
        THROW(NetworkError);
    }
    return handle;
}

int32_t Os::NetworkBind(THandle aHandle, const Endpoint& aEndpoint)
{
    return OsNetworkBind(aHandle, aEndpoint.Address(), aEndpoint.Port());
}

int32_t Os::NetworkBindMulticast(THandle aHandle, uint32_t aAdapter, const Endpoint& aMulticast)
{
    return OsNetworkBindMulticast(aHandle, aAdapter, aMulticast.Address(), aMulticast.Port());
}

int32_t Os::NetworkPort(THandle aHandle, uint32_t& aPort)
{
    uint16_t port = 0;
    const int32_t err = OsNetworkPort(aHandle, &port);
    if (err == 0) {
        aPort = port;
    }
    return err;
}

void Os::NetworkConnect(THandle aHandle, const Endpoint& aEndpoint, uint32_t aTimeoutMs)
{
    const int32_t err = OsNetworkConnect(aHandle, aEndpoint.Address(), aEndpoint.Port(), aTimeoutMs);
    if (err == 0) {
        return;
    }
    LOG(Debug::kNetwork, Debug::kSeverityError, "Os::NetworkConnect H = %d, RETURN VALUE = %d\n",
        OsNetworkHandleId(aHandle), err);
    if (err == -1) {
        THROW(NetworkTimeout);
    }
    if (err == -2) {
        THROW(NetworkError);
    }
    ASSERTS();
}

int32_t Os::NetworkReceiveFrom(THandle aHandle, Bwx& aBuffer, Endpoint& aEndpoint)
{
    uint32_t address = 0;
    uint16_t port = 0;
    uint8_t* ptr = const_cast<uint8_t*>(aBuffer.Ptr());
    const int32_t received = OsNetworkReceiveFrom(aHandle, ptr, aBuffer.MaxBytes(), &address, &port);
    if (received >= 0) {
        aBuffer.SetBytes(static_cast<uint32_t>(received));
        aEndpoint.SetAddress(address);
        aEndpoint.SetPort(port);
    }
    return received;
}

THandle Os::NetworkAccept(THandle aHandle, Endpoint& aClient)
{
    uint32_t address = 0;
    uint16_t port = 0;
    THandle handle = OsNetworkAccept(aHandle, &address, &port);
    aClient.SetAddress(address);
    aClient.SetPort(port);
    return handle;
}

uint32_t Os::NetworkGetHostByName(const Brx& aName)
{
    Brhz name(aName);
    uint32_t address = 0;
    if (OsNetworkGetHostByName(name.CString(), &address) == -1) {
        THROW(NetworkError);
    }
    return address;
}

void Os::NetworkSocketSetSendBufBytes(THandle aHandle, uint32_t aBytes)
{
    const int32_t err = OsNetworkSocketSetSendBufBytes(aHandle, aBytes);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::NetworkSocketSetSendBufBytes H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketSetRecvBufBytes(THandle aHandle, uint32_t aBytes)
{
    const int32_t err = OsNetworkSocketSetRecvBufBytes(aHandle, aBytes);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::NetworkSocketSetRecvBufBytes H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketSetReceiveTimeout(THandle aHandle, uint32_t aMs)
{
    const int32_t err = OsNetworkSocketSetReceiveTimeout(aHandle, aMs);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::OsNetworkSocketSetReceiveTimeout H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkTcpSetNoDelay(THandle aHandle)
{
    if (OsNetworkTcpSetNoDelay(aHandle) != 0) {
        THROW(NetworkError);
    }
}

void Os::NetworkSocketSetReuseAddress(THandle aHandle)
{
    const int32_t err = OsNetworkSocketSetReuseAddress(aHandle);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::OsNetworkSocketSetReuseAddress H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketSetMulticastTtl(THandle aHandle, uint8_t aTtl)
{
    const int32_t err = OsNetworkSocketSetMulticastTtl(aHandle, aTtl);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::OsNetworkSocketSetMulticastTtl H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketMulticastAddMembership(THandle aHandle, uint32_t aInterface, uint32_t aAddress)
{
    const int32_t err = OsNetworkSocketMulticastAddMembership(aHandle, aInterface, aAddress);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError,
            "Os::OsNetworkSocketMulticastAddMembership H = %d, RETURN VALUE = %d\n", OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketMulticastDropMembership(THandle aHandle, uint32_t aInterface, uint32_t aAddress)
{
    const int32_t err = OsNetworkSocketMulticastDropMembership(aHandle, aInterface, aAddress);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError,
            "Os::OsNetworkSocketMulticastDropMembership H = %d, RETURN VALUE = %d\n", OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

void Os::NetworkSocketSetMulticastIf(THandle aHandle, uint32_t aInterface)
{
    const int32_t err = OsNetworkSocketSetMulticastIf(aHandle, aInterface);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::OsNetworkSocketSetMulticastIf H = %d, RETURN VALUE = %d\n",
            OsNetworkHandleId(aHandle), err);
        THROW(NetworkError);
    }
}

namespace {

// Frees the OS rows on every way out.
class AutoOsAdapterList
{
public:
    explicit AutoOsAdapterList(OsNetworkAdapter* aList) : iList(aList) {}
    ~AutoOsAdapterList() { OsNetworkFreeInterfaces(iList); }
    AutoOsAdapterList(const AutoOsAdapterList&) = delete;
    AutoOsAdapterList& operator=(const AutoOsAdapterList&) = delete;
private:
    OsNetworkAdapter* iList;
};

} // namespace

std::vector<NetworkAdapter*>* Os::NetworkListAdapters(Env& aEnv, uint32_t aLoopbackPolicy, const char* aCookie)
{
    OsNetworkAdapter* rows = nullptr;
    const int32_t err = OsNetworkListAdapters(aEnv.OsCtx(), &rows, aLoopbackPolicy);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Os::NetworkListAdapters RETURN VALUE = %d\n", err);
        THROW(NetworkError);
    }
    AutoOsAdapterList freeRows(rows);
    std::unique_ptr<std::vector<NetworkAdapter*>> list(new std::vector<NetworkAdapter*>());
    try {
        for (const OsNetworkAdapter* row = rows; row != nullptr; row = row->iNext) {
            list->reserve(list->size() + 1);
            list->push_back(new NetworkAdapter(aEnv, row->iAddress, row->iNetMask, row->iReserved, row->iReserved2,
                                               row->iName, aCookie));
        }
    }
    catch (...) {
        for (NetworkAdapter* adapter : *list) {
            adapter->RemoveRef(aCookie);
        }
        throw;
    }
    return list.release();
}

THandle Os::StackTraceInitialise(OsContext* aContext)
{
    return OsStackTraceInitialise(aContext);
}

THandle Os::StackTraceCopy(THandle aStackTrace)
{
    return OsStackTraceCopy(aStackTrace);
}

Brn Os::GetPlatformNameAndVersion(OsContext* aContext, uint32_t& aMajor, uint32_t& aMinor)
{
    const char* name = nullptr;
    OsGetPlatformNameAndVersion(aContext, &name, &aMajor, &aMinor);
    return Brn(name);
}

void Os::ThreadGetPriorityRange(OsContext* aContext, uint32_t& aHostMin, uint32_t& aHostMax)
{
    OsThreadGetPriorityRange(aContext, &aHostMin, &aHostMax);
}
