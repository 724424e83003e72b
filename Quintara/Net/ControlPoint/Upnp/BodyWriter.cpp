/*
 * Collects the pieces written to it in a buffer owned by the caller, growing it up to a limit and
 * throwing ReaderError for a piece that would pass the limit.
 */
#include <Quintara/Net/ControlPoint/Upnp/BodyWriter.h>
#include <Quintara/Exception.h>

using namespace Quintara;
using namespace Quintara::Net;

BodyWriter::BodyWriter(Bwh& aBody, uint32_t aMaxBytes)
    : iBody(aBody)
    , iMaxBytes(aMaxBytes)
{
}

void BodyWriter::Write(const Brx& aBuffer)
{
    const uint32_t bytes = aBuffer.Bytes();
    if (bytes == 0) {
        return;
    }
    // Subtracting avoids a 32-bit overflow of the sum, and the first test keeps the subtraction
    // from wrapping.
    if (iBody.Bytes() > iMaxBytes || bytes > iMaxBytes - iBody.Bytes()) {
        THROW(ReaderError);
    }
    const uint32_t needed = iBody.Bytes() + bytes;
    if (needed > iBody.MaxBytes()) {
        // Doubling keeps a large body from being copied once per piece.
        uint64_t capacity = static_cast<uint64_t>(iBody.MaxBytes()) * 2;
        // With room for 100 bytes and 230 needed, doubling gives only 200, so 230 is taken.
        if (capacity < needed) {
            capacity = needed;
        }
        if (capacity > iMaxBytes) {
            capacity = iMaxBytes;
        }
        iBody.Grow(static_cast<uint32_t>(capacity));
    }
    iBody.Append(aBuffer);
}

void BodyWriter::Write(uint8_t aValue)
{
    Write(Brn(&aValue, 1));
}

void BodyWriter::WriteFlush()
{
}
