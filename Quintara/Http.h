#ifndef HEADER_QUINTARA_HTTP
#define HEADER_QUINTARA_HTTP

#include <Quintara/Buffer.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <atomic>
#include <vector>

namespace Quintara {

class Env;
class Timer;
class IWriterHttpHeader;

// Status code and reason phrase. Statuses compare by code only.
class HttpStatus
{
public:
    constexpr HttpStatus() : iCode(0), iReason() {}
    constexpr HttpStatus(uint32_t aCode, const char* aReason) : iCode(aCode), iReason(aReason) {}
    HttpStatus(uint32_t aCode, const Brx& aReason) : iCode(aCode), iReason(aReason) {}
    uint32_t Code() const { return iCode; }
    const Brx& Reason() const { return iReason; }
    // The reason is a view: its bytes must outlive the status.
    void Set(uint32_t aCode, const Brx& aReason);
    bool operator==(const HttpStatus& aStatus) const { return iCode == aStatus.iCode; }
    bool operator!=(const HttpStatus& aStatus) const { return iCode != aStatus.iCode; }
public:
    static const HttpStatus kContinue;
    static const HttpStatus kSwitchingProtocols;
    static const HttpStatus kOk;
    static const HttpStatus kCreated;
    static const HttpStatus kAccepted;
    static const HttpStatus kNonAuthoritativeInformation;
    static const HttpStatus kNoContent;
    static const HttpStatus kResetContent;
    static const HttpStatus kPartialContent;
    static const HttpStatus kMultipleChoices;
    static const HttpStatus kMovedPermanently;
    static const HttpStatus kFound;
    static const HttpStatus kSeeOther;
    static const HttpStatus kNotModified;
    static const HttpStatus kUseProxy;
    static const HttpStatus kTemporaryRedirect;
    static const HttpStatus kBadRequest;
    static const HttpStatus kUnauthorized;
    static const HttpStatus kPaymentRequired;
    static const HttpStatus kForbidden;
    static const HttpStatus kNotFound;
    static const HttpStatus kMethodNotAllowed;
    static const HttpStatus kNotAcceptable;
    static const HttpStatus kProxyAuthenticationRequired;
    static const HttpStatus kRequestTimeout;
    static const HttpStatus kConflict;
    static const HttpStatus kGone;
    static const HttpStatus kLengthRequired;
    static const HttpStatus kPreconditionFailed;
    static const HttpStatus kRequestEntityTooLarge;
    static const HttpStatus kRequestUriTooLarge;
    static const HttpStatus kUnsupportedMediaType;
    static const HttpStatus kRequestRangeNotSatisfiable;
    static const HttpStatus kExpectationFailure;
    static const HttpStatus kInternalServerError;
    static const HttpStatus kNotImplemented;
    static const HttpStatus kBadGateway;
    static const HttpStatus kServiceUnavailable;
    static const HttpStatus kGatewayTimeout;
    static const HttpStatus kHttpVersionNotSupported;
private:
    uint32_t iCode;
    Brn iReason;
};

// The vocabulary of HTTP-like protocols and the header helpers several of them share.
class Http
{
public:
    enum EVersion
    {
        eHttp09 = 9,
        eHttp10 = 10,
        eHttp11 = 11,
        eRtsp10 = 12
    };
    // HttpError for any text other than the four versions (compared exactly).
    static EVersion Version(const Brx& aText);
    // Asserts for a value other than the four versions.
    static const Brx& VersionText(uint32_t aVersion);

    static void WriteHeaderRange(IWriterHttpHeader& aWriter, uint64_t aFirst);
    static void WriteHeaderRange(IWriterHttpHeader& aWriter, uint64_t aFirst, uint64_t aLast);
    // ":port" is left out for port 80.
    static void WriteHeaderHostAndPort(IWriterHttpHeader& aWriter, const Brx& aHost, uint32_t aPort);
    static void WriteHeaderContentLength(IWriterHttpHeader& aWriter, uint32_t aBytes);
    static void WriteHeaderContentType(IWriterHttpHeader& aWriter, const Brx& aType);
    static void WriteHeaderConnectionClose(IWriterHttpHeader& aWriter);
    // Nothing when the library has no user agent.
    static void WriteHeaderUserAgent(IWriterHttpHeader& aWriter, Env& aEnv);
public:
    static const Brn kMethodConnect;
    static const Brn kMethodDelete;
    static const Brn kMethodExtension;
    static const Brn kMethodGet;
    static const Brn kMethodHead;
    static const Brn kMethodOptions;
    static const Brn kMethodPost;
    static const Brn kMethodPut;
    static const Brn kMethodTrace;

