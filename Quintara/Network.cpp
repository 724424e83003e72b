#include <Quintara/Network.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>
#include <Os/OsWrapper.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;

static const uint32_t kAcceptRetryDelayMs = 500;
static const uint32_t kLogTextSliceBytes = 1024;
static const uint32_t kLogHexBytesPerLine = 16;

// Endpoint

Endpoint::Endpoint()
    : iAddress(0)
    , iPort(0)
{
}

Endpoint::Endpoint(uint32_t aPort, uint32_t aAddress)
    : iAddress(aAddress)
    , iPort(static_cast<uint16_t>(aPort))
{
}

Endpoint::Endpoint(uint32_t aPort, const Brx& aHostName)
    : iAddress(0)
    , iPort(static_cast<uint16_t>(aPort))
{
    iAddress = Os::NetworkGetHostByName(aHostName);
}

void Endpoint::SetPort(uint32_t aPort)
{
    iPort = static_cast<uint16_t>(aPort);
}

void Endpoint::SetPort(const Endpoint& aEndpoint)
{
    iPort = aEndpoint.iPort;
}

void Endpoint::SetAddress(uint32_t aAddress)
{
    iAddress = aAddress;
}

uint32_t Endpoint::SetAddress(const Brx& aHostName)
{
    iAddress = Os::NetworkGetHostByName(aHostName);
    return iAddress;
}

void Endpoint::Replace(const Endpoint& aEndpoint)
{
    iAddress = aEndpoint.iAddress;
    iPort = aEndpoint.iPort;
}

bool Endpoint::Equals(const Endpoint& aEndpoint) const
{
    return iAddress == aEndpoint.iAddress && iPort == aEndpoint.iPort;
}

void Endpoint::GetAddressOctets(uint8_t (&aOctets)[4]) const
{
    memcpy(aOctets, &iAddress, sizeof(aOctets));
}

const char* Endpoint::AppendAddress(Bwx& aBuffer, uint32_t aAddress)
{
    ASSERT(aBuffer.MaxBytes() - aBuffer.Bytes() >= kMaxAddressBytes);
    uint8_t octets[4];
    memcpy(octets, &aAddress, sizeof(octets));
    (void)aBuffer.AppendPrintf("%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return aBuffer.PtrZ();
}

const char* Endpoint::AppendAddress(Bwx& aBuffer) const
{
    return AppendAddress(aBuffer, iAddress);
}

const char* Endpoint::AppendEndpoint(Bwx& aBuffer) const
{
    ASSERT(aBuffer.MaxBytes() - aBuffer.Bytes() >= kMaxEndpointBytes);
    (void)AppendAddress(aBuffer, iAddress);
    (void)aBuffer.AppendPrintf(":%u", static_cast<unsigned>(iPort));
    return aBuffer.PtrZ();
}

void Endpoint::Externalise(IWriter& aWriter) const
{
    uint8_t bytes[6];
    memcpy(bytes, &iAddress, 4);
    bytes[4] = static_cast<uint8_t>(iPort >> 8);
    bytes[5] = static_cast<uint8_t>(iPort & 0xff);
    aWriter.Write(Brn(bytes, sizeof(bytes)));
}

void Endpoint::Internalise(IReader& aReader)
{
    uint8_t bytes[6];
    uint32_t got = 0;
    while (got < sizeof(bytes)) {
        Brn part = aReader.Read(static_cast<uint32_t>(sizeof(bytes)) - got);
        if (part.Bytes() == 0) {
            THROW(ReaderError);
        }
        memcpy(bytes + got, part.Ptr(), part.Bytes());
        got += part.Bytes();
    }
    memcpy(&iAddress, bytes, 4);
    iPort = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
}

// Socket

Socket::Socket()
    : iHandle(nullptr)
    , iFlags(0)
    , iLock("SKLL")
{
}

Socket::~Socket()
{
    CloseIgnoringErrors();
}

THandle Socket::Handle(const char* aOperation) const
{
    THandle handle;
    {
        AutoMutex _(iLock);
        handle = iHandle;
    }
    if (handle == nullptr) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "%s on a closed socket\n", aOperation);
        THROW(NetworkError);
    }
    return handle;
}

