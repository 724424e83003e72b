#ifndef HEADER_QUINTARA_NET_SSDP_SSDP
#define HEADER_QUINTARA_NET_SSDP_SSDP

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>

#include <stdint.h>

namespace Quintara {

class Env;

namespace Net {

// Target kinds of NT and ST (and, without eSsdpAll, of USN).
enum ESsdpTarget
{
    eSsdpUnknown = 0,
    eSsdpRoot = 1,
    eSsdpUuid = 2,
    eSsdpDeviceType = 3,
    eSsdpServiceType = 4,
    eSsdpAll = 5
};

// The boot ids that announcements and search responses carry; the device stack
// provides them.
class ISsdpBootId
{
public:
    virtual uint32_t BootId() = 0;
    virtual uint32_t NextBootId() = 0;
protected:
    virtual ~ISsdpBootId() {}
};

// The SSDP wire vocabulary (UPnP Device Architecture 1.1) and one writer per header.
// Domains are dotted inside the library ("upnp.org") and in URN form on the wire
// ("schemas-upnp-org").
class Ssdp
{
public:
    static constexpr uint32_t kMulticastPort = 1900;
    static constexpr uint32_t kMaxUuidBytes = 64;
    static constexpr uint32_t kMaxDomainBytes = 64;
    static constexpr uint32_t kMaxTypeBytes = 64;
    // Every message is one datagram of at most this size.
    static constexpr uint32_t kMaxDatagramBytes = 1024;
    static constexpr uint32_t kMxMinSecs = 1;
    static constexpr uint32_t kMxMaxSecs = 120;
    // Used when the Env has no parameters.
    static constexpr uint32_t kDefaultMaxAgeSecs = 1800;
    static constexpr uint32_t kDefaultMsearchTtl = 2;

    static const Brn kMulticastAddress;         // "239.255.255.250"
    static const Brn kMulticastAddressAndPort;  // "239.255.255.250:1900"
    static const Brn kMethodNotify;
    static const Brn kMethodMsearch;
    static const Brn kMethodUri;                // "*"

    static const Brn kHeaderHost;
    static const Brn kHeaderServer;
    static const Brn kHeaderCacheControl;
    static const Brn kHeaderLocation;
    static const Brn kHeaderNt;
    static const Brn kHeaderNts;
    static const Brn kHeaderSt;
    static const Brn kHeaderUsn;
    static const Brn kHeaderMan;
    static const Brn kHeaderMx;
    static const Brn kHeaderExt;
    static const Brn kHeaderBootId;
    static const Brn kHeaderNextBootId;
    static const Brn kHeaderConfigId;
    static const Brn kHeaderSearchPort;

    static const Brn kMaxAge;                   // "max-age"
    static const Brn kAlive;                    // "ssdp:alive"
    static const Brn kByeBye;                   // "ssdp:byebye"
    static const Brn kUpdate;                   // "ssdp:update"
    static const Brn kMan;                      // "\"ssdp:discover\"" with its quotes
    static const Brn kAll;                      // "ssdp:all"
    static const Brn kRoot;                     // "upnp:rootdevice"
    static const Brn kUuid;                     // "uuid"
    static const Brn kUrn;                      // "urn"
    static const Brn kDevice;                   // "device"
    static const Brn kService;                  // "service"
    static const Brn kUpnpDomainDotted;         // "upnp.org"
    static const Brn kUpnpDomainUrn;            // "schemas-upnp-org"

    // 239.255.255.250:1900.
    static Endpoint MulticastEndpoint();
    // The library's settings for announcements and searches.
    static uint32_t MaxAgeSecs(Env& aEnv);
    static uint32_t MsearchTtl(Env& aEnv);

    // "schemas-upnp-org" <-> "upnp.org"; other domains swap every '-' with '.'.
    // The result is appended to aOut, which must have the room (assertion).
    static void UrnDomainToDotted(const Brx& aUrn, Bwx& aOut);
    static void DottedDomainToUrn(const Brx& aDotted, Bwx& aOut);

