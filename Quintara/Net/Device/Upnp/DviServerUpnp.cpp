/*
 * Runs the HTTP listener that each network adapter gets: its sessions serve device resources, SOAP
 * actions and event subscriptions. For each connection Run resets the session, Serve reads the
 * head and hands the request to the step for its method, and Finish settles whatever answer is
 * still owed. That decision rests on iStatus, iResponseStarted and iResponseEnded, so a step sets
 * its status before it throws and marks the response as started before its first byte. Output
 * passes through the response writer, a buffer, the chunker and a gate before it reaches the
 * socket. A deadline timer can interrupt the socket from outside the session's thread. What the
 * sessions share lives in the server, where iLock guards the redirect, the host name and the list
 * of event writer factories.
 */
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/DviSubscription.h>
#include <Quintara/Net/Device/Upnp/DviPropertyWriterUpnp.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <algorithm>
#include <exception>

using namespace Quintara;
using namespace Quintara::Net;

// Goes out with a 405. It has to name the same methods that the session's constructor registers
// with the request reader.
static const Brn kHeaderAllowValue("GET, HEAD, POST, SUBSCRIBE, UNSUBSCRIBE");
// Appended straight after the MIME type in the same header field, hence the leading separator:
// text/xml becomes text/xml; charset="utf-8".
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
    // By now the members that CreateServer and NotifyServerDeleted use are constructed. While the
    // DviServer constructor runs they are not, and a virtual call made there would not reach this
    // class.
    Initialise();
}

DviServerUpnp::~DviServerUpnp()
{
    // Has to run in this body, before the factories are disabled: once the body is left, the list
    // and the lock are destroyed and virtual calls end in the base class.
    Deinitialise();
    for (PropertyWriterFactory* factory : iWriterFactories) {
        factory->Disable(); // a listener never notified; none is expected
    }
    delete iPathMapper;
}

// Can be set once, and a second call asserts. The server owns the mapper from here on and deletes
// it in its destructor.
void DviServerUpnp::SetPathMapper(IPathMapperUpnp* aPathMapper)
{
    ASSERT(iPathMapper == nullptr);
    ASSERT(aPathMapper != nullptr);
    iPathMapper = aPathMapper;
}

// Holds a single redirect, so a second call replaces the first, and an empty requested URI turns
// redirection off. The length of the target is checked here because RedirectUri later copies it
// into a buffer supplied by the session.
void DviServerUpnp::SetRedirect(const Brx& aUriRequested, const Brx& aUriRedirectedTo)
{
    ASSERT(aUriRedirectedTo.Bytes() <= kMaxUriBytes);
    AutoMutex _(iLock);
    iRedirectUriRequested.Grow(aUriRequested.Bytes());
    iRedirectUriRequested.Replace(aUriRequested);
    iRedirectUriTarget.Grow(aUriRedirectedTo.Bytes());
    iRedirectUriTarget.Replace(aUriRedirectedTo);
}

// The sessions read these values when they arm their timer, so a change applies from the next
// arming and leaves a running deadline alone. Zero is refused.
void DviServerUpnp::SetDeadlines(uint32_t aRequestMs, uint32_t aResponseMs)
{
    ASSERT(aRequestMs > 0 && aResponseMs > 0);
    iRequestDeadlineMs.store(aRequestMs);
    iResponseDeadlineMs.store(aResponseMs);
}

// An empty name withdraws the advertised one, because IsAdvertisedHostName matches nothing while
// the name is empty.
void DviServerUpnp::SetAdvertisedHostName(const Brx& aHostName)
{
    ASSERT(aHostName.Bytes() <= kMaxHostNameBytes);
    AutoMutex _(iLock);
    iHostName.Replace(aHostName);
}

bool DviServerUpnp::IsAdvertisedHostName(const Brx& aHost)
{
    AutoMutex _(iLock);
    // The length test matters for a Host such as ":8080" on port 8080: HostAllowed is left with an
    // empty name, which would otherwise equal a host name that was never set.
    return iHostName.Bytes() > 0 && Ascii::CaseInsensitiveEquals(aHost, iHostName);
}

// False means that the caller goes on with the path as requested. aMappedPath counts only when the
// result is true.
bool DviServerUpnp::MapPath(const Brx& aRequestUri, Brn& aMappedPath)
{
    if (iPathMapper == nullptr) {
        return false;
    }
    return iPathMapper->MapPath(aRequestUri, aMappedPath);
}

// Matches the whole request URI, not a prefix. The target is copied out under the lock, so the
// session can send it afterwards even if SetRedirect changes it meanwhile.
bool DviServerUpnp::RedirectUri(const Brx& aRequestUri, Bwx& aTarget)
{
    AutoMutex _(iLock);
    if (iRedirectUriRequested.Bytes() == 0 || aRequestUri != iRedirectUriRequested) {
        return false;
    }
    aTarget.Replace(iRedirectUriTarget);
    return true;
}