void Socket::SetHandle(THandle aHandle)
{
    AutoMutex _(iLock);
    iHandle = aHandle;
}

void Socket::AdoptNew(THandle aHandle)
{
    bool opened;
    {
        AutoMutex _(iLock);
        opened = (iHandle == nullptr);
        if (opened) {
            iHandle = aHandle;
        }
    }
    if (!opened) {
        // Opened by another thread meanwhile: a socket is opened once.
        (void)OsNetworkClose(aHandle);
        ASSERTS();
    }
}

bool Socket::HasHandle() const
{
    AutoMutex _(iLock);
    return iHandle != nullptr;
}

void Socket::Close()
{
    THandle handle;
    {
        AutoMutex _(iLock);
        handle = iHandle;
        iHandle = nullptr;
        iFlags &= ~kFlagInterrupted;
    }
    if (handle == nullptr) {
        return;
    }
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Close H = %d\n", id);
    const int32_t err = OsNetworkClose(handle);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Close H = %d, RETURN VALUE = %d\n", id, err);
        THROW(NetworkError);
    }
}

void Socket::CloseIgnoringErrors()
{
    try {
        Close();
    }
    catch (AssertionFailed&) {
        throw;
    }
    catch (Exception&) {
    }
}

void Socket::Interrupt(bool aInterrupt)
{
    // Logged after the lock is released: a log output may itself write to a socket.
    int32_t id;
    int32_t err;
    {
        AutoMutex _(iLock);
        if (iHandle == nullptr) {
            return;
        }
        id = OsNetworkHandleId(iHandle);
        if (aInterrupt) {
            iFlags |= kFlagInterrupted;
        }
        else {
            iFlags &= ~kFlagInterrupted;
        }
        err = OsNetworkInterrupt(iHandle, aInterrupt ? 1 : 0);
    }
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Interrupt H = %d, INTERRUPT = %d\n", id, aInterrupt ? 1 : 0);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Interrupt H = %d, RETURN VALUE = %d\n", id, err);
    }
}

bool Socket::Interrupted() const
{
    AutoMutex _(iLock);
    return (iFlags & kFlagInterrupted) != 0;
}

void Socket::Send(const Brx& aBuffer)
{
    THandle handle = Handle("Socket::Send");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Send H = %d, BYTES = %lu\n", id,
        static_cast<unsigned long>(aBuffer.Bytes()));
    LogData("Socket::Send, sending\n", aBuffer);
    const int32_t sent = OsNetworkSend(handle, aBuffer.Ptr(), aBuffer.Bytes());
    if (sent < 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Send H = %d, RETURN VALUE = %d\n", id, sent);
        THROW(NetworkError);
    }
    if (static_cast<uint32_t>(sent) < aBuffer.Bytes()) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Send H = %d, RETURN VALUE = %d, INCOMPLETE\n", id, sent);
        THROW(NetworkError);
    }
}

void Socket::SendTo(const Brx& aBuffer, const Endpoint& aEndpoint)
{
    THandle handle = Handle("Socket::SendTo");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::SendTo H = %d, BYTES = %lu\n", id,
        static_cast<unsigned long>(aBuffer.Bytes()));
    LogData("Socket::SendTo, sending\n", aBuffer);
    const int32_t sent = OsNetworkSendTo(handle, aBuffer.Ptr(), aBuffer.Bytes(), aEndpoint.Address(), aEndpoint.Port());
    if (sent < 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::SendTo H = %d, RETURN VALUE = %d\n", id, sent);
        THROW(NetworkError);
    }
    if (static_cast<uint32_t>(sent) < aBuffer.Bytes()) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::SendTo H = %d, RETURN VALUE = %d, INCOMPLETE\n", id, sent);
        THROW(NetworkError);
    }
}

static void LogReceiveFailure(int32_t aId)
{
    Bws<Thread::kMaxNameBytes + 1> name(Thread::CurrentThreadName());
    LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Receive H = %d, thread=%s\n", aId, name.PtrZ());
}

