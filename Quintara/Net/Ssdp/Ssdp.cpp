#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Parser.h>
#include <Quintara/Net/Kelvo.h>
#include <Os/OsWrapper.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn Ssdp::kMulticastAddress("239.255.255.250");
const Brn Ssdp::kMulticastAddressAndPort("239.255.255.250:1900");
const Brn Ssdp::kMethodNotify("NOTIFY");
const Brn Ssdp::kMethodMsearch("M-SEARCH");
const Brn Ssdp::kMethodUri("*");

const Brn Ssdp::kHeaderHost("HOST");
const Brn Ssdp::kHeaderServer("SERVER");
const Brn Ssdp::kHeaderCacheControl("CACHE-CONTROL");
const Brn Ssdp::kHeaderLocation("LOCATION");
const Brn Ssdp::kHeaderNt("NT");
const Brn Ssdp::kHeaderNts("NTS");
const Brn Ssdp::kHeaderSt("ST");
const Brn Ssdp::kHeaderUsn("USN");
const Brn Ssdp::kHeaderMan("MAN");
const Brn Ssdp::kHeaderMx("MX");
const Brn Ssdp::kHeaderExt("EXT");
const Brn Ssdp::kHeaderBootId("BOOTID.UPNP.ORG");
const Brn Ssdp::kHeaderNextBootId("NEXTBOOTID.UPNP.ORG");
const Brn Ssdp::kHeaderConfigId("CONFIGID.UPNP.ORG");
const Brn Ssdp::kHeaderSearchPort("SEARCHPORT.UPNP.ORG");

const Brn Ssdp::kMaxAge("max-age");
const Brn Ssdp::kAlive("ssdp:alive");
const Brn Ssdp::kByeBye("ssdp:byebye");
const Brn Ssdp::kUpdate("ssdp:update");
const Brn Ssdp::kMan("\"ssdp:discover\"");
const Brn Ssdp::kAll("ssdp:all");
const Brn Ssdp::kRoot("upnp:rootdevice");
const Brn Ssdp::kUuid("uuid");
const Brn Ssdp::kUrn("urn");
const Brn Ssdp::kDevice("device");
const Brn Ssdp::kService("service");
const Brn Ssdp::kUpnpDomainDotted("upnp.org");
const Brn Ssdp::kUpnpDomainUrn("schemas-upnp-org");

static const Brn kUuidPrefix("uuid:");
static const Brn kUrnPrefix("urn:");
static const Brn kUsnSeparator("::");
static const Brn kDeviceInfix(":device:");
static const Brn kServiceInfix(":service:");
static const Brn kUpnpVersion(" UPnP/1.1 kelvo/");
static const Brn kMaxAgePrefix("max-age=");

// Decimal digits only (Ascii::Uint), wrapping modulo 2^32; anything else is a malformed message.
static uint32_t ParseDecimal(const Brx& aValue)
{
    try {
        return Ascii::Uint(aValue);
    }
    catch (AsciiError&) {
        THROW(HttpError);
    }
}

// Field values never carry control bytes (RFC 9110 calls NUL and CR in them invalid and
// dangerous): a NUL inside a uuid would cut it short for C callers, and raw controls
// would reach the log lines that print the values.
static void CheckNoControlBytes(const Brx& aValue)
{
    for (uint32_t i = 0; i < aValue.Bytes(); i++) {
        const uint8_t byte = aValue.At(i);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            THROW(HttpError);
        }
    }
}

static void ReplaceEach(const Brx& aIn, uint8_t aFrom, uint8_t aTo, Bwx& aOut)
{
    ASSERT(aIn.Bytes() <= aOut.MaxBytes() - aOut.Bytes());
    const uint32_t start = aOut.Bytes();
    aOut.Append(aIn);
    for (uint32_t i = start; i < aOut.Bytes(); i++) {
        if (aOut.At(i) == aFrom) {
            aOut.At(i) = aTo;
        }
    }
}

static void WriteTypeTarget(IWriter& aWriter, const Brx& aInfix, const Brx& aDomain, const Brx& aType,
                            uint32_t aVersion)
{
    Bws<Ssdp::kMaxDomainBytes> urn;
    Ssdp::DottedDomainToUrn(aDomain, urn);
    aWriter.Write(kUrnPrefix);
    aWriter.Write(urn);
    aWriter.Write(aInfix);
    aWriter.Write(aType);
    aWriter.Write(':');
    Ascii::WriteDec(aWriter, aVersion);
}

