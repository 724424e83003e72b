#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Net/Device/DviStack.h>

#include <exception>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kHeaderAllowValue("GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE");
static const Brn kCharsetUtf8("; charset=\"utf-8\"");
static const Brn kMethodSubscribe("SUBSCRIBE");
static const Brn kMethodUnsubscribe("UNSUBSCRIBE");
static const Brn kLocalhost("localhost");

// DviServerUpnp

DviServerUpnp::DviServerUpnp(DvStack& aDvStack, uint32_t aPort)
    : DviServer(aDvStack)
    , iPort(aPort)
    , iPathMapper(nullptr)
    , iLock("DSUp")
    , iRequestDeadlineMs(kDefaultRequestDeadlineMs)
    , iResponseDeadlineMs(kDefaultResponseDeadlineMs)
{
    Initialise();
}

DviServerUpnp::~DviServerUpnp()
{
    Deinitialise();
    delete iPathMapper;
}

void DviServerUpnp::SetPathMapper(IPathMapperUpnp* aPathMapper)
{
    ASSERT(iPathMapper == nullptr);
    ASSERT(aPathMapper != nullptr);
    iPathMapper = aPathMapper;
}

void DviServerUpnp::SetRedirect(const Brx& aUriRequested, const Brx& aUriRedirectedTo)
{
    ASSERT(aUriRedirectedTo.Bytes() <= kMaxUriBytes);
    AutoMutex _(iLock);
    iRedirectUriRequested.Grow(aUriRequested.Bytes());
    iRedirectUriRequested.Replace(aUriRequested);
    iRedirectUriTarget.Grow(aUriRedirectedTo.Bytes());
    iRedirectUriTarget.Replace(aUriRedirectedTo);
}

void DviServerUpnp::SetDeadlines(uint32_t aRequestMs, uint32_t aResponseMs)
{
    ASSERT(aRequestMs > 0 && aResponseMs > 0);
    iRequestDeadlineMs.store(aRequestMs);
    iResponseDeadlineMs.store(aResponseMs);
}

void DviServerUpnp::SetAdvertisedHostName(const Brx& aHostName)
{
    ASSERT(aHostName.Bytes() <= kMaxHostNameBytes);
    AutoMutex _(iLock);
    iHostName.Replace(aHostName);
}

bool DviServerUpnp::IsAdvertisedHostName(const Brx& aHost)
{
    AutoMutex _(iLock);
    return iHostName.Bytes() > 0 && Ascii::CaseInsensitiveEquals(aHost, iHostName);
}

bool DviServerUpnp::MapPath(const Brx& aRequestUri, Brn& aMappedPath)
{
    if (iPathMapper == nullptr) {
        return false;
    }
    return iPathMapper->MapPath(aRequestUri, aMappedPath);
}

bool DviServerUpnp::RedirectUri(const Brx& aRequestUri, Bwx& aTarget)
{
    AutoMutex _(iLock);
    if (iRedirectUriRequested.Bytes() == 0 || aRequestUri != iRedirectUriRequested) {
        return false;
    }
    aTarget.Replace(iRedirectUriTarget);
    return true;
}

SocketTcpServer* DviServerUpnp::CreateServer(const NetworkAdapter& aNif)
{
    SocketTcpServer* server = new SocketTcpServer(iDvStack.Env(), "UpnpServer", iPort, aNif.Address(),
                                                  kSessionPriority, kSessionStackBytes, kListenSlots);
    try {
        const uint32_t sessions = iDvStack.Env().InitParams()->DvNumServerThreads();
        for (uint32_t i = 0; i < sessions; i++) {
            Bws<Thread::kMaxNameBytes + 1> name;
            (void)name.AppendPrintf("UpnpSession %u", i);
            server->Add(name.PtrZ(), new DviSessionUpnp(iDvStack, aNif.Address(), server->Port(), *this));
        }
    }
    catch (...) {
        delete server;
        throw;
    }
    return server;
}

void DviServerUpnp::NotifyServerDeleted(uint32_t /*aInterface*/)
{
}

// DviSessionUpnp::HeaderGuard

void DviSessionUpnp::HeaderGuard::Reset()
{
    iCount = 0;
    iHosts = 0;
}

bool DviSessionUpnp::HeaderGuard::Recognise(const Brx& aHeader)
{
    if (++iCount > kMaxHeaderCount) {
        THROW(HttpError);
    }
    // Two Hosts could let the check and a proxy in front read different ones.
    if (Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderHost) && ++iHosts > 1) {
        THROW(HttpError);
    }
    return false;
}

