/*
 * Speaks the control point's side of UPnP over HTTP: action calls as SOAP requests, and the
 * subscribe, renew and unsubscribe requests for events. An invocation checks the URL, connects,
 * sends, reads the response under a deadline, and ends in either ProcessFault or ProcessOutputs.
 * InvocationBodyWriter turns typed input arguments into XML text, and OutputProcessorUpnp turns
 * text back into typed values, for responses as well as for events. EventUpnp sends its requests
 * through a shared Open and shared header writers; Subscribe stores the SID it receives, and Renew
 * compares it. Calls that may be interrupted register their handler after the socket is opened and
 * before it connects, and the destructors clear it before closing the socket.
 */
#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/BodyWriter.h>
#include <Quintara/Ascii.h>
#include <Quintara/Converter.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/Device/Upnp/DviSoap.h>

#include <algorithm>
#include <stdint.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kXmlDeclaration("<?xml version=\"1.0\"?>");
static const Brn kBodyStart("<s:Body>");
static const Brn kBodyEnd("</s:Body>");
static const Brn kEnvelopeEnd("</s:Envelope>");
static const Brn kActionStart("<u:");
static const Brn kActionEnd("</u:");
static const Brn kNamespaceStart(" xmlns:u=\"");
static const Brn kNamespaceEnd("\">");
static const Brn kResponseSuffix("Response");
static const Brn kTrue("true");
static const Brn kYes("yes");
static const Brn kFalse("false");
static const Brn kNo("no");
static const Brn kErrorUnknown("Unknown");
static const Brn kErrorConnectTimeout("Connection timed out");
static const Brn kErrorRefusedUrl("Control URL not usable");
static const Brn kMethodSubscribe("SUBSCRIBE");
static const Brn kMethodUnsubscribe("UNSUBSCRIBE");
static const Brn kHeaderCallback("CALLBACK");
static const Brn kNtEvent("upnp:event");

const Brn InvocationUpnp::kHeaderSoapAction("SOAPACTION");

// InvocationBodyWriter

InvocationBodyWriter::InvocationBodyWriter()
    : iBuffer(kInitialBytes)
    , iSws(iBuffer)
    , iWriter(iSws)
{
}

// Arguments go out in the order of InputArguments. UPnP expects the order of the service
// description, so the list must already have it; nothing is sorted here.
void InvocationBodyWriter::WriteBody(const Brx& aUrn, const Invocation& aInvocation)
{
    const Brx& action = aInvocation.Action().Name();
    Write(kXmlDeclaration);
    Write(Http::kCrLf);
    Write(DviSoap::kEnvelopeStart);
    Write(Http::kCrLf);
    Write(kBodyStart);
    Write(Http::kCrLf);
    Write(kActionStart);
    Write(action);
    Write(kNamespaceStart);
    Write(aUrn);
    Write(kNamespaceEnd);
    Write(Http::kCrLf);
    for (Argument* argument : aInvocation.InputArguments()) {
        const Brx& name = argument->Parameter().Name();
        Write(Brn("<"));
        Write(name);
        Write(Brn(">"));
        // The argument calls back one of the Process methods below with its typed value, and that
        // method writes the text between the two tags.
        argument->ProcessInput(*this);
        Write(Brn("</"));
        Write(name);
        Write(Brn(">"));
        Write(Http::kCrLf);
    }
    Write(kActionEnd);
    Write(action);
    Write(Brn(">"));
    Write(Http::kCrLf);
    Write(kBodyEnd);
    Write(Http::kCrLf);
    Write(kEnvelopeEnd);
    Write(Http::kCrLf);
}

void InvocationBodyWriter::Write(const Brx& aText)
{
    iWriter.Write(aText);
}

const Brx& InvocationBodyWriter::Body()
{
    // The last bytes may still sit in iSws. Without the flush they would be absent from the body
    // and from the Content-Length computed from it. The returned reference is valid only as long
    // as this object.
    iWriter.WriteFlush();
    return iBuffer.Buffer();
}

void InvocationBodyWriter::ProcessString(const Brx& aVal)
{
    // A '<' or '&' in the value would otherwise be read as markup by the device.
    Converter::ToXmlEscaped(iWriter, aVal);
}

