/*
 * Runs HTTP fetches of XML documents on a pool of worker threads and reports each through a
 * completion functor. Callers make a fetch, give it a URI and functor, and hand it to the manager,
 * whose thread pairs the oldest queued fetch with a free worker. The worker connects, sends the
 * request, reads the reply, signals completion, deletes the fetch and returns itself to the free
 * queue. Fetches interrupted while queued, or left over at shutdown, are completed without a
 * worker. Errors and the interrupt flag sit behind the fetch's own lock, the queue behind the
 * manager's; completions run with neither held.
 */
#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>

#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Upnp/BodyWriter.h>

#include <stdio.h>
#include <exception>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kDescriptionUnknown("Unknown");
static const Brn kDescriptionTimedOut("Connection timed out");
static const Brn kDescriptionInterrupted("Operation interrupted");
static const Brn kDescriptionShutdown("Manager shutdown");
static const uint32_t kCodeUnknown = 1;
static const uint32_t kCodeTimedOut = 2;
// Same value as kCodeTimedOut, so the code alone does not separate the two. The level does: an
// interrupt is recorded as eAsync, a timeout as eSocket.
static const uint32_t kCodeInterrupted = 2;
static const uint32_t kCodeShutdown = 3;
static const uint32_t kHttpPortDefault = 80;
static const uint32_t kThreadPriority = Thread::kPriorityNormal;
static const uint32_t kThreadStackBytes = 32768;

// XmlFetch

XmlFetch::XmlFetch(CpStack& aStack, XmlFetchManager& aManager, uint32_t aDeadlineMs)
    : iStack(aStack)
    , iManager(aManager)
    , iUri(nullptr)
    , iSequenceNumber(0)
    , iLock("XMLM")
    , iInterrupted(false)
    , iCheckContactable(false)
    , iContactable(false)
    , iDeadlineMs(aDeadlineMs)
    , iDeadline(aStack.Env(), MakeFunctor(*this, &XmlFetch::DeadlinePassed), "XmlFetch")
    , iBufferedReader(iSocket)
    , iReaderUntil(iBufferedReader)
    , iReaderEntity(iReaderUntil, &iSocket)
{
}

XmlFetch::~XmlFetch()
{
    (void)iDeadline.Stop();
    delete iUri;
}

// Takes ownership of aUri, which must be heap allocated and not the one already held, as that is
// deleted first. It has to be called before the fetch is queued: the manager reads the URI and
// completion asserts that a functor is present.
void XmlFetch::Set(Quintara::Uri* aUri, FunctorAsync& aFunctor)
{
    delete iUri;
    iUri = aUri;
    iFunctor = aFunctor;
    iSequenceNumber = iStack.Env().NextSequenceNumber();
}

// Turns the fetch into a reachability check: WriteRequest sends HEAD instead of GET, and Read sets
// iContactable on a 200 reply without reading a body.
void XmlFetch::SetCheckContactable(Quintara::Uri* aUri, FunctorAsync& aFunctor)
{
    Set(aUri, aFunctor);
    iCheckContactable = true;
}

void XmlFetch::Interrupt()
{
    {
        AutoMutex _(iLock);
        // Flag and socket change under one lock, and the flag outlasts the Interrupt(false) in
        // Fetch. An interrupt that arrives before the socket is opened is therefore still noticed
        // there.
        iInterrupted = true;
        iSocket.Interrupt(true);
    }
    // Completing a queued fetch is the manager's job: this may run under the caller's lock.
    iManager.Wake();
}

bool XmlFetch::Error() const
{
    AutoMutex _(iLock);
    return iError.Level() != Quintara::Error::eNone;
}

// Level, code and description are read under one lock, so they belong to the same error. Returns
// false when nothing has been recorded, with aLevel then eNone.
bool XmlFetch::Error(Quintara::Error::ELevel& aLevel, uint32_t& aCode, const char*& aDescription) const
{
    AutoMutex _(iLock);
    aLevel = iError.Level();
    aCode = iError.Code();
    aDescription = iError.DescriptionZ();
    return aLevel != Quintara::Error::eNone;
}