// Builds the listener in an order that can be undone: socket, factory, entry in the list, then the
// sessions. A failure at any stage takes back what came before and rethrows, so the caller gets
// either a complete listener or an exception.
SocketTcpServer* DviServerUpnp::CreateServer(const NetworkAdapter& aNif)
{
    SocketTcpServer* server = new SocketTcpServer(iDvStack.Env(), "UpnpServer", iPort, aNif.Address(),
                                                  kSessionPriority, kSessionStackBytes, kListenSlots);
    // Before the sessions, which may serve a SUBSCRIBE at once.
    PropertyWriterFactory* factory = nullptr;
    try {
        factory = new PropertyWriterFactory(iDvStack, aNif.Address(), aNif.Mask());
    }
    catch (...) {
        // The factory is not in the list yet and no session exists, so the listener is all there
        // is to undo.
        delete server;
        throw;
    }
    {
        AutoMutex _(iLock);
        iWriterFactories.push_back(factory);
    }
    try {
        const uint32_t sessions = iDvStack.Env().InitParams()->DvNumServerThreads();
        for (uint32_t i = 0; i < sessions; i++) {
            Bws<Thread::kMaxNameBytes + 1> name;
            (void)name.AppendPrintf("UpnpSession %u", i);
            // The session gets the port that the listener reports. HostAllowed compares it with
            // the port in the Host header, and Get puts it into redirect locations.
            server->Add(name.PtrZ(), new DviSessionUpnp(iDvStack, aNif.Address(), server->Port(), *this));
        }
    }
    catch (...) {
        // The listener goes first: sessions already added may be serving a SUBSCRIBE and looking
        // up this factory, and they must have stopped before it leaves the list and is disabled.
        delete server;
        {
            AutoMutex _(iLock);
            // Looked up by pointer and not by address, since another listener on the same address
            // may have a factory of its own in the list.
            iWriterFactories.erase(std::find(iWriterFactories.begin(), iWriterFactories.end(), factory));
        }
        factory->Disable();
        throw;
    }
    return server;
}

// Takes out one factory for each listener that goes. If the list holds an old and a new factory
// for the same address, this removes the old one, while WriterFactory searches from the back and
// finds the new one. Disable is called after the lock has been released, as the lock covers just
// the list.
void DviServerUpnp::NotifyServerDeleted(uint32_t aInterface)
{
    PropertyWriterFactory* factory = nullptr;
    {
        AutoMutex _(iLock);
        // The oldest first: a replacement listener on the same address may exist already.
        for (auto it = iWriterFactories.begin(); it != iWriterFactories.end(); ++it) {
            if ((*it)->Interface() == aInterface) {
                factory = *it;
                iWriterFactories.erase(it);
                break;
            }
        }
    }
    if (factory != nullptr) {
        // Detaches the listener's subscriptions; the factory goes with the last of them.
        factory->Disable();
    }
}

// Returns the newest factory for the address with a reference that the caller must drop, or null
// when no listener is left there. The reference is added under iLock, so NotifyServerDeleted
// cannot take the factory away between the search and the AddRef.
PropertyWriterFactory* DviServerUpnp::WriterFactory(uint32_t aInterface)
{
    AutoMutex _(iLock);
    for (auto it = iWriterFactories.rbegin(); it != iWriterFactories.rend(); ++it) {
        if ((*it)->Interface() == aInterface) {
            (*it)->AddRef();
            return *it;
        }
    }
    return nullptr;
}

// DviSessionUpnp::HeaderGuard

void DviSessionUpnp::HeaderGuard::Reset()
{
    // Both counts belong to one request, while the guard lives as long as its session.
    iCount = 0;
    iHosts = 0;
}

// Counts each header name offered to it and refuses a request with too many. The increment comes
// first, so a request with exactly kMaxHeaderCount headers passes and the next header throws.
// Thrown while the head is read, the error becomes a 400 in Serve.
bool DviSessionUpnp::HeaderGuard::Recognise(const Brx& aHeader)
{
    if (++iCount > kMaxHeaderCount) {
        THROW(HttpError);
    }
    // Two Hosts could let the check and a proxy in front read different ones.
    if (Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderHost) && ++iHosts > 1) {
        THROW(HttpError);
    }
    // Claims no header, not even Host, so that the parser that stores the value still gets it.
    return false;
}

// Has nothing to do, because Recognise never claims a header.
void DviSessionUpnp::HeaderGuard::Process(const Brx& /*aValue*/)
{
}

// DviSessionUpnp::WriterGate