void InvocationBodyWriter::ProcessInt(int32_t aVal)
{
    iWriter.WriteInt(aVal);
}

void InvocationBodyWriter::ProcessUint(uint32_t aVal)
{
    iWriter.WriteUint(aVal);
}

void InvocationBodyWriter::ProcessBool(bool aVal)
{
    // Booleans are sent in one form only, 1 or 0, while OutputProcessorUpnp::ProcessBool also
    // accepts words.
    iWriter.Write((uint8_t)(aVal ? '1' : '0'));
}

void InvocationBodyWriter::ProcessBinary(const Brx& aVal)
{
    Converter::ToBase64(iWriter, aVal);
}

// OutputProcessorUpnp

void OutputProcessorUpnp::ProcessString(const Brx& aBuffer, Brhz& aVal)
{
    Unescape(aBuffer, aVal);
}

void OutputProcessorUpnp::ProcessInt(const Brx& aBuffer, int32_t& aVal)
{
    // A number beyond 32 bits is refused rather than wrapped into another value.
    if (!DviSoap::ParseInt(Ascii::Trim(aBuffer), aVal)) {
        THROW(AsciiError);
    }
}

void OutputProcessorUpnp::ProcessUint(const Brx& aBuffer, uint32_t& aVal)
{
    if (!DviSoap::ParseUint(Ascii::Trim(aBuffer), aVal)) {
        THROW(AsciiError);
    }
}

void OutputProcessorUpnp::ProcessBool(const Brx& aBuffer, bool& aVal)
{
    const Brn text = Ascii::Trim(aBuffer);
    int32_t number;
    // Numbers are tried first and anything but zero is true, so "1", "2" and "-1" give true and
    // "0" gives false. The words are compared byte for byte: "True" matches none of them and ends
    // in XmlError.
    if (DviSoap::ParseInt(text, number)) {
        aVal = (number != 0);
        return;
    }
    if (text == kTrue || text == kYes) {
        aVal = true;
        return;
    }
    if (text == kFalse || text == kNo) {
        aVal = false;
        return;
    }
    THROW(XmlError);
}

void OutputProcessorUpnp::ProcessBinary(const Brx& aBuffer, Brh& aVal)
{
    DviSoap::ParseBinary(Ascii::Trim(aBuffer), aVal);
}

// Shared by string outputs and the fault description. Text that cannot be decoded raises
// AsciiError or XmlError, so callers have to handle both.
void OutputProcessorUpnp::Unescape(const Brx& aText, Brhz& aValue)
{
    XmlParser::DecodeText(aText, aValue);
}

// InvocationUpnp

InvocationUpnp::InvocationUpnp(CpStack& aCpStack, Invocation& aInvocation)
    : iCpStack(aCpStack)
    , iInvocation(aInvocation)
    , iReadBuffer(iSocket)
    , iReaderUntil(iReadBuffer)
    , iReaderResponse(aCpStack.Env(), iReaderUntil)
    , iDeadline(aCpStack.Env(), MakeFunctor(*this, &InvocationUpnp::DeadlinePassed), "InvocationUpnp")
{
    // Reading the head fills these two; ReadBody uses them to find out where the body ends.
    iReaderResponse.AddHeader(iHeaderContentLength);
    iReaderResponse.AddHeader(iHeaderTransferEncoding);
}

InvocationUpnp::~InvocationUpnp()
{
    // No interrupt can arrive once the handler is cleared, and no deadline once cancelled.
    iInvocation.SetInterruptHandler(nullptr);
    (void)iDeadline.Stop();
    // The socket may never have been opened, as when CheckUrl refused the URL, and a destructor
    // must not throw, so errors are dropped.
    iSocket.CloseIgnoringErrors();
}