    static const Brn kHeaderAccept;
    static const Brn kHeaderAcceptCharset;
    static const Brn kHeaderAcceptEncoding;
    static const Brn kHeaderAcceptLanguage;
    static const Brn kHeaderAcceptRanges;
    static const Brn kHeaderAccessControlRequestMethod;
    static const Brn kHeaderAge;
    static const Brn kHeaderAllow;
    static const Brn kHeaderAccessControlAllowOrigin;
    static const Brn kHeaderAuthorization;
    static const Brn kHeaderCacheControl;
    static const Brn kHeaderConnection;
    static const Brn kHeaderContentEncoding;
    static const Brn kHeaderContentLanguage;
    static const Brn kHeaderContentLength;
    static const Brn kHeaderContentLocation;
    static const Brn kHeaderContentMd5;
    static const Brn kHeaderContentRange;
    static const Brn kHeaderContentType;
    static const Brn kHeaderDate;
    static const Brn kHeaderETag;
    static const Brn kHeaderExpect;
    static const Brn kHeaderExpires;
    static const Brn kHeaderFrom;
    static const Brn kHeaderHost;
    static const Brn kHeaderIfMatch;
    static const Brn kHeaderIfModifiedSince;
    static const Brn kHeaderIfNoneMatch;
    static const Brn kHeaderIfRange;
    static const Brn kHeaderIfUnmodifiedSince;
    static const Brn kHeaderLastModified;
    static const Brn kHeaderLocation;
    static const Brn kHeaderMaxForwards;
    static const Brn kHeaderPragma;
    static const Brn kHeaderProxyAuthenticate;
    static const Brn kHeaderProxyAuthorization;
    static const Brn kHeaderRange;
    static const Brn kHeaderReferer;
    static const Brn kHeaderRetryAfter;
    static const Brn kHeaderServer;
    static const Brn kHeaderTe;
    static const Brn kHeaderTrailer;
    static const Brn kHeaderTransferEncoding;
    static const Brn kHeaderUpgrade;
    static const Brn kHeaderUserAgent;
    static const Brn kHeaderVary;
    static const Brn kHeaderVia;
    static const Brn kHeaderWarning;
    static const Brn kHeaderWwwAuthenticate;