    // Split "domain:kind:type:version" (the text after "urn:"). True when the kind is
    // "device" (respectively "service"), domain and type fit their buffers and the
    // version is decimal; aDomain receives the dotted domain, aType views aUrn.
    static bool ParseUrnDevice(const Brx& aUrn, Bwx& aDomain, Brn& aType, uint32_t& aVersion);
    static bool ParseUrnService(const Brx& aUrn, Bwx& aDomain, Brn& aType, uint32_t& aVersion);

    static void WriteMethodNotify(IWriterHttpMethod& aWriter);
    static void WriteMethodMsearch(IWriterHttpMethod& aWriter);
    static void WriteStatus(IWriterHttpStatus& aWriter);
    static void WriteHost(IWriterHttpHeader& aWriter);
    static void WriteMan(IWriterHttpHeader& aWriter);
    static void WriteMx(IWriterHttpHeader& aWriter, uint32_t aSecs);
    // "<os>/<major>.<minor> UPnP/1.1 kelvo/<major>.<minor>".
    static void WriteServer(IWriterHttpHeader& aWriter, Env& aEnv);
    static void WriteMaxAge(IWriterHttpHeader& aWriter, Env& aEnv);
    static void WriteLocation(IWriterHttpHeader& aWriter, const Brx& aUri);
    static void WriteSubTypeAlive(IWriterHttpHeader& aWriter);
    static void WriteSubTypeByeBye(IWriterHttpHeader& aWriter);
    static void WriteSubTypeUpdate(IWriterHttpHeader& aWriter);
    static void WriteExt(IWriterHttpHeader& aWriter);
    static void WriteBootId(IWriterHttpHeader& aWriter, uint32_t aBootId);
    static void WriteNextBootId(IWriterHttpHeader& aWriter, uint32_t aNextBootId);
    static void WriteConfigId(IWriterHttpHeader& aWriter, uint32_t aConfigId);
    static void WriteSearchPort(IWriterHttpHeader& aWriter, uint32_t aPort);
    static void WriteNotificationTypeRoot(IWriterHttpHeader& aWriter);
    static void WriteNotificationTypeUuid(IWriterHttpHeader& aWriter, const Brx& aUuid);
    static void WriteNotificationTypeDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                                uint32_t aVersion);
    static void WriteNotificationTypeServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                                 uint32_t aVersion);
    static void WriteSearchTypeRoot(IWriterHttpHeader& aWriter);
    static void WriteSearchTypeUuid(IWriterHttpHeader& aWriter, const Brx& aUuid);
    static void WriteSearchTypeDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                          uint32_t aVersion);
    static void WriteSearchTypeServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                           uint32_t aVersion);
    static void WriteSearchTypeAll(IWriterHttpHeader& aWriter);
    static void WriteUsnRoot(IWriterHttpHeader& aWriter, const Brx& aUuid);
    static void WriteUsnUuid(IWriterHttpHeader& aWriter, const Brx& aUuid);
    static void WriteUsnDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                   uint32_t aVersion, const Brx& aUuid);
    static void WriteUsnServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                    uint32_t aVersion, const Brx& aUuid);
    // "urn:<urn domain>:device:<type>:<version>" (service: ":service:").
    static void WriteDeviceType(IWriter& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion);
    static void WriteServiceType(IWriter& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion);
};

// Parsed headers. Every malformed value raises HttpError, which makes the reader
// abandon the datagram; so does a second line of the same header in one message, and
// a value holding a control byte (NUL, CR, ESC, ...; a tab is allowed).
class SsdpHeader : public HttpHeader
{
public:
    void Reset() override;
    bool Recognise(const Brx& aHeader) override;
protected:
    explicit SsdpHeader(const Brx& aName);
    // Marks the header seen; HttpError when this message had it already or when the
    // value holds a control byte.
    void Seen(const Brx& aValue);
private:
    const Brx& iName;
    bool iSeen;
};

class SsdpHeaderCacheControl : public SsdpHeader
{
public:
    SsdpHeaderCacheControl();
    // 0 when no max-age directive was received.
    uint32_t MaxAge() const { return Received() ? iMaxAge : 0; }
    void Process(const Brx& aValue) override;
private:
    uint32_t iMaxAge;
};

class SsdpHeaderServer : public SsdpHeader
{
public:
    SsdpHeaderServer();
    void Process(const Brx& aValue) override;
};