void InvocationUpnp::Invoke(const Uri& aControlUrl)
{
    const Brx& action = iInvocation.Action().Name();
    const Brx& udn = iInvocation.Device().Udn();
    LOG(Debug::kService, Debug::kSeverityInfo, "> InvocationUpnp::Invoke (%p, action %.*s, device %.*s)\n",
        static_cast<void*>(&iInvocation), (int)action.Bytes(), reinterpret_cast<const char*>(action.Ptr()),
        (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()));
    // Done before the socket is opened, so a refused URL causes no network traffic.
    CheckUrl(aControlUrl);
    // Must come before the handler is registered, because from then on Interrupt may act on this
    // socket at any moment.
    iSocket.Open(iCpStack.Env());
    // Before the connect, so that a service destroyed meanwhile interrupts it.
    iInvocation.SetInterruptHandler(this);
    WriteRequest(aControlUrl);
    ReadResponse();
    LOG(Debug::kService, Debug::kSeverityInfo, "< InvocationUpnp::Invoke (%p, action %.*s)\n",
        static_cast<void*>(&iInvocation), (int)action.Bytes(), reinterpret_cast<const char*>(action.Ptr()));
}

void InvocationUpnp::Interrupt()
{
    iSocket.Interrupt(true);
}

bool InvocationUpnp::FitsHead(const Brx& aText)
{
    for (uint32_t i = 0; i < aText.Bytes(); i++) {
        const uint8_t c = aText.At(i);
        // Accepts the bytes 0x21 to 0x7E. A blank would split the request line, so "/a b" is
        // refused while "/a%20b" passes. Empty text passes as well, which is why callers test for
        // it separately.
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}

void InvocationUpnp::CheckUrl(const Uri& aControlUrl)
{
    // The header writer copies whatever it is given: a CR or LF from the device would
    // start a header line of its own.
    const Brx& host = aControlUrl.Host();
    const Brx& path = aControlUrl.PathAndQuery();
    if (host.Bytes() == 0 || path.Bytes() == 0 || !FitsHead(host) || !FitsHead(path)) {
        LOG(Debug::kService, Debug::kSeverityError, "InvocationUpnp: control URL refused\n");
        // The reason is stored in the invocation before the throw, as the exception itself carries
        // none.
        iInvocation.SetError(Error::eHttp, 1, kErrorRefusedUrl);
        THROW(HttpError);
    }
}

void InvocationUpnp::Connect(const Uri& aControlUrl)
{
    // A negative port means that the URL names none.
    const uint32_t port = aControlUrl.Port() < 0 ? kDefaultPort : (uint32_t)aControlUrl.Port();
    InitParams& params = *iCpStack.Env().InitParams();
    try {
        // Built inside the try, so a NetworkError raised for the host is recorded in the same way
        // as a failed connect.
        Endpoint endpoint(port, aControlUrl.Host());
        iSocket.Connect(endpoint, params.TcpConnectTimeoutMs());
    }
    catch (NetworkTimeout&) {
        // Code 2 marks a time-out and code 1 any other socket failure, so the two can be told
        // apart in the invocation's error.
        iInvocation.SetError(Error::eSocket, 2, kErrorConnectTimeout);
        throw;
    }
    catch (NetworkError&) {
        iInvocation.SetError(Error::eSocket, 1, kErrorUnknown);
        throw;
    }
}

void InvocationUpnp::WriteRequest(const Uri& aControlUrl)
{
    Connect(aControlUrl);
    const ServiceType& serviceType = iInvocation.ServiceType();
    const Brx& urn = serviceType.Urn();
    const Brx& action = iInvocation.Action().Name();
    InvocationBodyWriter body;
    // The whole body is built before the head is written, because Content-Length has to state its
    // size.
    body.WriteBody(urn, iInvocation);
    const Brx& bodyText = body.Body();
    const uint32_t port = aControlUrl.Port() < 0 ? kDefaultPort : (uint32_t)aControlUrl.Port();
    try {
        Sws<kWriteBufferBytes> buffer(iSocket);
        WriterHttpRequest writer(buffer);
        // HTTP 1.0 by default means one request per connection, which fits a socket used for a
        // single invocation. A chunked response is still understood by ReadBody.
        writer.WriteMethod(Http::kMethodPost, aControlUrl.PathAndQuery(), Http::eHttp10);
        Http::WriteHeaderHostAndPort(writer, aControlUrl.Host(), port);
        Http::WriteHeaderContentLength(writer, bodyText.Bytes());
        Http::WriteHeaderContentType(writer, DviSoap::kContentTypeXml);
        Http::WriteHeaderUserAgent(writer, iCpStack.Env());
        // The value is the service URN, '#' and the action name, all within one pair of double
        // quotes, for example "urn:schemas-upnp-org:service:AVTransport:1#Play".
        IWriterAscii& soapAction = writer.WriteHeaderField(kHeaderSoapAction);
        soapAction.Write('"');
        soapAction.Write(urn);
        soapAction.Write('#');
        soapAction.Write(action);
        soapAction.Write('"');
        soapAction.WriteNewline();
        // The empty line and the body go with the head, in as few sends as the buffer allows.
        buffer.Write(Http::kCrLf);
        buffer.Write(bodyText);
        buffer.WriteFlush();
    }
    catch (WriterError&) {
        iInvocation.SetError(Error::eHttp, 1, kErrorUnknown);
        THROW(WriterError);
    }
}

void InvocationUpnp::ReadResponse()
{
    Bwh body(kInitialBodyBytes);
    // Started only after the request has been sent, so connecting and sending do not use up any of
    // this time; the connect has a limit of its own.
    StartDeadline();
    try {
        iReaderResponse.Read(0); // the invocation's own deadline bounds it
        const HttpStatus& status = iReaderResponse.Status();
        const uint32_t code = status.Code();
        if (code != HttpStatus::kOk.Code()) {
            const Brx& reason = status.Reason();
            LOG(Debug::kService, Debug::kSeverityError, "InvocationUpnp::ReadResponse, http error %u %.*s\n",
                (unsigned)code, (int)reason.Bytes(), reinterpret_cast<const char*>(reason.Ptr()));
            // Status 500 is let through because SOAP sends its fault in the body of such a
            // response. Any other status besides 200 ends the call here with the device's own code
            // and reason.
            if (code != HttpStatus::kInternalServerError.Code()) {
                iInvocation.SetError(Error::eHttp, code, reason);
                THROW(HttpError);
            }
        }
        ReadBody(body);
    }
    catch (HttpError&) {
        // A head cut short by the deadline reads as malformed: it is a time-out all the same.
        StopDeadline();
        // Reached only if the deadline had not fired; otherwise StopDeadline has already thrown
        // ReaderError in place of this HttpError.
        throw;
    }
    catch (...) {
        (void)iDeadline.Stop();
        // Everything else keeps its own type, whether or not the deadline has passed.
        throw;
    }
    // Comes before any parsing: if the deadline has fired, this throws, and a body that may be cut
    // short is never interpreted.
    StopDeadline();
    if (iReaderResponse.Status().Code() == HttpStatus::kInternalServerError.Code()) {
        // ProcessFault never returns normally, so a fault cannot reach ProcessOutputs.
        ProcessFault(body);
    }
    ProcessOutputs(body);
}

void InvocationUpnp::ReadBody(Bwh& aBody)
{
    ReaderHttpEntity entity(iReaderUntil, &iSocket);
    const uint32_t maxBytes = iCpStack.Env().InitParams()->CpMaxBodyBytes();
    BodyWriter writer(aBody, maxBytes);
    // The entity reader picks chunked, fixed-length or open-ended reading from the two header
    // objects, so the head must have been read first. The limit goes to reader and writer alike.
    entity.ReadAll(writer, iHeaderContentLength, iHeaderTransferEncoding, ReaderHttpEntity::eResponse, maxBytes);
}

void InvocationUpnp::ProcessFault(const Brx& aBody)
{
    uint32_t code = 0;
    Brhz description;
    try {
        // Steps down one element at a time, so an errorCode outside the fault's detail element is
        // not mistaken for the real one.
        const Brn envelope = XmlParser::Find("Envelope", aBody);
        const Brn soapBody = XmlParser::Find("Body", envelope);
        const Brn fault = XmlParser::Find("Fault", soapBody);
        const Brn detail = XmlParser::Find("detail", fault);
        if (!DviSoap::ParseUint(XmlParser::Find("errorCode", detail), code)) {
            // Malformed throws, so a code that is not a number never goes on as 0.
            Malformed();
        }
        const Brn raw = XmlParser::Find("errorDescription", detail);
        // The device escapes the description as any element content.
        try {
            OutputProcessorUpnp::Unescape(raw, description);
        }
        catch (AsciiError&) {
            // A description that does not decode is kept as received, so that the error code still
            // gets through to the caller.
            description.Set(raw);
        }
        catch (XmlError&) {
            description.Set(raw);
        }
    }
    catch (XmlError&) {
        Malformed();
    }
    // A fault with errorCode 701, for example, is stored as a UPnP error with code 701 and the
    // device's text. The HttpError then only says that the call failed.
    iInvocation.SetError(Error::eUpnp, code, description);
    THROW(HttpError);
}

void InvocationUpnp::ProcessOutputs(const Brx& aBody)
{
    const Brx& action = iInvocation.Action().Name();
    OutputProcessorUpnp processor;
    try {
        // Sized for exactly the two parts: for GetVolume that is 9 + 8 = 17 bytes.
        Bwh responseName(action.Bytes() + kResponseSuffix.Bytes());
        responseName.Append(action);
        responseName.Append(kResponseSuffix);
        const Brn envelope = XmlParser::Find("Envelope", aBody);
        const Brn soapBody = XmlParser::Find("Body", envelope);
        const Brn response = XmlParser::Find(responseName, soapBody);
        for (Argument* argument : iInvocation.OutputArguments()) {
            // Each argument is searched by name from the start of the response, so the order in
            // which the device sends them does not matter and additional elements are ignored.
            const Brn text = XmlParser::Find(argument->Parameter().Name(), response);
            // Arguments ahead of a bad one have already received their values when the call fails;
            // the outputs count only if Invoke returns normally.
            argument->ProcessOutput(processor, text);
        }
    }
    catch (XmlError&) {
        Malformed();
    }
    catch (AsciiError&) {
        Malformed();
    }
}

void InvocationUpnp::StartDeadline()
{
    iDeadline.Start(iCpStack.Env().InitParams()->InvocationTimeoutMs());
}

// Stop returns true when the deadline has already fired. Turning that into ReaderError makes a
// time-out look the same to callers wherever the reading was at that moment.
void InvocationUpnp::StopDeadline()
{
    if (iDeadline.Stop()) {
        THROW(ReaderError);
    }
}

// Does not end the invocation itself: the interrupted socket makes the pending read return, and
// ReadResponse then finds the deadline passed.
void InvocationUpnp::DeadlinePassed()
{
    LOG(Debug::kService, Debug::kSeverityError, "InvocationUpnp: response not complete in time\n");
    iSocket.Interrupt(true);
}

// Always throws, and callers count on it: no code follows their calls to handle a return.
void InvocationUpnp::Malformed()
{
    LOG(Debug::kService, Debug::kSeverityError, "InvocationUpnp: malformed response\n");
    THROW(ReaderError);
}

// HeaderNts

const Brn HeaderNts::kHeaderNts("NTS");

// HTTP header names are case-insensitive, so "Nts" is recognised as well.
bool HeaderNts::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderNts);
}

