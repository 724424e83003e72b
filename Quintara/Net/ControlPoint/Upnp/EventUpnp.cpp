/*
 * Receives event notifications over TCP and passes the values in them to the subscription they
 * name. The server is filled with sessions when it is built, and each connection goes through
 * EventSessionUpnp::Run: read the head, let Check choose the subscription and the status, write
 * the answer, then read the body and deliver it. Check hands Run a counted reference, which Run
 * gives back when it is done. A session serves one connection after another, so Run first resets
 * the readers, the status and the body. Once the answer is out, a failure can no longer be told to
 * the sender and leads to a new subscription instead.
 */
#include <Quintara/Net/ControlPoint/Upnp/EventUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Parser.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Upnp/BodyWriter.h>

#include <stdio.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kMethodNotify("NOTIFY");
static const Brn kNtEvent("upnp:event");
static const Brn kNtsPropChange("upnp:propchange");
static const uint32_t kBacklog = 128;
static const uint32_t kAnswerBytes = 128;
// The shortest property element: "<x/>".
static const uint32_t kMinPropertyBytes = 4;

// EventServerUpnp

EventServerUpnp::EventServerUpnp(CpStack& aCpStack, uint32_t aInterface)
    : SocketTcpServer(aCpStack.Env(), "EventServer", aCpStack.Env().InitParams()->CpUpnpEventServerPort(),
                      aInterface, kSessionPriority, kSessionStackBytes, kBacklog)
{
    AddSessions(aCpStack, nullptr);
}

EventServerUpnp::EventServerUpnp(CpStack& aCpStack, CpiSubscriptionManager& aManager, uint32_t aInterface)
    : SocketTcpServer(aCpStack.Env(), "EventServer", aCpStack.Env().InitParams()->CpUpnpEventServerPort(),
                      aInterface, kSessionPriority, kSessionStackBytes, kBacklog)
{
    AddSessions(aCpStack, &aManager);
}

// A null aManager is passed on as it is: such a session asks the stack for its manager at each
// notification, so the stack need not hold one yet.
void EventServerUpnp::AddSessions(CpStack& aCpStack, CpiSubscriptionManager* aManager)
{
    const uint32_t sessions = aCpStack.Env().InitParams()->NumEventSessionThreads();
    for (uint32_t i = 0; i < sessions; i++) {
        char name[Thread::kMaxNameBytes + 12];
        (void)snprintf(name, sizeof(name), "EventSession %u", static_cast<unsigned>(i));
        Add(name, new EventSessionUpnp(aCpStack, aManager));
    }
}

// EventSessionUpnp

EventSessionUpnp::EventSessionUpnp(CpStack& aCpStack)
    : EventSessionUpnp(aCpStack, nullptr)
{
}

EventSessionUpnp::EventSessionUpnp(CpStack& aCpStack, CpiSubscriptionManager* aManager)
    : iCpStack(aCpStack)
    , iManager(aManager)
    , iShutdown("EVSD", 1)
    , iReadBuffer(*this)
    , iReaderUntil(iReadBuffer)
    , iReaderEntity(iReaderUntil, this)
    , iReaderRequest(aCpStack.Env(), iReaderUntil)
    , iStatus(HttpStatus::kOk)
    , iBody(kInitialBodyBytes)
    , iBodyDeadline(aCpStack.Env(), MakeFunctor(*this, &EventSessionUpnp::BodyDeadlinePassed), "EventSessionUpnp")
{
    // The request reader fills these members while it reads the head; Check and ReadBody look at
    // them afterwards.
    iReaderRequest.AddMethod(kMethodNotify);
    iReaderRequest.AddHeader(iHeaderNt);
    iReaderRequest.AddHeader(iHeaderNts);
    iReaderRequest.AddHeader(iHeaderSid);
    iReaderRequest.AddHeader(iHeaderSeq);
    iReaderRequest.AddHeader(iHeaderContentLength);
    iReaderRequest.AddHeader(iHeaderTransferEncoding);
}

EventSessionUpnp::~EventSessionUpnp()
{
    // Interrupting first ends a socket call that Run may be blocked in. The wait then lasts until
    // Run has released the semaphore, so no member goes away while Run still uses it.
    Interrupt(true);
    iShutdown.Wait();
    (void)iBodyDeadline.Stop();
}

