/*
 * Buffers and converts byte streams on top of other readers, writers and sources. Readers return
 * views rather than copies, so a result should be used before the next read. Srx and ReaderUntil
 * keep iOffset as the start of the unread bytes and iBytes as their end, both 0 when nothing is
 * left. An empty result from below is taken as the end of the data, which methods that need a
 * given count or a delimiter turn into ReaderError. Writers pass bytes to another writer, a
 * caller's buffer or their own memory, and the binary and text writers convert values first.
 */
#include <Quintara/Stream.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stdint.h>
#include <string.h>
#include <algorithm>

using namespace Quintara;

static const uint8_t kNewline[] = { '\r', '\n' };
// Both widths fit the longest value: 4294967295 has 10 characters and -2147483648 has 11.
static const uint32_t kPaddedUintBytes = 10;
static const uint32_t kPaddedIntBytes = 11;

// Marks aCount more buffered bytes read; a buffer read to its end starts again
// from the front, so the next fill has the whole capacity.
static void Consume(uint32_t& aOffset, uint32_t& aBytes, uint32_t aCount)
{
    aOffset += aCount;
    if (aOffset == aBytes) {
        aOffset = 0;
        aBytes = 0;
    }
}

// Srx

Srx::Srx(uint32_t aMaxBytes, IReaderSource& aSource)
    : Sxx(aMaxBytes)
    , iSource(aSource)
    , iBytes(0)
    , iOffset(0)
{
}

// Returns what is buffered, up to aBytes, and fills the buffer just when it is empty, so a result
// may be shorter than asked: with 4 bytes left, a request for 8 gives 4.
Brn Srx::Read(uint32_t aBytes)
{
    if (aBytes == 0) {
        return Brn();
    }
    uint8_t* storage = Ptr();
    if (iBytes == 0) {
        // No flush of the source here: a datagram source then refuses to run
        // on into the next datagram until the owner flushes.
        Bwn buffer(storage, 0, iMaxBytes);
        iSource.Read(buffer);
        iBytes = buffer.Bytes();
        iOffset = 0;
        if (iBytes == 0) {
            return Brn();
        }
    }
    const uint32_t bytes = std::min(aBytes, iBytes - iOffset);
    Brn result(storage + iOffset, bytes);
    // Comes after result is formed, since it may set iOffset back to 0. The bytes themselves stay
    // in place until the next fill.
    Consume(iOffset, iBytes, bytes);
    return result;
}

void Srx::ReadFlush()
{
    iBytes = 0;
    iOffset = 0;
    iSource.ReadFlush();
}

void Srx::ReadInterrupt()
{
    iSource.ReadInterrupt();
}

// Srd

Srd::Srd(uint32_t aMaxBytes, IReaderSource& aSource)
    : Srx(aMaxBytes, aSource)
    , iBuf(new uint8_t[aMaxBytes])
{
}

Srd::~Srd()
{
    delete[] iBuf;
}

// Swx

Swx::Swx(uint32_t aMaxBytes, IWriter& aWriter)
    : Sxx(aMaxBytes)
    , iWriter(aWriter)
    , iBytes(0)
{
    // Without capacity, the single-byte Write would store past the end of the storage.
    ASSERT(aMaxBytes > 0);
}

void Swx::Write(const Brx& aBuffer)
{
    const uint32_t bytes = aBuffer.Bytes();
    if (bytes == 0) {
        return;
    }
    // The free space is compared, not the sum, which could overflow. With a capacity of 10 and 7
    // bytes held, 3 more are stored; 4 more send the 7 on and are then held; 12 more send the 7 on
    // and go straight to the writer, which keeps the order.
    if (bytes <= iMaxBytes - iBytes) {
        (void)memcpy(Ptr() + iBytes, aBuffer.Ptr(), bytes);
        iBytes += bytes;
        return;
    }
    PassOn();
    if (bytes > iMaxBytes) {
        try {
            iWriter.Write(aBuffer);
        }
        catch (WriterError&) {
            THROW(WriterError);
        }
        return;
    }
    (void)memcpy(Ptr(), aBuffer.Ptr(), bytes);
    iBytes = bytes;
}