void HeaderNts::Process(const Brx& aValue)
{
    SetReceived();
    // Taken without a check; the event session compares it with the expected value and chooses the
    // answer status.
    iValue.Set(aValue);
}

// HeaderSeq

const Brn HeaderSeq::kHeaderSeq("SEQ");

bool HeaderSeq::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderSeq);
}

void HeaderSeq::Process(const Brx& aValue)
{
    SetReceived();
    // Cleared first, so that a value that fails to parse does not leave the number of an earlier
    // message behind.
    iSeq = 0;
    try {
        iSeq = Ascii::Uint(aValue);
    }
    catch (AsciiError&) {
        THROW(HttpError);
    }
}

// EventUpnp

EventUpnp::EventUpnp(CpStack& aCpStack, CpiSubscription& aSubscription)
    : iCpStack(aCpStack)
    , iSubscription(aSubscription)
    , iReadBuffer(iSocket)
    , iReaderUntil(iReadBuffer)
{
}

EventUpnp::~EventUpnp()
{
    // Once cleared, no Interrupt can reach the socket being closed.
    iSubscription.SetInterruptHandler(nullptr);
    // Renew and Unsubscribe may have thrown before the socket was opened, so closing must tolerate
    // that.
    iSocket.CloseIgnoringErrors();
}

