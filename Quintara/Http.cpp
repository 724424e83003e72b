#include <Quintara/Http.h>
#include <Quintara/Ascii.h>
#include <Quintara/Converter.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Parser.h>
#include <Quintara/Timer.h>
#include <Quintara/Uri.h>

#include <string.h>
#include <algorithm>

namespace Quintara {

static const uint32_t kMaxPort = 65535;
static const uint32_t kMaxUint32Digits = 10;

// Reads at most aBytes of the aLeft bytes still due; a peer that closes first is a ReaderError.
static Brn ReadDue(IReader& aReader, uint32_t aBytes, uint32_t& aLeft)
{
    Brn data = aReader.Read(std::min(aBytes, aLeft));
    if (data.Bytes() == 0) {
        THROW(ReaderError);
    }
    aLeft -= data.Bytes();
    return data;
}

// HttpStatus

const HttpStatus HttpStatus::kContinue(100, "Continue");
const HttpStatus HttpStatus::kSwitchingProtocols(101, "Switching Protocols");
const HttpStatus HttpStatus::kOk(200, "OK");
const HttpStatus HttpStatus::kCreated(201, "Created");
const HttpStatus HttpStatus::kAccepted(202, "Accepted");
const HttpStatus HttpStatus::kNonAuthoritativeInformation(203, "Non-Authoritative Information");
const HttpStatus HttpStatus::kNoContent(204, "No Content");
const HttpStatus HttpStatus::kResetContent(205, "Reset Content");
const HttpStatus HttpStatus::kPartialContent(206, "Partial Content");
const HttpStatus HttpStatus::kMultipleChoices(300, "Multiple Choices");
const HttpStatus HttpStatus::kMovedPermanently(301, "Moved Permanently");
const HttpStatus HttpStatus::kFound(302, "Found");
const HttpStatus HttpStatus::kSeeOther(303, "See Other");
const HttpStatus HttpStatus::kNotModified(304, "Not Modified");
const HttpStatus HttpStatus::kUseProxy(305, "Use Proxy");
const HttpStatus HttpStatus::kTemporaryRedirect(307, "Temporary Redirect");
const HttpStatus HttpStatus::kBadRequest(400, "Bad Request");
const HttpStatus HttpStatus::kUnauthorized(401, "Unauthorized");
const HttpStatus HttpStatus::kPaymentRequired(402, "Payment Required");
const HttpStatus HttpStatus::kForbidden(403, "Forbidden");
const HttpStatus HttpStatus::kNotFound(404, "Not Found");
const HttpStatus HttpStatus::kMethodNotAllowed(405, "Method Not Allowed");
const HttpStatus HttpStatus::kNotAcceptable(406, "Not Acceptable");
const HttpStatus HttpStatus::kProxyAuthenticationRequired(407, "Proxy Authentication Required");
const HttpStatus HttpStatus::kRequestTimeout(408, "Request Timeout");
const HttpStatus HttpStatus::kConflict(409, "Conflict");
const HttpStatus HttpStatus::kGone(410, "Gone");
const HttpStatus HttpStatus::kLengthRequired(411, "Length Required");
const HttpStatus HttpStatus::kPreconditionFailed(412, "Precondition Failed");
const HttpStatus HttpStatus::kRequestEntityTooLarge(413, "Request Entity Too Large");
const HttpStatus HttpStatus::kRequestUriTooLarge(414, "Request URI Too Large");
const HttpStatus HttpStatus::kUnsupportedMediaType(415, "Unsupported Media Type");
const HttpStatus HttpStatus::kRequestRangeNotSatisfiable(416, "Request Range Not Satisfiable");
const HttpStatus HttpStatus::kExpectationFailure(417, "Expectation Failure");
const HttpStatus HttpStatus::kInternalServerError(500, "Internal Server Error");
const HttpStatus HttpStatus::kNotImplemented(501, "Not Implemented");
const HttpStatus HttpStatus::kBadGateway(502, "Bad Gateway");
const HttpStatus HttpStatus::kServiceUnavailable(503, "Service Unavailable");
const HttpStatus HttpStatus::kGatewayTimeout(504, "Gateway Timeout");
const HttpStatus HttpStatus::kHttpVersionNotSupported(505, "HTTP Version Not Supported");

void HttpStatus::Set(uint32_t aCode, const Brx& aReason)
{
    iCode = aCode;
    iReason.Set(aReason);
}

// Http

const Brn Http::kMethodConnect("CONNECT");
const Brn Http::kMethodDelete("DELETE");
const Brn Http::kMethodExtension("EXTENSION");
const Brn Http::kMethodGet("GET");
const Brn Http::kMethodHead("HEAD");
const Brn Http::kMethodOptions("OPTIONS");
const Brn Http::kMethodPost("POST");
const Brn Http::kMethodPut("PUT");
const Brn Http::kMethodTrace("TRACE");

const Brn Http::kHeaderAccept("Accept");
const Brn Http::kHeaderAcceptCharset("Accept-Charset");
const Brn Http::kHeaderAcceptEncoding("Accept-Encoding");
const Brn Http::kHeaderAcceptLanguage("Accept-Language");
const Brn Http::kHeaderAcceptRanges("Accept-Ranges");
const Brn Http::kHeaderAccessControlRequestMethod("Access-Control-Request-Method");
const Brn Http::kHeaderAge("Age");
const Brn Http::kHeaderAllow("Allow");
const Brn Http::kHeaderAccessControlAllowOrigin("Access-Control-Allow-Origin");
const Brn Http::kHeaderAuthorization("Authorization");
const Brn Http::kHeaderCacheControl("Cache-Control");
const Brn Http::kHeaderConnection("Connection");
const Brn Http::kHeaderContentEncoding("Content-Encoding");
const Brn Http::kHeaderContentLanguage("Content-Language");
const Brn Http::kHeaderContentLength("Content-Length");
const Brn Http::kHeaderContentLocation("Content-Location");
const Brn Http::kHeaderContentMd5("Content-Md5");
const Brn Http::kHeaderContentRange("Content-Range");
const Brn Http::kHeaderContentType("Content-Type");
const Brn Http::kHeaderDate("Date");
const Brn Http::kHeaderETag("ETag");
const Brn Http::kHeaderExpect("Expect");
const Brn Http::kHeaderExpires("Expires");
const Brn Http::kHeaderFrom("From");
const Brn Http::kHeaderHost("Host");
const Brn Http::kHeaderIfMatch("If-Match");
const Brn Http::kHeaderIfModifiedSince("If-Modified-Since");
const Brn Http::kHeaderIfNoneMatch("If-None-Match");
const Brn Http::kHeaderIfRange("If-Range");
const Brn Http::kHeaderIfUnmodifiedSince("If-Unmodified-Since");
const Brn Http::kHeaderLastModified("Last-Modified");
const Brn Http::kHeaderLocation("Location");
const Brn Http::kHeaderMaxForwards("Max-Forwards");
const Brn Http::kHeaderPragma("Pragma");
const Brn Http::kHeaderProxyAuthenticate("Proxy-Authenticate");
const Brn Http::kHeaderProxyAuthorization("Proxy-Authorization");
const Brn Http::kHeaderRange("Range");
const Brn Http::kHeaderReferer("Referer");
const Brn Http::kHeaderRetryAfter("Retry-After");
const Brn Http::kHeaderServer("Server");
const Brn Http::kHeaderTe("Te");
const Brn Http::kHeaderTrailer("Trailer");
const Brn Http::kHeaderTransferEncoding("Transfer-Encoding");
const Brn Http::kHeaderUpgrade("Upgrade");
const Brn Http::kHeaderUserAgent("User-Agent");
const Brn Http::kHeaderVary("Vary");
const Brn Http::kHeaderVia("Via");
const Brn Http::kHeaderWarning("Warning");
const Brn Http::kHeaderWwwAuthenticate("WWW-Authenticate");

const Brn Http::kConnectionClose("close");
const Brn Http::kConnectionUpgrade("upgrade");
const Brn Http::kContentLanguageEnglish("en");
const Brn Http::kExpect100Continue("100-continue");
const Brn Http::kTransferEncodingChunked("chunked");
const Brn Http::kTransferEncodingIdentity("identity");
const Brn Http::kRangeBytes("bytes=");
const Brn Http::kRangeSeparator("-");
const Brn Http::kChunkedCountZero("0");
const Brn Http::kSchemeHttp("http://");
const Brn Http::kHeaderSeparator(": ");
const Brn Http::kCrLf("\r\n");

static const Brn kHttpVersion09("HTTP/0.9");
static const Brn kHttpVersion10("HTTP/1.0");
static const Brn kHttpVersion11("HTTP/1.1");
static const Brn kRtspVersion10("RTSP/1.0");
static const Brn kVersionIcy("ICY");

// A decimal number that fits 32 bits; Ascii's parsers wrap silently instead.
static bool ParseUint32(const Brx& aText, uint32_t& aValue)
{
    Brn text = Ascii::Trim(aText);
    uint32_t start = 0;
    while (start + 1 < text.Bytes() && text.At(start) == '0') {
        start++;
    }
    if (text.Bytes() - start > kMaxUint32Digits) {
        return false;
    }
    uint64_t value;
    try {
        value = Ascii::Uint64(text.Split(start));
    }
    catch (AsciiError&) {
        return false;
    }
    if (value > 0xFFFFFFFFull) {
        return false;
    }
    aValue = (uint32_t)value;
    return true;
}

// Four decimal octets of one to three digits each, nothing else.
static bool ParseDottedQuad(const Brx& aText, uint32_t& aAddress)
{
    uint8_t octets[4];
    uint32_t count = 0;
    uint32_t digits = 0;
    uint32_t value = 0;
    const uint32_t bytes = aText.Bytes();
    for (uint32_t i = 0; i <= bytes; i++) {
        if (i == bytes || aText.At(i) == '.') {
            if (digits == 0 || count == 4) {
                return false;
            }
            octets[count++] = (uint8_t)value;
            digits = 0;
            value = 0;
            continue;
        }
        const uint8_t ch = aText.At(i);
        if (!Ascii::IsDigit(ch) || digits == 3) {
            return false;
        }
        value = value * 10 + Ascii::DecValue(ch);
        digits++;
        if (value > 255) {
            return false;
        }
    }
    if (count != 4) {
        return false;
    }
    // Network byte order: the first octet is the lowest-addressed byte.
    (void)memcpy(&aAddress, octets, sizeof(octets));
    return true;
}

Http::EVersion Http::Version(const Brx& aText)
{
    if (aText == kHttpVersion11) {
        return eHttp11;
    }
    if (aText == kHttpVersion10) {
        return eHttp10;
    }
    if (aText == kHttpVersion09) {
        return eHttp09;
    }
    if (aText == kRtspVersion10) {
        return eRtsp10;
    }
    THROW(HttpError);
}

const Brx& Http::VersionText(uint32_t aVersion)
{
    switch (aVersion) {
    case eHttp09:
        return kHttpVersion09;
    case eHttp10:
        return kHttpVersion10;
    case eHttp11:
        return kHttpVersion11;
    case eRtsp10:
        return kRtspVersion10;
    default:
        break;
    }
    ASSERTS();
}

void Http::WriteHeaderRange(IWriterHttpHeader& aWriter, uint64_t aFirst)
{
    IWriterAscii& field = aWriter.WriteHeaderField(kHeaderRange);
    field.Write(kRangeBytes);
    field.WriteUint64(aFirst);
    field.Write(kRangeSeparator);
    field.WriteFlush();
}

void Http::WriteHeaderRange(IWriterHttpHeader& aWriter, uint64_t aFirst, uint64_t aLast)
{
    IWriterAscii& field = aWriter.WriteHeaderField(kHeaderRange);
    field.Write(kRangeBytes);
    field.WriteUint64(aFirst);
    field.Write(kRangeSeparator);
    field.WriteUint64(aLast);
    field.WriteFlush();
}

void Http::WriteHeaderHostAndPort(IWriterHttpHeader& aWriter, const Brx& aHost, uint32_t aPort)
{
    IWriterAscii& field = aWriter.WriteHeaderField(kHeaderHost);
    field.Write(aHost);
    if (aPort != 80) {
        field.Write((uint8_t)':');
        field.WriteUint(aPort);
    }
    field.WriteFlush();
}

void Http::WriteHeaderContentLength(IWriterHttpHeader& aWriter, uint32_t aBytes)
{
    IWriterAscii& field = aWriter.WriteHeaderField(kHeaderContentLength);
    field.WriteUint(aBytes);
    field.WriteFlush();
}

void Http::WriteHeaderContentType(IWriterHttpHeader& aWriter, const Brx& aType)
{
    aWriter.WriteHeader(kHeaderContentType, aType);
}

void Http::WriteHeaderConnectionClose(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderConnection, kConnectionClose);
}