void DviSessionUpnp::WriterGate::Write(const Brx& aBuffer)
{
    // While discarding, bytes are swallowed as if they had been written. That lets DiscardOutput
    // empty the buffers above the gate without anything reaching the peer.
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
    , iInvokedDevice(nullptr)
    , iInvokedService(nullptr)
    , iSoapStarted(false)
    , iResourceUriPrefix(128)
{
    // A method missing from this list is reported by the reader as not allowed, which Serve turns
    // into a 405. A method added here also needs a branch in Serve and a place in
    // kHeaderAllowValue.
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
    iReaderRequest.AddHeader(iHeaderCallback);
    iReaderRequest.AddHeader(iHeaderAcceptLanguage);
    iReaderRequest.AddHeader(iHeaderUserAgent);
    iReaderRequest.AddHeader(iHeaderSoapAction);
}

// The semaphore starts at 1 and Run holds it for the length of a request, so taking it here waits
// for a run in progress. It is not given back, as no run may follow.
DviSessionUpnp::~DviSessionUpnp()
{
    // The listener has interrupted and joined the thread; a request in progress is over.
    iRequestLock.Wait();
    // The timer's callback uses this object, so it must be unable to fire before the members go.
    iDeadline.Cancel();
}

// Turns whatever Serve throws into a status and leaves the answering to Finish. AssertionFailed
// and ThreadKill are caught ahead of the general Exception handler and pass on unanswered, since
// they are not failures of a single request.
void DviSessionUpnp::Run()
{
    AutoSemaphore _(iRequestLock);
    Prepare();
    // Bounds the reading of the head and the body. The steps that answer replace it with the
    // response deadline.
    ArmDeadline(iServer.RequestDeadlineMs());
    try {
        Serve();
    }
    catch (HttpError&) {
        LOG(Debug::kDvEvent, Debug::kSeverityInfo, "HttpError handling %.*s for %.*s\n",
            (int)iMethod.Bytes(), reinterpret_cast<const char*>(iMethod.Ptr()),
            (int)iReaderRequest.Uri().Bytes(), reinterpret_cast<const char*>(iReaderRequest.Uri().Ptr()));
        // Still kOk means that no step chose a status. One set before the throw, such as the 412
        // from Subscribe, is kept.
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
        // The status is left alone, because Finish goes by the response flags to tell whether an
        // answer can still be sent.
        LogFailure("WriterError");
    }
    catch (AssertionFailed&) {
        // The rethrow skips the Cancel below, and a timer left running could interrupt the socket
        // after this request is over.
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
        // Replaces any status set earlier, unlike the HttpError case, because the failure is not
        // one that a step foresaw.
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

// The session object is used again for later connections, so everything a previous request left
// behind is reset here, before the deadline is armed and the first byte is read.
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
    // Must be cleared before Run arms the timer, as ArmDeadline does nothing more than cancel
    // while the flag is set.
    iDeadlinePassed.store(false);
    iReaderUntil.ReadFlush();
    iReaderEntity.ReadFlush();
    iBody.SetBytes(0);
    iSoapArguments.Set(Brx::Empty());
    iSoapResponse.Reset();
    iSoapStarted = false;
    // A response that was cut off may have left bytes in the buffer, or the chunker switched on.
    // Without this they would end up in the next response.
    DiscardOutput();
}

// Reads the head, then checks the Host and the path before it picks a method, so that a refused
// request never reaches a device or changes a subscription. A head that cannot be read sets a
// status and returns instead of throwing.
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
        // Set before Get, so that HEAD takes the same path and produces the same header fields
        // while WriteResource drops the body.
        iHeadOnly = true;
        Get();
    }
    else if (iMethod == Http::kMethodPost) {
        Post();
    }
    else if (iMethod == kMethodSubscribe) {
        Subscribe();
    }
    else if (iMethod == kMethodUnsubscribe) {
        Unsubscribe();
    }
}