static void WriteTargetValue(IWriter& aWriter, ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType,
                             uint32_t aVersion, const Brx& aUuid)
{
    switch (aTarget) {
    case eSsdpRoot:
        aWriter.Write(Ssdp::kRoot);
        break;
    case eSsdpUuid:
        aWriter.Write(kUuidPrefix);
        aWriter.Write(aUuid);
        break;
    case eSsdpDeviceType:
        Ssdp::WriteDeviceType(aWriter, aDomain, aType, aVersion);
        break;
    case eSsdpServiceType:
        Ssdp::WriteServiceType(aWriter, aDomain, aType, aVersion);
        break;
    case eSsdpAll:
        aWriter.Write(Ssdp::kAll);
        break;
    default:
        ASSERTS();
    }
}

static void WriteTargetHeader(IWriterHttpHeader& aWriter, const Brx& aHeader, ESsdpTarget aTarget,
                              const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid)
{
    IWriterAscii& writer = aWriter.WriteHeaderField(aHeader);
    WriteTargetValue(writer, aTarget, aDomain, aType, aVersion, aUuid);
    writer.WriteFlush();
}

static void WriteUsnHeader(IWriterHttpHeader& aWriter, ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType,
                           uint32_t aVersion, const Brx& aUuid)
{
    ASSERT(aTarget != eSsdpAll);
    IWriterAscii& writer = aWriter.WriteHeaderField(Ssdp::kHeaderUsn);
    writer.Write(kUuidPrefix);
    writer.Write(aUuid);
    if (aTarget != eSsdpUuid) {
        writer.Write(kUsnSeparator);
        WriteTargetValue(writer, aTarget, aDomain, aType, aVersion, aUuid);
    }
    writer.WriteFlush();
}

static void WriteUintHeader(IWriterHttpHeader& aWriter, const Brx& aHeader, uint32_t aValue)
{
    IWriterAscii& writer = aWriter.WriteHeaderField(aHeader);
    writer.WriteUint(aValue);
    writer.WriteFlush();
}

// Ssdp

Endpoint Ssdp::MulticastEndpoint()
{
    const uint8_t octets[4] = {239, 255, 255, 250};
    uint32_t address;
    (void)memcpy(&address, octets, sizeof(address));
    return Endpoint(kMulticastPort, address);
}

uint32_t Ssdp::MaxAgeSecs(Env& aEnv)
{
    InitParams* params = aEnv.InitParams();
    return (params != nullptr ? params->DvMaxUpdateTimeSecs() : kDefaultMaxAgeSecs);
}

uint32_t Ssdp::MsearchTtl(Env& aEnv)
{
    InitParams* params = aEnv.InitParams();
    return (params != nullptr ? params->MsearchTtl() : kDefaultMsearchTtl);
}

void Ssdp::UrnDomainToDotted(const Brx& aUrn, Bwx& aOut)
{
    if (aUrn == kUpnpDomainUrn) {
        aOut.Append(kUpnpDomainDotted);
        return;
    }
    ReplaceEach(aUrn, '-', '.', aOut);
}

void Ssdp::DottedDomainToUrn(const Brx& aDotted, Bwx& aOut)
{
    if (aDotted == kUpnpDomainDotted) {
        aOut.Append(kUpnpDomainUrn);
        return;
    }
    ReplaceEach(aDotted, '.', '-', aOut);
}

static bool ParseUrn(const Brx& aUrn, const Brx& aKind, Bwx& aDomain, Brn& aType, uint32_t& aVersion)
{
    Parser parser(aUrn);
    const Brn domain = parser.Next(':');
    const Brn kind = parser.Next(':');
    const Brn type = parser.Next(':');
    const Brn version = parser.Remaining();
    // A dotted domain is never longer than its URN form.
    if (kind != aKind || domain.Bytes() == 0 || domain.Bytes() > Ssdp::kMaxDomainBytes
        || domain.Bytes() > aDomain.MaxBytes() || type.Bytes() == 0 || type.Bytes() > Ssdp::kMaxTypeBytes) {
        return false;
    }
    uint32_t value;
    try {
        value = Ascii::Uint(version);
    }
    catch (AsciiError&) {
        return false;
    }
    aDomain.SetBytes(0);
    Ssdp::UrnDomainToDotted(domain, aDomain);
    aType.Set(type);
    aVersion = value;
    return true;
}