void Socket::Receive(Bwx& aBuffer)
{
    THandle handle = Handle("Socket::Receive");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Receive H = %d, MAX = %lu\n", id,
        static_cast<unsigned long>(aBuffer.MaxBytes()));
    uint8_t* ptr = const_cast<uint8_t*>(aBuffer.Ptr());
    const int32_t received = OsNetworkReceive(handle, ptr, aBuffer.MaxBytes());
    if (received < 0) {
        LogReceiveFailure(id);
        THROW(NetworkError);
    }
    aBuffer.SetBytes(static_cast<uint32_t>(received));
    LogData("Socket::Receive, got\n", aBuffer);
}

void Socket::Receive(Bwx& aBuffer, uint32_t aBytes)
{
    ASSERT(aBytes <= aBuffer.MaxBytes());
    THandle handle = Handle("Socket::Receive");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Receive H = %d, BYTES = %lu\n", id,
        static_cast<unsigned long>(aBytes));
    aBuffer.SetBytes(0);
    uint8_t* ptr = const_cast<uint8_t*>(aBuffer.Ptr());
    while (aBuffer.Bytes() < aBytes) {
        // Only what is still missing: more would take the start of the next message.
        const uint32_t missing = aBytes - aBuffer.Bytes();
        const int32_t received = OsNetworkReceive(handle, ptr + aBuffer.Bytes(), missing);
        if (received <= 0) {
            LogReceiveFailure(id);
            THROW(NetworkError);
        }
        aBuffer.SetBytes(aBuffer.Bytes() + static_cast<uint32_t>(received));
    }
    LogData("Socket::Receive, got\n", aBuffer);
}

void Socket::ReceiveFrom(Bwx& aBuffer, Endpoint& aEndpoint)
{
    THandle handle = Handle("Socket::ReceiveFrom");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::ReceiveFrom H = %d, MAX = %lu\n", id,
        static_cast<unsigned long>(aBuffer.MaxBytes()));
    const int32_t received = Os::NetworkReceiveFrom(handle, aBuffer, aEndpoint);
    if (received < 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::ReceiveFrom H = %d, RETURN VALUE = %d\n", id, received);
        THROW(NetworkError);
    }
    LogData("Socket::ReceiveFrom, got\n", aBuffer);
}

void Socket::Bind(const Endpoint& aEndpoint)
{
    THandle handle = Handle("Socket::Bind");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Bind H = %d, PORT = %u\n", id,
        static_cast<unsigned>(aEndpoint.Port()));
    const int32_t err = Os::NetworkBind(handle, aEndpoint);
    if (err == -2) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Bind H = %d, RETURN VALUE = %d\n", id, err);
        THROW(NetworkAddressInUse);
    }
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Bind H = %d, RETURN VALUE = %d\n", id, err);
        THROW(NetworkError);
    }
}

void Socket::GetPort(uint32_t& aPort)
{
    THandle handle = Handle("Socket::GetPort");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::GetPort H = %d\n", id);
    const int32_t err = Os::NetworkPort(handle, aPort);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::GetPort H = %d, RETURN VALUE = %d\n", id, err);
        THROW(NetworkError);
    }
}

void Socket::Listen(uint32_t aSlots)
{
    THandle handle = Handle("Socket::Listen");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Listen H = %d, SLOTS = %lu\n", id,
        static_cast<unsigned long>(aSlots));
    const int32_t err = OsNetworkListen(handle, aSlots);
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Listen H = %d, RETURN VALUE = %d\n", id, err);
        THROW(NetworkError);
    }
}

THandle Socket::Accept(Endpoint& aClient)
{
    THandle handle = Handle("Socket::Accept");
    const int32_t id = OsNetworkHandleId(handle);
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Accept H = %d\n", id);
    THandle accepted = Os::NetworkAccept(handle, aClient);
    if (accepted == nullptr) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "Socket::Accept H = %d, RETURN VALUE = %d\n", id, -1);
        THROW(NetworkError);
    }
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "Socket::Accept H = %d, ACCEPTED = %d\n", id,
        OsNetworkHandleId(accepted));
    return accepted;
}

