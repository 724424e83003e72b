#ifndef HEADER_QUINTARA_NETWORK
#define HEADER_QUINTARA_NETWORK

#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>

#include <stdint.h>
#include <atomic>
#include <vector>

namespace Quintara {

class Env;

enum ESocketType
{
    eSocketTypeStream = eOsNetworkSocketStream,
    eSocketTypeDatagram = eOsNetworkSocketDatagram
};

// An IPv4 address (network byte order: the first octet of the dotted form is the
// lowest-addressed byte) and a port in host order.
class Endpoint
{
public:
    static const uint32_t kMaxAddressBytes = 16;   // "255.255.255.255" and a NUL
    static const uint32_t kMaxEndpointBytes = 22;  // "255.255.255.255:65535" and a NUL
    typedef Bws<kMaxAddressBytes> AddressBuf;
    typedef Bws<kMaxEndpointBytes> EndpointBuf;

    Endpoint();
    Endpoint(uint32_t aPort, uint32_t aAddress);
    // Resolves the name (first IPv4 result); NetworkError when there is none. The look-up
    // blocks in the resolver and, unlike every socket call, cannot be interrupted; the
    // resolver's own time-outs bound it.
    Endpoint(uint32_t aPort, const Brx& aHostName);
    void SetPort(uint32_t aPort);
    void SetPort(const Endpoint& aEndpoint);
    void SetAddress(uint32_t aAddress);
    // Resolves as the constructor does and returns the address.
    uint32_t SetAddress(const Brx& aHostName);
    void Replace(const Endpoint& aEndpoint);
    uint32_t Address() const { return iAddress; }
    uint16_t Port() const { return iPort; }
    bool Equals(const Endpoint& aEndpoint) const;
    bool operator==(const Endpoint& aEndpoint) const { return Equals(aEndpoint); }
    bool operator!=(const Endpoint& aEndpoint) const { return !Equals(aEndpoint); }
    void GetAddressOctets(uint8_t (&aOctets)[4]) const;
    // Append the dotted quad (and ":port"), asserting kMaxAddressBytes (kMaxEndpointBytes)
    // free bytes; return the buffer as a C string.
    static const char* AppendAddress(Bwx& aBuffer, uint32_t aAddress);
    const char* AppendAddress(Bwx& aBuffer) const;
    const char* AppendEndpoint(Bwx& aBuffer) const;
    // Six bytes: the address in memory order, then the port big-endian.
    void Externalise(IWriter& aWriter) const;
    void Internalise(IReader& aReader);
private:
    uint32_t iAddress;
    uint16_t iPort;
};

// Base of every socket. Blocking calls are made without the lock, so another thread can
// Interrupt them; an interrupt stays in force until Interrupt(false) or Close. Never Close a
// socket while another thread is blocked on it: interrupt, wait for that thread, then close.
class Socket : public INonCopyable
{
public:
    void Close();
    // Close, swallowing every failure except an assertion.
    void CloseIgnoringErrors();
    void Interrupt(bool aInterrupt);
    bool Interrupted() const;
    void Send(const Brx& aBuffer);
    void SendTo(const Brx& aBuffer, const Endpoint& aEndpoint);
    // One receive of up to the buffer's capacity; the byte count becomes the number
    // received, 0 when the peer closed.
    void Receive(Bwx& aBuffer);
    // Exactly aBytes (asserted to fit); a peer close before that is a NetworkError.
    void Receive(Bwx& aBuffer, uint32_t aBytes);
    void ReceiveFrom(Bwx& aBuffer, Endpoint& aEndpoint);
    // NetworkAddressInUse when the address is taken.
    void Bind(const Endpoint& aEndpoint);
    void GetPort(uint32_t& aPort);
    void Listen(uint32_t aSlots);
    THandle Accept(Endpoint& aClient);
    void SetSendBufBytes(uint32_t aBytes);
    void SetRecvBufBytes(uint32_t aBytes);
    // Bounds each receive wait; 0 waits without limit.
    void SetRecvTimeout(uint32_t aMs);
    // (true, false) logs data as text, (true, true) as hex, (false, false) not at all.
    void LogVerbose(bool aLog, bool aHex = false);
    virtual ~Socket();
protected:
    Socket();
    // The handle under the lock; NetworkError when the socket is closed.
    THandle Handle(const char* aOperation) const;
    void SetHandle(THandle aHandle);
    // Takes a new handle; asserts (closing it) when the socket is open already.
    void AdoptNew(THandle aHandle);
    bool HasHandle() const;
private:
    void LogData(const char* aCaption, const Brx& aBuffer);
protected:
    static const uint32_t kFlagLog = 1u << 0;
    static const uint32_t kFlagLogHex = 1u << 1;
    static const uint32_t kFlagInterrupted = 1u << 30;
    THandle iHandle;
    uint32_t iFlags;
    mutable Mutex iLock; // "SKLL"
};

// A new OS socket; NetworkError when none can be made.
THandle SocketCreate(Env& aEnv, ESocketType aType);
// Turns Nagle's algorithm off; a failure is only logged.
void SetTcpNoDelay(THandle aHandle);

// A connected TCP socket as a stream: reads append what arrived into the free space and
// raise ReaderError on failure or peer close; writes are unbuffered sends raising WriterError.
class SocketTcp : public Socket, public IWriter, public IReaderSource
{
public:
    using Socket::Receive;
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    void Read(Bwx& aBuffer) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    void Receive(Bwx& aBuffer, uint32_t aBytes);
protected:
    SocketTcp() {}
};

class SocketTcpClient : public SocketTcp
{
public:
    SocketTcpClient() {}
    void Open(Env& aEnv);
    // NetworkTimeout on time-out or interrupt, NetworkError when refused or failed.
    void Connect(const Endpoint& aEndpoint, uint32_t aTimeoutMs);
};

class SocketTcpServer;

// One connection at a time of a server, served on the session's own thread.
class SocketTcpSession : public SocketTcp
{
    friend class SocketTcpServer;
public:
    virtual ~SocketTcpSession();
    // The protocol of one connection. A NetworkError ends only this connection; any other
    // exception is an unhandled exception of the session thread.
    virtual void Run() = 0;
    const Endpoint& ClientEndpoint() const { return iClientEndpoint; }
protected:
    SocketTcpSession();
    // Ends the current connection; Run may call it, the session closes it anyway after Run.
    void Close();
private:
    void Open(THandle aHandle);
    void Terminate();
    void Start();
private:
    Mutex iLockSession; // "TCPS"
    bool iOpen;
    SocketTcpServer* iServer;
    ThreadFunctor* iThread;
    Endpoint iClientEndpoint;
};

// A listening socket whose sessions accept connections on their own threads.
class SocketTcpServer : public Socket
{
public:
    static const uint32_t kDefaultSlots = 128;

