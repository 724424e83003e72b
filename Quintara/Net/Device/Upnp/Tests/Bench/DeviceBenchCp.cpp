// One control point for every host of the bench service (scripts/bench-device), speaking
// raw HTTP so that each host is driven the same way: one request per connection.
// Not a unit test.
//
//   DeviceBenchCp DESCRIPTION_URL SECONDS [CLIENTS]
//
// Fetches the description, then measures, for SECONDS each: serial action latency (mean,
// p99), actions per second from CLIENTS (default 8) concurrent clients, and NOTIFY
// messages per second delivered to one subscriber while the clients change the evented
// Counter. Prints one "name value" line per figure, then "ok" or "failed: ...".

#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/Subscription/Subscription.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const Brn kServiceType("urn:kelvo-org:service:Bench:1");
const uint32_t kTimeoutMs = 5000;
const uint32_t kMaxBodyBytes = 64 * 1024;
const uint32_t kSinkSessions = 4;

typedef std::chrono::steady_clock Clock;

void Quiet(const char* /*aText*/) {}

std::string Str(const Brx& aBuffer)
{
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

Brn B(const std::string& aText)
{
    return Brn(reinterpret_cast<const uint8_t*>(aText.data()), (uint32_t)aText.size());
}

struct Target
{
    Endpoint iEndpoint;
    std::string iHost;
    uint32_t iPort = 80;
    std::string iPath;
};

Target ParseTarget(const Brx& aUri)
{
    Uri uri(aUri);
    Target target;
    target.iHost = Str(uri.Host());
    target.iPort = (uri.Port() > 0) ? (uint32_t)uri.Port() : 80;
    target.iEndpoint = Endpoint(target.iPort, uri.Host());
    target.iPath = Str(uri.PathAndQuery());
    if (target.iPath.empty()) {
        target.iPath = "/";
    }
    return target;
}

// SEQ of a NOTIFY.
class HeaderSeq : public HttpHeader
{
public:
    uint32_t Seq() const { return iSeq; }
    bool Recognise(const Brx& aHeader) override { return Ascii::CaseInsensitiveEquals(aHeader, Brn("SEQ")); }
    void Process(const Brx& aValue) override
    {
        SetReceived();
        iSeq = Ascii::Uint(aValue);
    }
private:
    uint32_t iSeq = 0;
};

struct Reply
{
    uint32_t iStatus = 0;
    std::string iBody;
    std::string iSid;
};

// One request on a connection of its own.
class Client
{
public:
    explicit Client(Env& aEnv) : iEnv(aEnv) {}
    Reply Request(const Target& aTarget, const char* aMethod, const std::vector<std::pair<std::string, std::string>>& aHeaders,
                  const std::string& aBody)
    {
        Reply reply;
        SocketTcpClient socket;
        socket.Open(iEnv);
        try {
            socket.Connect(aTarget.iEndpoint, kTimeoutMs);
            socket.SetRecvTimeout(kTimeoutMs);
            Sws<4096> buffer(socket);
            WriterHttpRequest writer(buffer);
            writer.WriteMethod(Brn(aMethod), B(aTarget.iPath), Http::eHttp11);
            Http::WriteHeaderHostAndPort(writer, B(aTarget.iHost), aTarget.iPort);
            for (const auto& header : aHeaders) {
                writer.WriteHeader(B(header.first), B(header.second));
            }
            if (!aBody.empty()) {
                Http::WriteHeaderContentLength(writer, (uint32_t)aBody.size());
            }
            Http::WriteHeaderConnectionClose(writer);
            writer.WriteFlush();
            if (!aBody.empty()) {
                buffer.Write(B(aBody));
                buffer.WriteFlush();
            }
            Srs<4096> source(socket);
            ReaderUntilS<4096> reader(source);
            ReaderHttpResponse response(iEnv, reader);
            HttpHeaderContentLength length;
            HttpHeaderTransferEncoding encoding;
            HeaderSid sid;
            response.AddHeader(length);
            response.AddHeader(encoding);
            response.AddHeader(sid);
            response.Read(0);
            reply.iStatus = response.Status().Code();
            reply.iSid = Str(sid.Sid());
            if (Brn(aMethod) != Http::kMethodHead) {
                ReaderHttpEntity entity(reader, &socket);
                WriterBwh body(1024);
                entity.ReadAll(body, length, encoding, ReaderHttpEntity::eResponse, kMaxBodyBytes);
                reply.iBody = Str(body.Buffer());
            }
        }
        catch (Exception& aException) {
            reply.iStatus = 0;
            reply.iBody = std::string(aException.Message()) + " " + aException.File() + ":" + std::to_string(aException.Line());
        }
        socket.CloseIgnoringErrors();
        return reply;
    }
private:
    Env& iEnv;
};

class Bench
{
public:
    Bench(Env& aEnv, const std::string& aDescriptionUrl) : iEnv(aEnv), iDescriptionUrl(aDescriptionUrl) {}
    std::string Locate()
    {
        Client client(iEnv);
        const Reply description = client.Request(ParseTarget(B(iDescriptionUrl)), "GET", {}, "");
        if (description.iStatus != 200) {
            return "description: status " + std::to_string(description.iStatus) + " " + description.iBody.substr(0, 200);
        }
        // The service element that names our type.
        const Brn document = B(description.iBody);
        Brn rest = document;
        for (uint32_t i = 0; i < 64; i++) {
            Brn remaining;
            Brn service;
            try {
                service = XmlParser::Find("service", rest, remaining);
            }
            catch (Exception&) {
                break;
            }
            rest = remaining;
            try {
                if (XmlParser::Find("serviceType", service) == kServiceType) {
                    const Brn control = XmlParser::Find("controlURL", service);
                    const Brn event = XmlParser::Find("eventSubURL", service);
                    Uri controlUri(B(iDescriptionUrl), control);
                    Uri eventUri(B(iDescriptionUrl), event);
                    iControl = ParseTarget(controlUri.AbsoluteUri());
                    iEvent = ParseTarget(eventUri.AbsoluteUri());
                    iCallbackAddress = iControl.iEndpoint.Address();
                    return "";
                }
            }
            catch (Exception&) {
            }
        }
        return "no service " + Str(kServiceType) + " in the description";
    }
    // Set(aValue); true when Result came back equal.
    bool Set(Client& aClient, int32_t aValue)
    {
        const std::string value = std::to_string(aValue);
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            "<u:Set xmlns:u=\"urn:kelvo-org:service:Bench:1\"><Value>" + value + "</Value></u:Set>"
            "</s:Body></s:Envelope>";
        const Reply reply = aClient.Request(iControl, "POST",
                                            {{"Content-Type", "text/xml; charset=\"utf-8\""},
                                             {"SOAPACTION", "\"urn:kelvo-org:service:Bench:1#Set\""}},
                                            body);
        if (reply.iStatus != 200) {
            return false;
        }
        try {
            return XmlParser::Find("Result", B(reply.iBody)) == B(value);
        }
        catch (Exception&) {
            return false;
        }
    }
    Reply Subscribe(Client& aClient, uint32_t aSinkPort)
    {
        Bws<Endpoint::kMaxAddressBytes> address;
        Endpoint::AppendAddress(address, iCallbackAddress);
        const std::string callback = "<http://" + Str(address) + ":" + std::to_string(aSinkPort) + "/bench>";
        return aClient.Request(iEvent, "SUBSCRIBE",
                               {{"CALLBACK", callback}, {"NT", "upnp:event"}, {"TIMEOUT", "Second-300"}}, "");
    }
    void Unsubscribe(Client& aClient, const std::string& aSid)
    {
        (void)aClient.Request(iEvent, "UNSUBSCRIBE", {{"SID", "uuid:" + aSid}}, "");
    }
    uint32_t CallbackAddress() const { return iCallbackAddress; }
private:
    Env& iEnv;
    std::string iDescriptionUrl;
    Target iControl;
    Target iEvent;
    uint32_t iCallbackAddress = 0;
};

// Receives NOTIFYs: counts them, notes when the last came and whether SEQ ever went back.
class NotifySink
{
public:
    NotifySink(Env& aEnv, uint32_t aAddress)
        : iServer(aEnv, "BSNK", 0, aAddress, Thread::kPriorityNormal, 256 * 1024)
    {
        for (uint32_t i = 0; i < kSinkSessions; i++) {
            iServer.Add("BSNS", new Session(aEnv, *this));
        }
    }
    uint32_t Port() const { return iServer.Port(); }
    void Reset()
    {
        std::lock_guard<std::mutex> _(iLock);
        iCount = 0;
        iNextSeq = 0;
        iOutOfOrder = 0;
    }
    uint32_t Count()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iCount;
    }
    uint32_t OutOfOrder()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iOutOfOrder;
    }
    Clock::time_point Last()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iLast;
    }
