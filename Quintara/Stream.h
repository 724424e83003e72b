#ifndef HEADER_QUINTARA_STREAM
#define HEADER_QUINTARA_STREAM

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

// Readers hand out views into their own storage, valid until the next
// operation on the same reader.
class KELVO_EXPORT IReader
{
public:
    virtual Brn Read(uint32_t aBytes) = 0;
    virtual void ReadFlush() = 0;
    virtual void ReadInterrupt() = 0;
    virtual ~IReader() {}
};

// Appends whatever is available, up to the buffer's free space; raises
// ReaderError when it cannot deliver.
class KELVO_EXPORT IReaderSource
{
public:
    virtual void Read(Bwx& aBuffer) = 0;
    virtual void ReadFlush() = 0;
    virtual void ReadInterrupt() = 0;
    virtual ~IReaderSource() {}
};

class KELVO_EXPORT IWriter
{
public:
    virtual void Write(const Brx& aBuffer) = 0;
    virtual void Write(uint8_t aValue) = 0;
    virtual void WriteFlush() = 0;
    virtual ~IWriter() {}
};

class KELVO_EXPORT IWriterAscii : public IWriter
{
public:
    virtual void WriteSpace() = 0;
    virtual void WriteNewline() = 0;
    virtual void WriteTab() = 0;
    virtual void WriteInt(int32_t aValue) = 0;
    virtual void WriteUint(uint32_t aValue) = 0;
    virtual void WriteInt64(int64_t aValue) = 0;
    virtual void WriteUint64(uint64_t aValue) = 0;
    virtual void WriteHexByte(uint8_t aValue) = 0;
    virtual void WriteHex(uint32_t aValue) = 0;
    virtual void WriteHexPrefix() = 0;
    virtual void WriteUintPadded(uint32_t aValue) = 0;
    virtual void WriteIntPadded(int32_t aValue) = 0;
};

// Storage base of the buffering reader and writer.
class KELVO_EXPORT Sxx : public INonCopyable
{
public:
    virtual ~Sxx() {}
    uint32_t MaxBytes() const { return iMaxBytes; }
protected:
    explicit Sxx(uint32_t aMaxBytes) : iMaxBytes(aMaxBytes) {}
    virtual uint8_t* Ptr() = 0;
protected:
    uint32_t iMaxBytes;
};

// Buffers one source read at a time. Read never flushes the source: a
// datagram source stays on its datagram until the owner calls ReadFlush.
class KELVO_EXPORT Srx : public Sxx, public IReader
{
public:
    Brn Read(uint32_t aBytes) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
protected:
    Srx(uint32_t aMaxBytes, IReaderSource& aSource);
private:
    IReaderSource& iSource;
    uint32_t iBytes;
    uint32_t iOffset;
};

template <uint32_t S>
class KELVO_EXPORT Srs : public Srx
{
public:
    explicit Srs(IReaderSource& aSource) : Srx(S, aSource) {}
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t iBuf[S];
};

class KELVO_EXPORT Srd : public Srx
{
public:
    Srd(uint32_t aMaxBytes, IReaderSource& aSource);
    ~Srd();
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t* iBuf;
};

// Gathers small writes; a block larger than the whole capacity bypasses it.
class KELVO_EXPORT Swx : public Sxx, public IWriter
{
public:
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
protected:
    Swx(uint32_t aMaxBytes, IWriter& aWriter);
private:
    void PassOn();
private:
    IWriter& iWriter;
    uint32_t iBytes;
};

template <uint32_t S>
class KELVO_EXPORT Sws : public Swx
{
public:
    explicit Sws(IWriter& aWriter) : Swx(S, aWriter) {}
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t iBuf[S];
};

class KELVO_EXPORT Swd : public Swx
{
public:
    Swd(uint32_t aMaxBytes, IWriter& aWriter);
    ~Swd();
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t* iBuf;
};