void Http::WriteHeaderUserAgent(IWriterHttpHeader& aWriter, Env& aEnv)
{
    if (!aEnv.HasHttpUserAgent()) {
        return;
    }
    IWriterAscii& field = aWriter.WriteHeaderField(kHeaderUserAgent);
    aEnv.WriteHttpUserAgent(field);
    field.WriteFlush();
}

// HttpHeader

void HttpHeader::Reset()
{
    iReceived = false;
}

void HttpHeader::ReceiveIfFits(Bwx& aField, const Brx& aValue)
{
    if (aValue.Bytes() > aField.MaxBytes()) {
        return;
    }
    aField.Replace(aValue);
    SetReceived();
}

// HttpHeaderHost

const Endpoint& HttpHeaderHost::Endpoint() const
{
    return Received() ? iEndpoint : iEndpointNone;
}

bool HttpHeaderHost::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderHost);
}

void HttpHeaderHost::Process(const Brx& aValue)
{
    iHost.Set(aValue);
    iEndpoint = Quintara::Endpoint();
    SetReceived();
    Brn host(aValue);
    Brn port;
    bool hasPort = false;
    if (aValue.Bytes() > 0 && aValue.At(0) == '[') {
        // An IPv6 literal holds colons of its own.
        const uint32_t close = Ascii::IndexOf(aValue, ']');
        if (close == aValue.Bytes()) {
            THROW(HttpError);
        }
        host.Set(aValue.Ptr(), close + 1);
        if (close + 1 < aValue.Bytes()) {
            if (aValue.At(close + 1) != ':') {
                THROW(HttpError);
            }
            port.Set(aValue.Split(close + 2));
            hasPort = true;
        }
    }
    else {
        const uint32_t colon = Ascii::IndexOf(aValue, ':');
        if (colon < aValue.Bytes()) {
            host.Set(aValue.Ptr(), colon);
            port.Set(aValue.Split(colon + 1));
            hasPort = true;
        }
    }
    uint32_t portValue = 0;
    if (hasPort && (!ParseUint32(port, portValue) || portValue > kMaxPort)) {
        THROW(HttpError);
    }
    // Anything but a dotted quad is only kept raw: resolving a name that a peer sent
    // would block this thread in the resolver.
    uint32_t address = 0;
    if (ParseDottedQuad(host, address)) {
        iEndpoint = Quintara::Endpoint(portValue, address);
    }
}