void Swx::Write(uint8_t aValue)
{
    uint8_t* storage = Ptr();
    if (iBytes == iMaxBytes) {
        const uint32_t bytes = iBytes;
        // Emptied before the call, so the full buffer is not sent twice if the writer raises.
        // aValue is then not stored.
        iBytes = 0;
        iWriter.Write(Brn(storage, bytes));
    }
    storage[iBytes++] = aValue;
}

void Swx::WriteFlush()
{
    // Held bytes go first, so that the writer's own flush comes after them.
    PassOn();
    iWriter.WriteFlush();
}

void Swx::PassOn()
{
    if (iBytes == 0) {
        return;
    }
    // Emptied first, so the buffer is empty whatever the writer raises.
    const uint32_t bytes = iBytes;
    iBytes = 0;
    try {
        iWriter.Write(Brn(Ptr(), bytes));
    }
    catch (WriterError&) {
        THROW(WriterError);
    }
}

// Swd

Swd::Swd(uint32_t aMaxBytes, IWriter& aWriter)
    : Swx(aMaxBytes, aWriter)
    , iBuf(new uint8_t[aMaxBytes])
{
}

Swd::~Swd()
{
    delete[] iBuf;
}

// ReaderUntil

ReaderUntil::ReaderUntil(uint32_t aMaxBytes, IReader& aReader)
    : iMaxBytes(aMaxBytes)
    , iBytes(0)
    , iOffset(0)
    , iReader(aReader)
{
}

// Returns the bytes before the delimiter and consumes the delimiter too. Until it is found, the
// bytes read so far stay buffered, also when ReaderError is raised, which lets ReaderText fetch an
// unterminated last line.
Brn ReaderUntil::ReadUntil(uint8_t aDelimiter)
{
    uint8_t* storage = Ptr();
    // Marks how far the search has got, so that bytes are not searched again after a refill.
    uint32_t scanned = iOffset;
    for (;;) {
        if (scanned < iBytes) {
            const void* found = memchr(storage + scanned, aDelimiter, iBytes - scanned);
            if (found != nullptr) {
                const uint32_t index = (uint32_t)(static_cast<const uint8_t*>(found) - storage);
                Brn result(storage + iOffset, index - iOffset);
                // With the token at 2 and its delimiter at 6, the result has 4 bytes and 5 are
                // consumed.
                Consume(iOffset, iBytes, index + 1 - iOffset);
                return result;
            }
        }
        scanned = iBytes;
        // When the storage is full but its front has been read, the unread bytes move to the
        // front, over earlier results. With a capacity of 8 and offset 5, 3 bytes move and 5
        // become free.
        if (iBytes == iMaxBytes && iOffset != 0) {
            const uint32_t unread = iBytes - iOffset;
            (void)memmove(storage, storage + iOffset, unread);
            iBytes = unread;
            iOffset = 0;
            scanned = unread;
        }
        if (iBytes == iMaxBytes) {
            // A token longer than the capacity cannot be read.
            THROW(ReaderError);
        }
        Brn buffer = iReader.Read(iMaxBytes - iBytes);
        const uint32_t bytes = buffer.Bytes();
        if (bytes == 0) {
            // Retrying would spin on a reader that keeps reporting its end.
            THROW(ReaderError);
        }
        ASSERT(bytes <= iMaxBytes - iBytes);
        (void)memcpy(storage + iBytes, buffer.Ptr(), bytes);
        iBytes += bytes;
    }
}

Brn ReaderUntil::Read(uint32_t aBytes)
{
    // With nothing buffered the request goes straight through, without a copy, and the result is
    // whatever the reader below returns.
    if (iBytes == 0) {
        return iReader.Read(aBytes);
    }
    ASSERT(iOffset < iBytes);
    const uint32_t bytes = std::min(aBytes, iBytes - iOffset);
    Brn result(Ptr() + iOffset, bytes);
    Consume(iOffset, iBytes, bytes);
    return result;
}