private:
    void Received(uint32_t aSeq)
    {
        std::lock_guard<std::mutex> _(iLock);
        // Sessions run in parallel, so a later SEQ may overtake an earlier one by a little;
        // count only messages that come after one with a higher number.
        if (iCount > 0 && aSeq < iNextSeq - 1) {
            iOutOfOrder++;
        }
        iNextSeq = std::max(iNextSeq, aSeq + 1);
        iCount++;
        iLast = Clock::now();
    }
    class Session : public SocketTcpSession
    {
    public:
        Session(Env& aEnv, NotifySink& aSink) : iEnv(aEnv), iSink(aSink) {}
    private:
        void Run() override
        {
            Srs<4096> source(*this);
            ReaderUntilS<4096> reader(source);
            ReaderHttpRequest request(iEnv, reader);
            request.AddMethod(Brn("NOTIFY"));
            HttpHeaderContentLength length;
            HttpHeaderTransferEncoding encoding;
            HeaderSeq seq;
            request.AddHeader(length);
            request.AddHeader(encoding);
            request.AddHeader(seq);
            try {
                SetRecvTimeout(kTimeoutMs);
                request.Read(0);
                ReaderHttpEntity entity(reader, this);
                WriterBwh body(1024);
                entity.ReadAll(body, length, encoding, ReaderHttpEntity::eRequest, kMaxBodyBytes);
                Write(Brn("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
                iSink.Received(seq.Received() ? seq.Seq() : 0);
            }
            catch (Exception&) {
            }
        }
    private:
        Env& iEnv;
        NotifySink& iSink;
    };
private:
    SocketTcpServer iServer;
    std::mutex iLock;
    uint32_t iCount = 0;
    uint32_t iNextSeq = 0;
    uint32_t iOutOfOrder = 0;
    Clock::time_point iLast;
};

double Percentile(std::vector<double>& aValues, double aFraction)
{
    if (aValues.empty()) {
        return 0;
    }
    std::sort(aValues.begin(), aValues.end());
    size_t index = (size_t)(aFraction * (double)(aValues.size() - 1) + 0.5);
    return aValues[std::min(index, aValues.size() - 1)];
}

double Seconds(Clock::time_point aStart)
{
    return std::chrono::duration<double>(Clock::now() - aStart).count();
}

// aClients threads calling Set for aSeconds; the values rise across all of them.
uint64_t Hammer(Env& aEnv, Bench& aBench, uint32_t aClients, double aSeconds, std::atomic<int32_t>& aNext,
                std::atomic<uint64_t>& aFailures, double& aElapsed)
{
    std::atomic<uint64_t> done{0};
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < aClients; i++) {
        clients.emplace_back([&] {
            Client client(aEnv);
            // Bounded by time and count alike.
            for (uint32_t n = 0; n < 10000000 && Seconds(start) < aSeconds; n++) {
                if (aBench.Set(client, aNext.fetch_add(1))) {
                    done++;
                }
                else {
                    aFailures++;
                }
            }
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    aElapsed = Seconds(start);
    return done.load();
}

} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc < 3) {
        fprintf(stderr, "usage: %s DESCRIPTION_URL SECONDS [CLIENTS]\n", aArgv[0]);
        return 2;
    }
    const double seconds = atof(aArgv[2]);
    const uint32_t clients = (aArgc > 3) ? (uint32_t)atoi(aArgv[3]) : 8;
    // No timer manager, so no timer per request: socket receive time-outs bound every read.
    Env* env = Env::CreateMinimal(MakeFunctorMsg(&Quiet));
    std::string failure;
    {
        Bench bench(*env, aArgv[1]);
        failure = bench.Locate();
        if (failure.empty()) {
            Client client(*env);
            std::atomic<int32_t> next{1};
            // Warm-up: connections, threads and caches of the host.
            for (uint32_t i = 0; i < 200; i++) {
                (void)bench.Set(client, next++);
            }
            std::vector<double> latencies;
            uint64_t serialFailures = 0;
            const Clock::time_point start = Clock::now();
            for (uint32_t i = 0; i < 2000000 && Seconds(start) < seconds; i++) {
                const Clock::time_point before = Clock::now();
                if (bench.Set(client, next++)) {
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
                }
                else {
                    serialFailures++;
                }
            }
            double sum = 0;
            for (double latency : latencies) {
                sum += latency;
            }
            const double mean = latencies.empty() ? 0 : sum / (double)latencies.size();
            printf("serial_actions %zu\n", latencies.size());
            printf("serial_failures %llu\n", (unsigned long long)serialFailures);
            printf("serial_mean_us %.1f\n", mean);
            printf("serial_p99_us %.1f\n", Percentile(latencies, 0.99));
            fflush(stdout);

            std::atomic<uint64_t> failures{0};
            double elapsed = 0;
            const uint64_t done = Hammer(*env, bench, clients, seconds, next, failures, elapsed);
            printf("aggregate_clients %u\n", clients);
            printf("aggregate_actions %llu\n", (unsigned long long)done);
            printf("aggregate_failures %llu\n", (unsigned long long)failures.load());
            printf("aggregate_per_s %.0f\n", (double)done / elapsed);
            fflush(stdout);

            NotifySink sink(*env, bench.CallbackAddress());
            const Reply subscribed = bench.Subscribe(client, sink.Port());
            if (subscribed.iStatus != 200 || subscribed.iSid.empty()) {
                failure = "SUBSCRIBE: status " + std::to_string(subscribed.iStatus);
            }
            else {
                // The initial event first, then changes from every client.
                for (uint32_t i = 0; i < 100 && sink.Count() == 0; i++) {
                    Thread::Sleep(20);
                }
                sink.Reset();
                failures = 0;
                const Clock::time_point start = Clock::now();
                const uint64_t changes = Hammer(*env, bench, clients, seconds, next, failures, elapsed);
                // What is still on its way: until nothing more arrives for 300 ms.
                uint32_t notifies = sink.Count();
                for (uint32_t i = 0, quiet = 0; i < 250 && quiet < 15; i++) {
                    Thread::Sleep(20);
                    const uint32_t count = sink.Count();
                    quiet = (count == notifies) ? quiet + 1 : 0;
                    notifies = count;
                }
                printf("notify_changes %llu\n", (unsigned long long)changes);
                printf("notify_count %u\n", notifies);
                printf("notify_out_of_order %u\n", sink.OutOfOrder());
                // Up to the last delivery, which may come after the last change.
                const double span = std::max(elapsed, std::chrono::duration<double>(sink.Last() - start).count());
                printf("notify_per_s %.0f\n", (double)notifies / span);
                bench.Unsubscribe(client, subscribed.iSid);
            }
        }
    }
    delete env;
    if (!failure.empty()) {
        printf("failed: %s\n", failure.c_str());
        return 1;
    }
    printf("ok\n");
    return 0;
}