void EventSessionUpnp::Run()
{
    // Held until Run returns; the destructor waits for the same semaphore.
    AutoSemaphore _(iShutdown);
    iStatus = HttpStatus::kOk;
    // Bytes left over from the previous connection would otherwise be read as the start of this
    // request.
    iReaderUntil.ReadFlush();
    iReaderEntity.ReadFlush();
    iBody.SetBytes(0);
    // Each read of the body waits at most this long; the head has its own limit.
    SetRecvTimeout(kBodyReadTimeoutMs);
    CpiSubscription* subscription = nullptr;
    bool headRead = false;
    try {
        iReaderRequest.Read(kHeadTimeoutMs);
        headRead = true;
    }
    catch (HttpError&) {
        // NOTIFY is the one method registered, so any other ends up here and is answered as a bad
        // request.
        if (iReaderRequest.MethodNotAllowed()) {
            Fail(HttpStatus::kBadRequest);
        }
    }
    catch (ReaderError&) {
    }
    // After a head that broke off, the header members cannot be relied on, so Check is skipped and
    // no subscription is touched.
    if (headRead) {
        subscription = Check();
    }
    try {
        // The status rests on the head alone, so the sender has its answer before the body is read
        // or processed.
        WriteAnswer();
    }
    catch (WriterError&) {
        if (subscription != nullptr) {
            Brn sid(iHeaderSid.Sid());
            LOG(Debug::kEvent, Debug::kSeverityError, "EventSessionUpnp::Run, %s handling\n    sid - %.*s seq - %u\n",
                "WriterError", static_cast<int>(sid.Bytes()), sid.Ptr(), static_cast<unsigned>(iHeaderSeq.Seq()));
            // The body stays unread on this path and its values are lost; a new subscription makes
            // the device send the state again.
            subscription->Resubscribe();
            subscription->RemoveRef();
        }
        return;
    }
    if (subscription != nullptr) {
        try {
            Deliver(*subscription);
        }
        catch (...) {
            // Deliver deals with the expected failures itself; this keeps the reference from
            // leaking when anything else comes through.
            subscription->RemoveRef();
            throw;
        }
        subscription->RemoveRef();
    }
}

// Only records the status for WriteAnswer and does not throw, so the caller has to return by
// itself.
void EventSessionUpnp::Fail(const HttpStatus& aStatus)
{
    const Brx& reason = aStatus.Reason();
    LOG(Debug::kEvent, Debug::kSeverityError, "EventSessionUpnp::Error %.*s\n", static_cast<int>(reason.Bytes()),
        reason.Ptr());
    iStatus = aStatus;
}

// Goes from cheap to costly tests. A wrong method or an absent NT or NTS gives 400; a wrong value,
// an absent SID or SEQ, an unusable id, an unknown subscription or a foreign SID gives 412. The
// subscription is looked up last, so the earlier exits have no reference to release.
CpiSubscription* EventSessionUpnp::Check()
{
    if (iReaderRequest.Method() != kMethodNotify) {
        Fail(HttpStatus::kBadRequest);
        return nullptr;
    }
    if (!iHeaderNt.Received() || !iHeaderNts.Received()) {
        Fail(HttpStatus::kBadRequest);
        return nullptr;
    }
    const Brx& sid = iHeaderSid.Sid();
    if (iHeaderNt.Value() != kNtEvent || iHeaderNts.Value() != kNtsPropChange || sid.Bytes() == 0 ||
        !iHeaderSeq.Received()) {
        Fail(HttpStatus::kPreconditionFailed);
        return nullptr;
    }
    // "/<id>/...": the id is the text between the first and the second '/'.
    Parser parser(iReaderRequest.Uri());
    (void)parser.Next('/');
    // For "/12/" the first call returns the empty text before the leading slash and this one
    // returns "12".
    const Brn idText = parser.Next('/');
    uint32_t id = 0;
    try {
        id = Ascii::Uint(idText);
    }
    catch (AsciiError&) {
        LOG(Debug::kEvent, Debug::kSeverityError, "notification for %.*s failed to include id in path\n",
            static_cast<int>(sid.Bytes()), sid.Ptr());
        Fail(HttpStatus::kPreconditionFailed);
        return nullptr;
    }
    CpiSubscriptionManager* manager = (iManager != nullptr) ? iManager : iCpStack.SubscriptionManager();
    CpiSubscription* subscription = (manager != nullptr) ? manager->FindSubscription(id) : nullptr;
    if (subscription == nullptr) {
        LOG(Debug::kEvent, Debug::kSeverityError, "notification for unexpected device - %.*s\n",
            static_cast<int>(sid.Bytes()), sid.Ptr());
        Fail(HttpStatus::kPreconditionFailed);
        return nullptr;
    }
    // A NOTIFY may overtake the SUBSCRIBE response that carries its SID.
    const uint32_t waitMs = iCpStack.Env().InitParams()->PendingSubscriptionTimeoutMs();
    if (!subscription->SidMatches(sid, waitMs)) {
        LOG(Debug::kEvent, Debug::kSeverityError, "notification for subscription %u with wrong sid - %.*s\n",
            static_cast<unsigned>(id), static_cast<int>(sid.Bytes()), sid.Ptr());
        // The caller gets null and could not release the reference that came with the lookup.
        subscription->RemoveRef();
        Fail(HttpStatus::kPreconditionFailed);
        return nullptr;
    }
    return subscription;
}