// Settles one of three cases. With no response started, the bare status goes out. With one started
// but not ended, the rest is thrown away. With one ended, there is nothing to do.
void DviSessionUpnp::Finish()
{
    try {
        if (!iResponseStarted) {
            if (iDeadlinePassed.load()) {
                // The deadline interrupted the socket; the bare status still goes out.
                Interrupt(false);
            }
            if (iStatus == HttpStatus::kOk) {
                // Nothing refused the request, yet nothing answered it either, as when no resource
                // manager wrote anything for the URI of a GET. It goes out as 404.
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

// Accepts the adapter's own address, localhost on a loopback adapter, or the advertised name. A
// port is optional but has to match when given: on port 8080 the right name passes alone or
// followed by ":8080", and fails followed by ":80" or by a bare ":".
bool DviSessionUpnp::HostAllowed(const Brx& aHost)
{
    // The raw text, never a look-up: a rebinding name resolves to this very address.
    if (aHost.Bytes() == 0 || aHost.At(0) == '[') {
        return false;
    }
    Brn name(aHost);
    // IndexOf gives the length of the text when there is no colon, so the comparison below tells
    // whether a port was sent.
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
            // Text after the colon that is not a number is a refusal, not an error of the request
            // reader.
            return false;
        }
    }
    Endpoint::AddressBuf address;
    (void)Endpoint::AppendAddress(address, iInterface);
    if (name == address) {
        return true;
    }
    uint8_t octets[4];
    // The octets are taken through an Endpoint so that the test does not depend on the byte order
    // of the integer. The port is irrelevant here, hence 0.
    Endpoint(0, iInterface).GetAddressOctets(octets);
    if (octets[0] == 127 && Ascii::CaseInsensitiveEquals(name, kLocalhost)) {
        return true;
    }
    return iServer.IsAdvertisedHostName(name);
}

// Refuses a zero byte, which would end the name early for code that treats it as a C string, and
// any segment that is exactly "..". So "/a/../b" is refused, while "/a/..b" and "/a/.../b" pass.
bool DviSessionUpnp::PathAllowed(const Brx& aPath)
{
    if (Ascii::Contains(aPath, (uint8_t)0)) {
        return false;
    }
    // '\' counts as a separator too, for resource managers onto file systems that read it so.
    uint32_t start = 0;
    const uint32_t bytes = aPath.Bytes();
    // Runs one step past the last character so that a final segment is tested too: in "/a/.." the
    // dots start at 3 and are compared when i is 5. The test for the end comes first, so At is not
    // called there.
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
        // Set before the first byte: if a write fails halfway, Finish then cuts the connection
        // instead of adding a second status line.
        iResponseStarted = true;
        iWriterResponse.WriteStatus(HttpStatus::kMovedPermanently, Http::eHttp11);
        IWriterAscii& writer = iWriterResponse.WriteHeaderField(Http::kHeaderLocation);
        writer.Write(Http::kSchemeHttp);
        Endpoint::EndpointBuf endpoint;
        (void)Endpoint(iPort, iInterface).AppendEndpoint(endpoint);
        writer.Write(endpoint);
        // Follows the endpoint directly, so the target needs its own leading slash.
        writer.Write(iRedirectTarget);
        writer.WriteFlush();
        iWriterResponse.WriteFlush();
        iResponseEnded = true;
        return;
    }
    // The session passes itself as the writer. Whoever owns the URI calls back WriteResourceBegin,
    // WriteResource and WriteResourceEnd, and if nobody does, Finish answers 404.
    iDvStack.DeviceMap().WriteResource(uri, iInterface, iHeaderAcceptLanguage.LanguageList(), *this);
}

// Reads the body, finds the service from the path and lets it run the action with this session as
// the invocation. Each way through ends in a SOAP response or a fault, except for refusals that
// throw HttpError and get a bare status.
void DviSessionUpnp::Post()
{
    const Brx& action = SoapAction();
    LOG(Debug::kDvInvocation, Debug::kSeverityInfo, "UPnP Action called: %.*s\n", (int)action.Bytes(),
        reinterpret_cast<const char*>(action.Ptr()));
    // The body is read whole even when the path is refused: closing on unread bytes would
    // reset the connection, and the client could lose the answer.
    ReadBody(true);
    // The guards are declared before ResolveService fills the two members, so they are in place
    // however the method is left, including by a throw from there.
    AutoDeviceRef device(iInvokedDevice);
    AutoServiceRef service(iInvokedService);
    if (!ResolveService()) {
        // ResolveService has already written the fault.
        return;
    }
    // The handler and the response are bounded like any other response.
    ArmDeadline(iServer.ResponseDeadlineMs());
    iStatus = HttpStatus::kOk;
    try {
        Invoke();
    }
    catch (ParameterValidationError&) {
        // The service reports a handler's own as 801; this is only a guard.
        if (!iResponseStarted) {
            // Possible only while nothing has been sent, as a fault replaces the whole response.
            WriteFault(DviSoap::kErrorInvalidOutput, DviSoap::kInvalidOutput);
        }
    }
    if (!iResponseStarted) {
        // Neither WriteEnd nor a report: never a bare status or a cut body.
        WriteFault(DviSoap::kErrorActionFailed, DviSoap::kActionFailed);
    }
}

// Creates a subscription, or hands over to Renew when a SID is present. The order matters: all the
// checks precede CreateSubscription, the response with the SID precedes the initial event, and a
// failed response undoes the subscription.
void DviSessionUpnp::Subscribe()
{
    // No body is needed, but one that is announced is read off before the answer, for the same
    // reason as in Post.
    ReadBody(false);
    if (iHeaderSid.Received()) {
        Renew();
        return;
    }
    const Brx& uri = iReaderRequest.Uri();
    Endpoint::EndpointBuf from;
    const Brx& callbackPath = (iHeaderCallback.Valid() ? iHeaderCallback.Path() : Brx::Empty());
    LOG(Debug::kDvEvent, Debug::kSeverityInfo, "Subscription request from %s%.*s for %.*s\n",
        iHeaderCallback.Valid() ? iHeaderCallback.Endpoint().AppendEndpoint(from) : "", (int)callbackPath.Bytes(),
        reinterpret_cast<const char*>(callbackPath.Ptr()), (int)uri.Bytes(), reinterpret_cast<const char*>(uri.Ptr()));
    if (!iHeaderCallback.Received() || !iHeaderNt.Received()) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    // Has to start as null, because FindEventService leaves both pointers untouched when the path
    // is not an event URL.
    DviDevice* device = nullptr;
    DviService* service = nullptr;
    FindEventService(device, service);
    AutoDeviceRef _device(device);
    AutoServiceRef _service(service);
    // A service without evented state has no event URL, and would never send an event.
    if (service == nullptr || service->Properties().empty()) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    PropertyWriterFactory* factory = iServer.WriterFactory(iInterface);
    AutoWriterFactoryRef _factory(factory);
    // The listener for this adapter may have gone while the request was being handled, and then
    // nothing could send the events.
    if (factory == nullptr) {
        iStatus = HttpStatus::kInternalServerError;
        THROW(HttpError);
    }
    // Events go only to a literal address on the subnet the request came in on: never
    // through a name, and never to a host elsewhere that a page or peer chose.
    if (!iHeaderCallback.Acceptable(factory->Interface(), factory->Mask())) {
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Subscription refused: callback not acceptable\n");
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    // Without a TIMEOUT header the configured maximum applies.
    uint32_t duration = (iHeaderTimeout.Received() ? iHeaderTimeout.Timeout()
                                                   : iDvStack.Env().InitParams()->DvMaxUpdateTimeSecs());
    DviSubscription* subscription =
        factory->CreateSubscription(*device, *service, iHeaderCallback.Endpoint(), iHeaderCallback.Path(),
                                    iReaderRequest.Version(), SocketTcpSession::ClientEndpoint().Address(), duration);
    if (subscription == nullptr) {
        iStatus = HttpStatus::kInternalServerError;
        THROW(HttpError);
    }
    try {
        WriteGenaResponse(subscription->Sid(), duration);
    }
    catch (...) {
        // The subscriber never learnt the SID.
        subscription->Remove();
        // Remove ends the subscription itself, and this drops the reference held here. The path
        // that succeeds drops the same reference at its end.
        subscription->RemoveRef();
        throw;
    }
    const Brx& sid = subscription->Sid();
    LOG(Debug::kDvEvent, Debug::kSeverityInfo, "Subscription complete for  %.*s, sid is %.*s\n",
        (int)callbackPath.Bytes(), reinterpret_cast<const char*>(callbackPath.Ptr()), (int)sid.Bytes(),
        reinterpret_cast<const char*>(sid.Ptr()));
    // The subscriber has the SID: now the initial event.
    subscription->Resume();
    subscription->RemoveRef();
}

// Extends an existing subscription and answers with its SID and duration. Subscribe has already
// read the body.
void DviSessionUpnp::Renew()
{
    const Brx& sid = iHeaderSid.Sid();
    const uint32_t requested = iHeaderTimeout.Timeout();
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "Renew subscription (request): %.*s for %u secs\n",
        (int)sid.Bytes(), reinterpret_cast<const char*>(sid.Ptr()), requested);
    // NT and CALLBACK belong to a new subscription, so together with a SID the request contradicts
    // itself. That is a 400, while a SID that cannot be matched is a 412.
    if (iHeaderCallback.Received() || iHeaderNt.Received()) {
        iStatus = HttpStatus::kBadRequest;
        THROW(HttpError);
    }
    DviDevice* device = nullptr;
    DviService* service = nullptr;
    FindEventService(device, service);
    AutoDeviceRef _device(device);
    AutoServiceRef _service(service);
    if (service == nullptr) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    // Searches all the subscriptions of the stack, which is why the match with the service in the
    // URL is checked below. The result carries a reference that each way out has to drop, hence
    // the catch that rethrows.
    DviSubscription* subscription = iDvStack.SubscriptionManager().Find(sid);
    if (subscription == nullptr) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    uint32_t duration = requested;
    try {
        if (!IsGenaSubscriptionOf(*subscription, *service)) {
            iStatus = HttpStatus::kPreconditionFailed;
            THROW(HttpError);
        }
        try {
            subscription->Renew(duration);
        }
        catch (DvSubscriptionError&) {
            LOG(Debug::kDvEvent, Debug::kSeverityError, "DvSubscriptionError\n");
            iStatus = HttpStatus::kPreconditionFailed;
            THROW(HttpError);
        }
        WriteGenaResponse(sid, duration);
    }
    catch (...) {
        subscription->RemoveRef();
        throw;
    }
    subscription->RemoveRef();
    LOG(Debug::kDvEvent, Debug::kSeverityDebug, "Renew subscription (complete): %.*s for %u secs\n",
        (int)sid.Bytes(), reinterpret_cast<const char*>(sid.Ptr()), duration);
}

// Checks that the SID belongs to the service named in the URL, removes the subscription through
// that service, and only then answers 200.
void DviSessionUpnp::Unsubscribe()
{
    ReadBody(false);
    if (!iHeaderSid.Received()) {
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Unsubscribe failed - no sid\n");
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    const Brx& sid = iHeaderSid.Sid();
    const Brx& thread = Thread::CurrentThreadName();
    LOG(Debug::kDvEvent, Debug::kSeverityInfo, "Unsubscribe request: %.*s in thread %.*s\n", (int)sid.Bytes(),
        reinterpret_cast<const char*>(sid.Ptr()), (int)thread.Bytes(), reinterpret_cast<const char*>(thread.Ptr()));
    if (iHeaderCallback.Received() || iHeaderNt.Received()) {
        iStatus = HttpStatus::kBadRequest;
        THROW(HttpError);
    }
    DviDevice* device = nullptr;
    DviService* service = nullptr;
    FindEventService(device, service);
    AutoDeviceRef _device(device);
    AutoServiceRef _service(service);
    if (service == nullptr) {
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Unsubscribe failed - device=%p, service=%p\n", (void*)device,
            (void*)service);
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    DviSubscription* subscription = iDvStack.SubscriptionManager().Find(sid);
    // Worked out before the reference is dropped, because the subscription must not be touched
    // after that. The removal below goes by SID and not through this pointer.
    const bool matched = (subscription != nullptr && IsGenaSubscriptionOf(*subscription, *service));
    if (subscription != nullptr) {
        subscription->RemoveRef();
    }
    if (!matched) {
        // Never a 200 that removes nothing.
        LOG(Debug::kDvEvent, Debug::kSeverityError, "Unsubscribe failed - couldn't match sid %.*s\n",
            (int)sid.Bytes(), reinterpret_cast<const char*>(sid.Ptr()));
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    service->RemoveSubscription(sid);
    // The empty SID leaves both the SID and the TIMEOUT field out of the answer.
    WriteGenaResponse(Brx::Empty(), 0);
    LOG(Debug::kDvEvent, Debug::kSeverityInfo, "Unsubscribe complete: %.*s\n", (int)sid.Bytes(),
        reinterpret_cast<const char*>(sid.Ptr()));
}

// Turns the event URL into a device and a service, each with a reference for the caller to drop. A
// device can come back with a null service, so the callers test the service. Both stay as they
// were when the path does not split.
void DviSessionUpnp::FindEventService(DviDevice*& aDevice, DviService*& aService)
{
    Brn path(iReaderRequest.Uri());
    Brn mapped;
    if (iServer.MapPath(path, mapped)) {
        path.Set(mapped);
    }
    Brn udn;
    Brn serviceId;
    if (!Gena::SplitEventPath(path, udn, serviceId)) {
        return;
    }
    // Enabled devices only: a disabled (or not yet enabled embedded) device has no events.
    aDevice = iDvStack.DeviceMap().Find(udn);
    if (aDevice != nullptr) {
        aService = aDevice->ServiceReference(serviceId);
    }
}

bool DviSessionUpnp::IsGenaSubscriptionOf(DviSubscription& aSubscription, DviService& aService)
{
    // A SID names one subscription of one service: one of another service, or of another
    // transport, is not renewed or removed through this URL.
    if (dynamic_cast<PropertyWriterFactory*>(&aSubscription.WriterFactory()) == nullptr) {
        return false;
    }
    // Returns a reference that has to be dropped, or null when the subscription has no service any
    // more, which then matches nothing. The caller's own reference keeps aService alive during the
    // comparison.
    DviService* service = aSubscription.Service();
    const bool same = (service == &aService);
    if (service != nullptr) {
        service->RemoveRef();
    }
    return same;
}

void DviSessionUpnp::WriteGenaResponse(const Brx& aSid, uint32_t aDurationSecs)
{
    // Takes the place of the request deadline, so that a slow request does not eat into the time
    // for the answer.
    ArmDeadline(iServer.ResponseDeadlineMs());
    WriteContinueIfExpected();
    iResponseStarted = true;
    iWriterResponse.WriteStatus(HttpStatus::kOk, Http::eHttp11);
    Ssdp::WriteServer(iWriterResponse, iDvStack.Env());
    // With a SID and 1800 seconds the fields read "uuid:" followed by the SID, and "Second-1800".
    // The prefixes are added here because Sid() returns the bare identifier.
    if (aSid.Bytes() > 0) {
        IWriterAscii& sid = iWriterResponse.WriteHeaderField(HeaderSid::kHeaderSid);
        sid.Write(HeaderSid::kUuidPrefix);
        sid.Write(aSid);
        sid.WriteFlush();
        IWriterAscii& timeout = iWriterResponse.WriteHeaderField(HeaderTimeout::kHeaderTimeout);
        timeout.Write(HeaderTimeout::kSecondPrefix);
        timeout.WriteUint(aDurationSecs);
        timeout.WriteFlush();
    }
    Http::WriteHeaderConnectionClose(iWriterResponse);
    iWriterResponse.WriteFlush();
    iResponseEnded = true;
}

// Collects the request body in iBody. A body with neither a length nor chunked encoding counts as
// absent, which is a 411 if aRequired and is accepted otherwise.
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
        // Bounds a chunked body, whose total is not known beforehand. The comparison is with the
        // room left, so no sum can overflow: with 10 bytes of room, a read of 11 ends in a 413.
        if (data.Bytes() > iBody.MaxBytes() - iBody.Bytes()) {
            iStatus = HttpStatus::kRequestEntityTooLarge;
            THROW(HttpError);
        }
        iBody.Append(data);
    }
}

// Sends the interim 100 at most once per request. It leaves iResponseStarted alone, as the final
// status is still to come, and flushes at once, because the client may be holding back its body
// until it sees the line.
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

// Empties the output chain without sending anything. The gate is closed first, so whatever
// switching off the chunker or flushing the buffer pushes out stops there. It is opened again at
// the end for the next output.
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

// Replaces any deadline still running. The cancel comes before the flag is tested, so that a
// callback that was just firing is seen, and a request whose time has run out gets no fresh
// allowance.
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
    // Set before the interrupt, so that the session thread, once woken from its read or write,
    // finds the flag in Finish and lifts the interrupt to send the status.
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

// Starts a resource response, where a total of 0 means that the length is unknown. A total of 300
// gives Content-Length: 300. A total of 0 gives chunked encoding on HTTP/1.1, and on HTTP/1.0 no
// length at all, so that closing the connection marks the end.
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
    // A HEAD response still names chunked encoding in its head but leaves the chunker off, since
    // chunk framing would itself be a body.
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
    // Returns before anything is counted, which is why WriteResourceEnd leaves HEAD out of its
    // length check.
    if (iHeadOnly) {
        return;
    }
    // iBytesWritten never passes iContentLength, so the subtraction cannot wrap. With 300
    // announced and 250 written, 60 more are refused because only 50 are left. An unknown length
    // sets no limit.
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
    // A body shorter than its Content-Length would leave the client waiting. Throwing before
    // iResponseEnded is set makes Finish cut the response off.
    if (!iHeadOnly && iContentLength > 0 && iBytesWritten != iContentLength) {
        LOG(Debug::kDvDevice, Debug::kSeverityError, "DviSessionUpnp: resource shorter than announced\n");
        THROW(WriterError);
    }
    iWriterBuffer.WriteFlush();
    // Set only once the flush has succeeded, so a failed send still counts as unfinished.
    iResponseEnded = true;
}