Brn ReaderUntil::ReadBuffered()
{
    if (iBytes == 0) {
        return Brn();
    }
    Brn result(Ptr() + iOffset, iBytes - iOffset);
    iOffset = 0;
    iBytes = 0;
    return result;
}

void ReaderUntil::ReadFlush()
{
    iBytes = 0;
    iOffset = 0;
    iReader.ReadFlush();
}

void ReaderUntil::ReadInterrupt()
{
    iReader.ReadInterrupt();
}

Brn ReaderUntil::ReadExactly(uint32_t aBytes)
{
    ASSERT(aBytes <= iMaxBytes);
    uint8_t* storage = Ptr();
    const uint32_t unread = iBytes - iOffset;
    if (unread >= aBytes) {
        // Enough is buffered: the bytes after the request stay buffered.
        Brn result(storage + iOffset, aBytes);
        Consume(iOffset, iBytes, aBytes);
        return result;
    }
    // The unread rest moves to the front so that the whole request fits: with a capacity of 8,
    // offset 6 and 2 bytes unread, a request for 5 moves 2 and reads 3.
    if (iOffset != 0) {
        (void)memmove(storage, storage + iOffset, unread);
    }
    iOffset = 0;
    iBytes = unread;
    while (iBytes < aBytes) {
        // Asks for no more than is missing, so that bytes after the request are left to the reader
        // below.
        Brn buffer = iReader.Read(aBytes - iBytes);
        const uint32_t bytes = buffer.Bytes();
        if (bytes == 0) {
            THROW(ReaderError);
        }
        ASSERT(bytes <= aBytes - iBytes);
        (void)memcpy(storage + iBytes, buffer.Ptr(), bytes);
        iBytes += bytes;
    }
    iOffset = 0;
    iBytes = 0;
    return Brn(storage, aBytes);
}

// ReaderText

ReaderText::ReaderText(uint32_t aMaxBytes, IReader& aReader)
    : ReaderUntil(aMaxBytes, aReader)
{
}

Brn ReaderText::ReadLine()
{
    try {
        return Ascii::Trim(ReadUntil(Ascii::kAsciiLf));
    }
    catch (ReaderError&) {
        // An over-long line is an error, not a line end; only the end of the
        // data gives back the unterminated rest.
        if (Overflowed()) {
            throw;
        }
        Brn rest = ReadBuffered();
        if (rest.Bytes() == 0) {
            throw;
        }
        return rest;
    }
}

Brn ReaderText::ReadLine(uint32_t& aConsumed)
{
    Brn line;
    try {
        line = ReadUntil(Ascii::kAsciiLf);
    }
    catch (ReaderError&) {
        if (Overflowed()) {
            throw;
        }
        line = ReadBuffered();
        if (line.Bytes() == 0) {
            throw;
        }
    }
    // Counted before trimming: "ab\r\n" arrives as 3 bytes, and the line feed that ReadUntil took
    // makes 4.
    aConsumed = line.Bytes() + 1;
    return Ascii::Trim(line);
}

// ReaderBuffer

ReaderBuffer::ReaderBuffer()
    : iOffset(0)
    , iEndReported(false)
{
}

ReaderBuffer::ReaderBuffer(const Brx& aBuffer)
    : iBuffer(aBuffer)
    , iOffset(0)
    , iEndReported(false)
{
}

void ReaderBuffer::Set(const Brx& aBuffer)
{
    iBuffer.Set(aBuffer);
    iOffset = 0;
    iEndReported = false;
}

// The end is reported in two stages: the first read with nothing left returns an empty buffer, and
// the next one raises ReaderError. iEndReported remembers the first.
Brn ReaderBuffer::Read(uint32_t aBytes)
{
    if (iEndReported) {
        THROW(ReaderError);
    }
    const uint32_t remaining = iBuffer.Bytes() - iOffset;
    if (remaining == 0) {
        iEndReported = true;
        return Brn();
    }
    const uint32_t bytes = std::min(aBytes, remaining);
    Brn result(iBuffer.Ptr() + iOffset, bytes);
    iOffset += bytes;
    return result;
}