bool Ssdp::ParseUrnDevice(const Brx& aUrn, Bwx& aDomain, Brn& aType, uint32_t& aVersion)
{
    return ParseUrn(aUrn, kDevice, aDomain, aType, aVersion);
}

bool Ssdp::ParseUrnService(const Brx& aUrn, Bwx& aDomain, Brn& aType, uint32_t& aVersion)
{
    return ParseUrn(aUrn, kService, aDomain, aType, aVersion);
}

void Ssdp::WriteMethodNotify(IWriterHttpMethod& aWriter)
{
    aWriter.WriteMethod(kMethodNotify, kMethodUri, Http::eHttp11);
}

void Ssdp::WriteMethodMsearch(IWriterHttpMethod& aWriter)
{
    aWriter.WriteMethod(kMethodMsearch, kMethodUri, Http::eHttp11);
}

void Ssdp::WriteStatus(IWriterHttpStatus& aWriter)
{
    aWriter.WriteStatus(HttpStatus::kOk, Http::eHttp11);
}

void Ssdp::WriteHost(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderHost, kMulticastAddressAndPort);
}

void Ssdp::WriteMan(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderMan, kMan);
}

void Ssdp::WriteMx(IWriterHttpHeader& aWriter, uint32_t aSecs)
{
    WriteUintHeader(aWriter, kHeaderMx, aSecs);
}

void Ssdp::WriteServer(IWriterHttpHeader& aWriter, Env& aEnv)
{
    uint32_t osMajor = 0;
    uint32_t osMinor = 0;
    const Brn os = Os::GetPlatformNameAndVersion(aEnv.OsCtx(), osMajor, osMinor);
    uint32_t major = 0;
    uint32_t minor = 0;
    Env::GetVersion(major, minor);
    IWriterAscii& writer = aWriter.WriteHeaderField(kHeaderServer);
    writer.Write(os);
    writer.Write('/');
    writer.WriteUint(osMajor);
    writer.Write('.');
    writer.WriteUint(osMinor);
    writer.Write(kUpnpVersion);
    writer.WriteUint(major);
    writer.Write('.');
    writer.WriteUint(minor);
    writer.WriteFlush();
}

void Ssdp::WriteMaxAge(IWriterHttpHeader& aWriter, Env& aEnv)
{
    IWriterAscii& writer = aWriter.WriteHeaderField(kHeaderCacheControl);
    writer.Write(kMaxAgePrefix);
    writer.WriteUint(Ssdp::MaxAgeSecs(aEnv));
    writer.WriteFlush();
}

void Ssdp::WriteLocation(IWriterHttpHeader& aWriter, const Brx& aUri)
{
    aWriter.WriteHeader(kHeaderLocation, aUri);
}

void Ssdp::WriteSubTypeAlive(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderNts, kAlive);
}

void Ssdp::WriteSubTypeByeBye(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderNts, kByeBye);
}

void Ssdp::WriteSubTypeUpdate(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderNts, kUpdate);
}

void Ssdp::WriteExt(IWriterHttpHeader& aWriter)
{
    aWriter.WriteHeader(kHeaderExt, Brx::Empty());
}

void Ssdp::WriteBootId(IWriterHttpHeader& aWriter, uint32_t aBootId)
{
    WriteUintHeader(aWriter, kHeaderBootId, aBootId);
}

void Ssdp::WriteNextBootId(IWriterHttpHeader& aWriter, uint32_t aNextBootId)
{
    WriteUintHeader(aWriter, kHeaderNextBootId, aNextBootId);
}

void Ssdp::WriteConfigId(IWriterHttpHeader& aWriter, uint32_t aConfigId)
{
    WriteUintHeader(aWriter, kHeaderConfigId, aConfigId);
}