// Token and line reader over any IReader. Raises ReaderError when the reader
// below fails or hands out an empty view, and when a token does not fit.
class KELVO_EXPORT ReaderUntil : public IReader, public INonCopyable
{
public:
    Brn ReadUntil(uint8_t aDelimiter);
    Brn Read(uint32_t aBytes) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    Brn ReadExactly(uint32_t aBytes);
    uint32_t MaxBytes() const { return iMaxBytes; }
protected:
    ReaderUntil(uint32_t aMaxBytes, IReader& aReader);
    virtual uint8_t* Ptr() = 0;
    // True after ReadUntil refused a token longer than the capacity.
    bool Overflowed() const { return iOffset == 0 && iBytes == iMaxBytes; }
    // The unread buffered bytes, without reading from the reader below.
    Brn ReadBuffered();
private:
    uint32_t iMaxBytes;
    uint32_t iBytes;
    uint32_t iOffset;
    IReader& iReader;
};

template <uint32_t S>
class KELVO_EXPORT ReaderUntilS : public ReaderUntil
{
public:
    explicit ReaderUntilS(IReader& aReader) : ReaderUntil(S, aReader) {}
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t iBuf[S];
};

class KELVO_EXPORT ReaderText : public ReaderUntil
{
public:
    // Trimmed line; at the end of the data, the unterminated rest as it is.
    // A line longer than the capacity raises ReaderError.
    Brn ReadLine();
    // aConsumed: the raw line length plus one for its LF.
    Brn ReadLine(uint32_t& aConsumed);
protected:
    ReaderText(uint32_t aMaxBytes, IReader& aReader);
};

template <uint32_t S>
class KELVO_EXPORT ReaderTextS : public ReaderText
{
public:
    explicit ReaderTextS(IReader& aReader) : ReaderText(S, aReader) {}
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t iBuf[S];
};

// Reports its end with one empty view; a read after that raises ReaderError.
class KELVO_EXPORT ReaderBuffer : public IReader
{
public:
    ReaderBuffer();
    explicit ReaderBuffer(const Brx& aBuffer);
    void Set(const Brx& aBuffer);
    Brn Read(uint32_t aBytes) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
    uint32_t BytesRemaining() const;
    Brn ReadRemaining();
    Brn ReadStrict(uint32_t aBytes);
    Brn ReadUntil(uint8_t aDelimiter);
private:
    Brn iBuffer;
    uint32_t iOffset;
    bool iEndReported;
};

class KELVO_EXPORT ReaderBinary : public INonCopyable
{
public:
    explicit ReaderBinary(IReader& aReader);
    void ReadInto(uint32_t aBytes, Bwx& aOut);
    uint32_t ReadUintBe(uint32_t aBytes);
    // The same bits as an int32: no sign extension below 4 bytes.
    int32_t ReadIntBe(uint32_t aBytes);
    int32_t ReadIntLe(uint32_t aBytes);
    uint32_t ReadUintLe(uint32_t aBytes);
    uint64_t ReadUint64Be(uint32_t aBytes);
    uint64_t ReadUint64Le(uint32_t aBytes);
protected:
    void ReadScratch(uint32_t aBytes);
protected:
    IReader& iReader;
    Bws<8> iScratch;
};

// Appends exactly aBytes from the reader to aOut.
KELVO_EXPORT void ReadIntoBuffer(IReader& aReader, uint32_t aBytes, Bwx& aOut);

class KELVO_EXPORT ReaderProtocol : public ReaderBinary
{
public:
    virtual ~ReaderProtocol() {}
    // Exactly aBytes, as a view of this reader's storage.
    Brn Read(uint32_t aBytes);
    uint32_t MaxBytes() const { return iMaxBytes; }
protected:
    ReaderProtocol(uint32_t aMaxBytes, IReader& aReader);
    virtual uint8_t* Ptr() = 0;
private:
    uint32_t iMaxBytes;
};

template <uint32_t S>
class KELVO_EXPORT ReaderProtocolS : public ReaderProtocol
{
public:
    explicit ReaderProtocolS(IReader& aReader) : ReaderProtocol(S, aReader) {}
private:
    uint8_t* Ptr() override { return iBuf; }
private:
    uint8_t iBuf[S];
};