void EventSessionUpnp::WriteAnswer()
{
    Sws<kAnswerBytes> buffer(*this);
    WriterHttpResponse writer(buffer);
    writer.WriteStatus(iStatus, Http::eHttp11);
    writer.WriteFlush();
}

void EventSessionUpnp::ReadBody()
{
    const uint32_t maxBytes = iCpStack.Env().InitParams()->CpMaxBodyBytes();
    // Chunked coding wins over a Content-Length when both are present, as HTTP demands. With
    // neither, the body ends where the sender closes the connection.
    if (iHeaderTransferEncoding.IsChunked()) {
        iReaderEntity.SetChunked();
    }
    else if (iHeaderContentLength.Received()) {
        // Refused before a byte of it is read.
        if (iHeaderContentLength.ContentLength() > maxBytes) {
            THROW(ReaderError);
        }
        iReaderEntity.SetContentLength(iHeaderContentLength.ContentLength());
    }
    else {
        iReaderEntity.SetReadToEnd();
    }
    // A sender that delivers a few bytes every 4 seconds never reaches the 5000 ms limit of a
    // single read; this deadline ends the body after 30000 ms in total.
    iBodyDeadline.Start(kBodyDeadlineMs);
    try {
        BodyWriter writer(iBody, maxBytes);
        // The size of a chunked or open-ended body is not known beforehand, so the limit has to
        // hold while reading too.
        iReaderEntity.ReadAll(writer, maxBytes);
    }
    catch (...) {
        (void)iBodyDeadline.Stop();
        throw;
    }
    // Stop tells whether the deadline has fired. If it has, the connection was interrupted and the
    // body may be cut short, even though ReadAll returned normally.
    if (iBodyDeadline.Stop()) {
        THROW(ReaderError);
    }
}

void EventSessionUpnp::Deliver(CpiSubscription& aSubscription)
{
    const Brn sid(iHeaderSid.Sid());
    const uint32_t seq = iHeaderSeq.Seq();
    const char* failure = nullptr;
    try {
        ReadBody();
        LOG(Debug::kEvent, Debug::kSeverityInfo, "EventSessionUpnp::Run, sid - %.*s seq - %u\n",
            static_cast<int>(sid.Bytes()), sid.Ptr(), static_cast<unsigned>(seq));
        // True leaves the subscription locked, hence the Unlock both after normal processing and
        // on an exception; false leaves nothing to unlock.
        if (aSubscription.UpdateSequenceNumber(seq)) {
            try {
                ProcessPropertySet(iBody, aSubscription);
            }
            catch (...) {
                aSubscription.Unlock();
                throw;
            }
            aSubscription.Unlock();
        }
        else {
            // An event was lost or repeated: only a fresh subscription brings the state back.
            aSubscription.Resubscribe();
        }
    }
    catch (HttpError&) {
        failure = "HttpError";
    }
    catch (ReaderError&) {
        failure = "ReaderError";
    }
    catch (WriterError&) {
        failure = "WriterError";
    }
    catch (NetworkError&) {
        failure = "NetworkError";
    }
    catch (XmlError&) {
        failure = "XmlError";
    }
    // The handlers above only note a name, so logging and resubscribing happen once, here.
    // Malformed property sets take another way: ProcessPropertySet reports them through
    // EventUpdateError.
    if (failure != nullptr) {
        LOG(Debug::kEvent, Debug::kSeverityError, "EventSessionUpnp::Run, %s handling\n    sid - %.*s seq - %u\n",
            failure, static_cast<int>(sid.Bytes()), sid.Ptr(), static_cast<unsigned>(seq));
        aSubscription.Resubscribe();
    }
}