void ReaderBuffer::ReadFlush()
{
    // Goes back to the start, so the same bytes can be read again; nothing is thrown away.
    iOffset = 0;
    iEndReported = false;
}

void ReaderBuffer::ReadInterrupt()
{
}

uint32_t ReaderBuffer::BytesRemaining() const
{
    return iBuffer.Bytes() - iOffset;
}

Brn ReaderBuffer::ReadRemaining()
{
    const uint32_t remaining = iBuffer.Bytes() - iOffset;
    if (remaining == 0) {
        return Brn();
    }
    Brn result(iBuffer.Ptr() + iOffset, remaining);
    // iEndReported stays as it is, so the next Read still returns one empty buffer before it
    // raises.
    iOffset = iBuffer.Bytes();
    return result;
}

Brn ReaderBuffer::ReadStrict(uint32_t aBytes)
{
    // At the end this raises at once, where Read would first return an empty buffer.
    if (iEndReported || iOffset == iBuffer.Bytes()) {
        THROW(ReaderError);
    }
    return Read(aBytes);
}

Brn ReaderBuffer::ReadUntil(uint8_t aDelimiter)
{
    const uint32_t bytes = iBuffer.Bytes();
    if (iOffset == bytes) {
        THROW(ReaderError);
    }
    const uint8_t* p = iBuffer.Ptr();
    for (uint32_t i = iOffset; i < bytes; i++) {
        if (p[i] == aDelimiter) {
            Brn result(p + iOffset, i - iOffset);
            iOffset = i + 1;
            return result;
        }
    }
    // iOffset has not moved, so ReadRemaining can still return the bytes without a delimiter.
    THROW(ReaderError);
}

// ReaderBinary

static uint64_t BigEndian(const uint8_t* aPtr, uint32_t aBytes)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < aBytes; i++) {
        value = (value << 8) | aPtr[i];
    }
    return value;
}

static uint64_t LittleEndian(const uint8_t* aPtr, uint32_t aBytes)
{
    uint64_t value = 0;
    // Runs from the last byte down, so the first ends up lowest: 0x12 0x34 gives 0x3412, where
    // BigEndian gives 0x1234.
    for (uint32_t i = aBytes; i > 0; i--) {
        value = (value << 8) | aPtr[i - 1];
    }
    return value;
}

ReaderBinary::ReaderBinary(IReader& aReader)
    : iReader(aReader)
{
}

void ReaderBinary::ReadInto(uint32_t aBytes, Bwx& aOut)
{
    ASSERT(aOut.MaxBytes() >= aBytes);
    // Earlier content is dropped here, whereas ReadIntoBuffer adds behind it.
    aOut.SetBytes(0);
    // A read may return fewer bytes than asked, so it is repeated for the rest; an empty one could
    // repeat forever and raises instead.
    while (aOut.Bytes() < aBytes) {
        Brn buffer = iReader.Read(aBytes - aOut.Bytes());
        if (buffer.Bytes() == 0) {
            THROW(ReaderError);
        }
        aOut.Append(buffer);
    }
}

uint32_t ReaderBinary::ReadUintBe(uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= 4);
    ReadScratch(aBytes);
    return (uint32_t)BigEndian(iScratch.Ptr(), aBytes);
}

int32_t ReaderBinary::ReadIntBe(uint32_t aBytes)
{
    return (int32_t)ReadUintBe(aBytes);
}

int32_t ReaderBinary::ReadIntLe(uint32_t aBytes)
{
    return (int32_t)ReadUintLe(aBytes);
}

uint32_t ReaderBinary::ReadUintLe(uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= 4);
    ReadScratch(aBytes);
    return (uint32_t)LittleEndian(iScratch.Ptr(), aBytes);
}