// aSeconds works both ways: the duration asked for goes in, and the one granted by the device
// comes out.
void EventUpnp::Subscribe(const Uri& aEventUrl, const Brx& aCallbackUri, uint32_t& aSeconds)
{
    Open(aEventUrl, true);
    {
        Sws<kBufferBytes> buffer(iSocket);
        WriterHttpRequest writer(buffer);
        writer.WriteMethod(kMethodSubscribe, aEventUrl.PathAndQuery(), Http::eHttp11);
        WriteHost(writer, aEventUrl);
        IWriterAscii& callback = writer.WriteHeaderField(kHeaderCallback);
        callback.Write('<');
        // The address to which the device will send its notifications; GENA wants it enclosed in
        // angle brackets.
        callback.Write(aCallbackUri);
        callback.Write('>');
        callback.WriteNewline();
        writer.WriteHeader(HeaderNt::kHeaderNt, kNtEvent);
        WriteTimeout(writer, aSeconds);
        WriteEnd(buffer);
    }
    Brh sid;
    ReadSubscribeResponse(sid, aSeconds);
    // Set only after the response has passed all checks. A notification that arrived early may be
    // waiting for this SID in the event session.
    iSubscription.SetSid(sid);
}

void EventUpnp::Renew(const Uri& aEventUrl, uint32_t& aSeconds)
{
    Brh current;
    iSubscription.Sid(current);
    if (current.Bytes() == 0) {
        // Nothing to renew: the subscription subscribes afresh instead.
        THROW(HttpError);
    }
    Open(aEventUrl, true);
    {
        Sws<kBufferBytes> buffer(iSocket);
        WriterHttpRequest writer(buffer);
        writer.WriteMethod(kMethodSubscribe, aEventUrl.PathAndQuery(), Http::eHttp11);
        WriteHost(writer, aEventUrl);
        // A renewal names the subscription by its SID and sends neither CALLBACK nor NT, which
        // GENA reserves for a new subscription.
        WriteSid(writer, current);
        WriteTimeout(writer, aSeconds);
        WriteEnd(buffer);
    }
    Brh sid;
    ReadSubscribeResponse(sid, aSeconds);
    // A different SID means that the device has not extended the subscription known here. aSeconds
    // has been overwritten by then, so its value means nothing after this exception.
    if (sid != current) {
        LOG(Debug::kEvent, Debug::kSeverityError, "EventUpnp::Renew, sid changed from %.*s to %.*s\n",
            (int)current.Bytes(), reinterpret_cast<const char*>(current.Ptr()), (int)sid.Bytes(),
            reinterpret_cast<const char*>(sid.Ptr()));
        THROW(HttpError);
    }
}