void Socket::SetSendBufBytes(uint32_t aBytes)
{
    Os::NetworkSocketSetSendBufBytes(Handle("Socket::SetSendBufBytes"), aBytes);
}

void Socket::SetRecvBufBytes(uint32_t aBytes)
{
    Os::NetworkSocketSetRecvBufBytes(Handle("Socket::SetRecvBufBytes"), aBytes);
}

void Socket::SetRecvTimeout(uint32_t aMs)
{
    Os::NetworkSocketSetReceiveTimeout(Handle("Socket::SetRecvTimeout"), aMs);
}

void Socket::LogVerbose(bool aLog, bool aHex)
{
    ASSERT(aLog || !aHex);
    AutoMutex _(iLock);
    iFlags &= ~(kFlagLog | kFlagLogHex);
    if (aLog) {
        iFlags |= kFlagLog;
    }
    if (aHex) {
        iFlags |= kFlagLogHex;
    }
}

void Socket::LogData(const char* aCaption, const Brx& aBuffer)
{
    AutoMutex _(iLock);
    if ((iFlags & kFlagLog) == 0) {
        return;
    }
    (void)Log::Print(Brn(aCaption));
    if ((iFlags & kFlagLogHex) == 0) {
        for (uint32_t offset = 0; offset < aBuffer.Bytes(); offset += kLogTextSliceBytes) {
            uint32_t bytes = aBuffer.Bytes() - offset;
            if (bytes > kLogTextSliceBytes) {
                bytes = kLogTextSliceBytes;
            }
            (void)Log::Print(aBuffer.Split(offset, bytes));
            (void)Log::Print("\n");
        }
        return;
    }
    Bws<kLogHexBytesPerLine * 3 + 2> line;
    for (uint32_t i = 0; i < aBuffer.Bytes(); i++) {
        (void)line.AppendPrintf(" %02x", aBuffer.At(i));
        if ((i + 1) % kLogHexBytesPerLine == 0) {
            line.Append('\n');
            (void)Log::Print(line);
            line.SetBytes(0);
        }
    }
    line.Append('\n');
    (void)Log::Print(line);
}

// Creation helpers

THandle Quintara::SocketCreate(Env& aEnv, ESocketType aType)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketCreate  ST = %d, \n", static_cast<int>(aType));
    THandle handle = Os::NetworkCreate(aEnv.OsCtx(), static_cast<OsNetworkSocketType>(aType));
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketCreate  Socket H = %d\n", OsNetworkHandleId(handle));
    return handle;
}

void Quintara::SetTcpNoDelay(THandle aHandle)
{
    try {
        Os::NetworkTcpSetNoDelay(aHandle);
    }
    catch (NetworkError&) {
        LOG(Debug::kNetwork, Debug::kSeverityWarning, "Warning -> could not set TCP NODELAY on %d\n",
            OsNetworkHandleId(aHandle));
    }
}

// SocketTcp

void SocketTcp::Write(const Brx& aBuffer)
{
    try {
        Send(aBuffer);
    }
    catch (NetworkError&) {
        THROW(WriterError);
    }
}

void SocketTcp::Write(uint8_t aValue)
{
    Write(Brn(&aValue, 1));
}

void SocketTcp::WriteFlush()
{
}

void SocketTcp::Read(Bwx& aBuffer)
{
    const uint32_t used = aBuffer.Bytes();
    ASSERT(used < aBuffer.MaxBytes());
    Bwn space(const_cast<uint8_t*>(aBuffer.Ptr()) + used, aBuffer.MaxBytes() - used);
    try {
        Socket::Receive(space);
    }
    catch (NetworkError&) {
        THROW(ReaderError);
    }
    if (space.Bytes() == 0) {
        THROW(ReaderError);
    }
    aBuffer.SetBytes(used + space.Bytes());
}

void SocketTcp::ReadFlush()
{
}

void SocketTcp::ReadInterrupt()
{
    Interrupt(true);
}

void SocketTcp::Receive(Bwx& aBuffer, uint32_t aBytes)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcp::Receive only %d bytes\n", static_cast<int>(aBytes));
    Socket::Receive(aBuffer, aBytes);
}