void Ssdp::WriteSearchPort(IWriterHttpHeader& aWriter, uint32_t aPort)
{
    WriteUintHeader(aWriter, kHeaderSearchPort, aPort);
}

void Ssdp::WriteNotificationTypeRoot(IWriterHttpHeader& aWriter)
{
    WriteTargetHeader(aWriter, kHeaderNt, eSsdpRoot, Brx::Empty(), Brx::Empty(), 0, Brx::Empty());
}

void Ssdp::WriteNotificationTypeUuid(IWriterHttpHeader& aWriter, const Brx& aUuid)
{
    WriteTargetHeader(aWriter, kHeaderNt, eSsdpUuid, Brx::Empty(), Brx::Empty(), 0, aUuid);
}

void Ssdp::WriteNotificationTypeDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                           uint32_t aVersion)
{
    WriteTargetHeader(aWriter, kHeaderNt, eSsdpDeviceType, aDomain, aType, aVersion, Brx::Empty());
}

void Ssdp::WriteNotificationTypeServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                            uint32_t aVersion)
{
    WriteTargetHeader(aWriter, kHeaderNt, eSsdpServiceType, aDomain, aType, aVersion, Brx::Empty());
}

void Ssdp::WriteSearchTypeRoot(IWriterHttpHeader& aWriter)
{
    WriteTargetHeader(aWriter, kHeaderSt, eSsdpRoot, Brx::Empty(), Brx::Empty(), 0, Brx::Empty());
}

void Ssdp::WriteSearchTypeUuid(IWriterHttpHeader& aWriter, const Brx& aUuid)
{
    WriteTargetHeader(aWriter, kHeaderSt, eSsdpUuid, Brx::Empty(), Brx::Empty(), 0, aUuid);
}

void Ssdp::WriteSearchTypeDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                     uint32_t aVersion)
{
    WriteTargetHeader(aWriter, kHeaderSt, eSsdpDeviceType, aDomain, aType, aVersion, Brx::Empty());
}

void Ssdp::WriteSearchTypeServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType,
                                      uint32_t aVersion)
{
    WriteTargetHeader(aWriter, kHeaderSt, eSsdpServiceType, aDomain, aType, aVersion, Brx::Empty());
}

void Ssdp::WriteSearchTypeAll(IWriterHttpHeader& aWriter)
{
    WriteTargetHeader(aWriter, kHeaderSt, eSsdpAll, Brx::Empty(), Brx::Empty(), 0, Brx::Empty());
}

void Ssdp::WriteUsnRoot(IWriterHttpHeader& aWriter, const Brx& aUuid)
{
    WriteUsnHeader(aWriter, eSsdpRoot, Brx::Empty(), Brx::Empty(), 0, aUuid);
}

void Ssdp::WriteUsnUuid(IWriterHttpHeader& aWriter, const Brx& aUuid)
{
    WriteUsnHeader(aWriter, eSsdpUuid, Brx::Empty(), Brx::Empty(), 0, aUuid);
}

void Ssdp::WriteUsnDeviceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                              const Brx& aUuid)
{
    WriteUsnHeader(aWriter, eSsdpDeviceType, aDomain, aType, aVersion, aUuid);
}

void Ssdp::WriteUsnServiceType(IWriterHttpHeader& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               const Brx& aUuid)
{
    WriteUsnHeader(aWriter, eSsdpServiceType, aDomain, aType, aVersion, aUuid);
}

void Ssdp::WriteDeviceType(IWriter& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    WriteTypeTarget(aWriter, kDeviceInfix, aDomain, aType, aVersion);
}

void Ssdp::WriteServiceType(IWriter& aWriter, const Brx& aDomain, const Brx& aType, uint32_t aVersion)
{
    WriteTypeTarget(aWriter, kServiceInfix, aDomain, aType, aVersion);
}

// SsdpHeader

SsdpHeader::SsdpHeader(const Brx& aName)
    : iName(aName)
    , iSeen(false)
{
}

void SsdpHeader::Reset()
{
    HttpHeader::Reset();
    iSeen = false;
}

bool SsdpHeader::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, iName);
}

void SsdpHeader::Seen(const Brx& aValue)
{
    // A repeated header could carry a second, conflicting value: the message is not trusted.
    if (iSeen) {
        THROW(HttpError);
    }
    iSeen = true;
    CheckNoControlBytes(aValue);
}