// HttpHeaderContentLength

bool HttpHeaderContentLength::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderContentLength);
}

void HttpHeaderContentLength::Process(const Brx& aValue)
{
    const bool repeated = Received();
    const uint32_t previous = iContentLength;
    uint32_t length = 0;
    const bool valid = ParseUint32(aValue, length);
    iContentLength = 0;
    SetReceived();
    if (!valid) {
        THROW(HttpError);
    }
    // Two different lengths leave the body's end ambiguous.
    if (repeated && length != previous) {
        THROW(HttpError);
    }
    iContentLength = length;
}

// HttpHeaderTransferEncoding

bool HttpHeaderTransferEncoding::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderTransferEncoding);
}

void HttpHeaderTransferEncoding::Process(const Brx& aValue)
{
    SetReceived();
    iChunked = !Ascii::CaseInsensitiveEquals(aValue, Http::kTransferEncodingIdentity);
}

// HttpHeaderConnection

bool HttpHeaderConnection::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderConnection);
}

void HttpHeaderConnection::Process(const Brx& aValue)
{
    if (!Received()) {
        iClose = false;
        iUpgrade = false;
    }
    Parser parser(aValue);
    while (!parser.Finished()) {
        Brn token = parser.Next(',');
        if (Ascii::CaseInsensitiveEquals(token, Http::kConnectionClose)) {
            iClose = true;
        }
        else if (Ascii::CaseInsensitiveEquals(token, Http::kConnectionUpgrade)) {
            iUpgrade = true;
        }
    }
    if (iClose || iUpgrade) {
        SetReceived();
    }
}

