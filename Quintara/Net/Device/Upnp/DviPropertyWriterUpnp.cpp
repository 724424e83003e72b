#include <Quintara/Net/Device/Upnp/DviPropertyWriterUpnp.h>
#include <Quintara/Ascii.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kMethodNotify("NOTIFY");
static const Brn kHeaderNt("NT");
static const Brn kHeaderNts("NTS");
static const Brn kHeaderSid("SID");
static const Brn kHeaderSeq("SEQ");
static const Brn kNtEvent("upnp:event");
static const Brn kNtsPropChange("upnp:propchange");
static const Brn kUuidPrefix("uuid:");
static const Brn kContentTypeXml("text/xml; charset=\"utf-8\"");
static const Brn kPropertySetStart("<?xml version=\"1.0\"?>"
                                   "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">");
static const Brn kPropertySetEnd("</e:propertyset>");

// Gena

const Brn Gena::kEventSegment("event");

bool Gena::SplitEventPath(const Brx& aPath, Brn& aUdn, Brn& aServiceId)
{
    static const uint32_t kSegments = 4;
    Brn segments[kSegments];
    uint32_t count = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i <= aPath.Bytes(); i++) {
        if (i == aPath.Bytes() || aPath.At(i) == '/') {
            if (count == kSegments) {
                return false;
            }
            segments[count++].Set(aPath.Ptr() + start, i - start);
            start = i + 1;
        }
    }
    if (count != kSegments || segments[0].Bytes() != 0 || segments[1].Bytes() == 0 || segments[2].Bytes() == 0
        || segments[3] != kEventSegment) {
        return false;
    }
    aUdn.Set(segments[1]);
    aServiceId.Set(segments[2]);
    return true;
}

// SubscriptionDataUpnp

SubscriptionDataUpnp::SubscriptionDataUpnp(const Endpoint& aSubscriber, const Brx& aPath, uint32_t aVersion,
                                           uint32_t aPeerAddress)
    : iSubscriber(aSubscriber)
    , iPath(aPath)
    , iVersion(aVersion)
    , iPeerAddress(aPeerAddress)
{
}

void SubscriptionDataUpnp::Release()
{
    delete this;
}

// PropertyWriterUpnp

PropertyWriterUpnp::PropertyWriterUpnp(DvStack& aDvStack)
    : iEnv(aDvStack.Env())
    , iBody(kBodyGranularity)
    , iWriteBuffer(iSocket)
    , iWriterRequest(iWriteBuffer)
    , iReadBuffer(iSocket)
    , iReaderUntil(iReadBuffer)
    , iReaderResponse(aDvStack.Env(), iReaderUntil)
    , iDeadline(aDvStack.Env(), MakeFunctor(*this, &PropertyWriterUpnp::DeadlinePassed), "PropertyWriterUpnp")
    , iDeadlinePassed(false)
    , iOpen(false)
    , iVersion(Http::eHttp11)
    , iSequenceNumber(0)
{
    SetWriter(iBody);
}

PropertyWriterUpnp::~PropertyWriterUpnp()
{
    iDeadline.Cancel();
    if (iOpen) {
        iSocket.CloseIgnoringErrors();
    }
}

void PropertyWriterUpnp::Claim(const SubscriptionDataUpnp& aData, const Brx& aSid, uint32_t aSequenceNumber)
{
    iSubscriber = aData.Subscriber();
    iPath.Grow(aData.Path().Bytes());
    iPath.Replace(aData.Path());
    iVersion = aData.Version();
    iSid.Grow(kUuidPrefix.Bytes() + aSid.Bytes());
    iSid.Replace(kUuidPrefix);
    iSid.Append(aSid);
    iSequenceNumber = aSequenceNumber;
    iBody.Reset();
    iBody.Write(kPropertySetStart);
}

void PropertyWriterUpnp::Release()
{
    (void)CancelDeadline();
    if (iOpen) {
        iSocket.CloseIgnoringErrors();
        iOpen = false;
    }
    iReadBuffer.ReadFlush();
    iBody.Reset();
}