// SsdpHeaderCacheControl

SsdpHeaderCacheControl::SsdpHeaderCacheControl()
    : SsdpHeader(Ssdp::kHeaderCacheControl)
    , iMaxAge(0)
{
}

void SsdpHeaderCacheControl::Process(const Brx& aValue)
{
    Seen(aValue);
    iMaxAge = 0;
    Parser parser(aValue);
    if (parser.Next('=') != Ssdp::kMaxAge) {
        return;
    }
    const Brn secs = parser.Remaining();
    if (Ascii::ContainsWhitespace(secs)) {
        THROW(HttpError);
    }
    iMaxAge = ParseDecimal(secs);
    SetReceived();
}

// SsdpHeaderServer

SsdpHeaderServer::SsdpHeaderServer()
    : SsdpHeader(Ssdp::kHeaderServer)
{
}

void SsdpHeaderServer::Process(const Brx& aValue)
{
    Seen(aValue);
    SetReceived();
}

// SsdpHeaderTarget

SsdpHeaderTarget::SsdpHeaderTarget(const Brx& aName)
    : SsdpHeader(aName)
    , iTarget(eSsdpUnknown)
    , iVersion(0)
{
}

void SsdpHeaderTarget::Clear()
{
    iTarget = eSsdpUnknown;
    iUuid.SetBytes(0);
    iDomain.SetBytes(0);
    iType.SetBytes(0);
    iVersion = 0;
}

void SsdpHeaderTarget::CheckBytes(const Brx& aValue, uint32_t aMaxBytes)
{
    if (aValue.Bytes() == 0 || aValue.Bytes() > aMaxBytes) {
        THROW(HttpError);
    }
}

void SsdpHeaderTarget::Process(const Brx& aValue)
{
    Seen(aValue);
    SetReceived();
    Clear();
    if (aValue == Ssdp::kAll) {
        iTarget = eSsdpAll;
        return;
    }
    if (aValue == Ssdp::kRoot) {
        iTarget = eSsdpRoot;
        return;
    }
    Parser parser(aValue);
    const Brn scheme = parser.Next(':');
    if (scheme == Ssdp::kUuid) {
        const Brn uuid = parser.Remaining();
        CheckBytes(uuid, Ssdp::kMaxUuidBytes);
        iUuid.Replace(uuid);
        iTarget = eSsdpUuid;
    }
    else if (scheme == Ssdp::kUrn) {
        ProcessUrn(parser.Remaining());
    }
    else {
        THROW(HttpError);
    }
}

void SsdpHeaderTarget::ProcessUrn(const Brx& aUrn)
{
    Parser parser(aUrn);
    const Brn domain = parser.Next(':');
    const Brn kind = parser.Next(':');
    const Brn type = parser.Next(':');
    CheckBytes(domain, Ssdp::kMaxDomainBytes);
    const uint32_t version = ParseDecimal(parser.Remaining());
    CheckBytes(type, Ssdp::kMaxTypeBytes);
    ESsdpTarget target;
    if (kind == Ssdp::kDevice) {
        target = eSsdpDeviceType;
    }
    else if (kind == Ssdp::kService) {
        target = eSsdpServiceType;
    }
    else {
        THROW(HttpError);
    }
    // The dotted form is never longer than the URN form, so it fits.
    Ssdp::UrnDomainToDotted(domain, iDomain);
    iType.Replace(type);
    iVersion = version;
    iTarget = target;
}

SsdpHeaderSt::SsdpHeaderSt()
    : SsdpHeaderTarget(Ssdp::kHeaderSt)
{
}

SsdpHeaderNt::SsdpHeaderNt()
    : SsdpHeaderTarget(Ssdp::kHeaderNt)
{
}

// SsdpHeaderUsn

SsdpHeaderUsn::SsdpHeaderUsn()
    : SsdpHeaderTarget(Ssdp::kHeaderUsn)
{
}