// DviSessionUpnp as the invocation of a SOAP action

const Brx& DviSessionUpnp::SoapAction() const
{
    // The header object outlives its request: only this request's value counts.
    return iHeaderSoapAction.Received() ? iHeaderSoapAction.Action() : Brx::Empty();
}

// Fills iInvokedDevice and iInvokedService from the control URL. A malformed path or an unknown
// device throws and gets a bare 412. An unknown service on a known device gets a SOAP fault and
// the result false.
bool DviSessionUpnp::ResolveService()
{
    static const Brn kControl("control");
    Brn path(iReaderRequest.Uri());
    Brn mapped;
    if (iServer.MapPath(path, mapped)) {
        path.Set(mapped);
    }
    // "/<udn>/<service id>/control", nothing more or less.
    static const uint32_t kSegments = 4;
    Brn segments[kSegments];
    uint32_t count = 0;
    uint32_t start = 0;
    // "/u/s/control" gives four segments: an empty one before the first slash, "u", "s" and
    // "control". One more slash makes the count 5, which ends the loop and fails the test below.
    for (uint32_t i = 0; i <= path.Bytes() && count <= kSegments; i++) {
        if (i == path.Bytes() || path.At(i) == '/') {
            if (count < kSegments) {
                segments[count].Set(path.Ptr() + start, i - start);
            }
            count++;
            start = i + 1;
        }
    }
    if (count != kSegments || segments[0].Bytes() != 0 || segments[1].Bytes() == 0 || segments[3] != kControl) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    iInvokedDevice = iDvStack.DeviceMap().Find(segments[1]);
    if (iInvokedDevice == nullptr) {
        iStatus = HttpStatus::kPreconditionFailed;
        THROW(HttpError);
    }
    iInvokedService = iInvokedDevice->ServiceReference(segments[2]);
    if (iInvokedService == nullptr) {
        WriteFault(DviSoap::kErrorNotFound, DviSoap::kNotFound);
        return false;
    }
    return true;
}