// The interrupt makes the read that ReadBody is blocked in return; ReadBody then learns from Stop
// that time was up.
void EventSessionUpnp::BodyDeadlinePassed()
{
    Interrupt(true);
}

// Whether the text still holds a start of a "property" element.
static bool HoldsProperty(const Brx& aText)
{
    // Lets ProcessPropertySet tell the end of the list from an error: a search for a further
    // property would throw once none is left. An XmlError from NextTag counts as "none" here.
    Brn rest(aText);
    try {
        while (rest.Bytes() > 0) {
            Brn name, attributes, ns;
            uint32_t index = 0;
            XmlParser::ETagKind kind;
            // rest is both the input and the receiver of what follows the tag, so each pass moves
            // on by one tag.
            XmlParser::NextTag(rest, name, attributes, ns, index, rest, kind);
            if (kind != XmlParser::eTagEnd && Ascii::CaseInsensitiveEquals(name, Brn("property"))) {
                return true;
            }
        }
    }
    catch (XmlError&) {
    }
    return false;
}

// One property element's content: "<name>value</name>" or "<name/>".
static void ProcessProperty(const Brx& aContent, IEventProcessor& aProcessor)
{
    const Brn content = Ascii::Trim(aContent);
    // The length test also makes the two byte accesses valid. A '/' in second place means the
    // content begins with an end tag.
    if (content.Bytes() < kMinPropertyBytes || content.At(0) != '<' || content.At(1) == '/') {
        THROW(XmlError);
    }
    Parser parser(content);
    (void)parser.Next('<');
    const Brn tag = parser.Next('>');
    // Without a '>' Next returns all the remaining text, so the byte before the index shows
    // whether one was really found.
    if (content.At(parser.Index() - 1) != '>' || tag.Bytes() == 0) {
        THROW(XmlError);
    }
    uint32_t nameBytes = 0;
    // The name stops at the first blank or control byte, which cuts off attributes: for a tag text
    // of Volume val="5" nameBytes is 6.
    while (nameBytes < tag.Bytes() && tag.At(nameBytes) > ' ') {
        nameBytes++;
    }
    OutputProcessorUpnp processor;
    if (tag.At(tag.Bytes() - 1) == '/') {
        // "Volume/" has no blank, so the slash was counted and 7 becomes 6; in "Volume /" the
        // count had already stopped at 6.
        if (nameBytes == tag.Bytes()) {
            nameBytes--;
        }
        if (nameBytes == 0) {
            THROW(XmlError);
        }
        aProcessor.EventUpdate(Brn(tag.Ptr(), nameBytes), Brx::Empty(), processor);
        return;
    }
    const Brn name(tag.Ptr(), nameBytes);
    // The value goes on as written, character references included; the processor passed along with
    // it does the decoding.
    const Brn value = parser.Next('<');
    if (parser.Finished()) {
        THROW(XmlError);
    }
    const Brn closing = parser.Next('>');
    // The end tag must repeat the name byte for byte. A child element inside the value fails here
    // too, as its tag does not begin with '/'.
    if (closing.Bytes() < 1 || closing.At(0) != '/' || Brn(closing.Ptr() + 1, closing.Bytes() - 1) != name) {
        THROW(XmlError);
    }
    aProcessor.EventUpdate(name, value, processor);
}

void EventSessionUpnp::ProcessPropertySet(const Brx& aBody, IEventProcessor& aProcessor)
{
    // The start is followed by either EventUpdateEnd or EventUpdateError, except when a failed
    // assertion passes through.
    aProcessor.EventUpdateStart();
    try {
        const Brn set = XmlParser::Find("propertyset", aBody);
        Brn remaining(set);
        for (;;) {
            if (!HoldsProperty(remaining)) {
                break;
            }
            const Brn property = XmlParser::Find("property", remaining, remaining);
            ProcessProperty(property, aProcessor);
        }
    }
    catch (AssertionFailed&) {
        // Has to be caught ahead of the general handler below, which would turn a programming
        // error into a rejected update.
        throw;
    }
    // Malformed XML, a value that does not decode, or whatever else the remote text
    // provokes: the update is rejected, never the process.
    catch (Exception&) {
        // Values passed on before the malformed part are not taken back here; this call tells the
        // processor that the set was not completed.
        aProcessor.EventUpdateError();
        return;
    }
    aProcessor.EventUpdateEnd();
}