void SsdpHeaderUsn::Process(const Brx& aValue)
{
    Seen(aValue);
    SetReceived();
    Clear();
    Parser parser(aValue);
    if (parser.Next(':') != Ssdp::kUuid) {
        THROW(HttpError);
    }
    const Brn uuid = parser.Next(':');
    CheckBytes(uuid, Ssdp::kMaxUuidBytes);
    // The empty part between the two colons of "::".
    if (parser.Next(':').Bytes() != 0) {
        THROW(HttpError);
    }
    const Brn rest = parser.Remaining();
    ESsdpTarget target = eSsdpUuid;
    if (rest == Ssdp::kRoot) {
        target = eSsdpRoot;
    }
    else if (rest.Bytes() != 0) {
        Parser urn(rest);
        if (urn.Next(':') != Ssdp::kUrn) {
            THROW(HttpError);
        }
        ProcessUrn(urn.Remaining());
        target = iTarget;
    }
    iUuid.Replace(uuid);
    iTarget = target;
}

// SsdpHeaderHost

SsdpHeaderHost::SsdpHeaderHost()
    : SsdpHeader(Ssdp::kHeaderHost)
{
}

void SsdpHeaderHost::Process(const Brx& aValue)
{
    Seen(aValue);
    if (!Ascii::CaseInsensitiveEquals(aValue, Ssdp::kMulticastAddressAndPort)
        && !Ascii::CaseInsensitiveEquals(aValue, Ssdp::kMulticastAddress)) {
        THROW(HttpError);
    }
    SetReceived();
}

// SsdpHeaderMan

SsdpHeaderMan::SsdpHeaderMan()
    : SsdpHeader(Ssdp::kHeaderMan)
{
}

void SsdpHeaderMan::Process(const Brx& aValue)
{
    Seen(aValue);
    if (aValue != Ssdp::kMan) {
        THROW(HttpError);
    }
    SetReceived();
}

// SsdpHeaderMx

SsdpHeaderMx::SsdpHeaderMx()
    : SsdpHeader(Ssdp::kHeaderMx)
    , iMx(0)
{
}

void SsdpHeaderMx::Process(const Brx& aValue)
{
    Seen(aValue);
    iMx = 0;
    iMx = ParseDecimal(aValue);
    SetReceived();
}

// SsdpHeaderNts

SsdpHeaderNts::SsdpHeaderNts()
    : SsdpHeader(Ssdp::kHeaderNts)
    , iSubType(eNone)
{
}

void SsdpHeaderNts::Process(const Brx& aValue)
{
    Seen(aValue);
    iSubType = eNone;
    if (aValue == Ssdp::kAlive) {
        iSubType = eAlive;
    }
    else if (aValue == Ssdp::kByeBye) {
        iSubType = eByeBye;
    }
    else if (aValue == Ssdp::kUpdate) {
        iSubType = eUpdate;
    }
    else {
        THROW(HttpError);
    }
    SetReceived();
}

// SsdpHeaderExt

SsdpHeaderExt::SsdpHeaderExt()
    : SsdpHeader(Ssdp::kHeaderExt)
{
}

void SsdpHeaderExt::Process(const Brx& aValue)
{
    Seen(aValue);
    if (aValue.Bytes() != 0) {
        THROW(HttpError);
    }
    SetReceived();
}

// SsdpHeaderLocation

SsdpHeaderLocation::SsdpHeaderLocation()
    : iSeen(false)
{
}

void SsdpHeaderLocation::Reset()
{
    HttpHeaderLocation::Reset();
    iSeen = false;
}

void SsdpHeaderLocation::Process(const Brx& aValue)
{
    if (iSeen) {
        THROW(HttpError);
    }
    iSeen = true;
    CheckNoControlBytes(aValue);
    HttpHeaderLocation::Process(aValue);
}

// SsdpDatagramWriter

SsdpDatagramWriter::SsdpDatagramWriter(IWriter& aDatagram)
    : iDatagram(aDatagram)
{
}

void SsdpDatagramWriter::Write(const Brx& aBuffer)
{
    if (aBuffer.Bytes() > iBuffer.MaxBytes() - iBuffer.Bytes()) {
        Reset();
        THROW(WriterError);
    }
    iBuffer.Append(aBuffer);
}

void SsdpDatagramWriter::Write(uint8_t aValue)
{
    if (iBuffer.Bytes() == iBuffer.MaxBytes()) {
        Reset();
        THROW(WriterError);
    }
    iBuffer.Append(aValue);
}