// Replaces whatever the response held with a fault and sends it under status 500. Nothing may have
// been sent before. Clearing iSoapStarted makes any later write by the handler throw in
// CheckSoapWritable.
void DviSessionUpnp::WriteFault(uint32_t aCode, const Brx& aDescription)
{
    const Brx& action = SoapAction();
    LOG(Debug::kDvInvocation, Debug::kSeverityInfo, "Failure processing action: %.*s\n", (int)action.Bytes(),
        reinterpret_cast<const char*>(action.Ptr()));
    // Whatever the handler had written is dropped with the buffer.
    iSoapStarted = false;
    iSoapResponse.Fault(aCode, aDescription);
    SendSoapResponse(HttpStatus::kInternalServerError);
}

// Sends the finished body from iSoapResponse. The chunked flag goes to DviSoap for both the head
// and the body, while the session's own iWriterChunked stays off.
void DviSessionUpnp::SendSoapResponse(const HttpStatus& aStatus)
{
    const bool chunked = (iReaderRequest.Version() == Http::eHttp11);
    iResponseStarted = true;
    DviSoap::WriteHead(iWriterResponse, iDvStack.Env(), aStatus, chunked);
    iWriterBuffer.Write(Http::kCrLf);
    DviSoap::WriteBody(iWriterBuffer, iSoapResponse.Body(), chunked);
    iWriterBuffer.WriteFlush();
    iResponseEnded = true;
}