uint64_t ReaderBinary::ReadUint64Be(uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= 8);
    ReadScratch(aBytes);
    return BigEndian(iScratch.Ptr(), aBytes);
}

uint64_t ReaderBinary::ReadUint64Le(uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= 8);
    ReadScratch(aBytes);
    return LittleEndian(iScratch.Ptr(), aBytes);
}

void ReaderBinary::ReadScratch(uint32_t aBytes)
{
    ASSERT(aBytes <= iScratch.MaxBytes());
    ReadInto(aBytes, iScratch);
}

void Quintara::ReadIntoBuffer(IReader& aReader, uint32_t aBytes, Bwx& aOut)
{
    ASSERT(aBytes <= aOut.MaxBytes() - aOut.Bytes());
    uint32_t remaining = aBytes;
    while (remaining > 0) {
        Brn buffer = aReader.Read(remaining);
        const uint32_t bytes = buffer.Bytes();
        if (bytes == 0) {
            THROW(ReaderError);
        }
        ASSERT(bytes <= remaining);
        aOut.Append(buffer);
        remaining -= bytes;
    }
}

// ReaderProtocol

ReaderProtocol::ReaderProtocol(uint32_t aMaxBytes, IReader& aReader)
    : ReaderBinary(aReader)
    , iMaxBytes(aMaxBytes)
{
}

// The bytes land in this object's own storage, so the view outlives the local buffer but is
// overwritten by the next Read.
Brn ReaderProtocol::Read(uint32_t aBytes)
{
    ASSERT(aBytes <= iMaxBytes);
    uint8_t* storage = Ptr();
    Bwn buffer(storage, 0, iMaxBytes);
    ReadInto(aBytes, buffer);
    return Brn(storage, aBytes);
}

// WriterBuffer

WriterBuffer::WriterBuffer(Bwx& aBuffer)
    : iBuffer(aBuffer)
{
}

void WriterBuffer::Write(const Brx& aBuffer)
{
    try {
        iBuffer.AppendThrow(aBuffer);
    }
    catch (BufferOverflow&) {
        THROW(WriterError);
    }
}

void WriterBuffer::Write(uint8_t aValue)
{
    if (iBuffer.Bytes() == iBuffer.MaxBytes()) {
        THROW(WriterError);
    }
    iBuffer.Append(aValue);
}

void WriterBuffer::WriteFlush()
{
}

void WriterBuffer::Clear()
{
    iBuffer.SetBytes(0);
}

// WriterBwh

WriterBwh::WriterBwh(uint32_t aGranularity)
    : iBuf(aGranularity)
    , iGranularity(aGranularity)
{
    // A step of 0 would never make room.
    ASSERT(aGranularity > 0);
}

void WriterBwh::Write(const Brx& aBuffer)
{
    if (aBuffer.Bytes() > 0) {
        Append(aBuffer.Ptr(), aBuffer.Bytes());
    }
}

void WriterBwh::Write(uint8_t aValue)
{
    Append(&aValue, 1);
}

void WriterBwh::Write(const char* aText)
{
    const size_t bytes = strlen(aText);
    ASSERT(bytes <= UINT32_MAX);
    Append(reinterpret_cast<const uint8_t*>(aText), (uint32_t)bytes);
}

void WriterBwh::WriteFlush()
{
}

void WriterBwh::Reset()
{
    iBuf.SetBytes(0);
}

void WriterBwh::TransferTo(Bwh& aTarget)
{
    iBuf.TransferTo(aTarget);
}

void WriterBwh::TransferTo(Brh& aTarget)
{
    iBuf.TransferTo(aTarget);
}