void EventUpnp::Unsubscribe(const Uri& aEventUrl, const Brx& aSid)
{
    if (aSid.Bytes() == 0) {
        THROW(HttpError);
    }
    // No interrupt handler is registered, so an interrupt aimed at the subscription's other
    // requests does not cut off this one.
    Open(aEventUrl, false);
    {
        Sws<kBufferBytes> buffer(iSocket);
        WriterHttpRequest writer(buffer);
        writer.WriteMethod(kMethodUnsubscribe, aEventUrl.PathAndQuery(), Http::eHttp11);
        WriteHost(writer, aEventUrl);
        WriteSid(writer, aSid);
        WriteEnd(buffer);
    }
    ReaderHttpResponse reader(iCpStack.Env(), iReaderUntil);
    reader.Read(kUnsubscribeResponseMs);
    const HttpStatus& status = reader.Status();
    // Unlike a refused SUBSCRIBE, a refusal here is only logged and the call returns normally.
    // Network and reader exceptions still reach the caller.
    if (status.Code() != HttpStatus::kOk.Code()) {
        const Brx& reason = status.Reason();
        LOG(Debug::kEvent, Debug::kSeverityError, "EventUpnp::Unsubscribe, http error %u %.*s\n",
            (unsigned)status.Code(), (int)reason.Bytes(), reinterpret_cast<const char*>(reason.Ptr()));
    }
}

void EventUpnp::Interrupt()
{
    iSocket.Interrupt(true);
}