// Output values are accepted only between WriteStart and the sending of the response or a fault.
void DviSessionUpnp::CheckSoapWritable()
{
    if (!iSoapStarted || iResponseStarted) {
        THROW(WriterError);
    }
}

Brn DviSessionUpnp::SoapArgument(const char* aName)
{
    try {
        return DviSoap::Argument(iSoapArguments, aName);
    }
    catch (XmlError&) {
        ReportError(DviSoap::kErrorInvalidArgs, DviSoap::kInvalidArgs);
    }
    // Not reached after an XmlError, because ReportError always throws.
    return Brn();
}

void DviSessionUpnp::Invoke()
{
    try {
        // The service gets this session as its invocation and calls back for the arguments
        // (ReadStart to ReadEnd) and the results (WriteStart to WriteEnd), or calls ReportError.
        iInvokedService->Invoke(*this, SoapAction());
    }
    catch (InvocationError&) {
        // The fault has been written.
    }
}

uint32_t DviSessionUpnp::Version()
{
    return iHeaderSoapAction.Received() ? iHeaderSoapAction.Version() : 0;
}

uint32_t DviSessionUpnp::Adapter()
{
    return iInterface;
}

const char* DviSessionUpnp::ResourceUriPrefix()
{
    if (iInvokedDevice == nullptr) {
        return nullptr;
    }
    return DviSoap::ResourceUriPrefix(iResourceUriPrefix, iInterface, iPort, iInvokedDevice->Udn());
}

Endpoint DviSessionUpnp::ClientEndpoint()
{
    // The qualified name is essential: without it the method would call itself.
    return SocketTcpSession::ClientEndpoint();
}

const Brx& DviSessionUpnp::ClientUserAgent()
{
    return iHeaderUserAgent.Received() ? iHeaderUserAgent.UserAgent() : Brx::Empty();
}