// Appends to a caller's buffer; lack of room raises WriterError.
class KELVO_EXPORT WriterBuffer : public IWriter, public INonCopyable
{
public:
    explicit WriterBuffer(Bwx& aBuffer);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    void Clear();
private:
    Bwx& iBuffer;
};

// Grows its heap buffer in whole steps of the granularity.
class KELVO_EXPORT WriterBwh : public IWriter
{
public:
    explicit WriterBwh(uint32_t aGranularity);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void Write(const char* aText);
    void WriteFlush() override;
    const Brx& Buffer() const { return iBuf; }
    void Reset();
    void TransferTo(Bwh& aTarget);
    void TransferTo(Brh& aTarget);
private:
    void Append(const uint8_t* aPtr, uint32_t aBytes);
private:
    Bwh iBuf;
    uint32_t iGranularity;
};

// Keeps the most recent bytes written.
class KELVO_EXPORT WriterRingBuffer : public IWriter, public INonCopyable
{
public:
    explicit WriterRingBuffer(uint32_t aBytes);
    ~WriterRingBuffer();
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    // Oldest first.
    void Read(IWriter& aWriter) const;
    Brn MakeContiguous();
private:
    uint8_t* iData;
    uint32_t iBytes;
    uint32_t iCursor;
    bool iWrapped;
};

class KELVO_EXPORT WriterBinary
{
public:
    explicit WriterBinary(IWriter& aWriter);
    void Write(const Brx& aBuffer);
    void Write(uint8_t aValue);
    void WriteUint16Be(uint16_t aValue);
    void WriteUint24Be(uint32_t aValue);
    void WriteUint32Be(uint32_t aValue);
    void WriteUint64Be(uint64_t aValue);
    void WriteUint16Le(uint16_t aValue);
    void WriteUint24Le(uint32_t aValue);
    void WriteUint32Le(uint32_t aValue);
    void WriteUint64Le(uint64_t aValue);
    void WriteInt16Be(int16_t aValue) { WriteUint16Be((uint16_t)aValue); }
    void WriteInt24Be(int32_t aValue) { WriteUint24Be((uint32_t)aValue); }
    void WriteInt32Be(int32_t aValue) { WriteUint32Be((uint32_t)aValue); }
    void WriteInt64Be(int64_t aValue) { WriteUint64Be((uint64_t)aValue); }
    void WriteInt16Le(int16_t aValue) { WriteUint16Le((uint16_t)aValue); }
    void WriteInt24Le(int32_t aValue) { WriteUint24Le((uint32_t)aValue); }
    void WriteInt32Le(int32_t aValue) { WriteUint32Le((uint32_t)aValue); }
    void WriteInt64Le(int64_t aValue) { WriteUint64Le((uint64_t)aValue); }
private:
    void WriteBe(uint64_t aValue, uint32_t aBytes);
    void WriteLe(uint64_t aValue, uint32_t aBytes);
private:
    IWriter& iWriter;
};

// Formatting writer. The formatting operations go through this object's own
// Write operations, so a derived writer that overrides them sees every byte.
class KELVO_EXPORT WriterAscii : public IWriterAscii, public INonCopyable
{
public:
    explicit WriterAscii(IWriter& aWriter);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    void WriteSpace() override;
    void WriteNewline() override;
    void WriteTab() override;
    void WriteInt(int32_t aValue) override;
    void WriteUint(uint32_t aValue) override;
    void WriteInt64(int64_t aValue) override;
    void WriteUint64(uint64_t aValue) override;
    void WriteHexByte(uint8_t aValue) override;
    void WriteHex(uint32_t aValue) override;
    void WriteHexPrefix() override;
    void WriteUintPadded(uint32_t aValue) override;
    void WriteIntPadded(int32_t aValue) override;
protected:
    IWriter& iWriter;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_STREAM