void PropertyWriterUpnp::Interrupt()
{
    iSocket.Interrupt(true);
}

void PropertyWriterUpnp::PropertyWriteEnd()
{
    iBody.Write(kPropertySetEnd);
    Send();
    ReadResponse();
}

void PropertyWriterUpnp::Send()
{
    iReadBuffer.ReadFlush();
    // Refused, unreachable or out of sockets: perhaps only for now, so each is a failed
    // delivery to count rather than a reason to drop the subscription at once.
    try {
        iSocket.Open(iEnv);
        iOpen = true;
        iSocket.Connect(iSubscriber, iEnv.InitParams()->TcpConnectTimeoutMs());
    }
    catch (NetworkError&) {
        LogFailure("NetworkError");
        THROW(NetworkTimeout);
    }
    catch (NetworkTimeout&) {
        LogFailure("NetworkTimeout");
        throw;
    }
    ArmDeadline(Gena::kNotifyWriteTimeoutMs);
    try {
        iWriterRequest.WriteMethod(kMethodNotify, iPath, iVersion == Http::eHttp11 ? Http::eHttp11 : Http::eHttp10);
        Endpoint::EndpointBuf host;
        iWriterRequest.WriteHeader(Http::kHeaderHost, Brn(iSubscriber.AppendEndpoint(host)));
        iWriterRequest.WriteHeader(Http::kHeaderContentType, kContentTypeXml);
        Http::WriteHeaderContentLength(iWriterRequest, iBody.Buffer().Bytes());
        iWriterRequest.WriteHeader(kHeaderNt, kNtEvent);
        iWriterRequest.WriteHeader(kHeaderNts, kNtsPropChange);
        iWriterRequest.WriteHeader(kHeaderSid, iSid);
        IWriterAscii& seq = iWriterRequest.WriteHeaderField(kHeaderSeq);
        seq.WriteUint(iSequenceNumber);
        seq.WriteFlush();
        Http::WriteHeaderConnectionClose(iWriterRequest);
        iWriterRequest.WriteFlush();
        iSocket.Write(iBody.Buffer());
    }
    catch (WriterError&) {
        if (CancelDeadline()) {
            // Too slow to take the event: a failed delivery.
            LogFailure("NetworkTimeout");
            THROW(NetworkTimeout);
        }
        LogFailure("WriterError");
        throw;
    }
    catch (NetworkError&) {
        (void)CancelDeadline();
        LogFailure("NetworkError");
        THROW(WriterError);
    }
    catch (HttpError&) {
        (void)CancelDeadline();
        LogFailure("HttpError");
        THROW(WriterError);
    }
    if (CancelDeadline()) {
        // All sent, but the interrupt it left would fail the read anyway.
        LogFailure("NetworkTimeout");
        THROW(NetworkTimeout);
    }
}

void PropertyWriterUpnp::ReadResponse()
{
    try {
        iReaderResponse.Read(Gena::kNotifyResponseTimeoutMs);
    }
    catch (ReaderError&) {
        if (iReaderResponse.TimedOut()) {
            LogFailure("NetworkTimeout");
            THROW(NetworkTimeout);
        }
        throw;
    }
    const HttpStatus& status = iReaderResponse.Status();
    if (status.Code() != HttpStatus::kOk.Code()) {
        LOG(Debug::kDvEvent, Debug::kSeverityError, "PropertyWriter, http error %u %.*s\n", status.Code(),
            (int)status.Reason().Bytes(), (const char*)status.Reason().Ptr());
        if (status.Code() == HttpStatus::kPreconditionFailed.Code()) {
            // The subscriber no longer knows the SID.
            THROW(WriterError);
        }
    }
}

void PropertyWriterUpnp::ArmDeadline(uint32_t aMs)
{
    iDeadlinePassed.store(false);
    iDeadline.FireIn(aMs);
}

bool PropertyWriterUpnp::CancelDeadline()
{
    // Once Cancel returns the deadline cannot fire, so the flag is final.
    iDeadline.Cancel();
    return iDeadlinePassed.exchange(false);
}