// HttpHeaderExpect

bool HttpHeaderExpect::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderExpect);
}

void HttpHeaderExpect::Process(const Brx& aValue)
{
    SetReceived();
    iContinue = (aValue == Http::kExpect100Continue);
}

// HttpHeaderLocation

bool HttpHeaderLocation::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderLocation);
}

void HttpHeaderLocation::Process(const Brx& aValue)
{
    ReceiveIfFits(iLocation, aValue);
}

// HttpHeaderUserAgent

bool HttpHeaderUserAgent::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderUserAgent);
}

void HttpHeaderUserAgent::Process(const Brx& aValue)
{
    ReceiveIfFits(iUserAgent, aValue);
}

// HttpHeaderContentType

bool HttpHeaderContentType::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderContentType);
}

void HttpHeaderContentType::Process(const Brx& aValue)
{
    Parser parser(aValue);
    Brn mediaRange = parser.Next(';');
    Parser words(mediaRange);
    Brn type = words.Next(' ');
    ReceiveIfFits(iType, type);
    // The parameters (charset and the like) are read past and not kept.
    while (!parser.Finished()) {
        (void)parser.Next(';');
    }
}

// HttpHeaderAccessControlRequestMethod

bool HttpHeaderAccessControlRequestMethod::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderAccessControlRequestMethod);
}

void HttpHeaderAccessControlRequestMethod::Process(const Brx& aValue)
{
    if (!Received()) {
        iMethod.SetBytes(0);
    }
    if (aValue.Bytes() > iMethod.MaxBytes() - iMethod.Bytes()) {
        return;
    }
    iMethod.Append(aValue);
    SetReceived();
}

// ReaderHttpHeader

ReaderHttpHeader::ReaderHttpHeader(Env& aEnv, ReaderUntil& aReader, bool aResponse)
    : iEnv(aEnv)
    , iReader(aReader)
    , iTimer(nullptr)
    , iTimerArmed(false)
    , iTimedOut(false)
    , iResponse(aResponse)
    , iHeader(nullptr)
    , iHeadBytes(0)
{
    if (aEnv.TimerManager() != nullptr) {
        iTimer = new Timer(aEnv, MakeFunctor(*this, &ReaderHttpHeader::TimerExpired),
                           aResponse ? "ReaderHttpResponse" : "ReaderHttpRequest");
    }
}

ReaderHttpHeader::~ReaderHttpHeader()
{
    delete iTimer;
}

void ReaderHttpHeader::AddHeader(IHttpHeader& aHeader)
{
    iHeaders.push_back(&aHeader);
}

IHttpHeader& ReaderHttpHeader::CurrentHeader() const
{
    ASSERT(iHeader != nullptr);
    return *iHeader;
}