void DviSessionUpnp::HeaderGuard::Process(const Brx& /*aValue*/)
{
}

// DviSessionUpnp::WriterGate

void DviSessionUpnp::WriterGate::Write(const Brx& aBuffer)
{
    if (!iDiscard) {
        iWriter.Write(aBuffer);
    }
}

void DviSessionUpnp::WriterGate::Write(uint8_t aValue)
{
    if (!iDiscard) {
        iWriter.Write(aValue);
    }
}

void DviSessionUpnp::WriterGate::WriteFlush()
{
    if (!iDiscard) {
        iWriter.WriteFlush();
    }
}

// DviSessionUpnp

DviSessionUpnp::DviSessionUpnp(DvStack& aDvStack, uint32_t aInterface, uint32_t aPort, DviServerUpnp& aServer)
    : iDvStack(aDvStack)
    , iInterface(aInterface)
    , iPort(aPort)
    , iServer(aServer)
    , iReadBuffer(*this)
    , iReaderUntil(iReadBuffer)
    , iReaderRequest(aDvStack.Env(), iReaderUntil)
    , iReaderEntity(iReaderUntil, this)
    , iWriterGate(*this)
    , iWriterChunked(iWriterGate, kWriteBufferBytes)
    , iWriterBuffer(iWriterChunked)
    , iWriterResponse(iWriterBuffer)
    , iBody(kMaxBodyBytes)
    , iRequestLock("DSUS", 1)
    , iDeadline(aDvStack.Env(), MakeFunctor(*this, &DviSessionUpnp::DeadlinePassed), "DviSessionUpnp")
    , iDeadlinePassed(false)
    , iStatus(HttpStatus::kOk)
    , iHeadRead(false)
    , iResponseStarted(false)
    , iResponseEnded(false)
    , iHeadOnly(false)
    , iContinueSent(false)
    , iContentLength(0)
    , iBytesWritten(0)
{
    iReaderRequest.AddMethod(Http::kMethodGet);
    iReaderRequest.AddMethod(Http::kMethodPost);
    iReaderRequest.AddMethod(Http::kMethodHead);
    iReaderRequest.AddMethod(kMethodSubscribe);
    iReaderRequest.AddMethod(kMethodUnsubscribe);
    iReaderRequest.AddHeader(iHeaderGuard);
    iReaderRequest.AddHeader(iHeaderHost);
    iReaderRequest.AddHeader(iHeaderContentLength);
    iReaderRequest.AddHeader(iHeaderTransferEncoding);
    iReaderRequest.AddHeader(iHeaderConnection);
    iReaderRequest.AddHeader(iHeaderExpect);
    iReaderRequest.AddHeader(iHeaderSid);
    iReaderRequest.AddHeader(iHeaderTimeout);
    iReaderRequest.AddHeader(iHeaderNt);
    iReaderRequest.AddHeader(iHeaderAcceptLanguage);
    iReaderRequest.AddHeader(iHeaderUserAgent);
}

DviSessionUpnp::~DviSessionUpnp()
{
    // The listener has interrupted and joined the thread; a request in progress is over.
    iRequestLock.Wait();
    iDeadline.Cancel();
}

