// SSDP datagrams as any peer may send them, through the readers of both listeners: the
// NOTIFY / M-SEARCH reader and the search-response reader, each kept across the
// datagrams of one input as a listener keeps it, and on to a handler when accepted.
// The GENA header values are fed each datagram too. HttpError is the documented
// failure; anything else (an assertion, a sanitizer report) is a finding.
//
// The input is a series of datagrams separated by the two bytes ff fe.
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Subscription/Subscription.h>

#include <stdint.h>
#include <string.h>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

static const uint32_t kMaxDatagrams = 8;

namespace {

void DiscardLog(const char* /*aText*/) {}

Env& TheEnv()
{
    static Env* env = [] {
        Env* created = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
        // The handler-call log lines format every parsed value.
        Debug::SetLevel(Debug::kSsdpMulticast | Debug::kSsdpUnicast);
        Debug::SetSeverity(Debug::kSeverityInfo);
        return created;
    }();
    return *env;
}

class Datagrams : public ISsdpDatagramSource
{
public:
    void Add(const uint8_t* aPtr, size_t aBytes) { iDatagrams.push_back(Brn(aPtr, (uint32_t)aBytes)); }
    Endpoint ReceiveDatagram(Bwx& aBuffer) override
    {
        if (iNext == iDatagrams.size()) {
            THROW(ReaderError);
        }
        const Brn& datagram = iDatagrams[iNext++];
        // As the kernel does: a datagram longer than the buffer is cut.
        const uint32_t bytes = datagram.Bytes() < aBuffer.MaxBytes() ? datagram.Bytes() : aBuffer.MaxBytes();
        aBuffer.SetBytes(0);
        if (bytes > 0) {
            aBuffer.Append(datagram.Ptr(), bytes);
        }
        return Endpoint(1900, 0x0100007f);
    }
    void InterruptDatagram(bool /*aInterrupt*/) override {}
    size_t Count() const { return iDatagrams.size(); }
    const Brn& At(size_t aIndex) const { return iDatagrams[aIndex]; }
private:
    std::vector<Brn> iDatagrams;
    size_t iNext = 0;
};

class NullNotifyHandler : public ISsdpNotifyHandler
{
public:
    void NotifyAliveRoot(const Brx&, const Brx&, uint32_t) override {}
    void NotifyAliveUuid(const Brx&, const Brx&, uint32_t) override {}
    void NotifyAliveDeviceType(const Brx&, const Brx&, const Brx&, uint32_t, const Brx&, uint32_t) override {}
    void NotifyAliveServiceType(const Brx&, const Brx&, const Brx&, uint32_t, const Brx&, uint32_t) override {}
    void NotifyByeByeRoot(const Brx&) override {}
    void NotifyByeByeUuid(const Brx&) override {}
    void NotifyByeByeDeviceType(const Brx&, const Brx&, const Brx&, uint32_t) override {}
    void NotifyByeByeServiceType(const Brx&, const Brx&, const Brx&, uint32_t) override {}
};

class NullMsearchHandler : public ISsdpMsearchHandler
{
public:
    void MsearchAll(const Endpoint&, uint32_t) override {}
    void MsearchRoot(const Endpoint&, uint32_t) override {}
    void MsearchUuid(const Endpoint&, uint32_t, const Brx&) override {}
    void MsearchDeviceType(const Endpoint&, uint32_t, const Brx&, const Brx&, uint32_t) override {}
    void MsearchServiceType(const Endpoint&, uint32_t, const Brx&, const Brx&, uint32_t) override {}
};

void Split(const uint8_t* aData, size_t aBytes, Datagrams& aOut)
{
    size_t start = 0;
    for (size_t i = 0; i + 1 < aBytes && aOut.Count() + 1 < kMaxDatagrams; i++) {
        if (aData[i] == 0xff && aData[i + 1] == 0xfe) {
            aOut.Add(aData + start, i - start);
            start = i + 2;
            i++;
        }
    }
    aOut.Add(aData + start, aBytes - start);
}

void Gena(const Brx& aValue)
{
    HeaderSid sid;
    HeaderTimeout timeout;
    HeaderNt nt;
    IHttpHeader* headers[] = {&sid, &timeout, &nt};
    for (IHttpHeader* header : headers) {
        header->Reset();
        try {
            header->Process(aValue);
        }
        catch (HttpError&) {
        }
    }
    (void)sid.Sid();
    (void)timeout.Timeout();
    (void)nt.Value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    Env& env = TheEnv();
    NullNotifyHandler notify;
    NullMsearchHandler msearch;
    {
        Datagrams datagrams;
        Split(aData, aBytes, datagrams);
        SsdpDatagramReader source(datagrams);
        SsdpRequestReader reader(env, source);
        for (size_t i = 0; i < datagrams.Count(); i++) {
            try {
                if (reader.Read()) {
                    if (reader.IsNotify()) {
                        reader.Notify(notify);
                    }
                    else {
                        reader.Msearch(msearch, Endpoint(5000, 0x0100007f));
                    }
                }
            }
            catch (HttpError&) {
                (void)reader.Rest();
            }
        }
    }
    {
        Datagrams datagrams;
        Split(aData, aBytes, datagrams);
        SsdpDatagramReader source(datagrams);
        SsdpResponseReader reader(env, source);
        for (size_t i = 0; i < datagrams.Count(); i++) {
            try {
                if (reader.Read()) {
                    reader.Notify(notify);
                }
            }
            catch (HttpError&) {
            }
            Gena(datagrams.At(i));
        }
    }
    return 0;
}