// SocketTcpClient

void SocketTcpClient::Open(Env& aEnv)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcpClient::Open\n");
    ASSERT(!HasHandle());
    AdoptNew(SocketCreate(aEnv, eSocketTypeStream));
    SetTcpNoDelay(Handle("SocketTcpClient::Open"));
}

void SocketTcpClient::Connect(const Endpoint& aEndpoint, uint32_t aTimeoutMs)
{
    THandle handle = Handle("SocketTcpClient::Connect");
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcpClient::Connect H = %d, PORT = %u, TIMEOUT = %lu\n",
        OsNetworkHandleId(handle), static_cast<unsigned>(aEndpoint.Port()), static_cast<unsigned long>(aTimeoutMs));
    Os::NetworkConnect(handle, aEndpoint, aTimeoutMs);
}

// SocketTcpSession

SocketTcpSession::SocketTcpSession()
    : iLockSession("TCPS")
    , iOpen(false)
    , iServer(nullptr)
    , iThread(nullptr)
{
}

SocketTcpSession::~SocketTcpSession()
{
    delete iThread;
}

void SocketTcpSession::Open(THandle aHandle)
{
    iLockSession.Wait();
    SetHandle(aHandle);
    SetTcpNoDelay(aHandle);
    iOpen = true;
    if (iServer->Terminating()) {
        iLockSession.Signal();
        Close();
        THROW(NetworkError);
    }
    iLockSession.Signal();
}

void SocketTcpSession::Close()
{
    AutoMutex _(iLockSession);
    if (iOpen) {
        CloseIgnoringErrors();
        iOpen = false;
    }
}

void SocketTcpSession::Terminate()
{
    {
        AutoMutex _(iLockSession);
        if (iOpen) {
            Interrupt(true);
        }
    }
    iThread->Kill();
    iThread->Join();
}

void SocketTcpSession::Start()
{
    for (;;) {
        THandle handle;
        try {
            handle = iServer->Accept(iClientEndpoint);
        }
        catch (NetworkError&) {
            if (iServer->Interrupted() || iServer->Terminating()) {
                LOG(Debug::kNetwork, Debug::kSeverityTrace, "<SocketTcpSession::Start()\n");
                return;
            }
            const Brx& name = Thread::CurrentThreadName();
            (void)Log::Print("SocketTcpSession (%.*s) transient failure from accept\n",
                             static_cast<int>(name.Bytes()), reinterpret_cast<const char*>(name.Ptr()));
            iServer->PauseUnlessTerminating(kAcceptRetryDelayMs);
            continue;
        }
        try {
            // A server terminating by now refuses the connection here; the next accept ends the thread.
            Open(handle);
            Run();
        }
        catch (NetworkError&) {
            LOG(Debug::kNetwork, Debug::kSeverityError, "-SocketTcpSession::Start() Network Exception\n");
        }
        catch (...) {
            Close();
            throw;
        }
        Close();
    }
}

// SocketTcpServer

SocketTcpServer::SocketTcpServer(Env& aEnv, const char* aName, uint32_t aPort, uint32_t aInterface,
                                 uint32_t aSessionPriority, uint32_t aSessionStackBytes, uint32_t aSlots)
    : iEnv(aEnv)
    , iLockAccept(aName)
    , iSessionPriority(aSessionPriority)
    , iSessionStackBytes(aSessionStackBytes)
    , iTerminating(false)
    , iTerminateSignal("TCPT", 0)
    , iPort(0)
    , iInterface(aInterface)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcpServer::SocketTcpServer\n");
    THandle handle = SocketCreate(iEnv, eSocketTypeStream);
    SetHandle(handle);
    Os::NetworkSocketSetReuseAddress(handle);
    SetTcpNoDelay(handle);
    Bind(Endpoint(aPort, aInterface));
    GetPort(iPort);
    Listen(aSlots);
}

