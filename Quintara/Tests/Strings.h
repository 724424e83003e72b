#ifndef HEADER_QUINTARA_TESTS_STRINGS
#define HEADER_QUINTARA_TESTS_STRINGS

// Test support: buffers to and from std::string, a writer that collects text and one
// that only counts.

#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <string>

namespace Quintara {
namespace Test {

inline std::string Str(const Brx& aBuffer)
{
    if (aBuffer.Bytes() == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// A view of the string's bytes, nul bytes included; valid while the string lives unchanged.
inline Brn B(const std::string& aText)
{
    return Brn(reinterpret_cast<const uint8_t*>(aText.data()), (uint32_t)aText.size());
}

// Collects what is written; counts writes and flushes.
class StringWriter : public IWriter
{
public:
    void Write(const Brx& aBuffer) override
    {
        iText += Str(aBuffer);
        iWrites++;
    }
    void Write(uint8_t aValue) override
    {
        iText += (char)aValue;
        iWrites++;
    }
    void WriteFlush() override { iFlushes++; }
    std::string iText;
    uint32_t iWrites = 0;
    uint32_t iFlushes = 0;
};

// Counts what it is given, so that only the producer is measured or checked.
class CountingWriter : public IWriter
{
public:
    void Write(const Brx& aBuffer) override { iBytes += aBuffer.Bytes(); }
    void Write(uint8_t /*aValue*/) override { iBytes++; }
    void WriteFlush() override {}
    uint64_t iBytes = 0;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_STRINGS