void ReaderHttpHeader::ResetHeaders()
{
    iHeader = nullptr;
    iHeadBytes = 0;
    for (IHttpHeader* header : iHeaders) {
        header->Reset();
    }
}

void ReaderHttpHeader::StartTimer(uint32_t aTimeoutMs)
{
    iTimedOut.store(false);
    iTimerArmed = false;
    if (aTimeoutMs == 0) {
        return;
    }
    ASSERT(iTimer != nullptr);
    iTimer->FireIn(std::min(aTimeoutMs, Timer::kMaxFireInMs));
    iTimerArmed = true;
}

void ReaderHttpHeader::CancelTimer()
{
    // An untimed read never touches the timer manager: its readers (SSDP listeners)
    // may be joined from inside a timer callback, which holds the lock Cancel takes.
    if (iTimerArmed) {
        iTimerArmed = false;
        iTimer->Cancel();
    }
}

void ReaderHttpHeader::StopTimer()
{
    CancelTimer();
    // Once Cancel returns the callback cannot run, so the flag is final.
    if (iTimedOut.load()) {
        THROW(ReaderError);
    }
}

Brn ReaderHttpHeader::ReadLine()
{
    Brn line = iReader.ReadUntil(Ascii::kAsciiLf);
    // The whole head must fit the line reader's buffer, not just each line.
    const uint32_t maxBytes = iReader.MaxBytes();
    if (line.Bytes() >= maxBytes - iHeadBytes) {
        THROW(HttpError);
    }
    iHeadBytes += line.Bytes() + 1;
    return line;
}

void ReaderHttpHeader::ProcessHeader(const Brx& aLine)
{
    Parser parser(aLine);
    Brn field = parser.Next(':');
    Brn value = Ascii::Trim(parser.Remaining());
    for (IHttpHeader* header : iHeaders) {
        if (header->Recognise(field)) {
            iHeader = header;
            header->Process(value);
            return;
        }
    }
}

void ReaderHttpHeader::TimerExpired()
{
    if (iResponse) {
        LOG(Debug::kHttp, Debug::kSeverityError, "HTTP response read timeout\n");
    }
    else {
        LOG(Debug::kHttp, Debug::kSeverityError, "HTTP read timeout\n");
    }
    iTimedOut.store(true);
    iReader.ReadInterrupt();
}

// ReaderHttpRequest

ReaderHttpRequest::ReaderHttpRequest(Env& aEnv, ReaderUntil& aReader)
    : ReaderHttpHeader(aEnv, aReader, false)
    , iMethod(nullptr)
    , iMethodNotAllowed(false)
    , iVersion(Http::eHttp11)
{
}

ReaderHttpRequest::~ReaderHttpRequest()
{
}

void ReaderHttpRequest::AddMethod(const Brx& aMethod)
{
    iMethods.push_back(&aMethod);
}

void ReaderHttpRequest::Read(uint32_t aTimeoutMs)
{
    iMethod = nullptr;
    iMethodNotAllowed = false;
    iUri.SetBytes(0);
    ResetHeaders();
    StartTimer(aTimeoutMs);
    try {
        bool requestLine = false;
        for (;;) {
            Brn line = Ascii::Trim(ReadLine());
            if (line.Bytes() == 0) {
                if (requestLine) {
                    break;
                }
                continue;
            }
            if (!requestLine) {
                requestLine = true;
                ProcessRequestLine(line);
            }
            else {
                ProcessHeader(line);
            }
        }
    }
    catch (...) {
        CancelTimer();
        throw;
    }
    StopTimer();
    if (iMethod == nullptr) {
        THROW(HttpError);
    }
}

const Brx& ReaderHttpRequest::Method() const
{
    ASSERT(iMethod != nullptr);
    return *iMethod;
}

void ReaderHttpRequest::UnescapeUri()
{
    Bws<kMaxUriBytes> uri;
    Uri::Unescape(uri, iUri);
    iUri.Replace(uri);
    if (Ascii::Contains(iUri, (uint8_t)0)) {
        THROW(HttpError);
    }
    // A ".." segment would climb out of whatever tree the path is mapped onto; '\' counts
    // as a separator too, for mappers onto file systems that read it as one.
    uint32_t start = 0;
    const uint32_t bytes = iUri.Bytes();
    for (uint32_t i = 0; i <= bytes; i++) {
        if (i == bytes || iUri.At(i) == '/' || iUri.At(i) == '\\') {
            if (i - start == 2 && iUri.At(start) == '.' && iUri.At(start + 1) == '.') {
                THROW(HttpError);
            }
            start = i + 1;
        }
    }
}

void ReaderHttpRequest::Flush()
{
    iReader.ReadFlush();
}

void ReaderHttpRequest::Interrupt()
{
    iReader.ReadInterrupt();
}