void SsdpDatagramWriter::WriteFlush()
{
    try {
        iDatagram.Write(iBuffer);
    }
    catch (WriterError&) {
        Reset();
        throw;
    }
    Reset();
}

void SsdpDatagramWriter::Reset()
{
    iBuffer.SetBytes(0);
    // Re-arms a datagram writer that refused or failed a send.
    iDatagram.WriteFlush();
}

// SsdpMsearcher

SsdpMsearcher::SsdpMsearcher(IWriter& aWriter)
    : iWriter(aWriter)
{
}

void SsdpMsearcher::WriteStart(uint32_t aMx)
{
    ASSERT(aMx >= Ssdp::kMxMinSecs && aMx <= Ssdp::kMxMaxSecs);
    Ssdp::WriteMethodMsearch(iWriter);
    Ssdp::WriteHost(iWriter);
    Ssdp::WriteMan(iWriter);
    Ssdp::WriteMx(iWriter, aMx);
}

void SsdpMsearcher::MsearchRoot(uint32_t aMx)
{
    WriteStart(aMx);
    Ssdp::WriteSearchTypeRoot(iWriter);
    iWriter.WriteFlush();
}

void SsdpMsearcher::MsearchUuid(const Brx& aUuid, uint32_t aMx)
{
    WriteStart(aMx);
    Ssdp::WriteSearchTypeUuid(iWriter, aUuid);
    iWriter.WriteFlush();
}

void SsdpMsearcher::MsearchDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, uint32_t aMx)
{
    WriteStart(aMx);
    Ssdp::WriteSearchTypeDeviceType(iWriter, aDomain, aType, aVersion);
    iWriter.WriteFlush();
}

void SsdpMsearcher::MsearchServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, uint32_t aMx)
{
    WriteStart(aMx);
    Ssdp::WriteSearchTypeServiceType(iWriter, aDomain, aType, aVersion);
    iWriter.WriteFlush();
}

void SsdpMsearcher::MsearchAll(uint32_t aMx)
{
    WriteStart(aMx);
    Ssdp::WriteSearchTypeAll(iWriter);
    iWriter.WriteFlush();
}

// SsdpNotifyTarget

void SsdpNotifyTarget::NotifyRoot(const Brx& aUuid, const Brx& aUri)
{
    Notify(eSsdpRoot, Brx::Empty(), Brx::Empty(), 0, aUuid, aUri);
}

void SsdpNotifyTarget::NotifyUuid(const Brx& aUuid, const Brx& aUri)
{
    Notify(eSsdpUuid, Brx::Empty(), Brx::Empty(), 0, aUuid, aUri);
}

void SsdpNotifyTarget::NotifyDeviceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                                        const Brx& aUri)
{
    Notify(eSsdpDeviceType, aDomain, aType, aVersion, aUuid, aUri);
}

void SsdpNotifyTarget::NotifyServiceType(const Brx& aDomain, const Brx& aType, uint32_t aVersion, const Brx& aUuid,
                                         const Brx& aUri)
{
    Notify(eSsdpServiceType, aDomain, aType, aVersion, aUuid, aUri);
}

// SsdpMulticastWriter

SsdpMulticastWriter::SsdpMulticastWriter(Env& aEnv, ISsdpBootId& aBootId)
    : iEnv(aEnv)
    , iBootId(aBootId)
    , iSocket(aEnv)
    , iWriterUdp(iSocket, Ssdp::MulticastEndpoint())
    , iWriterDatagram(iWriterUdp)
    , iWriter(iWriterDatagram)
    , iConfigId(0)
{
}

void SsdpMulticastWriter::Start(uint32_t aInterface, uint32_t aConfigId)
{
    iSocket.ReBind(0, aInterface);
    iSocket.SetMulticastIf(aInterface);
    iSocket.SetTtl(Ssdp::MsearchTtl(iEnv));
    iConfigId = aConfigId;
}