    static const Brn kConnectionClose;
    static const Brn kConnectionUpgrade;
    static const Brn kContentLanguageEnglish;
    static const Brn kExpect100Continue;
    static const Brn kTransferEncodingChunked;
    static const Brn kTransferEncodingIdentity;
    static const Brn kRangeBytes;
    static const Brn kRangeSeparator;
    static const Brn kChunkedCountZero;
    static const Brn kSchemeHttp;
    static const Brn kHeaderSeparator;
    static const Brn kCrLf;
};

// Header objects

class IHttpHeader
{
public:
    virtual void Reset() = 0;
    virtual bool Recognise(const Brx& aHeader) = 0;
    // The value arrives trimmed.
    virtual void Process(const Brx& aValue) = 0;
    virtual ~IHttpHeader() {}
};

// Values are meaningful only while Received(); Reset clears the flag, not the values.
class HttpHeader : public IHttpHeader
{
public:
    void Reset() override;
    bool Received() const { return iReceived; }
protected:
    HttpHeader() : iReceived(false) {}
    void SetReceived() { iReceived = true; }
    // A value too long for aField is ignored, as if the header were absent.
    void ReceiveIfFits(Bwx& aField, const Brx& aValue);
private:
    bool iReceived;
};

// Read numerically only: a host that is not a dotted quad (a name, an IPv6 literal) is kept
// raw with a zero endpoint, and never looked up. A malformed port raises HttpError.
class HttpHeaderHost : public HttpHeader
{
public:
    const Brx& Host() const { return iHost; }
    const Quintara::Endpoint& Endpoint() const;
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Brh iHost;
    Quintara::Endpoint iEndpoint;
    Quintara::Endpoint iEndpointNone;
};

// A value that is not a decimal number within 32 bits, or a second line with a different
// value, raises HttpError.
class HttpHeaderContentLength : public HttpHeader
{
public:
    uint32_t ContentLength() const { return Received() ? iContentLength : 0; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    uint32_t iContentLength = 0;
};

class HttpHeaderTransferEncoding : public HttpHeader
{
public:
    // Any coding other than "identity" counts as chunked.
    bool IsChunked() const { return Received() && iChunked; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    bool iChunked = false;
};

// A list of tokens; received once some token of the message is "close" or "upgrade".
class HttpHeaderConnection : public HttpHeader
{
public:
    bool Close() const { return Received() && iClose; }
    bool Upgrade() const { return Received() && iUpgrade; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    bool iClose = false;
    bool iUpgrade = false;
};

class HttpHeaderExpect : public HttpHeader
{
public:
    bool Continue() const { return Received() && iContinue; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    bool iContinue = false;
};

// A value that does not fit leaves the header not received.
class HttpHeaderLocation : public HttpHeader
{
public:
    static const uint32_t kMaxLocationBytes = 1000;
    const Brx& Location() const { return iLocation; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Bws<kMaxLocationBytes> iLocation;
};

// A value that does not fit leaves the header not received.
class HttpHeaderUserAgent : public HttpHeader
{
public:
    static const uint32_t kMaxUserAgentBytes = 1024;
    const Brx& UserAgent() const { return iUserAgent; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Bws<kMaxUserAgentBytes> iUserAgent;
};

// Keeps the media type only; a type that does not fit leaves the header not received.
class HttpHeaderContentType : public HttpHeader
{
public:
    static const uint32_t kMaxTypeBytes = 256;
    const Brx& Type() const { return iType; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Bws<kMaxTypeBytes> iType;
};

// Repeated lines append; a value that does not fit is dropped (and leaves the header
// not received when it was the first).
class HttpHeaderAccessControlRequestMethod : public HttpHeader
{
public:
    static const uint32_t kMaxMethodBytes = 256;
    const Brx& Method() const { return iMethod; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Bws<kMaxMethodBytes> iMethod;
};

// Head readers

// Common part of the request and response readers: the registered headers and the
// whole-head deadline. The deadline timer only interrupts the line reader, so a fired
// timer leaves the socket below interrupted: whoever answers after a time-out
// (TimedOut()) clears the interrupt first.
class ReaderHttpHeader : public INonCopyable
{
public:
    // Not owned; asked in registration order.
    void AddHeader(IHttpHeader& aHeader);
    // The header that took the last header line; asserts when none did.
    IHttpHeader& CurrentHeader() const;
    // True when the last Read ran out of time.
    bool TimedOut() const { return iTimedOut.load(); }
protected:
    ReaderHttpHeader(Env& aEnv, ReaderUntil& aReader, bool aResponse);
    ~ReaderHttpHeader();
    void ResetHeaders();
    void StartTimer(uint32_t aTimeoutMs);
    void CancelTimer();
    // Cancels the deadline; ReaderError when it fired, even after a complete head.
    void StopTimer();
    // One raw line; HttpError once the head outgrows the line reader's buffer.
    Brn ReadLine();
    void ProcessHeader(const Brx& aLine);
    void TimerExpired();
protected:
    Env& iEnv;
    ReaderUntil& iReader;
private:
    Timer* iTimer;
    bool iTimerArmed; // only the reading thread touches it
    std::atomic<bool> iTimedOut;
    bool iResponse;
    IHttpHeader* iHeader;
    std::vector<IHttpHeader*> iHeaders;
    uint32_t iHeadBytes;
};

class ReaderHttpRequest : public ReaderHttpHeader
{
public:
    static const uint32_t kMaxUriBytes = 200;

