#ifndef HEADER_OS_OSWRAPPER
#define HEADER_OS_OSWRAPPER

#include <Quintara/Buffer.h>
#include <Os/Os.h>

#include <stdint.h>
#include <vector>

namespace Quintara {

class Env;
class Endpoint;
namespace Net {
class NetworkAdapter;
}

// Thin layer over the flat OS functions: turns their return codes into
// NetworkError / NetworkTimeout and builds library objects from OS records.
class Os
{
public:
    static THandle NetworkCreate(OsContext* aContext, OsNetworkSocketType aType);
    // The code of OsNetworkBind: 0, -2 (address in use) or -1.
    static int32_t NetworkBind(THandle aHandle, const Endpoint& aEndpoint);
    static int32_t NetworkBindMulticast(THandle aHandle, uint32_t aAdapter, const Endpoint& aMulticast);
    static int32_t NetworkPort(THandle aHandle, uint32_t& aPort);
    // NetworkTimeout when the time-out passed or the socket was interrupted; NetworkError when the
    // connection failed.
    static void NetworkConnect(THandle aHandle, const Endpoint& aEndpoint, uint32_t aTimeoutMs);
    // One datagram into the buffer's capacity (the byte count becomes its length) and its sender;
    // -1 leaves buffer and sender as they were.
    static int32_t NetworkReceiveFrom(THandle aHandle, Bwx& aBuffer, Endpoint& aEndpoint);
    static THandle NetworkAccept(THandle aHandle, Endpoint& aClient);
    // Blocks in the resolver, which an interrupt cannot wake; its own time-outs bound the wait.
    static uint32_t NetworkGetHostByName(const Brx& aName);
    static void NetworkSocketSetSendBufBytes(THandle aHandle, uint32_t aBytes);
    static void NetworkSocketSetRecvBufBytes(THandle aHandle, uint32_t aBytes);
    static void NetworkSocketSetReceiveTimeout(THandle aHandle, uint32_t aMs);
    static void NetworkTcpSetNoDelay(THandle aHandle);
    static void NetworkSocketSetReuseAddress(THandle aHandle);
    static void NetworkSocketSetMulticastTtl(THandle aHandle, uint8_t aTtl);
    static void NetworkSocketMulticastAddMembership(THandle aHandle, uint32_t aInterface, uint32_t aAddress);
    static void NetworkSocketMulticastDropMembership(THandle aHandle, uint32_t aInterface, uint32_t aAddress);
    static void NetworkSocketSetMulticastIf(THandle aHandle, uint32_t aInterface);
    // One new adapter per OS row, in list order, each holding one reference under aCookie.
    static std::vector<Net::NetworkAdapter*>* NetworkListAdapters(Env& aEnv, uint32_t aLoopbackPolicy,
                                                                  const char* aCookie);

    static THandle StackTraceInitialise(OsContext* aContext);
    static THandle StackTraceCopy(THandle aStackTrace);
    static Brn GetPlatformNameAndVersion(OsContext* aContext, uint32_t& aMajor, uint32_t& aMinor);
    static void ThreadGetPriorityRange(OsContext* aContext, uint32_t& aHostMin, uint32_t& aHostMax);
};

} // namespace Quintara

#endif // HEADER_OS_OSWRAPPER