// Must come before the argument reads, which search the text found here. XML that cannot be read
// is answered with a fault, and the handler is left through InvocationError.
void DviSessionUpnp::ReadStart()
{
    try {
        iSoapArguments.Set(DviSoap::ActionContent(iBody, SoapAction()));
    }
    catch (XmlError&) {
        ReportError(DviSoap::kErrorInvalidXml, DviSoap::kInvalidXml);
    }
}

// The typed reads share this pattern: a missing or malformed argument ends in ReportError, which
// throws, so the initial value is never returned in place of a bad one.
bool DviSessionUpnp::ReadBool(const char* aName)
{
    bool value = false;
    if (!DviSoap::ParseBool(SoapArgument(aName), value)) {
        ReportError(DviSoap::kErrorInvalidArgs, DviSoap::kInvalidArgs);
    }
    return value;
}

void DviSessionUpnp::ReadString(const char* aName, Brhz& aString)
{
    if (!DviSoap::ParseString(SoapArgument(aName), aString)) {
        ReportError(DviSoap::kErrorInvalidArgs, DviSoap::kInvalidArgs);
    }
}

int32_t DviSessionUpnp::ReadInt(const char* aName)
{
    int32_t value = 0;
    if (!DviSoap::ParseInt(SoapArgument(aName), value)) {
        ReportError(DviSoap::kErrorInvalidArgs, DviSoap::kInvalidArgs);
    }
    return value;
}

uint32_t DviSessionUpnp::ReadUint(const char* aName)
{
    uint32_t value = 0;
    if (!DviSoap::ParseUint(SoapArgument(aName), value)) {
        ReportError(DviSoap::kErrorInvalidArgs, DviSoap::kInvalidArgs);
    }
    return value;
}

void DviSessionUpnp::ReadBinary(const char* aName, Brh& aData)
{
    DviSoap::ParseBinary(SoapArgument(aName), aData);
}

// Drops the arguments along with the body they were taken from, so the handler must have read
// every value it needs by now.
void DviSessionUpnp::ReadEnd()
{
    iSoapArguments.Set(Brx::Empty());
    iBody.SetBytes(0);
}

// Always ends in InvocationError, which unwinds the handler back to Invoke, where it is swallowed.
void DviSessionUpnp::ReportError(uint32_t aCode, const Brx& aDescription)
{
    // Once bytes have left, nothing can be taken back: the connection is cut instead.
    if (!iResponseStarted) {
        WriteFault(aCode, aDescription);
    }
    THROW(InvocationError);
}

void DviSessionUpnp::WriteStart()
{
    if (iSoapStarted || iResponseStarted) {
        THROW(WriterError);
    }
    iSoapResponse.Start(SoapAction(), iHeaderSoapAction.Domain(), iHeaderSoapAction.Type(), Version());
    iSoapStarted = true;
}

// Like the other output methods, this only adds to iSoapResponse in memory. Nothing is sent before
// WriteEnd, so an error found between two values can still replace the whole answer with a fault.
void DviSessionUpnp::WriteBool(const char* aName, bool aValue)
{
    CheckSoapWritable();
    iSoapResponse.WriteBool(aName, aValue);
}

void DviSessionUpnp::WriteInt(const char* aName, int32_t aValue)
{
    CheckSoapWritable();
    iSoapResponse.WriteInt(aName, aValue);
}

void DviSessionUpnp::WriteUint(const char* aName, uint32_t aValue)
{
    CheckSoapWritable();
    iSoapResponse.WriteUint(aName, aValue);
}

void DviSessionUpnp::WriteBinaryStart(const char* aName)
{
    CheckSoapWritable();
    iSoapResponse.WriteBinaryStart(aName);
}

void DviSessionUpnp::WriteBinary(const Brx& aData)
{
    CheckSoapWritable();
    iSoapResponse.WriteBinary(aData);
}

void DviSessionUpnp::WriteBinary(uint8_t aData)
{
    CheckSoapWritable();
    iSoapResponse.WriteBinary(Brn(&aData, 1));
}

void DviSessionUpnp::WriteBinaryEnd(const char* aName)
{
    CheckSoapWritable();
    iSoapResponse.WriteBinaryEnd(aName);
}

void DviSessionUpnp::WriteStringStart(const char* aName)
{
    CheckSoapWritable();
    iSoapResponse.WriteStringStart(aName);
}

void DviSessionUpnp::WriteString(const Brx& aData)
{
    CheckSoapWritable();
    iSoapResponse.WriteString(aData);
}

void DviSessionUpnp::WriteString(uint8_t aData)
{
    CheckSoapWritable();
    iSoapResponse.WriteString(Brn(&aData, 1));
}

void DviSessionUpnp::WriteStringEnd(const char* aName)
{
    CheckSoapWritable();
    iSoapResponse.WriteStringEnd(aName);
}

// Closes the response element and sends everything under 200. A second call, or one after a fault,
// throws because the response has already started.
void DviSessionUpnp::WriteEnd()
{
    if (iResponseStarted) {
        THROW(WriterError);
    }
    if (!iSoapStarted) {
        // A handler without outputs may end without starting.
        WriteStart();
    }
    const Brx& action = SoapAction();
    iSoapResponse.End(action);
    SendSoapResponse(HttpStatus::kOk);
    LOG(Debug::kDvInvocation, Debug::kSeverityInfo, "Completed UPnP action: %.*s\n", (int)action.Bytes(),
        reinterpret_cast<const char*>(action.Ptr()));
}