SocketTcpServer::~SocketTcpServer()
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "> SocketTcpServer::~SocketTcpServer\n");
    iTerminating = true;
    iTerminateSignal.Signal();
    Interrupt(true);
    for (SocketTcpSession* session : iSessions) {
        session->Terminate();
        delete session;
    }
    iSessions.clear();
    CloseIgnoringErrors();
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "< SocketTcpServer::~SocketTcpServer\n");
}

void SocketTcpServer::Add(const char* aName, SocketTcpSession* aSession, int32_t aPriorityOffset)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcpServer::Add\n");
    iSessions.push_back(aSession);
    aSession->iServer = this;
    try {
        const uint32_t priority = static_cast<uint32_t>(static_cast<int32_t>(iSessionPriority) + aPriorityOffset);
        aSession->iThread = new ThreadFunctor(aName, MakeFunctor(*aSession, &SocketTcpSession::Start), priority,
                                              iSessionStackBytes);
        aSession->iThread->Start();
    }
    catch (...) {
        iSessions.pop_back();
        delete aSession;
        throw;
    }
}

bool SocketTcpServer::Terminating()
{
    const bool terminating = iTerminating;
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketTcpServer::Terminating %d\n", terminating ? 1 : 0);
    return terminating;
}

void SocketTcpServer::PauseUnlessTerminating(uint32_t aMs)
{
    try {
        iTerminateSignal.Wait(aMs);
    }
    catch (Timeout&) {
        return;
    }
    // Kept signalled for every other session in its pause.
    iTerminateSignal.Signal();
}

THandle SocketTcpServer::Accept(Endpoint& aClient)
{
    AutoMutex _(iLockAccept);
    if (Terminating()) {
        THROW(NetworkError);
    }
    return Socket::Accept(aClient);
}

// SocketUdpBase

SocketUdpBase::SocketUdpBase(Env& aEnv)
    : iEnv(aEnv)
    , iPort(0)
{
    Create();
}

void SocketUdpBase::Create()
{
    ASSERT(!HasHandle());
    AdoptNew(SocketCreate(iEnv, eSocketTypeDatagram));
}

void SocketUdpBase::Send(const Brx& aBuffer, const Endpoint& aEndpoint)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "> SocketUdpBase::Send\n");
    SendTo(aBuffer, aEndpoint);
}

Endpoint SocketUdpBase::Receive(Bwx& aBuffer)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "> SocketUdpBase::Receive\n");
    Endpoint sender;
    ReceiveFrom(aBuffer, sender);
    return sender;
}

void SocketUdpBase::SetTtl(uint32_t aTtl)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketUdp::SetTtl\n");
    Os::NetworkSocketSetMulticastTtl(Handle("SocketUdp::SetTtl"), static_cast<uint8_t>(aTtl));
}

void SocketUdpBase::SetMulticastIf(uint32_t aInterface)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketUdp::SetMulticastIf\n");
    Os::NetworkSocketSetMulticastIf(Handle("SocketUdp::SetMulticastIf"), aInterface);
}

// SocketUdp

SocketUdp::SocketUdp(Env& aEnv)
    : SocketUdpBase(aEnv)
{
    BindTo(0, 0);
}

SocketUdp::SocketUdp(Env& aEnv, uint32_t aPort)
    : SocketUdpBase(aEnv)
{
    BindTo(aPort, 0);
}

SocketUdp::SocketUdp(Env& aEnv, uint32_t aPort, uint32_t aInterface)
    : SocketUdpBase(aEnv)
{
    BindTo(aPort, aInterface);
}

void SocketUdp::ReBind(uint32_t aPort, uint32_t aInterface)
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketUdp::ReBind\n");
    CloseIgnoringErrors();
    Create();
    BindTo(aPort, aInterface);
}

void SocketUdp::BindTo(uint32_t aPort, uint32_t aInterface)
{
    // Only a fixed port is shared: with address reuse on, Linux may hand a socket bound
    // to port 0 a port another reusing socket already has, and unicast replies then
    // reach the wrong one.
    if (aPort != 0) {
        Os::NetworkSocketSetReuseAddress(Handle("SocketUdp::BindTo"));
    }
    Bind(Endpoint(aPort, aInterface));
    GetPort(iPort);
}