// A target: "ssdp:all", "upnp:rootdevice", "uuid:<uuid>" or
// "urn:<domain>:device|service:<type>:<version>".
class SsdpHeaderTarget : public SsdpHeader
{
public:
    ESsdpTarget Target() const { return iTarget; }
    const Brx& Uuid() const { return iUuid; }
    // Dotted form.
    const Brx& Domain() const { return iDomain; }
    const Brx& Type() const { return iType; }
    uint32_t Version() const { return iVersion; }
    void Process(const Brx& aValue) override;
protected:
    explicit SsdpHeaderTarget(const Brx& aName);
    void Clear();
    static void CheckBytes(const Brx& aValue, uint32_t aMaxBytes);
    // "<domain>:<kind>:<type>:<version>", the text after "urn:".
    void ProcessUrn(const Brx& aUrn);
protected:
    ESsdpTarget iTarget;
    Bws<Ssdp::kMaxUuidBytes> iUuid;
    Bws<Ssdp::kMaxDomainBytes> iDomain;
    Bws<Ssdp::kMaxTypeBytes> iType;
    uint32_t iVersion;
};

class SsdpHeaderSt : public SsdpHeaderTarget
{
public:
    SsdpHeaderSt();
};

class SsdpHeaderNt : public SsdpHeaderTarget
{
public:
    SsdpHeaderNt();
};

// "uuid:<uuid>", optionally followed by "::upnp:rootdevice" or "::urn:...". Target is
// eSsdpUuid for the uuid alone.
class SsdpHeaderUsn : public SsdpHeaderTarget
{
public:
    SsdpHeaderUsn();
    void Process(const Brx& aValue) override;
};

class SsdpHeaderHost : public SsdpHeader
{
public:
    SsdpHeaderHost();
    void Process(const Brx& aValue) override;
};

class SsdpHeaderMan : public SsdpHeader
{
public:
    SsdpHeaderMan();
    void Process(const Brx& aValue) override;
};

class SsdpHeaderMx : public SsdpHeader
{
public:
    SsdpHeaderMx();
    // 0 when the header was absent.
    uint32_t Mx() const { return Received() ? iMx : 0; }
    void Process(const Brx& aValue) override;
private:
    uint32_t iMx;
};

// ssdp:alive, ssdp:byebye or ssdp:update (the boot-id update of UDA 1.1).
class SsdpHeaderNts : public SsdpHeader
{
public:
    SsdpHeaderNts();
    bool Alive() const { return iSubType == eAlive; }
    bool ByeBye() const { return iSubType == eByeBye; }
    bool Update() const { return iSubType == eUpdate; }
    void Process(const Brx& aValue) override;
private:
    enum ESubType
    {
        eNone,
        eAlive,
        eByeBye,
        eUpdate
    };
    ESubType iSubType;
};

class SsdpHeaderExt : public SsdpHeader
{
public:
    SsdpHeaderExt();
    void Process(const Brx& aValue) override;
};

// LOCATION for the SSDP readers: as HttpHeaderLocation (a value over 1000 bytes leaves
// it not received); a second line in one message, or a control byte in the value,
// raises HttpError.
class SsdpHeaderLocation : public HttpHeaderLocation
{
public:
    SsdpHeaderLocation();
    void Reset() override;
    void Process(const Brx& aValue) override;
private:
    bool iSeen;
};

// Collects one message and sends it as one datagram at WriteFlush. A message that
// does not fit raises WriterError and sends nothing; after any failure the buffer is
// empty and the writer below ready for the next message.
class SsdpDatagramWriter : public IWriter, public INonCopyable
{
public:
    explicit SsdpDatagramWriter(IWriter& aDatagram);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    // Drops a partly written message.
    void Reset();
    const Brx& Buffer() const { return iBuffer; }
private:
    IWriter& iDatagram;
    Bws<Ssdp::kMaxDatagramBytes> iBuffer;
};

// Writes M-SEARCH requests (mx 1 to 120 seconds, else an assertion) to the writer,
// flushing each.
class SsdpMsearcher : public INonCopyable
{
public:
    explicit SsdpMsearcher(IWriter& aWriter);
    void MsearchRoot(uint32_t aMx);
    void MsearchUuid(const Brx& aUuid, uint32_t aMx);
    void MsearchDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, uint32_t aMx);
    void MsearchServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, uint32_t aMx);
    void MsearchAll(uint32_t aMx);