    // Without a timer manager in the Env, Read takes no time-out.
    ReaderHttpRequest(Env& aEnv, ReaderUntil& aReader);
    virtual ~ReaderHttpRequest();
    // Not copied; compared exactly, in registration order.
    void AddMethod(const Brx& aMethod);
    // One request head within aTimeoutMs (0: no limit). HttpError for a malformed head,
    // ReaderError when the connection fails, ends or the time runs out.
    void Read(uint32_t aTimeoutMs);
    // Asserts when the last request named no accepted method.
    const Brx& Method() const;
    // True only after a request line whose method matched none of the accepted ones.
    bool MethodNotAllowed() const { return iMethodNotAllowed; }
    // Percent-decoded once.
    const Brx& Uri() const { return iUri; }
    // Decodes once more, in place; HttpError when the result holds a NUL or a ".." segment.
    void UnescapeUri();
    Http::EVersion Version() const { return iVersion; }
    void Flush();
    void Interrupt();
private:
    void ProcessRequestLine(const Brx& aLine);
private:
    std::vector<const Brx*> iMethods;
    const Brx* iMethod;
    bool iMethodNotAllowed;
    Bws<kMaxUriBytes> iUri;
    Http::EVersion iVersion;
};

class ReaderHttpResponse : public ReaderHttpHeader
{
public:
    static const uint32_t kMaxReasonBytes = 100;

    // Without a timer manager in the Env, Read takes no time-out.
    ReaderHttpResponse(Env& aEnv, ReaderUntil& aReader);
    virtual ~ReaderHttpResponse();
    // Drops what the line reader still buffers, then reads one response head within
    // aTimeoutMs (0: no limit). Failures as for requests.
    void Read(uint32_t aTimeoutMs);
    Http::EVersion Version() const { return iVersion; }
    const HttpStatus& Status() const { return iStatus; }
    void Flush();
    void Interrupt();
protected:
    virtual void ProcessStatus(const Brx& aVersion, const Brx& aCode, const Brx& aReason);
private:
    Http::EVersion iVersion;
    Bws<kMaxReasonBytes> iReason;
    HttpStatus iStatus;
};

// Writers

class IWriterHttpHeader : public IWriter
{
public:
    ~IWriterHttpHeader() override {}
    virtual void WriteHeader(const Brx& aField, const Brx& aValue) = 0;
    // The caller writes the value and ends the line with WriteNewline or WriteFlush.
    virtual IWriterAscii& WriteHeaderField(const Brx& aField) = 0;
};

class IWriterHttpMethod
{
public:
    virtual void WriteMethod(const Brx& aMethod, const Brx& aUri, uint32_t aVersion) = 0;
    virtual ~IWriterHttpMethod() {}
};

class IWriterHttpStatus
{
public:
    virtual void WriteStatus(const HttpStatus& aStatus, uint32_t aVersion) = 0;
    virtual ~IWriterHttpStatus() {}
};

// One header value: WriteFlush and WriteNewline end the line (CR LF) and flush nothing.
class WriterHttpField : public WriterAscii
{
public:
    explicit WriterHttpField(IWriter& aWriter);
    void WriteFlush() override;
    void WriteNewline() override;
};

// The header block. WriteFlush ends the head and flushes the target chain: with a
// WriterHttpChunked in that chain, switch chunking on only after the head is flushed,
// or the flush ends the body before it starts.
class WriterHttpHeader : public IWriterHttpHeader
{
public:
    explicit WriterHttpHeader(IWriter& aWriter);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    void WriteHeader(const Brx& aField, const Brx& aValue) override;
    IWriterAscii& WriteHeaderField(const Brx& aField) override;
    void WriteHeaderBase64(const Brx& aField, const Brx& aValue);
protected:
    WriterHttpField iWriter;
    IWriter& iTarget;
};

class WriterHttpRequest : public WriterHttpHeader, public IWriterHttpMethod
{
public:
    explicit WriterHttpRequest(IWriter& aWriter);
    void WriteMethod(const Brx& aMethod, const Brx& aUri, uint32_t aVersion) override;
};

// Write(const Brx&) passes body bytes to the target. A body ends with the target's own
// WriteFlush, never with this writer's, which would put an empty line into the body.
class WriterHttpResponse : public WriterHttpHeader, public IWriterHttpStatus
{
public:
    explicit WriterHttpResponse(IWriter& aWriter);
    void Write(const Brx& aBuffer) override;
    using WriterHttpHeader::Write;
    void WriteStatus(const HttpStatus& aStatus, uint32_t aVersion) override;
};

// Bodies

// Decodes the chunked coding when switched on, otherwise passes reads through. Size
// lines are taken a byte at a time, so nothing after the last chunk is consumed. After
// the last chunk every read is empty until SetChunked or ReadFlush; the trailer is not read.
class ReaderHttpChunked : public IReader, public INonCopyable
{
public:
    static const uint32_t kMaxSizeLineBytes = 10;

