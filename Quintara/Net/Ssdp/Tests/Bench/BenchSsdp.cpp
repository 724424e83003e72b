// SSDP datagrams parsed per second (NOTIFY alive and M-SEARCH, through the readers of
// the multicast listener), and the time to write the whole alive set of a root device
// with 3 services: root, uuid, device type and the 3 service types, six datagrams.
// The writing benchmark sends on loopback and runs only inside scripts/netns.
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

void DiscardLog(const char* /*aText*/) {}

// Creates the environment on the first call and returns the same one to later calls. The pointer
// CreateMinimal returns is dropped, so this relies on the call having set gEnv. The check has no
// lock, so the first call must not race with another, and nothing here deletes the environment.
Env& TheEnv()
{
    if (gEnv == nullptr) {
        (void)Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    }
    return *gEnv;
}

const char kNotify[] = "NOTIFY * HTTP/1.1\r\n"
                       "HOST: 239.255.255.250:1900\r\n"
                       "BOOTID.UPNP.ORG: 1\r\n"
                       "CONFIGID.UPNP.ORG: 1\r\n"
                       "SERVER: Linux/6.1 UPnP/1.1 kelvo/1.0\r\n"
                       "CACHE-CONTROL: max-age=1800\r\n"
                       "LOCATION: http://192.0.2.1:49152/2fac1234-31f8-11b4-a222-08002b34c003/Upnp/device.xml\r\n"
                       "NTS: ssdp:alive\r\n"
                       "NT: urn:schemas-upnp-org:service:AVTransport:1\r\n"
                       "USN: uuid:2fac1234-31f8-11b4-a222-08002b34c003::urn:schemas-upnp-org:service:AVTransport:1\r\n"
                       "\r\n";

const char kMsearch[] = "M-SEARCH * HTTP/1.1\r\n"
                        "HOST: 239.255.255.250:1900\r\n"
                        "MAN: \"ssdp:discover\"\r\n"
                        "MX: 3\r\n"
                        "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
                        "\r\n";

// The same datagram for ever.
class RepeatingSource : public ISsdpDatagramSource
{
public:
    explicit RepeatingSource(const char* aText) : iText(aText) {}
    Endpoint ReceiveDatagram(Bwx& aBuffer) override
    {
        // Replaces the whole content on each call, so a read starts from a complete message and
        // the source does not run dry, however many iterations the benchmark library picks.
        aBuffer.Replace(iText);
        return Endpoint(1900, 0x0100007f);
    }
    void InterruptDatagram(bool /*aInterrupt*/) override {}
private:
    Brn iText;
};

// Counts the alive callbacks, so that a benchmark can prove its datagrams were parsed to the end.
// The byebye callbacks leave the count alone: a byebye text in place of kNotify would make the
// check after the loop fail.
class NullNotifyHandler : public ISsdpNotifyHandler
{
public:
    void NotifyAliveRoot(const Brx&, const Brx&, uint32_t) override { iCalls++; }
    void NotifyAliveUuid(const Brx&, const Brx&, uint32_t) override { iCalls++; }
    void NotifyAliveDeviceType(const Brx&, const Brx&, const Brx&, uint32_t, const Brx&, uint32_t) override
    {
        iCalls++;
    }
    void NotifyAliveServiceType(const Brx&, const Brx&, const Brx&, uint32_t, const Brx&, uint32_t) override
    {
        iCalls++;
    }
    void NotifyByeByeRoot(const Brx&) override {}
    void NotifyByeByeUuid(const Brx&) override {}
    void NotifyByeByeDeviceType(const Brx&, const Brx&, const Brx&, uint32_t) override {}
    void NotifyByeByeServiceType(const Brx&, const Brx&, const Brx&, uint32_t) override {}
    uint64_t iCalls = 0;
};

class NullMsearchHandler : public ISsdpMsearchHandler
{
public:
    void MsearchAll(const Endpoint&, uint32_t) override {}
    void MsearchRoot(const Endpoint&, uint32_t) override {}
    void MsearchUuid(const Endpoint&, uint32_t, const Brx&) override {}
    // The one counted target, because kMsearch searches for a device type. With another kind of ST
    // the count would stay at 0 and the benchmark would report an error.
    void MsearchDeviceType(const Endpoint&, uint32_t, const Brx&, const Brx&, uint32_t) override { iCalls++; }
    void MsearchServiceType(const Endpoint&, uint32_t, const Brx&, const Brx&, uint32_t) override {}
    uint64_t iCalls = 0;
};