    // Binds to (aInterface, aPort): NetworkAddressInUse when taken; port 0 picks a free one.
    SocketTcpServer(Env& aEnv, const char* aName, uint32_t aPort, uint32_t aInterface,
                    uint32_t aSessionPriority, uint32_t aSessionStackBytes, uint32_t aSlots = kDefaultSlots);
    // Ends every session thread (blocked in accept or in a read), then closes.
    ~SocketTcpServer();
    // Takes ownership of the session and starts its thread.
    void Add(const char* aName, SocketTcpSession* aSession, int32_t aPriorityOffset = 0);
    uint32_t Port() const { return iPort; }
    uint32_t Interface() const { return iInterface; }
    bool Terminating();
    // Serialises the sessions' accepts; NetworkError once the server is terminating.
    THandle Accept(Endpoint& aClient);
private:
    friend class SocketTcpSession;
    // The pause after a failed accept; destruction cuts it short.
    void PauseUnlessTerminating(uint32_t aMs);
private:
    Env& iEnv;
    Mutex iLockAccept;
    uint32_t iSessionPriority;
    uint32_t iSessionStackBytes;
    std::atomic<bool> iTerminating;
    Semaphore iTerminateSignal; // "TCPT"
    std::vector<SocketTcpSession*> iSessions;
    uint32_t iPort;
    uint32_t iInterface;
};

// A datagram socket. Address reuse is on for fixed ports and multicast groups, so that
// several sockets may share them, and off for a port the system picks.
class SocketUdpBase : public Socket
{
public:
    void Send(const Brx& aBuffer, const Endpoint& aEndpoint);
    // One datagram; returns its sender.
    Endpoint Receive(Bwx& aBuffer);
    void SetTtl(uint32_t aTtl);
    void SetMulticastIf(uint32_t aInterface);
    uint32_t Port() const { return iPort; }
protected:
    explicit SocketUdpBase(Env& aEnv);
    void Create();
protected:
    Env& iEnv;
    uint32_t iPort;
};

class SocketUdp : public SocketUdpBase
{
public:
    // All interfaces, a free port.
    explicit SocketUdp(Env& aEnv);
    SocketUdp(Env& aEnv, uint32_t aPort);
    SocketUdp(Env& aEnv, uint32_t aPort, uint32_t aInterface);
    // A fresh socket bound to (aInterface, aPort).
    void ReBind(uint32_t aPort, uint32_t aInterface);
private:
    void BindTo(uint32_t aPort, uint32_t aInterface);
};

// Receives the traffic of one group on one interface: bound to (group, port) and joined on the
// interface, hearing only the groups it joined itself.
class SocketUdpMulticast : public SocketUdpBase
{
public:
    SocketUdpMulticast(Env& aEnv, uint32_t aInterface, const Endpoint& aGroup);
    // Leaves the group (a failure is logged), then closes.
    ~SocketUdpMulticast();
    // A fresh socket bound and joined as before, e.g. after a resume from sleep.
    void ReCreate();
    uint32_t Interface() const { return iInterface; }
    uint32_t Address() const { return iAddress; }
private:
    void BindAndJoin();
private:
    uint32_t iInterface;
    uint32_t iAddress;
};

// One datagram per ready period: a second Read before ReadFlush raises ReaderError.
// Never owns its socket.
class UdpReader : public IReaderSource, public INonCopyable
{
public:
    UdpReader();
    explicit UdpReader(SocketUdpBase& aSocket);
    void Open(SocketUdpBase& aSocket);
    void Close();
    // Appends the datagram into the buffer's free space (a longer one is cut).
    void Read(Bwx& aBuffer) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    const Endpoint& Sender() const { return iSender; }
private:
    SocketUdpBase* iSocket;
    Endpoint iSender;
    bool iReady;
};

// One datagram per ready period: a second Write before WriteFlush raises WriterError.
// Never owns its socket.
class UdpWriter : public IWriter, public INonCopyable
{
public:
    UdpWriter(SocketUdpBase& aSocket, const Endpoint& aEndpoint);
    void Write(const Brx& aBuffer) override;
    // Not supported: a datagram is one whole message.
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
private:
    SocketUdpBase& iSocket;
    Endpoint iEndpoint;
    bool iReady;
};

// Closes the socket, ignoring errors, when the scope ends.
class AutoSocket : public INonCopyable
{
public:
    explicit AutoSocket(Socket& aSocket) : iSocket(aSocket) {}
    ~AutoSocket();
private:
    Socket& iSocket;
};

// At scope end flushes the reader, then closes the socket ignoring errors.
class AutoSocketReader : public INonCopyable
{
public:
    AutoSocketReader(Socket& aSocket, IReader& aReader) : iSocket(aSocket), iReader(aReader) {}
    ~AutoSocketReader();
private:
    Socket& iSocket;
    IReader& iReader;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_NETWORK