void PropertyWriterUpnp::DeadlinePassed()
{
    iDeadlinePassed.store(true);
    iSocket.Interrupt(true);
}

void PropertyWriterUpnp::LogFailure(const char* aKind)
{
    if (!Debug::Enabled(Debug::kDvEvent, Debug::kSeverityError)) {
        return;
    }
    Endpoint::AddressBuf address;
    (void)iSubscriber.AppendAddress(address);
    Log::Print("PropertyWriterUpnp - %s eventing to %.*s\n", aKind, (int)address.Bytes(), (const char*)address.Ptr());
}

// PropertyWriterFactory

PropertyWriterFactory::PropertyWriterFactory(DvStack& aDvStack, uint32_t aInterface, uint32_t aMask)
    : iDvStack(aDvStack)
    , iInterface(aInterface)
    , iMask(aMask)
    , iAdmissionLock("DPWA")
    , iLock("DPWF")
    , iRefCount(1)
    , iEnabled(true)
    , iSubscriptionLock("DMSL")
    , iFree(2 * aDvStack.Env().InitParams()->DvNumPublisherThreads())
{
    // Both publisher pools may be sending at once; a claim must never wait for a writer
    // held by a publisher stuck on a dead subscriber.
    const uint32_t count = 2 * aDvStack.Env().InitParams()->DvNumPublisherThreads();
    try {
        for (uint32_t i = 0; i < count; i++) {
            iWriters.push_back(new PropertyWriterUpnp(aDvStack));
            iFree.Write(iWriters.back());
        }
    }
    catch (...) {
        for (PropertyWriterUpnp* writer : iWriters) {
            delete writer;
        }
        throw;
    }
}

PropertyWriterFactory::~PropertyWriterFactory()
{
    for (PropertyWriterUpnp* writer : iWriters) {
        delete writer;
    }
}

void PropertyWriterFactory::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

void PropertyWriterFactory::RemoveRef()
{
    bool dead;
    {
        AutoMutex _(iLock);
        ASSERT(iRefCount != 0);
        dead = (--iRefCount == 0);
    }
    if (dead) {
        delete this;
    }
}

bool PropertyWriterFactory::Enabled() const
{
    AutoMutex _(iLock);
    return iEnabled;
}

uint32_t PropertyWriterFactory::PeerSubscriptionCount(uint32_t aPeerAddress) const
{
    AutoMutex _(iSubscriptionLock);
    auto it = iPeerCounts.find(aPeerAddress);
    return (it == iPeerCounts.end() ? 0 : it->second);
}

DviSubscription* PropertyWriterFactory::CreateSubscription(DviDevice& aDevice, DviService& aService,
                                                           const Endpoint& aSubscriber, const Brx& aPath,
                                                           uint32_t aVersion, uint32_t aPeerAddress,
                                                           uint32_t& aDurationSecs)
{
    const InitParams& params = *iDvStack.Env().InitParams();
    // Held while the subscription is committed, so that concurrent requests cannot
    // pass a cap together.
    AutoMutex _(iAdmissionLock);
    if (!Enabled()) {
        return nullptr;
    }
    if (aService.SubscriptionCount() >= params.DvMaxSubscriptionsPerService()) {
        LOG(Debug::kDvEvent, Debug::kSeverityError, "PropertyWriterFactory: subscriptions per service at the cap\n");
        return nullptr;
    }
    if (PeerSubscriptionCount(aPeerAddress) >= params.DvMaxSubscriptionsPerSubscriber()) {
        LOG(Debug::kDvEvent, Debug::kSeverityError,
            "PropertyWriterFactory: subscriptions per subscriber at the cap\n");
        return nullptr;
    }
    Brh sid;
    aDevice.CreateSid(sid);
    SubscriptionDataUpnp* data = new SubscriptionDataUpnp(aSubscriber, aPath, aVersion, aPeerAddress);
    DviSubscription* subscription = new DviSubscription(iDvStack, aDevice, *this, data, sid);
    {
        AutoMutex __(iSubscriptionLock);
        iSubscriptions.insert(Map::value_type(Brn(subscription->Sid()), Entry{subscription, aPeerAddress}));
        iPeerCounts[aPeerAddress]++;
    }
    // Until its subscriber has the SID a publication sends nothing: the initial event
    // would otherwise race the response, and be refused for an unknown SID.
    subscription->Hold();
    iDvStack.SubscriptionManager().AddSubscription(*subscription);
    subscription->SetDuration(aDurationSecs);
    subscription->AddRef();
    aService.AddSubscription(subscription); // takes the creator's reference
    return subscription;
}