void EventUpnp::Open(const Uri& aEventUrl, bool aInterruptible)
{
    // The URL comes from the device's description: a CR or LF in it would start a header
    // line of its own.
    const Brx& host = aEventUrl.Host();
    const Brx& path = aEventUrl.PathAndQuery();
    if (host.Bytes() == 0 || path.Bytes() == 0 || !InvocationUpnp::FitsHead(host) ||
        !InvocationUpnp::FitsHead(path)) {
        LOG(Debug::kEvent, Debug::kSeverityError, "EventUpnp: event URL refused\n");
        THROW(HttpError);
    }
    // Bytes left from an earlier response would otherwise be taken for the start of the next one.
    iReaderUntil.ReadFlush();
    iSocket.Open(iCpStack.Env());
    if (aInterruptible) {
        // Before the connect, so that an unsubscription meanwhile interrupts it.
        iSubscription.SetInterruptHandler(this);
    }
    Endpoint endpoint(Port(aEventUrl), host);
    // Exceptions from the connect go straight to the caller; unlike InvocationUpnp::Connect,
    // nothing is recorded here.
    iSocket.Connect(endpoint, iCpStack.Env().InitParams()->TcpConnectTimeoutMs());
}

// Serves both the connection and the HOST header, so the two always name the same port.
uint32_t EventUpnp::Port(const Uri& aEventUrl)
{
    return aEventUrl.Port() < 0 ? kDefaultPort : (uint32_t)aEventUrl.Port();
}

void EventUpnp::WriteHost(IWriterHttpHeader& aWriter, const Uri& aEventUrl)
{
    Http::WriteHeaderHostAndPort(aWriter, aEventUrl.Host(), Port(aEventUrl));
}

void EventUpnp::WriteSid(IWriterHttpHeader& aWriter, const Brx& aSid)
{
    IWriterAscii& sid = aWriter.WriteHeaderField(HeaderSid::kHeaderSid);
    // The prefix is put in front here, so aSid has to come without it.
    sid.Write(HeaderSid::kUuidPrefix);
    sid.Write(aSid);
    sid.WriteNewline();
}

void EventUpnp::WriteTimeout(IWriterHttpHeader& aWriter, uint32_t aSeconds)
{
    IWriterAscii& timeout = aWriter.WriteHeaderField(HeaderTimeout::kHeaderTimeout);
    // The prefix and the number form one word, as in "Second-1800" for half an hour.
    timeout.Write(HeaderTimeout::kSecondPrefix);
    timeout.WriteUint(aSeconds);
    timeout.WriteNewline();
}

void EventUpnp::WriteEnd(IWriter& aBuffer)
{
    // The empty line, then one more line end, in the same send as the head.
    aBuffer.Write(Http::kCrLf);
    aBuffer.Write(Http::kCrLf);
    // Without the flush the end of the request could stay in the buffer, and the device would wait
    // for it while this side waits for the response.
    aBuffer.WriteFlush();
}

void EventUpnp::ReadSubscribeResponse(Brh& aSid, uint32_t& aSeconds)
{
    ReaderHttpResponse reader(iCpStack.Env(), iReaderUntil);
    // Both header objects are new for each response, so no value from an earlier one can be
    // mistaken for an answer to this request.
    HeaderSid headerSid;
    HeaderTimeout headerTimeout;
    reader.AddHeader(headerSid);
    reader.AddHeader(headerTimeout);
    reader.Read(kSubscribeResponseMs);
    const HttpStatus& status = reader.Status();
    if (status.Code() != HttpStatus::kOk.Code()) {
        const Brx& reason = status.Reason();
        LOG(Debug::kEvent, Debug::kSeverityError, "EventUpnp::SubscribeReadResponse, http error %u %.*s\n",
            (unsigned)status.Code(), (int)reason.Bytes(), reinterpret_cast<const char*>(reason.Ptr()));
        THROW(HttpError);
    }
    const Brx& sid = headerSid.Sid();
    // Without a SID the subscription could be neither renewed nor matched with its notifications,
    // so even a 200 response counts as a failure.
    if (sid.Bytes() == 0) {
        THROW(HttpError);
    }
    // Handed on as received; the subscription keeps it within its bounds.
    const uint32_t seconds = headerTimeout.Timeout();
    // A duration of zero would leave no time in which to renew.
    if (seconds == 0) {
        THROW(HttpError);
    }
    // The outputs are written after the last check, so a refused response leaves both as the
    // caller had them.
    aSid.Set(sid);
    aSeconds = seconds;
}