void SsdpMulticastWriter::Notify(ESubType aSubType, ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType,
                                 uint32_t aVersion, const Brx& aUuid, const Brx& aUri)
{
    // Whatever a failed message left behind never starts the next one.
    iWriterDatagram.Reset();
    try {
        Ssdp::WriteMethodNotify(iWriter);
        Ssdp::WriteHost(iWriter);
        Ssdp::WriteBootId(iWriter, iBootId.BootId());
        Ssdp::WriteConfigId(iWriter, iConfigId);
        switch (aSubType) {
        case eAlive:
            Ssdp::WriteServer(iWriter, iEnv);
            Ssdp::WriteMaxAge(iWriter, iEnv);
            Ssdp::WriteLocation(iWriter, aUri);
            Ssdp::WriteSubTypeAlive(iWriter);
            break;
        case eByeBye:
            Ssdp::WriteSubTypeByeBye(iWriter);
            break;
        case eUpdate:
            Ssdp::WriteNextBootId(iWriter, iBootId.NextBootId());
            Ssdp::WriteLocation(iWriter, aUri);
            Ssdp::WriteSubTypeUpdate(iWriter);
            break;
        }
        WriteTargetHeader(iWriter, Ssdp::kHeaderNt, aTarget, aDomain, aType, aVersion, aUuid);
        WriteUsnHeader(iWriter, aTarget, aDomain, aType, aVersion, aUuid);
        iWriter.WriteFlush();
    }
    catch (WriterError&) {
        iWriterDatagram.Reset();
        throw;
    }
}

// SsdpNotifierMulticast

SsdpNotifierMulticast::SsdpNotifierMulticast(SsdpMulticastWriter& aWriter, SsdpMulticastWriter::ESubType aSubType)
    : iWriter(aWriter)
    , iSubType(aSubType)
{
}

void SsdpNotifierMulticast::Notify(ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                   const Brx& aUuid, const Brx& aUri)
{
    iWriter.Notify(iSubType, aTarget, aDomain, aType, aVersion, aUuid, aUri);
}

SsdpNotifierAlive::SsdpNotifierAlive(SsdpMulticastWriter& aWriter)
    : SsdpNotifierMulticast(aWriter, SsdpMulticastWriter::eAlive)
{
}

SsdpNotifierByeBye::SsdpNotifierByeBye(SsdpMulticastWriter& aWriter)
    : SsdpNotifierMulticast(aWriter, SsdpMulticastWriter::eByeBye)
{
}

SsdpNotifierUpdate::SsdpNotifierUpdate(SsdpMulticastWriter& aWriter)
    : SsdpNotifierMulticast(aWriter, SsdpMulticastWriter::eUpdate)
{
}

// SsdpMsearchResponder

SsdpMsearchResponder::SsdpMsearchResponder(Env& aEnv, ISsdpBootId& aBootId)
    : iEnv(aEnv)
    , iBootId(aBootId)
    , iWriterBuffer(iBuffer)
    , iWriter(iWriterBuffer)
    , iConfigId(0)
    , iInterface(0)
{
}

void SsdpMsearchResponder::SetRemote(const Endpoint& aSearcher, uint32_t aConfigId, uint32_t aInterface)
{
    iRemote.Replace(aSearcher);
    iConfigId = aConfigId;
    iInterface = aInterface;
}

void SsdpMsearchResponder::Notify(ESsdpTarget aTarget, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                  const Brx& aUuid, const Brx& aUri)
{
    iBuffer.SetBytes(0);
    try {
        Ssdp::WriteStatus(iWriter);
        Ssdp::WriteServer(iWriter, iEnv);
        Ssdp::WriteMaxAge(iWriter, iEnv);
        Ssdp::WriteExt(iWriter);
        Ssdp::WriteLocation(iWriter, aUri);
        Ssdp::WriteBootId(iWriter, iBootId.BootId());
        Ssdp::WriteConfigId(iWriter, iConfigId);
        WriteTargetHeader(iWriter, Ssdp::kHeaderSt, aTarget, aDomain, aType, aVersion, aUuid);
        WriteUsnHeader(iWriter, aTarget, aDomain, aType, aVersion, aUuid);
        iWriter.WriteFlush();
        SocketUdp socket(iEnv, 0, iInterface);
        socket.Send(iBuffer, iRemote);
    }
    catch (...) {
        iBuffer.SetBytes(0);
        throw;
    }
    iBuffer.SetBytes(0);
}
