// Tokenizer over arbitrary bytes: a script of operations from the head of the
// input runs over the rest. Every token must lie inside the parsed bytes and
// every consuming operation must move forward; the parser raises nothing.
#include <Quintara/Parser.h>
#include <Quintara/Buffer.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;

static const size_t kMaxScriptBytes = 16;
static const uint8_t kDelimiters[] = { ' ', ':', ',', ';', '=', '?', '#', '/', '\t', '\r', '\n', 0 };

static void CheckInside(const Brx& aToken, const uint8_t* aStart, uint32_t aBytes)
{
    if (aToken.Bytes() == 0) {
        return;
    }
    if (aToken.Ptr() < aStart || aToken.Bytes() > aBytes ||
        aToken.Ptr() - aStart > (ptrdiff_t)(aBytes - aToken.Bytes())) {
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    if (aBytes == 0) {
        return 0;
    }
    const size_t scriptBytes = 1 + aData[0] % kMaxScriptBytes;
    if (aBytes < 1 + scriptBytes) {
        return 0;
    }
    const uint8_t* script = aData + 1;
    const size_t textBytes = aBytes - 1 - scriptBytes;
    // A copy of exactly the text's size, so that any overread is caught.
    uint8_t* text = (uint8_t*)malloc(textBytes == 0 ? 1 : textBytes);
    if (textBytes > 0) {
        memcpy(text, aData + 1 + scriptBytes, textBytes);
    }
    const uint32_t bytes = (uint32_t)textBytes;
    Parser parser(Brn(text, bytes));
    const uint32_t maxCalls = 4 * (bytes + 1) + 64;
    for (uint32_t call = 0; call < maxCalls && !parser.Finished(); call++) {
        const uint8_t op = script[call % scriptBytes];
        const uint8_t delimiter = kDelimiters[(op >> 4) % sizeof(kDelimiters)];
        const uint32_t before = parser.Index();
        bool consumes = true;
        Brn token;
        switch (op % 12) {
        case 0: token = parser.Next(delimiter); break;
        case 1: token = parser.Next(); break;
        case 2: token = parser.NextNth(1 + (op >> 6), delimiter); break;
        case 3: token = parser.NextNoTrim(delimiter); break;
        case 4: token = parser.NextWhiteSpace(); break;
        case 5: token = parser.NextLine(); break;
        case 6: token = parser.NextToEnd(); break;
        case 7:
            token = parser.Remaining();
            consumes = false;
            break;
        case 8: {
            // An offset inside the buffer, relative to the position.
            const uint32_t index = (op >> 4) % bytes;
            (void)parser.At((int32_t)index - (int32_t)before);
            consumes = false;
            break;
        }
        case 9:
            parser.Back((op >> 4) % (before + 1));
            consumes = false;
            break;
        case 10:
            parser.Forward((op >> 4) % (bytes - before + 1));
            consumes = false;
            break;
        default:
            if ((op >> 4) == 0) {
                parser.Restart();
            }
            consumes = false;
            break;
        }
        CheckInside(token, text, bytes);
        if (parser.Index() > bytes) {
            abort();
        }
        if (consumes && parser.Index() <= before) {
            abort();
        }
    }
    free(text);
    return 0;
}