void ReaderHttpRequest::ProcessRequestLine(const Brx& aLine)
{
    Parser parser(aLine);
    Brn method = parser.Next(' ');
    Brn uri = parser.Next(' ');
    Brn version = Ascii::Trim(parser.Remaining());
    for (const Brx* accepted : iMethods) {
        if (method == *accepted) {
            iMethod = accepted;
            break;
        }
    }
    if (iMethod == nullptr) {
        LOG(Debug::kHttp, Debug::kSeverityError, "Unsupported method - %.*s\n",
            (int)method.Bytes(), reinterpret_cast<const char*>(method.Ptr()));
        iMethodNotAllowed = true;
        THROW(HttpError);
    }
    if (uri.Bytes() > kMaxUriBytes) {
        THROW(HttpError);
    }
    Uri::Unescape(iUri, uri);
    iVersion = Http::Version(version);
}

// ReaderHttpResponse

ReaderHttpResponse::ReaderHttpResponse(Env& aEnv, ReaderUntil& aReader)
    : ReaderHttpHeader(aEnv, aReader, true)
    , iVersion(Http::eHttp11)
    , iStatus(0, iReason)
{
}

ReaderHttpResponse::~ReaderHttpResponse()
{
}

void ReaderHttpResponse::Read(uint32_t aTimeoutMs)
{
    iReader.ReadFlush();
    ResetHeaders();
    StartTimer(aTimeoutMs);
    try {
        bool statusLine = false;
        for (;;) {
            Brn line = Ascii::Trim(ReadLine());
            LOG(Debug::kHttp, Debug::kSeverityInfo, "HTTP Read Response   %.*s\n",
                (int)line.Bytes(), reinterpret_cast<const char*>(line.Ptr()));
            if (line.Bytes() == 0) {
                if (statusLine) {
                    break;
                }
                continue;
            }
            if (!statusLine) {
                statusLine = true;
                Parser parser(line);
                Brn version = parser.Next(' ');
                Brn code = parser.Next(' ');
                Brn reason = Ascii::Trim(parser.Remaining());
                ProcessStatus(version, code, reason);
            }
            else {
                ProcessHeader(line);
            }
        }
    }
    catch (...) {
        CancelTimer();
        throw;
    }
    StopTimer();
}

void ReaderHttpResponse::Flush()
{
    iReader.ReadFlush();
}

void ReaderHttpResponse::Interrupt()
{
    iReader.ReadInterrupt();
}

void ReaderHttpResponse::ProcessStatus(const Brx& aVersion, const Brx& aCode, const Brx& aReason)
{
    if (aVersion == kVersionIcy) {
        iVersion = Http::eHttp11;
    }
    else {
        iVersion = Http::Version(aVersion);
    }
    uint32_t code = 0;
    if (!ParseUint32(aCode, code)) {
        THROW(HttpError);
    }
    if (aReason.Bytes() > kMaxReasonBytes) {
        THROW(HttpError);
    }
    iReason.Replace(aReason);
    iStatus.Set(code, iReason);
}

// WriterHttpField

WriterHttpField::WriterHttpField(IWriter& aWriter)
    : WriterAscii(aWriter)
{
}

void WriterHttpField::WriteFlush()
{
    Write(Http::kCrLf);
}

void WriterHttpField::WriteNewline()
{
    Write(Http::kCrLf);
}

// WriterHttpHeader

WriterHttpHeader::WriterHttpHeader(IWriter& aWriter)
    : iWriter(aWriter)
    , iTarget(aWriter)
{
}

void WriterHttpHeader::Write(const Brx& /*aBuffer*/)
{
    ASSERTS();
}

void WriterHttpHeader::Write(uint8_t /*aValue*/)
{
    ASSERTS();
}

void WriterHttpHeader::WriteFlush()
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Header   ");
    iTarget.Write(Http::kCrLf);
    iTarget.WriteFlush();
}

void WriterHttpHeader::WriteHeader(const Brx& aField, const Brx& aValue)
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Header %.*s: %.*s\n",
        (int)aField.Bytes(), reinterpret_cast<const char*>(aField.Ptr()),
        (int)aValue.Bytes(), reinterpret_cast<const char*>(aValue.Ptr()));
    iTarget.Write(aField);
    iTarget.Write(Http::kHeaderSeparator);
    iTarget.Write(aValue);
    iTarget.Write(Http::kCrLf);
}

IWriterAscii& WriterHttpHeader::WriteHeaderField(const Brx& aField)
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Header %.*s\n",
        (int)aField.Bytes(), reinterpret_cast<const char*>(aField.Ptr()));
    iTarget.Write(aField);
    iTarget.Write(Http::kHeaderSeparator);
    return iWriter;
}

void WriterHttpHeader::WriteHeaderBase64(const Brx& aField, const Brx& aValue)
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Base64 Header   ");
    iTarget.Write(aField);
    iTarget.Write(Http::kHeaderSeparator);
    Converter::ToBase64(iTarget, aValue);
    iTarget.Write(Http::kCrLf);
}

