// Decodes the input in place as Base64, and checks that encoding it and
// decoding the result gives it back.
#include <Quintara/Converter.h>
#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>

#include <stddef.h>
#include <stdint.h>

using namespace Quintara;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes > 65536) {
        return 0;
    }
    const Brn input(aData, (uint32_t)aBytes);

    // Exactly the input's size, so that an overrun reaches the sanitizer.
    Bwh decoded(input);
    Converter::FromBase64(decoded);
    if (decoded.Bytes() > aBytes * 3 / 4) {
        __builtin_trap();
    }

    WriterBwh encoded(1024);
    Converter::ToBase64(encoded, input);
    if (encoded.Buffer().Bytes() != (aBytes + 2) / 3 * 4) {
        __builtin_trap();
    }
    Bwh roundTrip(encoded.Buffer());
    Converter::FromBase64(roundTrip);
    if (!roundTrip.Equals(input)) {
        __builtin_trap();
    }
    return 0;
}