// Checks the dynamic type and the type tag before the downcast, so passing another kind of IAsync
// asserts instead of reading the wrong object.
static XmlFetch& AsFetch(IAsync& aAsync)
{
    Async* async = dynamic_cast<Async*>(&aAsync);
    ASSERT(async != nullptr && async->Type() == Async::kTypeFetch);
    return static_cast<XmlFetch&>(*async);
}

// For use inside the completion functor. The buffer belongs to the fetch, which is deleted soon
// after the functor returns, so the caller must take the contents before then. An XmlFetchError
// thrown here may be left uncaught by the functor, as SignalCompleted handles it.
Bwh& XmlFetch::Xml(IAsync& aAsync)
{
    XmlFetch& fetch = AsFetch(aAsync);
    if (fetch.Error()) {
        THROW(XmlFetchError);
    }
    return fetch.iXml;
}

bool XmlFetch::WasContactable(IAsync& aAsync)
{
    XmlFetch& fetch = AsFetch(aAsync);
    if (fetch.Error()) {
        THROW(XmlFetchError);
    }
    return fetch.iContactable;
}

void XmlFetch::Output(IAsyncOutput& /*aConsole*/)
{
}

void XmlFetch::SetError(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription)
{
    AutoMutex _(iLock);
    SetErrorLocked(aLevel, aCode, aDescription);
}

// The caller must hold iLock. The first error wins: with 404 already recorded, a later generic
// eHttp code 1 changes nothing, so more specific code can record its error and then throw.
void XmlFetch::SetErrorLocked(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription)
{
    if (iError.Level() == Quintara::Error::eNone) {
        iError.Set(aLevel, aCode, aDescription);
    }
}

// Tests the interrupt flag and records the error under a single hold of iLock. It goes through
// SetErrorLocked because SetError would take the same lock again.
void XmlFetch::RecordFailure(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription)
{
    AutoMutex _(iLock);
    // A failure the user's interrupt caused is reported as the interrupt.
    if (iInterrupted) {
        SetErrorLocked(Quintara::Error::eAsync, kCodeInterrupted, kDescriptionInterrupted);
    }
    else {
        SetErrorLocked(aLevel, aCode, aDescription);
    }
}

bool XmlFetch::Interrupted() const
{
    AutoMutex _(iLock);
    return iInterrupted;
}