void DviSessionUpnp::Run()
{
    AutoSemaphore _(iRequestLock);
    Prepare();
    ArmDeadline(iServer.RequestDeadlineMs());
    try {
        Serve();
    }
    catch (HttpError&) {
        LOG(Debug::kDvEvent, Debug::kSeverityInfo, "HttpError handling %.*s for %.*s\n",
            (int)iMethod.Bytes(), reinterpret_cast<const char*>(iMethod.Ptr()),
            (int)iReaderRequest.Uri().Bytes(), reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
        if (iStatus == HttpStatus::kOk) {
            iStatus = HttpStatus::kBadRequest;
        }
    }
    catch (ReaderError&) {
        LogFailure("ReaderError");
        if (iStatus == HttpStatus::kOk) {
            iStatus = HttpStatus::kBadRequest;
        }
    }
    catch (WriterError&) {
        LogFailure("WriterError");
    }
    catch (AssertionFailed&) {
        iDeadline.Cancel();
        throw;
    }
    catch (ThreadKill&) {
        iDeadline.Cancel();
        throw;
    }
    catch (Exception& e) {
        // Whatever a resource writer or a handler raises ends this request only.
        (void)Log::Print("DviSessionUpnp: %s from %s:%u handling %.*s for %.*s\n", e.Message(), e.File(),
                         e.Line(), (int)iMethod.Bytes(), reinterpret_cast<const char*>(iMethod.Ptr()),
                         (int)iReaderRequest.Uri().Bytes(),
                         reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
        iStatus = HttpStatus::kInternalServerError;
    }
    catch (std::exception& e) {
        (void)Log::Print("DviSessionUpnp: %s handling %.*s for %.*s\n", e.what(), (int)iMethod.Bytes(),
                         reinterpret_cast<const char*>(iMethod.Ptr()), (int)iReaderRequest.Uri().Bytes(),
                         reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
        iStatus = HttpStatus::kInternalServerError;
    }
    // Once Cancel returns the deadline cannot fire, so its flag is final.
    iDeadline.Cancel();
    Finish();
}

void DviSessionUpnp::Prepare()
{
    iStatus = HttpStatus::kOk;
    iMethod.Set(Brx::Empty());
    iHeadRead = false;
    iResponseStarted = false;
    iResponseEnded = false;
    iHeadOnly = false;
    iContinueSent = false;
    iContentLength = 0;
    iBytesWritten = 0;
    iDeadlinePassed.store(false);
    iReaderUntil.ReadFlush();
    iReaderEntity.ReadFlush();
    iBody.SetBytes(0);
    DiscardOutput();
}

void DviSessionUpnp::Serve()
{
    try {
        iReaderRequest.Read(0); // the session's own deadline bounds it
    }
    catch (HttpError&) {
        iStatus = iReaderRequest.MethodNotAllowed() ? HttpStatus::kMethodNotAllowed : HttpStatus::kBadRequest;
        return;
    }
    catch (ReaderError&) {
        LOG(Debug::kDvDevice, Debug::kSeverityInfo, "DviSessionUpnp: request head not read\n");
        iStatus = HttpStatus::kBadRequest;
        return;
    }
    iHeadRead = true;
    iMethod.Set(iReaderRequest.Method());
    const Brx& uri = iReaderRequest.Uri();
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "Method: %.*s, uri: %.*s\n", (int)iMethod.Bytes(),
        reinterpret_cast<const char*>(iMethod.Ptr()), (int)uri.Bytes(), reinterpret_cast<const char*>(uri.Ptr()));
    iDvStack.UpdateUserAgent(iHeaderUserAgent.Received() ? iHeaderUserAgent.UserAgent() : Brx::Empty());
    CheckHost();
    // The reader has percent-decoded the path once; it is not decoded again.
    if (!PathAllowed(uri)) {
        iStatus = HttpStatus::kNotFound;
        return;
    }
    if (iMethod == Http::kMethodGet) {
        Get();
    }
    else if (iMethod == Http::kMethodHead) {
        iHeadOnly = true;
        Get();
    }
    else if (iMethod == Http::kMethodPost) {
        Invoke();
    }
    else if (iMethod == kMethodSubscribe) {
        Subscribe();
    }
    else if (iMethod == kMethodUnsubscribe) {
        Unsubscribe();
    }
}

void DviSessionUpnp::Finish()
{
    try {
        if (!iResponseStarted) {
            if (iDeadlinePassed.load()) {
                // The deadline interrupted the socket; the bare status still goes out.
                Interrupt(false);
            }
            if (iStatus == HttpStatus::kOk) {
                iStatus = HttpStatus::kNotFound;
            }
            WriteBareStatus();
        }
        else if (!iResponseEnded) {
            // Never end a failed response as if it were whole: the peer sees the connection cut.
            LOG(Debug::kDvDevice, Debug::kSeverityInfo, "DviSessionUpnp: response cut off\n");
            DiscardOutput();
        }
    }
    catch (WriterError&) {
        LOG(Debug::kDvDevice | Debug::kDvEvent, Debug::kSeverityError, "WriterError(2) handling %.*s for %.*s\n",
            (int)iMethod.Bytes(), reinterpret_cast<const char*>(iMethod.Ptr()), (int)iReaderRequest.Uri().Bytes(),
            reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
        DiscardOutput();
    }
}

void DviSessionUpnp::CheckHost()
{
    if (!iHeaderHost.Received()) {
        // HTTP/1.0 clients may leave it out.
        if (iReaderRequest.Version() == Http::eHttp11) {
            iStatus = HttpStatus::kBadRequest;
            THROW(HttpError);
        }
        return;
    }
    if (!HostAllowed(iHeaderHost.Host())) {
        LOG(Debug::kDvDevice, Debug::kSeverityWarning, "DviSessionUpnp: refused Host %.*s\n",
            (int)iHeaderHost.Host().Bytes(), reinterpret_cast<const char*>(iHeaderHost.Host().Ptr()));
        iStatus = HttpStatus::kBadRequest;
        THROW(HttpError);
    }
}

bool DviSessionUpnp::HostAllowed(const Brx& aHost)
{
    // The raw text, never a look-up: a rebinding name resolves to this very address.
    if (aHost.Bytes() == 0 || aHost.At(0) == '[') {
        return false;
    }
    Brn name(aHost);
    const uint32_t colon = Ascii::IndexOf(aHost, ':');
    if (colon < aHost.Bytes()) {
        name.Set(aHost.Ptr(), colon);
        Brn port = aHost.Split(colon + 1);
        try {
            if (port.Bytes() == 0 || Ascii::Uint(port) != iPort) {
                return false;
            }
        }
        catch (AsciiError&) {
            return false;
        }
    }
    Endpoint::AddressBuf address;
    (void)Endpoint::AppendAddress(address, iInterface);
    if (name == address) {
        return true;
    }
    uint8_t octets[4];
    Endpoint(0, iInterface).GetAddressOctets(octets);
    if (octets[0] == 127 && Ascii::CaseInsensitiveEquals(name, kLocalhost)) {
        return true;
    }
    return iServer.IsAdvertisedHostName(name);
}

bool DviSessionUpnp::PathAllowed(const Brx& aPath)
{
    if (Ascii::Contains(aPath, (uint8_t)0)) {
        return false;
    }
    // '\' counts as a separator too, for resource managers onto file systems that read it so.
    uint32_t start = 0;
    const uint32_t bytes = aPath.Bytes();
    for (uint32_t i = 0; i <= bytes; i++) {
        if (i == bytes || aPath.At(i) == '/' || aPath.At(i) == '\\') {
            if (i - start == 2 && aPath.At(start) == '.' && aPath.At(start + 1) == '.') {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

void DviSessionUpnp::Get()
{
    const Brx& uri = iReaderRequest.Uri();
    if (iServer.RedirectUri(uri, iRedirectTarget)) {
        iResponseStarted = true;
        iWriterResponse.WriteStatus(HttpStatus::kMovedPermanently, Http::eHttp11);
        IWriterAscii& writer = iWriterResponse.WriteHeaderField(Http::kHeaderLocation);
        writer.Write(Http::kSchemeHttp);
        Endpoint::EndpointBuf endpoint;
        (void)Endpoint(iPort, iInterface).AppendEndpoint(endpoint);
        writer.Write(endpoint);
        writer.Write(iRedirectTarget);
        writer.WriteFlush();
        iWriterResponse.WriteFlush();
        iResponseEnded = true;
        return;
    }
    iDvStack.DeviceMap().WriteResource(uri, iInterface, iHeaderAcceptLanguage.LanguageList(), *this);
}

void DviSessionUpnp::Invoke()
{
    // Control arrives with the next stage; until then the path is unknown, but a peer is
    // held to the same bounds.
    ReadBody(true);
    iStatus = HttpStatus::kNotFound;
}

void DviSessionUpnp::Subscribe()
{
    ReadBody(false);
    iStatus = HttpStatus::kNotFound;
}

void DviSessionUpnp::Unsubscribe()
{
    ReadBody(false);
    iStatus = HttpStatus::kNotFound;
}

void DviSessionUpnp::ReadBody(bool aRequired)
{
    const bool chunked = iHeaderTransferEncoding.IsChunked();
    if (!chunked && !iHeaderContentLength.Received()) {
        if (aRequired) {
            iStatus = HttpStatus::kLengthRequired;
            THROW(HttpError);
        }
        return;
    }
    // Refused before anything is buffered, and before the peer is invited to send it.
    if (!chunked && iHeaderContentLength.ContentLength() > kMaxBodyBytes) {
        iStatus = HttpStatus::kRequestEntityTooLarge;
        THROW(HttpError);
    }
    WriteContinueIfExpected();
    iReaderEntity.Set(iHeaderContentLength, iHeaderTransferEncoding, ReaderHttpEntity::eRequest);
    for (;;) {
        Brn data = iReaderEntity.Read(kBodyReadBytes);
        if (data.Bytes() == 0) {
            break;
        }
        if (data.Bytes() > iBody.MaxBytes() - iBody.Bytes()) {
            iStatus = HttpStatus::kRequestEntityTooLarge;
            THROW(HttpError);
        }
        iBody.Append(data);
    }
}

void DviSessionUpnp::WriteContinueIfExpected()
{
    if (!iHeaderExpect.Continue() || iContinueSent) {
        return;
    }
    iContinueSent = true;
    iWriterResponse.WriteStatus(HttpStatus::kContinue, Http::eHttp11);
    iWriterResponse.WriteFlush();
}

void DviSessionUpnp::WriteBareStatus()
{
    iWriterResponse.WriteStatus(iStatus, Http::eHttp11);
    if (iStatus == HttpStatus::kMethodNotAllowed) {
        iWriterResponse.WriteHeader(Http::kHeaderAllow, kHeaderAllowValue);
    }
    Http::WriteHeaderConnectionClose(iWriterResponse);
    iWriterResponse.WriteFlush();
}

void DviSessionUpnp::DiscardOutput()
{
    iWriterGate.SetDiscard(true);
    iWriterChunked.SetChunked(false);
    try {
        iWriterBuffer.WriteFlush();
    }
    catch (WriterError&) {
    }
    iWriterGate.SetDiscard(false);
}

void DviSessionUpnp::ArmDeadline(uint32_t aMs)
{
    iDeadline.Cancel();
    if (!iDeadlinePassed.load()) {
        iDeadline.FireIn(aMs);
    }
}

void DviSessionUpnp::DeadlinePassed()
{
    LOG(Debug::kDvDevice, Debug::kSeverityInfo, "DviSessionUpnp: deadline passed\n");
    iDeadlinePassed.store(true);
    Interrupt(true);
}

void DviSessionUpnp::LogFailure(const char* aKind)
{
    if (Debug::TestLevel(Debug::kDvEvent | Debug::kDvDevice)) {
        (void)Log::Print("%s handling %.*s for %.*s\n", aKind, (int)iMethod.Bytes(),
                         reinterpret_cast<const char*>(iMethod.Ptr()), (int)iReaderRequest.Uri().Bytes(),
                         reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
    }
}

void DviSessionUpnp::WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType)
{
    if (iResponseStarted) {
        THROW(WriterError);
    }
    ArmDeadline(iServer.ResponseDeadlineMs());
    WriteContinueIfExpected();
    iResponseStarted = true;
    iContentLength = aTotalBytes;
    iBytesWritten = 0;
    const bool chunked = (aTotalBytes == 0 && iReaderRequest.Version() == Http::eHttp11);
    iWriterResponse.WriteStatus(HttpStatus::kOk, Http::eHttp11);
    if (aTotalBytes > 0) {
        Http::WriteHeaderContentLength(iWriterResponse, aTotalBytes);
    }
    else if (chunked) {
        iWriterResponse.WriteHeader(Http::kHeaderTransferEncoding, Http::kTransferEncodingChunked);
    }
    if (aMimeType != nullptr) {
        IWriterAscii& writer = iWriterResponse.WriteHeaderField(Http::kHeaderContentType);
        writer.Write(Brn(aMimeType));
        writer.Write(kCharsetUtf8);
        writer.WriteFlush();
    }
    Http::WriteHeaderConnectionClose(iWriterResponse);
    if (chunked && !iHeadOnly) {
        // The head must leave before chunking starts, or it would be framed as a chunk.
        iWriterResponse.WriteFlush();
        iWriterChunked.SetChunked(true);
    }
    else {
        // Left in the buffer, so that a small resource leaves in one send with its head.
        iWriterBuffer.Write(Http::kCrLf);
    }
}

void DviSessionUpnp::WriteResource(const uint8_t* aData, uint32_t aBytes)
{
    if (!iResponseStarted) {
        THROW(WriterError);
    }
    if (iHeadOnly) {
        return;
    }
    if (iContentLength > 0 && aBytes > iContentLength - iBytesWritten) {
        LOG(Debug::kDvDevice, Debug::kSeverityError, "DviSessionUpnp: resource longer than announced\n");
        THROW(WriterError);
    }
    iWriterBuffer.Write(Brn(aData, aBytes));
    iBytesWritten += aBytes;
}

void DviSessionUpnp::WriteResourceEnd()
{
    if (!iResponseStarted) {
        THROW(WriterError);
    }
    if (!iHeadOnly && iContentLength > 0 && iBytesWritten != iContentLength) {
        LOG(Debug::kDvDevice, Debug::kSeverityError, "DviSessionUpnp: resource shorter than announced\n");
        THROW(WriterError);
    }
    iWriterBuffer.WriteFlush();
    iResponseEnded = true;
}
