// Response heads and bodies as any device or server may send them, fed through a source
// in pieces whose sizes come from the head of the input. HttpError and ReaderError are
// the documented failures; anything else (an assertion, a sanitizer report) is a finding.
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

static const uint32_t kMaxBodyBytes = 1 << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes < HttpConnection::kHeadBytes || aBytes > (1u << 20)) {
        return 0;
    }
    HttpConnection input(aData, aBytes);
    ReaderUntil& lines = input.Lines();
    const uint32_t textBytes = input.TextBytes();
    ReaderHttpResponse reader(TheEnv(), lines);
    HttpHeaderContentLength length;
    HttpHeaderTransferEncoding encoding;
    HttpHeaderLocation location;
    HttpHeaderConnection connection;
    HttpHeaderContentType type;
    reader.AddHeader(length);
    reader.AddHeader(encoding);
    reader.AddHeader(location);
    reader.AddHeader(connection);
    reader.AddHeader(type);
    ReaderHttpEntity body(lines);
    try {
        reader.Read(0);
        if (reader.Status().Reason().Bytes() > ReaderHttpResponse::kMaxReasonBytes) {
            abort();
        }
        Touch(reader.Status().Reason());
        (void)Http::VersionText(reader.Version());
        Touch(location.Location());
        Touch(type.Type());
        CountingWriter sink;
        body.ReadAll(sink, length, encoding, ReaderHttpEntity::eResponse, kMaxBodyBytes);
        if (sink.iBytes > kMaxBodyBytes || sink.iBytes > textBytes) {
            abort();
        }
    }
    catch (HttpError&) {
    }
    catch (ReaderError&) {
    }
    return 0;
}