// WriterHttpRequest

WriterHttpRequest::WriterHttpRequest(IWriter& aWriter)
    : WriterHttpHeader(aWriter)
{
}

void WriterHttpRequest::WriteMethod(const Brx& aMethod, const Brx& aUri, uint32_t aVersion)
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Method - %.*s  ",
        (int)aMethod.Bytes(), reinterpret_cast<const char*>(aMethod.Ptr()));
    const Brx& version = Http::VersionText(aVersion);
    iTarget.Write(aMethod);
    iTarget.Write(Ascii::kAsciiSp);
    iTarget.Write(aUri);
    iTarget.Write(Ascii::kAsciiSp);
    iTarget.Write(version);
    iTarget.Write(Http::kCrLf);
}

// WriterHttpResponse

WriterHttpResponse::WriterHttpResponse(IWriter& aWriter)
    : WriterHttpHeader(aWriter)
{
}

void WriterHttpResponse::Write(const Brx& aBuffer)
{
    iTarget.Write(aBuffer);
}

void WriterHttpResponse::WriteStatus(const HttpStatus& aStatus, uint32_t aVersion)
{
    LOG(Debug::kHttp, Debug::kSeverityInfo, "Http Write Status %u %.*s  ", (unsigned)aStatus.Code(),
        (int)aStatus.Reason().Bytes(), reinterpret_cast<const char*>(aStatus.Reason().Ptr()));
    const Brx& version = Http::VersionText(aVersion);
    iTarget.Write(version);
    iTarget.Write(Ascii::kAsciiSp);
    Ascii::WriteDec(iTarget, aStatus.Code());
    iTarget.Write(Ascii::kAsciiSp);
    iTarget.Write(aStatus.Reason());
    iTarget.Write(Http::kCrLf);
}

// ReaderHttpChunked

Brn ReaderHttpChunked::ReaderByte::Read(uint32_t aBytes)
{
    return iReader.Read(aBytes == 0 ? 0 : 1);
}

ReaderHttpChunked::ReaderHttpChunked(IReader& aReader)
    : iReader(aReader)
    , iReaderByte(aReader)
    , iReaderSize(iReaderByte)
    , iChunkBytes(0)
    , iChunked(false)
    , iEnded(false)
{
}

void ReaderHttpChunked::SetChunked(bool aChunked)
{
    iChunked = aChunked;
    Forget();
}

Brn ReaderHttpChunked::Read(uint32_t aBytes)
{
    if (!iChunked) {
        return iReader.Read(aBytes);
    }
    if (iEnded || aBytes == 0) {
        return Brn();
    }
    while (iChunkBytes == 0) {
        Brn line = Ascii::Trim(iReaderSize.ReadUntil(Ascii::kAsciiLf));
        if (line.Bytes() == 0) {
            continue;
        }
        try {
            iChunkBytes = Ascii::UintHex(line);
        }
        catch (AsciiError&) {
            THROW(ReaderError);
        }
        if (iChunkBytes == 0) {
            iEnded = true;
            return Brn();
        }
    }
    // Size lines leave nothing buffered in the size reader, so the data comes straight
    // from the reader below.
    return ReadDue(iReader, aBytes, iChunkBytes);
}

void ReaderHttpChunked::ReadFlush()
{
    Forget();
    iReader.ReadFlush();
}

void ReaderHttpChunked::ReadInterrupt()
{
    iReader.ReadInterrupt();
}

void ReaderHttpChunked::Forget()
{
    iChunkBytes = 0;
    iEnded = false;
    // The byte reader below ignores the flush, so only the size reader's bytes go.
    iReaderSize.ReadFlush();
}

// ReaderHttpEntity

ReaderHttpEntity::ReaderHttpEntity(ReaderUntil& aReader, const Socket* aSocket)
    : iReader(aReader)
    , iSocket(aSocket)
    , iReaderChunked(aReader)
    , iKind(eKindLength)
    , iBytesLeft(0)
    , iEnded(false)
    , iInterrupted(false)
{
}

void ReaderHttpEntity::Set(const HttpHeaderContentLength& aContentLength,
                           const HttpHeaderTransferEncoding& aTransferEncoding, EMode aMode)
{
    if (aTransferEncoding.IsChunked()) {
        Choose(eKindChunked, 0);
    }
    else if (aContentLength.Received()) {
        Choose(eKindLength, aContentLength.ContentLength());
    }
    else if (aMode == eRequest) {
        THROW(HttpError);
    }
    else {
        Choose(eKindToEnd, 0);
    }
}

void ReaderHttpEntity::SetChunked()
{
    Choose(eKindChunked, 0);
}

void ReaderHttpEntity::SetContentLength(uint32_t aBytes)
{
    Choose(eKindLength, aBytes);
}

void ReaderHttpEntity::SetReadToEnd()
{
    Choose(eKindToEnd, 0);
}