// Times Read plus Notify on one reader kept for the whole run, so the set-up cost stays outside
// the measurement and reader state carries over between datagrams as in a running listener.
void BM_SsdpParseNotify(benchmark::State& aState)
{
    RepeatingSource datagrams(kNotify);
    SsdpDatagramReader source(datagrams);
    SsdpRequestReader reader(TheEnv(), source);
    NullNotifyHandler handler;
    for (auto _ : aState) {
        if (reader.Read()) {
            reader.Notify(handler);
        }
    }
    // A rejected datagram is cheaper than a parsed one, so a silent rejection would look like a
    // speed-up. One callback per iteration is required, otherwise the result is marked as an
    // error.
    if (handler.iCalls != static_cast<uint64_t>(aState.iterations())) {
        aState.SkipWithError("an announcement did not reach the handler");
    }
    aState.SetItemsProcessed(aState.iterations());
    // The array size includes the terminating NUL, which is not part of the datagram, hence the
    // minus one.
    aState.SetBytesProcessed(aState.iterations() * (int64_t)(sizeof(kNotify) - 1));
}
BENCHMARK(BM_SsdpParseNotify);

void BM_SsdpParseMsearch(benchmark::State& aState)
{
    RepeatingSource datagrams(kMsearch);
    SsdpDatagramReader source(datagrams);
    SsdpRequestReader reader(TheEnv(), source);
    NullMsearchHandler handler;
    // The handler ignores the searcher, so a fixed endpoint will do and no reply is sent to it.
    const Endpoint searcher(50000, 0x0100007f);
    for (auto _ : aState) {
        if (reader.Read()) {
            reader.Msearch(handler, searcher);
        }
    }
    if (handler.iCalls != static_cast<uint64_t>(aState.iterations())) {
        aState.SkipWithError("a search did not reach the handler");
    }
    aState.SetItemsProcessed(aState.iterations());
    aState.SetBytesProcessed(aState.iterations() * (int64_t)(sizeof(kMsearch) - 1));
}
BENCHMARK(BM_SsdpParseMsearch);

class FixedBootId : public ISsdpBootId
{
public:
    uint32_t BootId() override { return 1; }
    uint32_t NextBootId() override { return 2; }
};

void BM_SsdpWriteAliveSetRootWith3Services(benchmark::State& aState)
{
    const char* netns = getenv("KELVO_TEST_NETNS");
    // The variable must be exactly 1. The test stands before the writer is made, so nothing is
    // sent outside the namespace, and the return is needed because SkipWithError does not leave
    // the function.
    if (netns == nullptr || strcmp(netns, "1") != 0) {
        aState.SkipWithError("sends on loopback: run inside scripts/netns");
        return;
    }
    Env& env = TheEnv();
    FixedBootId bootId;
    SsdpMulticastWriter writer(env, bootId);
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t address;
    // Copying the octets keeps them in network order on any machine, where a shifted integer would
    // depend on its byte order.
    memcpy(&address, loopback, sizeof(address));
    // The writer is started on its interface before a notifier uses it; both steps stay outside
    // the timed loop.
    writer.Start(address, 1);
    SsdpNotifierAlive alive(writer);
    const Brn uuid("2fac1234-31f8-11b4-a222-08002b34c003");
    const Brn uri("http://127.0.0.1:49152/2fac1234-31f8-11b4-a222-08002b34c003/Upnp/device.xml");
    const Brn domain("upnp.org");
    const Brn services[] = {Brn("AVTransport"), Brn("RenderingControl"), Brn("ConnectionManager")};
    // One pass writes 1 root, 1 uuid, 1 device type and 3 service type messages, so 6 datagrams.
    // The factor in SetItemsProcessed must follow if the list of services changes.
    for (auto _ : aState) {
        alive.NotifyRoot(uuid, uri);
        alive.NotifyUuid(uuid, uri);
        alive.NotifyDeviceType(domain, Brn("MediaRenderer"), 1, uuid, uri);
        for (const Brn& service : services) {
            alive.NotifyServiceType(domain, service, 1, uuid, uri);
        }
    }
    aState.SetItemsProcessed(aState.iterations() * 6);
    aState.SetLabel("items: datagrams; time: one alive set");
}
BENCHMARK(BM_SsdpWriteAliveSetRootWith3Services);

} // namespace