void WriterBwh::Append(const uint8_t* aPtr, uint32_t aBytes)
{
    if (aBytes == 0) {
        return;
    }
    const uint32_t free = iBuf.MaxBytes() - iBuf.Bytes();
    if (aBytes > free) {
        // Grows in whole steps of iGranularity, rounded up. With steps of 100, 90 of 100 bytes
        // used and 130 to add, 10 are free and 120 missing, so 2 steps make 300. The sums use 64
        // bits so that the assertion sees a size that is too large instead of a wrapped one.
        const uint64_t shortfall = aBytes - free;
        const uint64_t steps = (shortfall + iGranularity - 1) / iGranularity;
        const uint64_t capacity = iBuf.MaxBytes() + steps * iGranularity;
        ASSERT(capacity <= UINT32_MAX);
        iBuf.Grow((uint32_t)capacity);
    }
    iBuf.Append(aPtr, aBytes);
}

// WriterRingBuffer

WriterRingBuffer::WriterRingBuffer(uint32_t aBytes)
    : iData(new uint8_t[aBytes])
    , iBytes(aBytes)
    , iCursor(0)
    , iWrapped(false)
{
}

WriterRingBuffer::~WriterRingBuffer()
{
    delete[] iData;
}

// iCursor is where the next byte goes; on reaching iBytes it returns to 0. Since 0 can mean empty
// or just filled, iWrapped tells the two apart. A ring of size 0 ignores what is written.
void WriterRingBuffer::Write(const Brx& aBuffer)
{
    uint32_t bytes = aBuffer.Bytes();
    if (bytes == 0 || iBytes == 0) {
        return;
    }
    const uint8_t* src = aBuffer.Ptr();
    if (bytes >= iBytes) {
        // Only the newest iBytes survive; they fill the storage in order.
        (void)memcpy(iData, src + (bytes - iBytes), iBytes);
        iCursor = 0;
        iWrapped = true;
        return;
    }
    // The part up to the end goes first and the rest starts over at the front: with 8 bytes and
    // the cursor at 6, 5 new bytes are split into 2 and 3, and the cursor ends at 3.
    const uint32_t first = std::min(bytes, iBytes - iCursor);
    (void)memcpy(iData + iCursor, src, first);
    iCursor += first;
    bytes -= first;
    if (iCursor == iBytes) {
        iCursor = 0;
        iWrapped = true;
    }
    if (bytes > 0) {
        (void)memcpy(iData, src + first, bytes);
        iCursor = bytes;
    }
}

void WriterRingBuffer::Write(uint8_t aValue)
{
    if (iBytes == 0) {
        return;
    }
    iData[iCursor++] = aValue;
    if (iCursor == iBytes) {
        iCursor = 0;
        iWrapped = true;
    }
}

void WriterRingBuffer::WriteFlush()
{
}

void WriterRingBuffer::Read(IWriter& aWriter) const
{
    // Once wrapped, the oldest byte is the one at the cursor, so that part is written before the
    // front. The newest byte lies just before the cursor.
    if (iWrapped) {
        aWriter.Write(Brn(iData + iCursor, iBytes - iCursor));
    }
    if (iCursor > 0) {
        aWriter.Write(Brn(iData, iCursor));
    }
}

Brn WriterRingBuffer::MakeContiguous()
{
    if (!iWrapped) {
        return Brn(iData, iCursor);
    }
    // Full: after the rotation the oldest byte is first and writing goes on
    // at the start, so later writes still keep the newest bytes.
    std::rotate(iData, iData + iCursor, iData + iBytes);
    iCursor = 0;
    return Brn(iData, iBytes);
}

// WriterBinary

WriterBinary::WriterBinary(IWriter& aWriter)
    : iWriter(aWriter)
{
}

void WriterBinary::Write(const Brx& aBuffer)
{
    iWriter.Write(aBuffer);
}

void WriterBinary::Write(uint8_t aValue)
{
    iWriter.Write(aValue);
}

void WriterBinary::WriteUint16Be(uint16_t aValue) { WriteBe(aValue, 2); }
void WriterBinary::WriteUint24Be(uint32_t aValue) { WriteBe(aValue, 3); }
void WriterBinary::WriteUint32Be(uint32_t aValue) { WriteBe(aValue, 4); }
void WriterBinary::WriteUint64Be(uint64_t aValue) { WriteBe(aValue, 8); }
void WriterBinary::WriteUint16Le(uint16_t aValue) { WriteLe(aValue, 2); }
void WriterBinary::WriteUint24Le(uint32_t aValue) { WriteLe(aValue, 3); }
void WriterBinary::WriteUint32Le(uint32_t aValue) { WriteLe(aValue, 4); }
void WriterBinary::WriteUint64Le(uint64_t aValue) { WriteLe(aValue, 8); }