void PropertyWriterFactory::Disable()
{
    {
        // Waits for an admission in progress; none follows.
        AutoMutex _(iAdmissionLock);
        AutoMutex __(iLock);
        iEnabled = false;
    }
    // Detaching waits for a publication in progress, which a hanging subscriber could
    // make last the whole response time-out.
    for (PropertyWriterUpnp* writer : iWriters) {
        writer->Interrupt();
    }
    std::vector<DviSubscription*> subscriptions;
    {
        AutoMutex _(iSubscriptionLock);
        for (auto& entry : iSubscriptions) {
            if (entry.second.iSubscription->TryAddRef()) {
                subscriptions.push_back(entry.second.iSubscription);
            }
        }
    }
    for (DviSubscription* subscription : subscriptions) {
        subscription->Remove();
        subscription->RemoveRef();
    }
    RemoveRef();
}

IPropertyWriter* PropertyWriterFactory::ClaimWriter(IDviSubscriptionUserData* aUserData, const Brx& aSid,
                                                    uint32_t aSequenceNumber)
{
    if (aUserData == nullptr || !Enabled()) {
        return nullptr;
    }
    PropertyWriterUpnp* writer = iFree.Read();
    writer->Claim(*static_cast<const SubscriptionDataUpnp*>(aUserData->Data()), aSid, aSequenceNumber);
    return writer;
}

void PropertyWriterFactory::ReleaseWriter(IPropertyWriter* aWriter)
{
    PropertyWriterUpnp* writer = static_cast<PropertyWriterUpnp*>(aWriter);
    writer->Release();
    iFree.Write(writer);
}

void PropertyWriterFactory::NotifySubscriptionCreated(const Brx& /*aSid*/)
{
    // The subscription calls this factory until it is deleted.
    AddRef();
}

void PropertyWriterFactory::NotifySubscriptionDeleted(const Brx& aSid)
{
    Forget(aSid);
    RemoveRef();
}

void PropertyWriterFactory::NotifySubscriptionStopped(const Brx& aSid)
{
    // Detached: it no longer counts against the caps, and Disable need not detach it.
    Forget(aSid);
}

void PropertyWriterFactory::Forget(const Brx& aSid)
{
    AutoMutex _(iSubscriptionLock);
    auto it = iSubscriptions.find(Brn(aSid));
    if (it == iSubscriptions.end()) {
        return;
    }
    auto count = iPeerCounts.find(it->second.iPeerAddress);
    if (count != iPeerCounts.end() && --count->second == 0) {
        iPeerCounts.erase(count);
    }
    iSubscriptions.erase(it);
}

void PropertyWriterFactory::LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& aUserData)
{
    const SubscriptionDataUpnp& data = *static_cast<const SubscriptionDataUpnp*>(aUserData.Data());
    aWriter.Write(Brn(", subscriber: "));
    Endpoint::EndpointBuf endpoint;
    (void)data.Subscriber().AppendEndpoint(endpoint);
    aWriter.Write(endpoint);
    aWriter.Write(data.Path());
    aWriter.Write(Brn(" (HTTP/"));
    aWriter.Write(data.Version() == Http::eHttp11 ? Brn("1.1") : data.Version() == Http::eHttp10 ? Brn("1.0")
                                                                                                 : Brn("0.9"));
    aWriter.Write(Brn(")"));
}