    explicit ReaderHttpChunked(IReader& aReader);
    void SetChunked(bool aChunked);
    bool IsChunked() const { return iChunked; }
    Brn Read(uint32_t aBytes) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
private:
    void Forget();
private:
    // Hands the size-line reader one byte per read.
    class ReaderByte : public IReader
    {
    public:
        explicit ReaderByte(IReader& aReader) : iReader(aReader) {}
        Brn Read(uint32_t aBytes) override;
        void ReadFlush() override {}
        void ReadInterrupt() override { iReader.ReadInterrupt(); }
    private:
        IReader& iReader;
    };
private:
    IReader& iReader;
    ReaderByte iReaderByte;
    ReaderUntilS<kMaxSizeLineBytes> iReaderSize;
    uint32_t iChunkBytes;
    bool iChunked;
    bool iEnded;
};

// A message body delimited by a length, the chunked coding or the end of the connection.
// A read-to-end body ends quietly when the peer closes; an interrupt still raises
// ReaderError. Pass the socket under the reader so that its interrupts are told apart too.
class ReaderHttpEntity : public IReader, public INonCopyable
{
public:
    enum EMode
    {
        eResponse = 0,
        eRequest = 1
    };
    static const uint32_t kReadBytes = 4096;
    static const uint32_t kUnlimited = 0xFFFFFFFF;

    explicit ReaderHttpEntity(ReaderUntil& aReader, const Socket* aSocket = nullptr);
    // Chunked, else a received Content-Length, else (responses only) to the end of the
    // connection; a request with neither raises HttpError.
    void Set(const HttpHeaderContentLength& aContentLength,
             const HttpHeaderTransferEncoding& aTransferEncoding, EMode aMode);
    void SetChunked();
    void SetContentLength(uint32_t aBytes);
    void SetReadToEnd();
    Brn Read(uint32_t aBytes) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    // Writes the rest of the body to the writer; more than aMaxBytes raises ReaderError.
    void ReadAll(IWriter& aWriter, uint32_t aMaxBytes = kUnlimited);
    void ReadAll(IWriter& aWriter, const HttpHeaderContentLength& aContentLength,
                 const HttpHeaderTransferEncoding& aTransferEncoding, EMode aMode,
                 uint32_t aMaxBytes = kUnlimited);
private:
    enum EKind
    {
        eKindLength,
        eKindChunked,
        eKindToEnd
    };
    void Choose(EKind aKind, uint32_t aBytes);
    bool Interrupted() const;
private:
    ReaderUntil& iReader;
    const Socket* iSocket;
    ReaderHttpChunked iReaderChunked;
    EKind iKind;
    uint32_t iBytesLeft;
    bool iEnded;
    std::atomic<bool> iInterrupted;
};

// Frames writes as chunks when switched on; WriteFlush then ends the body with the last
// chunk. An empty write never produces a chunk.
class WriterHttpChunked : public IWriter, public INonCopyable
{
public:
    static const uint32_t kChunkBufferBytes = 2048;

    WriterHttpChunked(IWriter& aWriter, uint32_t aBufferBytes);
    void SetChunked(bool aChunked);
    bool IsChunked() const { return iChunker.IsChunked(); }
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
private:
    class Chunker : public IWriter, public INonCopyable
    {
    public:
        Chunker(IWriter& aWriter, uint32_t aBufferBytes);
        void SetChunked(bool aChunked) { iChunked = aChunked; }
        bool IsChunked() const { return iChunked; }
        void Write(const Brx& aBuffer) override;
        void Write(uint8_t aValue) override;
        void WriteFlush() override;
    private:
        void WriteSize(uint32_t aBytes);
    private:
        Swd iBuffer;
        bool iChunked;
    };
private:
    Chunker iChunker;
    Sws<kChunkBufferBytes> iBuffer;
    IWriter* iTarget;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_HTTP
