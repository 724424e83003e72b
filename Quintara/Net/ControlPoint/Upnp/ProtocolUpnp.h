#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_PROTOCOLUPNP
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_PROTOCOLUPNP

#include <Quintara/Buffer.h>
#include <Quintara/Deadline.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Subscription/Subscription.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
class Uri;
namespace Net {

class CpStack;
class CpiSubscription;

// The SOAP body of one invocation, built whole before anything is sent so that its
// length goes into the head. Each Process operation writes one input value as element
// content.
class InvocationBodyWriter : public IInputArgumentProcessor, public INonCopyable
{
public:
    static constexpr uint32_t kInitialBytes = 4096;

    InvocationBodyWriter();
    // The whole body: declaration, envelope, the action element in aUrn's namespace with
    // one element per input argument, in order.
    void WriteBody(const Brx& aUrn, const Invocation& aInvocation);
    // Markup, written as it is.
    void Write(const Brx& aText);
    // What has been written, flushed through.
    const Brx& Body();

    void ProcessString(const Brx& aVal) override;
    void ProcessInt(int32_t aVal) override;
    void ProcessUint(uint32_t aVal) override;
    void ProcessBool(bool aVal) override;
    void ProcessBinary(const Brx& aVal) override;
private:
    WriterBwh iBuffer;
    Sws<kInitialBytes> iSws;
    WriterAscii iWriter;
};

// Decodes the text of one received value, an output argument or an evented property.
// Int, uint, bool and binary texts are taken without the bytes <= 32 around them;
// strings keep every byte. Malformed numbers and character references raise
// AsciiError, a boolean other than a decimal, "true", "yes", "false" or "no" XmlError.
class OutputProcessorUpnp : public IOutputProcessor
{
public:
    void ProcessString(const Brx& aBuffer, Brhz& aVal) override;
    void ProcessInt(const Brx& aBuffer, int32_t& aVal) override;
    void ProcessUint(const Brx& aBuffer, uint32_t& aVal) override;
    void ProcessBool(const Brx& aBuffer, bool& aVal) override;
    void ProcessBinary(const Brx& aBuffer, Brh& aVal) override;
    // Character references decoded outside CDATA sections, a section's content taken
    // verbatim, comments left out; XmlError for a malformed reference, an unclosed
    // section or other markup.
    static void Unescape(const Brx& aText, Brhz& aValue);
};

// One action call over HTTP: connects to the control URL, posts the SOAP request and
// decodes the response into the invocation's output arguments, or records the HTTP
// status or UPnP fault. Made on the invoker's stack for each call.
//
// Everything the device sends is outside input: whatever cannot be decoded fails the
// call with ReaderError (recorded by the invoker as a socket error). The response, head
// and body together, must arrive within InvocationTimeoutMs of the end of the request
// and hold at most CpMaxBodyBytes of body.
class InvocationUpnp : public IInterruptHandler, public INonCopyable
{
public:
    static constexpr uint32_t kReadBufferBytes = 1024;
    static constexpr uint32_t kWriteBufferBytes = 1024;
    static constexpr uint32_t kInitialBodyBytes = 1024;
    static constexpr uint32_t kDefaultPort = 80;
    static const Brn kHeaderSoapAction;

    InvocationUpnp(CpStack& aCpStack, Invocation& aInvocation);
    ~InvocationUpnp() override;
    void Invoke(const Uri& aControlUrl);
    // From another thread: a blocked connect, write or read fails.
    void Interrupt() override;
    // True when aText can go into a request head as it is: no control byte, no space and
    // nothing above 126.
    static bool FitsHead(const Brx& aText);
private:
    void CheckUrl(const Uri& aControlUrl);
    void WriteRequest(const Uri& aControlUrl);
    void Connect(const Uri& aControlUrl);
    void ReadResponse();
    void ReadBody(Bwh& aBody);
    void ProcessFault(const Brx& aBody);
    void ProcessOutputs(const Brx& aBody);
    void StartDeadline();
    void StopDeadline();
    void DeadlinePassed();
    [[noreturn]] void Malformed();
private:
    CpStack& iCpStack;
    Invocation& iInvocation;
    SocketTcpClient iSocket;
    Srs<kReadBufferBytes> iReadBuffer;
    ReaderUntilS<kReadBufferBytes> iReaderUntil;
    ReaderHttpResponse iReaderResponse;
    HttpHeaderContentLength iHeaderContentLength;
    HttpHeaderTransferEncoding iHeaderTransferEncoding;
    Deadline iDeadline;
};

// NTS of a NOTIFY, kept as received.
class HeaderNts : public HttpHeader
{
public:
    static const Brn kHeaderNts; // "NTS"

    // Empty when this message had none.
    const Brx& Value() const { return Received() ? static_cast<const Brx&>(iValue) : Brx::Empty(); }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    Brh iValue;
};

// SEQ of a NOTIFY: an unsigned decimal; anything else raises HttpError.
class HeaderSeq : public HttpHeader
{
public:
    static const Brn kHeaderSeq; // "SEQ"

    HeaderSeq() : iSeq(0) {}
    // 0 when this message had none.
    uint32_t Seq() const { return Received() ? iSeq : 0; }
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
private:
    uint32_t iSeq;
};

// One GENA exchange with a device's event subscription URL for one subscription:
// subscribe, renew or cancel. Made on a subscriber thread's stack for each exchange.
// An event URL without a port uses port 80. Errors are the socket's, the readers' and
// HttpError for a response that does not grant the subscription; none is caught here.
class EventUpnp : public IInterruptHandler, public INonCopyable
{
public:
    static constexpr uint32_t kBufferBytes = 1024;
    static constexpr uint32_t kSubscribeResponseMs = 60000;
    static constexpr uint32_t kUnsubscribeResponseMs = 5000;
    static constexpr uint32_t kDefaultPort = 80;

    EventUpnp(CpStack& aCpStack, CpiSubscription& aSubscription);
    // Clears the subscription's interrupt handler, then closes the socket.
    ~EventUpnp() override;
    // aSeconds: in, the duration asked for; out, the one granted. Stores the new SID in
    // the subscription.
    void Subscribe(const Uri& aEventUrl, const Brx& aCallbackUri, uint32_t& aSeconds);
    void Renew(const Uri& aEventUrl, uint32_t& aSeconds);
    // Not interruptible; a status other than 200 is only logged.
    void Unsubscribe(const Uri& aEventUrl, const Brx& aSid);
    void Interrupt() override;
private:
    void Open(const Uri& aEventUrl, bool aInterruptible);
    static uint32_t Port(const Uri& aEventUrl);
    static void WriteHost(IWriterHttpHeader& aWriter, const Uri& aEventUrl);
    static void WriteSid(IWriterHttpHeader& aWriter, const Brx& aSid);
    static void WriteTimeout(IWriterHttpHeader& aWriter, uint32_t aSeconds);
    static void WriteEnd(IWriter& aBuffer);
    void ReadSubscribeResponse(Brh& aSid, uint32_t& aSeconds);
private:
    CpStack& iCpStack;
    CpiSubscription& iSubscription;
    SocketTcpClient iSocket;
    Srs<kBufferBytes> iReadBuffer;
    ReaderUntilS<kBufferBytes> iReaderUntil;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_PROTOCOLUPNP