// Sends the lowest aBytes bytes, highest first: 0x123456 in 3 bytes shifts by 16, 8 and 0 and
// gives 0x12, 0x34, 0x56. Higher bits are dropped. The bytes go out in one Write.
void WriterBinary::WriteBe(uint64_t aValue, uint32_t aBytes)
{
    uint8_t bytes[8];
    for (uint32_t i = 0; i < aBytes; i++) {
        bytes[i] = (uint8_t)(aValue >> (8 * (aBytes - 1 - i)));
    }
    iWriter.Write(Brn(bytes, aBytes));
}

void WriterBinary::WriteLe(uint64_t aValue, uint32_t aBytes)
{
    uint8_t bytes[8];
    for (uint32_t i = 0; i < aBytes; i++) {
        // Lowest byte first: 0x123456 in 3 bytes gives 0x56, 0x34, 0x12.
        bytes[i] = (uint8_t)(aValue >> (8 * i));
    }
    iWriter.Write(Brn(bytes, aBytes));
}

// WriterAscii

WriterAscii::WriterAscii(IWriter& aWriter)
    : iWriter(aWriter)
{
}

void WriterAscii::Write(const Brx& aBuffer)
{
    iWriter.Write(aBuffer);
}

void WriterAscii::Write(uint8_t aValue)
{
    iWriter.Write(aValue);
}

void WriterAscii::WriteFlush()
{
    iWriter.WriteFlush();
}

void WriterAscii::WriteSpace()
{
    Write(Ascii::kAsciiSp);
}

void WriterAscii::WriteNewline()
{
    Write(Brn(kNewline, sizeof(kNewline)));
}

void WriterAscii::WriteTab()
{
    Write(Ascii::kAsciiHt);
}

void WriterAscii::WriteInt(int32_t aValue)
{
    Bws<Ascii::kMaxIntStringBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    Write(text);
}

void WriterAscii::WriteUint(uint32_t aValue)
{
    Bws<Ascii::kMaxUintStringBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    Write(text);
}

void WriterAscii::WriteInt64(int64_t aValue)
{
    Bws<Ascii::kMaxInt64StringBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    Write(text);
}

void WriterAscii::WriteUint64(uint64_t aValue)
{
    Bws<Ascii::kMaxUint64StringBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    Write(text);
}

void WriterAscii::WriteHexByte(uint8_t aValue)
{
    Bws<2> text;
    (void)Ascii::AppendHex(text, aValue);
    Write(text);
}

void WriterAscii::WriteHex(uint32_t aValue)
{
    Bws<Ascii::kMaxUintHexStringBytes> text;
    (void)Ascii::AppendHex(text, aValue);
    Write(text);
}

void WriterAscii::WriteHexPrefix()
{
    Bws<2> text;
    (void)Ascii::AppendHexPrefix(text);
    Write(text);
}

void WriterAscii::WriteUintPadded(uint32_t aValue)
{
    Bws<kPaddedUintBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    // The spaces come after the digits: 42 is followed by 8 of them, and a value of 10 digits gets
    // none.
    while (text.Bytes() < kPaddedUintBytes) {
        text.Append(Ascii::kAsciiSp);
    }
    Write(text);
}

void WriterAscii::WriteIntPadded(int32_t aValue)
{
    Bws<kPaddedIntBytes> text;
    (void)Ascii::AppendDec(text, aValue);
    // The sign counts towards the width, so -5 is followed by 9 spaces.
    while (text.Bytes() < kPaddedIntBytes) {
        text.Append(Ascii::kAsciiSp);
    }
    Write(text);
}