private:
    void WriteStart(uint32_t aMx);
private:
    WriterHttpRequest iWriter;
};

// One complete message per call. Domains are dotted.
class ISsdpNotify
{
public:
    virtual void NotifyRoot(const Brx& aUuid, const Brx& aUri) = 0;
    virtual void NotifyUuid(const Brx& aUuid, const Brx& aUri) = 0;
    virtual void NotifyDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                                  const Brx& aUri) = 0;
    virtual void NotifyServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                                   const Brx& aUri) = 0;
    virtual ~ISsdpNotify() {}
};

// The four notifications as one call per target kind; Root and Uuid carry no domain,
// type or version.
class SsdpNotifyTarget : public ISsdpNotify, public INonCopyable
{
public:
    void NotifyRoot(const Brx& aUuid, const Brx& aUri) override;
    void NotifyUuid(const Brx& aUuid, const Brx& aUri) override;
    void NotifyDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                          const Brx& aUri) override;
    void NotifyServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                           const Brx& aUri) override;
protected:
    virtual void Notify(ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                        const Brx& aUuid, const Brx& aUri) = 0;
};

// Multicast NOTIFY from one interface, shared by the three notifiers (one writes at a
// time). Failures: WriterError (message too long, send failed), NetworkError from Start.
class SsdpMulticastWriter : public INonCopyable
{
    friend class SsdpNotifierMulticast;
public:
    enum ESubType
    {
        eAlive,
        eByeBye,
        eUpdate
    };
public:
    SsdpMulticastWriter(Env& aEnv, ISsdpBootId& aBootId);
    // Rebinds to a free port on the interface and sends from it with the library's TTL.
    void Start(uint32_t aInterface, uint32_t aConfigId);
private:
    void Notify(ESubType aSubType, ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                const Brx& aUuid, const Brx& aUri);
private:
    Env& iEnv;
    ISsdpBootId& iBootId;
    SocketUdp iSocket;
    UdpWriter iWriterUdp;
    SsdpDatagramWriter iWriterDatagram;
    WriterHttpRequest iWriter;
    uint32_t iConfigId;
};

// One sub-type of NOTIFY through the shared writer.
class SsdpNotifierMulticast : public SsdpNotifyTarget
{
protected:
    SsdpNotifierMulticast(SsdpMulticastWriter& aWriter, SsdpMulticastWriter::ESubType aSubType);
private:
    void Notify(ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                const Brx& aUri) override;
private:
    SsdpMulticastWriter& iWriter;
    const SsdpMulticastWriter::ESubType iSubType;
};

class SsdpNotifierAlive : public SsdpNotifierMulticast
{
public:
    explicit SsdpNotifierAlive(SsdpMulticastWriter& aWriter);
};

// The uri arguments are not used.
class SsdpNotifierByeBye : public SsdpNotifierMulticast
{
public:
    explicit SsdpNotifierByeBye(SsdpMulticastWriter& aWriter);
};

class SsdpNotifierUpdate : public SsdpNotifierMulticast
{
public:
    explicit SsdpNotifierUpdate(SsdpMulticastWriter& aWriter);
};

// Unicast responses to one searcher at a time (SetRemote). A response that does not
// fit raises WriterError and sends nothing; a failed send raises NetworkError.
class SsdpMsearchResponder : public SsdpNotifyTarget
{
public:
    SsdpMsearchResponder(Env& aEnv, ISsdpBootId& aBootId);
    void SetRemote(const Endpoint& aSearcher, uint32_t aConfigId, uint32_t aInterface);
private:
    void Notify(ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                const Brx& aUri) override;
private:
    Env& iEnv;
    ISsdpBootId& iBootId;
    Bws<Ssdp::kMaxDatagramBytes> iBuffer;
    WriterBuffer iWriterBuffer;
    WriterHttpResponse iWriter;
    Endpoint iRemote;
    uint32_t iConfigId;
    uint32_t iInterface;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_SSDP_SSDP
