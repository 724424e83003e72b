// Request heads and their bodies as any peer may send them, fed through a source in
// pieces whose sizes come from the head of the input, into a line reader of a size also
// taken from it. HttpError and ReaderError are the documented failures; anything else
// (an assertion, a sanitizer report) is a finding.
//
// Head: line reader capacity, 4 piece sizes. Then the bytes of the connection.
#include <Quintara/Http.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Fuzz/FuzzSupport.h>

#include <stdint.h>
#include <stdlib.h>

using namespace Quintara;
using namespace Quintara::Fuzz;

static const uint32_t kMaxMessages = 8;
static const uint32_t kMaxBodyBytes = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < HttpConnection::kHeadBytes || aBytes > (1u << 20)) {
        return 0;
    }
    HttpConnection input(aData, aBytes);
    ReaderUntil& lines = input.Lines();
    const uint32_t textBytes = input.TextBytes();
    ReaderHttpRequest reader(TheEnv(), lines);
    const Brn subscribe("SUBSCRIBE");
    const Brn msearch("M-SEARCH");
    for (const Brx* method : { &Http::kMethodGet, &Http::kMethodPost, &Http::kMethodHead, &subscribe, &msearch }) {
        reader.AddMethod(*method);
    }
    HttpHeaderHost host;
    HttpHeaderContentLength length;
    HttpHeaderTransferEncoding encoding;
    HttpHeaderConnection connection;
    HttpHeaderExpect expect;
    HttpHeaderLocation location;
    HttpHeaderUserAgent agent;
    HttpHeaderContentType type;
    HttpHeaderAccessControlRequestMethod cors;
    IHttpHeader* headers[] = { &host, &length, &encoding, &connection, &expect, &location, &agent, &type, &cors };
    for (IHttpHeader* header : headers) {
        reader.AddHeader(*header);
    }
    ReaderHttpEntity body(lines);
    for (uint32_t message = 0; message < kMaxMessages; message++) {
        try {
            reader.Read(0);
        }
        catch (HttpError&) {
            break;
        }
        catch (ReaderError&) {
            if (reader.MethodNotAllowed()) {
                abort();
            }
            break;
        }
        if (reader.MethodNotAllowed() || reader.Uri().Bytes() > ReaderHttpRequest::kMaxUriBytes) {
            abort();
        }
        Touch(reader.Method());
        Touch(reader.Uri());
        (void)Http::VersionText(reader.Version());
        Touch(host.Host());
        (void)host.Endpoint().Address();
        Touch(location.Location());
        Touch(agent.UserAgent());
        Touch(type.Type());
        Touch(cors.Method());
        (void)connection.Close();
        (void)expect.Continue();
        try {
            reader.UnescapeUri();
            Touch(reader.Uri());
        }
        catch (HttpError&) {
        }
        try {
            CountingWriter sink;
            body.ReadAll(sink, length, encoding, ReaderHttpEntity::eRequest, kMaxBodyBytes);
            if (sink.iBytes > kMaxBodyBytes || sink.iBytes > textBytes) {
                abort();
            }
        }
        catch (HttpError&) {
            break;
        }
        catch (ReaderError&) {
            break;
        }
    }
    return 0;
}