// Runs on a fetcher thread. Failures of the kinds listed below are recorded on the fetch and
// swallowed, so a normal return does not mean success; anything else closes the socket and is
// passed on to XmlFetcher::Run.
void XmlFetch::Fetch()
{
    const Brx& uri = iUri->AbsoluteUri();
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "> XmlFetch::Fetch for %.*s\n", (int)uri.Bytes(),
        reinterpret_cast<const char*>(uri.Ptr()));
    {
        AutoMutex _(iLock);
        iSocket.Interrupt(false);
    }
    iSocket.Open(iStack.Env());
    bool interrupted;
    {
        // The flag is looked at only after the socket interrupt was cleared and the socket opened.
        // An interrupt from before this point shows in the flag; a later one acts on the open
        // socket.
        AutoMutex _(iLock);
        interrupted = iInterrupted;
        if (interrupted) {
            SetErrorLocked(Quintara::Error::eAsync, kCodeInterrupted, kDescriptionInterrupted);
        }
    }
    if (!interrupted) {
        try {
            Connect();
            WriteRequest();
            Read();
        }
        catch (NetworkTimeout&) {
            RecordFailure(Quintara::Error::eSocket, kCodeTimedOut, kDescriptionTimedOut);
        }
        catch (NetworkError&) {
            RecordFailure(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        catch (WriterError&) {
            RecordFailure(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        catch (ReaderError&) {
            RecordFailure(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        catch (HttpError&) {
            RecordFailure(Quintara::Error::eHttp, kCodeUnknown, kDescriptionUnknown);
        }
        catch (...) {
            (void)iDeadline.Stop();
            AutoMutex _(iLock);
            iSocket.CloseIgnoringErrors();
            throw;
        }
    }
    (void)iDeadline.Stop();
    {
        // Interrupt and DeadlinePassed use the socket under iLock too, so neither can run in the
        // middle of the close. The timer is stopped before the lock is taken because its callback
        // takes that lock.
        AutoMutex _(iLock);
        iSocket.CloseIgnoringErrors();
    }
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "< XmlFetch::Fetch for %.*s\n", (int)uri.Bytes(),
        reinterpret_cast<const char*>(uri.Ptr()));
}

// Whatever ends up in the request line and the Host header: the request writer takes
// the bytes as they come.
static void CheckRequestText(const Brx& aText)
{
    for (uint32_t i = 0; i < aText.Bytes(); i++) {
        const uint8_t c = aText.At(i);
        // Rejects 0x00 to 0x20 and 0x7F, while bytes from 0x80 up pass. For example, "/a b" throws
        // at index 2. A CR LF let through here would end the request line or Host header early and
        // begin another header.
        if (c <= ' ' || c == 0x7F) {
            THROW(HttpError);
        }
    }
}

void XmlFetch::Connect()
{
    CheckRequestText(iUri->Host());
    CheckRequestText(iUri->PathAndQuery());
    if (iUri->Host().Bytes() == 0) {
        THROW(HttpError);
    }
    // A negative port means the URI named none, so 80 is used; WriteRequest repeats the rule so
    // that the Host header matches the connection.
    const uint32_t port = (iUri->Port() < 0) ? kHttpPortDefault : (uint32_t)iUri->Port();
    // A dotted quad is taken as it stands; a name is resolved here, on the fetcher thread.
    Endpoint endpoint(port, iUri->Host());
    iSocket.Connect(endpoint, iStack.Env().InitParams()->TcpConnectTimeoutMs());
}

void XmlFetch::WriteRequest()
{
    Sws<kWriteBufferBytes> buffer(iSocket);
    WriterHttpRequest writer(buffer);
    const uint32_t port = (iUri->Port() < 0) ? kHttpPortDefault : (uint32_t)iUri->Port();
    writer.WriteMethod(iCheckContactable ? Http::kMethodHead : Http::kMethodGet, iUri->PathAndQuery(),
                       Http::eHttp11);
    Http::WriteHeaderHostAndPort(writer, iUri->Host(), port);
    Http::WriteHeaderContentLength(writer, 0);
    // Each fetch opens its own socket and closes it afterwards, so the server is told not to keep
    // the connection.
    Http::WriteHeaderConnectionClose(writer);
    writer.WriteFlush();
}

void XmlFetch::Read()
{
    // Covers only the reply: connecting has its own timeout and the request has already been
    // flushed by now.
    iDeadline.Start(iDeadlineMs);
    ReaderHttpResponse response(iStack.Env(), iReaderUntil);
    HttpHeaderContentLength contentLength;
    HttpHeaderTransferEncoding transferEncoding;
    response.AddHeader(contentLength);
    response.AddHeader(transferEncoding);
    // The fetch's own deadline bounds head and body together.
    response.Read(0);
    const HttpStatus& status = response.Status();
    if (status.Code() != HttpStatus::kOk.Code()) {
        const Brx& reason = status.Reason();
        LOG(Debug::kXmlFetch, Debug::kSeverityTrace, "XmlFetch::Read, http error %u %.*s\n", status.Code(),
            (int)reason.Bytes(), reinterpret_cast<const char*>(reason.Ptr()));
        // Recorded before the throw so that the server's status survives. For a 404, Fetch catches
        // the HttpError and offers code 1, but the 404 and its reason are already in place.
        SetError(Quintara::Error::eHttp, status.Code(), reason);
        THROW(HttpError);
    }
    if (iCheckContactable) {
        iContactable = true;
    }
    else {
        ReadBody(contentLength, transferEncoding);
    }
    if (iDeadline.Stop()) {
        THROW(ReaderError);
    }
}

void XmlFetch::ReadBody(const HttpHeaderContentLength& aContentLength,
                        const HttpHeaderTransferEncoding& aTransferEncoding)
{
    const uint32_t maxBytes = iStack.Env().InitParams()->CpMaxBodyBytes();
    // Refuses an oversized body before reading any of it. A chunked reply, or one without a
    // length, cannot be judged in advance, so the same limit is also given to the writer and to
    // ReadAll.
    if (!aTransferEncoding.IsChunked() && aContentLength.Received() && aContentLength.ContentLength() > maxBytes) {
        THROW(ReaderError);
    }
    iReaderEntity.Set(aContentLength, aTransferEncoding, ReaderHttpEntity::eResponse);
    Bwh body(kInitialDocumentBytes);
    BodyWriter writer(body, maxBytes);
    iReaderEntity.ReadAll(writer, maxBytes);
    // iXml is filled only once the whole body has been read; a failure part way through throws
    // before this and leaves it untouched.
    body.TransferTo(iXml);
}

// Calls the end handler first, then the functor, for failed fetches as well as successful ones.
// The functor learns of a failure by asking for the result, and an XmlFetchError it lets out goes
// to the error handler. The caller still owns the fetch and deletes it afterwards.
void XmlFetch::SignalCompleted()
{
    Net::InitParams* params = iStack.Env().InitParams();
    if (params != nullptr && params->AsyncEndHandler()) {
        params->AsyncEndHandler()(*this);
    }
    ASSERT(iFunctor);
    try {
        iFunctor(*this);
    }
    catch (XmlFetchError&) {
        if (params != nullptr && params->AsyncErrorHandler()) {
            params->AsyncErrorHandler()(*this);
        }
    }
}

void XmlFetch::DeadlinePassed()
{
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "XmlFetch: deadline passed\n");
    AutoMutex _(iLock);
    iSocket.Interrupt(true);
}

// XmlFetcher

XmlFetcher::XmlFetcher(const char* aName, Fifo<XmlFetcher*>& aFree)
    : Thread(aName, kThreadPriority, kThreadStackBytes)
    , iFree(aFree)
    , iFetch(nullptr)
{
}

XmlFetcher::~XmlFetcher()
{
    Kill();
    Join();
}

// The pointer is stored before the signal because Run reads it as soon as it wakes. Only a fetcher
// just taken from iFree may be given work, since there is a single slot.
void XmlFetcher::Fetch(XmlFetch* aFetch)
{
    iFetch = aFetch;
    Signal();
}

void XmlFetcher::LogError(const char* aKind)
{
    const Brx& uri = iFetch->Uri().AbsoluteUri();
    LOG(Debug::kXmlFetch, Debug::kSeverityError, "Error - %s - from %.*s\n", aKind, (int)uri.Bytes(),
        reinterpret_cast<const char*>(uri.Ptr()));
}

void XmlFetcher::Run()
{
    for (;;) {
        Wait();
        XmlFetch* fetch = iFetch;
        ASSERT(fetch != nullptr);
        try {
            // Catches an interrupt that came after the manager took the fetch off its queue; no
            // socket is opened for it.
            if (fetch->Interrupted()) {
                fetch->SetError(Quintara::Error::eAsync, kCodeInterrupted, kDescriptionInterrupted);
            }
            else {
                fetch->Fetch();
            }
        }
        catch (AssertionFailed&) {
            throw;
        }
        catch (ThreadKill&) {
            throw;
        }
        catch (HttpError&) {
            LogError("Http");
        }
        catch (NetworkTimeout&) {
            LogError("NetworkTimeout");
        }
        catch (NetworkError&) {
            LogError("Network");
            fetch->SetError(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        catch (WriterError&) {
            LogError("Writer");
        }
        catch (ReaderError&) {
            LogError("Reader");
            fetch->SetError(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        catch (Exception& e) {
            // Whatever the remote data provokes ends this fetch only.
            LogError(e.Message());
            fetch->SetError(Quintara::Error::eHttp, kCodeUnknown, kDescriptionUnknown);
        }
        catch (std::exception& e) {
            LogError(e.what());
            fetch->SetError(Quintara::Error::eSocket, kCodeUnknown, kDescriptionUnknown);
        }
        // Ordinary exceptions from the completion are only logged, so the thread goes on to delete
        // the fetch and rejoin the pool.
        try {
            fetch->SignalCompleted();
        }
        catch (AssertionFailed&) {
            delete fetch;
            iFetch = nullptr;
            throw;
        }
        catch (Exception& e) {
            LogError(e.Message());
        }
        catch (std::exception& e) {
            LogError(e.what());
        }
        delete fetch;
        // Cleared before the fetcher is put back in iFree, because the manager may assign the next
        // fetch the moment it appears there.
        iFetch = nullptr;
        iFree.Write(this);
    }
}

// XmlFetchManager

XmlFetchManager::XmlFetchManager(CpStack& aStack, uint32_t aDeadlineMs)
    : Thread("XmlFetchManager", kThreadPriority, kThreadStackBytes)
    , iStack(aStack)
    , iDeadlineMs(aDeadlineMs)
    , iLock("FETL")
    , iFree(aStack.Env().InitParams()->NumXmlFetcherThreads())
    , iActive(false)
{
    const uint32_t count = aStack.Env().InitParams()->NumXmlFetcherThreads();
    iFetchers.reserve(count);
    for (uint32_t i = 0; i < count; i++) {
        // Room for any index; the thread keeps the first Thread::kMaxNameBytes bytes.
        char name[XmlFetcher::kMaxNameBytes + 12];
        (void)snprintf(name, sizeof(name), "XmlFetcher %u", i);
        XmlFetcher* fetcher = new XmlFetcher(name, iFree);
        iFetchers.push_back(fetcher);
        iFree.Write(fetcher);
        fetcher->Start();
    }
    // Must be set before Start, as Run returns as soon as it finds iActive false.
    iActive = true;
    Start();
}

XmlFetchManager::~XmlFetchManager()
{
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "> ~XmlFetchManager\n");
    {
        // From here on Fetch completes new arrivals itself instead of queueing them, so iList can
        // no longer grow.
        AutoMutex _(iLock);
        iActive = false;
    }
    // Before the kill: a manager waiting for a free fetcher is not woken by it.
    iFree.ReadInterrupt(true);
    Kill();
    Join();
    // Deleting a fetcher joins its thread. This comes after the manager thread has ended, so no
    // fetcher can be handed work while it is being destroyed.
    for (XmlFetcher* fetcher : iFetchers) {
        delete fetcher;
    }
    iFetchers.clear();
    std::list<XmlFetch*> waiting;
    {
        AutoMutex _(iLock);
        // Emptied under the lock but completed outside it, since a completion may call Fetch,
        // which takes iLock.
        waiting.swap(iList);
    }
    for (XmlFetch* fetch : waiting) {
        if (fetch->Interrupted()) {
            Complete(fetch, Quintara::Error::eAsync, kCodeInterrupted, kDescriptionInterrupted);
        }
        else {
            Complete(fetch, Quintara::Error::eAsync, kCodeShutdown, kDescriptionShutdown);
        }
    }
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "< ~XmlFetchManager\n");
}

// The caller owns the result until it is passed to Fetch, and must call Set or SetCheckContactable
// on it first.
XmlFetch* XmlFetchManager::CreateFetch()
{
    return new XmlFetch(iStack, *this, iDeadlineMs);
}

// Takes ownership of aFetch, which may be completed and deleted before this returns, so the caller
// must not touch it afterwards. The begin handler runs ahead of queueing for the same reason.
// After shutdown has begun, the completion runs on the caller's own thread.
void XmlFetchManager::Fetch(XmlFetch* aFetch)
{
    const Brx& uri = aFetch->Uri().AbsoluteUri();
    LOG(Debug::kXmlFetch, Debug::kSeverityInfo, "Fetch for %.*s\n", (int)uri.Bytes(),
        reinterpret_cast<const char*>(uri.Ptr()));
    Net::InitParams* params = iStack.Env().InitParams();
    if (params != nullptr && params->AsyncBeginHandler()) {
        params->AsyncBeginHandler()(*aFetch);
    }
    bool queued = false;
    {
        AutoMutex _(iLock);
        if (iActive) {
            iList.push_back(aFetch);
            queued = true;
        }
    }
    if (queued) {
        Signal();
    }
    else {
        // Completed outside "FETL": the completion may queue another fetch.
        Complete(aFetch, Quintara::Error::eAsync, kCodeShutdown, kDescriptionShutdown);
    }
}

// Covers both places the manager thread can block: Signal ends its Wait, and the read interrupt
// ends a wait for a free fetcher. It takes no lock, so XmlFetch::Interrupt can call it from any
// context.
void XmlFetchManager::Wake()
{
    Signal();
    iFree.ReadInterrupt(true);
}

// Finishes a fetch that never reached a fetcher, then deletes it. An error already recorded on the
// fetch is kept in preference to the one given here.
void XmlFetchManager::Complete(XmlFetch* aFetch, Quintara::Error::ELevel aLevel, uint32_t aCode,
                               const Brx& aDescription)
{
    aFetch->SetError(aLevel, aCode, aDescription);
    try {
        aFetch->SignalCompleted();
    }
    catch (AssertionFailed&) {
        delete aFetch;
        throw;
    }
    catch (Exception& e) {
        LOG(Debug::kXmlFetch, Debug::kSeverityError, "XmlFetchManager: %s from a completion\n", e.Message());
    }
    delete aFetch;
}

// Moves interrupted fetches out of iList under the lock and completes them after releasing it,
// keeping the order of the rest. They need not wait for a fetcher to become free.
void XmlFetchManager::CompleteInterrupted()
{
    std::vector<XmlFetch*> interrupted;
    {
        AutoMutex _(iLock);
        for (auto it = iList.begin(); it != iList.end();) {
            if ((*it)->Interrupted()) {
                interrupted.push_back(*it);
                it = iList.erase(it);
            }
            else {
                ++it;
            }
        }
    }
    for (XmlFetch* fetch : interrupted) {
        Complete(fetch, Quintara::Error::eAsync, kCodeInterrupted, kDescriptionInterrupted);
    }
}

void XmlFetchManager::Run()
{
    for (;;) {
        // Woken once per queued fetch and once per interrupt; extra wakes find nothing to do.
        Wait();
        for (;;) {
            CompleteInterrupted();
            {
                AutoMutex _(iLock);
                if (!iActive) {
                    return;
                }
                if (iList.empty()) {
                    break;
                }
            }
            XmlFetcher* fetcher;
            try {
                // Waits without iLock, so Fetch can keep queueing while the fetchers are busy. No
                // fetch is chosen until a fetcher is in hand, which leaves waiting ones in iList
                // where CompleteInterrupted can find them.
                fetcher = iFree.Read();
            }
            catch (FifoReadError&) {
                // An interrupt of a queued fetch, or destruction: look again.
                CheckForKill();
                continue;
            }
            XmlFetch* fetch = nullptr;
            {
                AutoMutex _(iLock);
                // Looked at again because shutdown may have begun during the wait. The fetcher
                // then goes back to iFree, and the next pass sees iActive false and returns.
                if (iActive && !iList.empty()) {
                    fetch = iList.front();
                    iList.pop_front();
                }
            }
            if (fetch == nullptr) {
                iFree.Write(fetcher);
                continue;
            }
            fetcher->Fetch(fetch);
        }
    }
}