Brn ReaderHttpEntity::Read(uint32_t aBytes)
{
    switch (iKind) {
    case eKindChunked:
        return iReaderChunked.Read(aBytes);
    case eKindLength: {
        if (iBytesLeft == 0 || aBytes == 0) {
            return Brn();
        }
        return ReadDue(iReader, aBytes, iBytesLeft);
    }
    case eKindToEnd:
    default:
        break;
    }
    if (iEnded || aBytes == 0) {
        return Brn();
    }
    try {
        Brn data = iReader.Read(aBytes);
        if (data.Bytes() == 0) {
            iEnded = true;
        }
        return data;
    }
    catch (ReaderError&) {
        // Only the peer's close ends such a body; an interrupted read is a truncated one.
        if (Interrupted()) {
            throw;
        }
        iEnded = true;
        return Brn();
    }
}

void ReaderHttpEntity::ReadFlush()
{
    iInterrupted.store(false);
    iEnded = false;
    iReaderChunked.ReadFlush();
}

void ReaderHttpEntity::ReadInterrupt()
{
    iInterrupted.store(true);
    iReaderChunked.ReadInterrupt();
}

void ReaderHttpEntity::ReadAll(IWriter& aWriter, uint32_t aMaxBytes)
{
    if (iKind == eKindLength && iBytesLeft > aMaxBytes) {
        THROW(ReaderError);
    }
    uint32_t total = 0;
    for (;;) {
        Brn data = Read(kReadBytes);
        if (data.Bytes() == 0) {
            return;
        }
        if (data.Bytes() > aMaxBytes - total) {
            THROW(ReaderError);
        }
        total += data.Bytes();
        aWriter.Write(data);
    }
}

void ReaderHttpEntity::ReadAll(IWriter& aWriter, const HttpHeaderContentLength& aContentLength,
                               const HttpHeaderTransferEncoding& aTransferEncoding, EMode aMode,
                               uint32_t aMaxBytes)
{
    Set(aContentLength, aTransferEncoding, aMode);
    ReadAll(aWriter, aMaxBytes);
}

void ReaderHttpEntity::Choose(EKind aKind, uint32_t aBytes)
{
    iKind = aKind;
    iBytesLeft = (aKind == eKindLength) ? aBytes : 0;
    iEnded = false;
    iInterrupted.store(false);
    iReaderChunked.SetChunked(aKind == eKindChunked);
}

bool ReaderHttpEntity::Interrupted() const
{
    return iInterrupted.load() || (iSocket != nullptr && iSocket->Interrupted());
}

// WriterHttpChunked

WriterHttpChunked::Chunker::Chunker(IWriter& aWriter, uint32_t aBufferBytes)
    : iBuffer(aBufferBytes, aWriter)
    , iChunked(false)
{
}

void WriterHttpChunked::Chunker::Write(const Brx& aBuffer)
{
    if (!iChunked) {
        iBuffer.Write(aBuffer);
        return;
    }
    // A chunk of size 0 is the last chunk: an empty write must not end the body.
    if (aBuffer.Bytes() == 0) {
        return;
    }
    WriteSize(aBuffer.Bytes());
    iBuffer.Write(aBuffer);
    iBuffer.Write(Http::kCrLf);
}

void WriterHttpChunked::Chunker::Write(uint8_t aValue)
{
    if (!iChunked) {
        iBuffer.Write(aValue);
        return;
    }
    WriteSize(1);
    iBuffer.Write(aValue);
    iBuffer.Write(Http::kCrLf);
}

void WriterHttpChunked::Chunker::WriteFlush()
{
    if (iChunked) {
        iBuffer.Write(Http::kChunkedCountZero);
        iBuffer.Write(Http::kCrLf);
        iBuffer.Write(Http::kCrLf);
    }
    iBuffer.WriteFlush();
}

void WriterHttpChunked::Chunker::WriteSize(uint32_t aBytes)
{
    Bws<Ascii::kMaxUintHexStringBytes> size;
    (void)Ascii::AppendHexTrimmed(size, aBytes);
    iBuffer.Write(size);
    iBuffer.Write(Http::kCrLf);
}

WriterHttpChunked::WriterHttpChunked(IWriter& aWriter, uint32_t aBufferBytes)
    : iChunker(aWriter, aBufferBytes)
    , iBuffer(iChunker)
    , iTarget(&iChunker)
{
}

void WriterHttpChunked::SetChunked(bool aChunked)
{
    iChunker.SetChunked(aChunked);
    iTarget = aChunked ? static_cast<IWriter*>(&iBuffer) : static_cast<IWriter*>(&iChunker);
}

void WriterHttpChunked::Write(const Brx& aBuffer)
{
    iTarget->Write(aBuffer);
}

void WriterHttpChunked::Write(uint8_t aValue)
{
    iTarget->Write(aValue);
}

void WriterHttpChunked::WriteFlush()
{
    iTarget->WriteFlush();
}

} // namespace Quintara