// SocketUdpMulticast

SocketUdpMulticast::SocketUdpMulticast(Env& aEnv, uint32_t aInterface, const Endpoint& aGroup)
    : SocketUdpBase(aEnv)
    , iInterface(aInterface)
    , iAddress(aGroup.Address())
{
    iPort = aGroup.Port();
    BindAndJoin();
}

SocketUdpMulticast::~SocketUdpMulticast()
{
    THandle handle;
    {
        AutoMutex _(iLock);
        handle = iHandle;
    }
    if (handle != nullptr) {
        // Leaving can fail (the interface went away); a destructor must not raise.
        try {
            Os::NetworkSocketMulticastDropMembership(handle, iInterface, iAddress);
        }
        catch (NetworkError&) {
            LOG(Debug::kNetwork, Debug::kSeverityError, "SocketUdpMulticast::~SocketUdpMulticast H = %d, leaving the group failed\n",
                OsNetworkHandleId(handle));
        }
    }
    CloseIgnoringErrors();
}

void SocketUdpMulticast::ReCreate()
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "SocketUdpMulticast::ReCreate\n");
    CloseIgnoringErrors();
    Create();
    BindAndJoin();
}

void SocketUdpMulticast::BindAndJoin()
{
    THandle handle = Handle("SocketUdpMulticast::Bind");
    Os::NetworkSocketSetReuseAddress(handle);
    const int32_t err = Os::NetworkBindMulticast(handle, iInterface, Endpoint(iPort, iAddress));
    if (err != 0) {
        LOG(Debug::kNetwork, Debug::kSeverityError, "NetworkBindMulticast for socket %u\n",
            static_cast<unsigned>(OsNetworkHandleId(handle)));
        THROW(NetworkError);
    }
    GetPort(iPort);
    Os::NetworkSocketMulticastAddMembership(handle, iInterface, iAddress);
}

// UdpReader

UdpReader::UdpReader()
    : iSocket(nullptr)
    , iReady(true)
{
}

UdpReader::UdpReader(SocketUdpBase& aSocket)
    : iSocket(&aSocket)
    , iReady(true)
{
}

void UdpReader::Open(SocketUdpBase& aSocket)
{
    iSocket = &aSocket;
    iReady = true;
}

void UdpReader::Close()
{
    iSocket = nullptr;
}

void UdpReader::Read(Bwx& aBuffer)
{
    ASSERT(iSocket != nullptr);
    if (!iReady) {
        THROW(ReaderError);
    }
    const uint32_t used = aBuffer.Bytes();
    ASSERT(used < aBuffer.MaxBytes());
    Bwn space(const_cast<uint8_t*>(aBuffer.Ptr()) + used, aBuffer.MaxBytes() - used);
    try {
        iSender = iSocket->Receive(space);
    }
    catch (NetworkError&) {
        THROW(ReaderError);
    }
    iReady = false;
    aBuffer.SetBytes(used + space.Bytes());
}

void UdpReader::ReadFlush()
{
    iReady = true;
}

void UdpReader::ReadInterrupt()
{
    if (iSocket != nullptr) {
        iSocket->Interrupt(true);
    }
}

// UdpWriter

UdpWriter::UdpWriter(SocketUdpBase& aSocket, const Endpoint& aEndpoint)
    : iSocket(aSocket)
    , iEndpoint(aEndpoint)
    , iReady(true)
{
}

void UdpWriter::Write(const Brx& aBuffer)
{
    if (!iReady) {
        THROW(WriterError);
    }
    try {
        iSocket.Send(aBuffer, iEndpoint);
    }
    catch (NetworkError&) {
        THROW(WriterError);
    }
    iReady = false;
}

void UdpWriter::Write(uint8_t /*aValue*/)
{
    ASSERTS();
}

void UdpWriter::WriteFlush()
{
    iReady = true;
}

// Scoped holders

AutoSocket::~AutoSocket()
{
    iSocket.CloseIgnoringErrors();
}

AutoSocketReader::~AutoSocketReader()
{
    iReader.ReadFlush();
    iSocket.CloseIgnoringErrors();
}
