/*
 * Drives the stream readers and writers with scripted in-memory sources and sinks, then checks the
 * bytes, the calls that reach the far end and the side that raised an error. The sources decide
 * how input is cut up, so the same text can arrive whole, byte by byte or as datagrams, and they
 * differ in how they signal the end. RecordingWriter keeps each write as its own string, which
 * makes buffering visible as call boundaries. The fakes raise the same ReaderError and WriterError
 * types as the library, so ExpectThrowFrom tells them apart by the file name the exception
 * carries. The fakes' counters and switches are public and the tests read or set them directly.
 */
#include <Quintara/Stream.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

// Hands out one queued chunk per read (cut to the free space, the rest stays
// queued) and raises ReaderError when none is left.
class ChunkSource : public IReaderSource
{
public:
    explicit ChunkSource(std::vector<std::string> aChunks) : iChunks(std::move(aChunks)) {}
    void Read(Bwx& aBuffer) override
    {
        iReads++;
        // Measured before the append, so a test can see how much room the reader offered: 64 on
        // the first fill of an Srs<64>.
        iLastFree = aBuffer.MaxBytes() - aBuffer.Bytes();
        if (iNext == iChunks.size()) {
            THROW(ReaderError);
        }
        // Has to be a reference, because the erase below shortens the queued chunk itself. With 2
        // bytes free, "abc" gives "ab" and leaves "c" for the next read.
        std::string& chunk = iChunks[iNext];
        const size_t n = std::min<size_t>(chunk.size(), iLastFree);
        aBuffer.Append(B(chunk.substr(0, n)));
        chunk.erase(0, n);
        // Moves on only when the chunk is used up. An empty chunk in the queue therefore costs one
        // read that appends nothing.
        if (chunk.empty()) {
            iNext++;
        }
    }
    void ReadFlush() override { iFlushes++; }
    void ReadInterrupt() override { iInterrupts++; }
    std::vector<std::string> iChunks;
    size_t iNext = 0;
    uint32_t iReads = 0;
    uint32_t iFlushes = 0;
    uint32_t iInterrupts = 0;
    uint32_t iLastFree = 0;
};

// A datagram source: one datagram per flush; reading on past it raises.
class DatagramSource : public IReaderSource
{
public:
    explicit DatagramSource(std::vector<std::string> aDatagrams) : iDatagrams(std::move(aDatagrams)) {}
    void Read(Bwx& aBuffer) override
    {
        // iUsed blocks a second read until ReadFlush. A reader that wants more than one datagram
        // holds gets ReaderError instead of bytes from the next one.
        if (iUsed || iNext == iDatagrams.size()) {
            THROW(ReaderError);
        }
        const std::string& d = iDatagrams[iNext++];
        // Bytes that do not fit are lost, as with a UDP socket: iNext has already moved past this
        // datagram, so nothing can fetch the rest.
        aBuffer.Append(B(d.substr(0, aBuffer.MaxBytes() - aBuffer.Bytes())));
        iUsed = true;
    }
    // Only admits the next datagram. A flush before the first read skips nothing, since iNext
    // moves in Read alone.
    void ReadFlush() override { iUsed = false; }
    void ReadInterrupt() override {}
    std::vector<std::string> iDatagrams;
    size_t iNext = 0;
    bool iUsed = false;
};

// An IReader handing out its text in pieces of the given sizes (cycled); at
// the end it raises ReaderError, or returns empty views when asked to.
class PieceReader : public IReader
{
public:
    // An empty aPieces sets no piece size, so a read then gives as much as is asked for and left.
    PieceReader(const std::string& aText, std::vector<uint32_t> aPieces, bool aEmptyAtEnd = false)
        : iText(aText), iPieces(std::move(aPieces)), iEmptyAtEnd(aEmptyAtEnd) {}
    Brn Read(uint32_t aBytes) override
    {
        iReads++;
        // The end is tested before a piece is taken, so a call that raises or returns an empty
        // view still counts in iReads but leaves iPiece alone.
        if (iOffset == iText.size()) {
            if (iEmptyAtEnd) {
                return Brn();
            }
            THROW(ReaderError);
        }
        // The empty check also guards the modulo against a zero divisor. The sizes { 7, 1, 3 }
        // give 7, 1, 3, 7 and so on.
        uint32_t n = iPieces.empty() ? aBytes : iPieces[iPiece++ % iPieces.size()];
        // A piece is cut to the request and to the text that is left. With { 3 } and "abcdefghij",
        // large requests yield 3, 3, 3 and 1 bytes.
        n = std::min<uint32_t>({ n, aBytes, (uint32_t)(iText.size() - iOffset) });
        // The pointer goes straight into iText. No method changes that string, so the pointer
        // stays good for as long as this object lives.
        Brn result(reinterpret_cast<const uint8_t*>(iText.data()) + iOffset, n);
        iOffset += n;
        return result;
    }
    void ReadFlush() override { iFlushes++; }
    void ReadInterrupt() override { iInterrupts++; }
    std::string iText;
    std::vector<uint32_t> iPieces;
    bool iEmptyAtEnd;
    size_t iOffset = 0;
    size_t iPiece = 0;
    uint32_t iReads = 0;
    uint32_t iFlushes = 0;
    uint32_t iInterrupts = 0;
};

// Records every write; can be told to fail.
class RecordingWriter : public IWriter
{
public:
    void Write(const Brx& aBuffer) override
    {
        // Checked before recording, so a failed write leaves no trace in iWrites.
        if (iFail) {
            THROW(WriterError);
        }
        iWrites.push_back(Str(aBuffer));
    }
    void Write(uint8_t aValue) override
    {
        if (iFail) {
            THROW(WriterError);
        }
        iWrites.push_back(std::string(1, (char)aValue));
    }
    // Ignores iFail: a flush is counted even while writes are failing.
    void WriteFlush() override { iFlushes++; }
    // Joins the writes for tests that care about the content and not about where one call ended
    // and the next began.
    std::string All() const
    {
        std::string s;
        for (const std::string& w : iWrites) {
            s += w;
        }
        return s;
    }
    std::vector<std::string> iWrites;
    uint32_t iFlushes = 0;
    bool iFail = false;
};

// E is named by the caller and must offer File(); F is deduced from the callable. An exception of
// another type is not caught here and leaves the helper.
template <class E, class F>
void ExpectThrowFrom(F aCall, const char* aFile, const char* aLabel = "")
{
    try {
        aCall();
        ADD_FAILURE() << aLabel << ": nothing raised";
    }
    catch (E& e) {
        // The whole string has to match, and the names carry no extension: "Quintara/Stream" for
        // the library, "Quintara/Tests/TestStream" for the fakes above.
        EXPECT_STREQ(aFile, e.File()) << aLabel;
    }
}

} // namespace

// Srx

TEST(Srx, ReadsFromBufferBeforeRefilling)
{
    // The first read takes all 30 bytes into the 64-byte buffer and hands out 10, so the source is
    // not needed again until the other 20 are gone.
    ChunkSource source({ std::string(30, 'a'), "next" });
    Srs<64> srs(source);
    EXPECT_EQ(std::string(10, 'a'), Str(srs.Read(10)));
    EXPECT_EQ(1u, source.iReads);
    EXPECT_EQ(64u, source.iLastFree);
    // A request larger than the buffered rest is answered with that rest. It neither waits for
    // more nor joins it with "next".
    EXPECT_EQ(std::string(20, 'a'), Str(srs.Read(100)));
    EXPECT_EQ(1u, source.iReads);
    EXPECT_EQ("next", Str(srs.Read(100)));
    EXPECT_EQ(2u, source.iReads);
    EXPECT_THROW(srs.Read(100), ReaderError);
}

// With a capacity of 2 the reads have to refill several times, yet iFlushes stays 0. This matters
// for datagrams: a flush made by the reader itself would let the next datagram in halfway through
// a message.
TEST(Srx, ReadNeverFlushesItsSource)
{
    ChunkSource source({ "abc", "def" });
    Srd srd(2, source);
    EXPECT_EQ("ab", Str(srd.Read(5)));
    EXPECT_EQ("c", Str(srd.Read(5)));
    EXPECT_EQ("de", Str(srd.Read(5)));
    EXPECT_EQ(0u, source.iFlushes);
    srd.ReadFlush();
    EXPECT_EQ(1u, source.iFlushes);
    // The "f" survives the flush because it was still queued in the source. Only bytes already
    // taken into the buffer are dropped.
    EXPECT_EQ("f", Str(srd.Read(5)));
    srd.ReadInterrupt();
    EXPECT_EQ(1u, source.iInterrupts);
}

// The first read fetches all six bytes, so the flush drops "cdef" and the next read has to go back
// to the source.
TEST(Srx, FlushForgetsBufferedBytes)
{
    ChunkSource source({ "abcdef", "xyz" });
    Srs<128> srs(source);
    EXPECT_EQ("ab", Str(srs.Read(2)));
    srs.ReadFlush();
    EXPECT_EQ("xyz", Str(srs.Read(100)));
}

TEST(Srx, SourceThatDeliversNothingGivesEmptyView)
{
    // Neither appends nor raises, so a reader that kept asking until it had bytes would never
    // return.
    class Nothing : public IReaderSource
    {
    public:
        void Read(Bwx&) override {}
        void ReadFlush() override {}
        void ReadInterrupt() override {}
    } nothing;
    Srs<16> srs(nothing);
    EXPECT_EQ(0u, srs.Read(8).Bytes());
}

TEST(Srx, RegressionMessageDoesNotRunIntoNextDatagram)
{
    // The head lacks its blank line; the next datagram (maybe another sender's)
    // must not complete it.
    DatagramSource source({ "NOTIFY * HTTP/1.1\r\nNT: a\r\n", "\r\n" });
    Srs<1024> srs(source);
    ReaderUntilS<1024> reader(srs);
    // ReadUntil removes the delimiter and nothing else, so the carriage return stays at the end of
    // the token.
    EXPECT_EQ("NOTIFY * HTTP/1.1\r", Str(reader.ReadUntil('\n')));
    EXPECT_EQ("NT: a\r", Str(reader.ReadUntil('\n')));
    // The buffer is empty here and DatagramSource refuses a second read without a flush, so the
    // line feed of the second datagram cannot be taken for the blank line.
    EXPECT_THROW(reader.ReadUntil('\n'), ReaderError);
    // Travels through both readers down to the source, where it clears iUsed and so admits the
    // second datagram.
    reader.ReadFlush();
    EXPECT_EQ("\r", Str(reader.ReadUntil('\n')));
}

TEST(Srx, RegressionZeroLengthDatagramRaisesInsteadOfSpinning)
{
    DatagramSource source({ "" });
    Srs<128> srs(source);
    ReaderUntilS<128> reader(srs);
    // The empty datagram reaches ReaderUntil as an empty view, which it must turn into its own
    // error. Asking once more would raise inside DatagramSource and show the other file name.
    ExpectThrowFrom<ReaderError>([&] { reader.ReadUntil('\n'); }, "Quintara/Stream");
}

// ReaderUntil

struct UntilCase
{
    const char* iLabel;
    std::string iInput;
    std::vector<uint32_t> iPieces;
    std::vector<std::string> iTokens; // then ReaderError
    bool iOverLong;                   // the error is the capacity's
};

// The delimiter counts towards the capacity: "1234567\n" just fits in 8 bytes, while "12345678"
// fills them without one and raises. In the compaction case the first piece is "a\n12", so "12"
// sits at offset 2 and the 8 bytes of the next token fit only once it is moved to the front. The
// nine bytes with lone CRs run over because CR ends nothing. The NUL case passes its length, 6,
// because a string built from the bare literal would stop at the first NUL.
TEST(ReaderUntil, ReadUntilTable)
{
    // Capacity 8 for every case.
    const UntilCase cases[] = {
        { "delimiter first",              "\nab\n", {}, { "", "ab" }, false },
        { "tokens across pieces",         "ab\ncd\nef\n", { 1 }, { "ab", "cd", "ef" }, false },
        { "unterminated rest",            "ab\ncd", { 3 }, { "ab" }, false },
        { "exactly capacity, no delim",   "12345678", {}, {}, true },
        { "capacity minus 1 then delim",  "1234567\n", {}, { "1234567" }, false },
        { "compaction at non-zero offset", "a\n1234567\n", { 4 }, { "a", "1234567" }, false },
        { "over-long after compaction",   "a\n12345678\n", { 4 }, { "a" }, true },
        { "empty tokens",                 "\n\n\n", { 2 }, { "", "", "" }, false },
        { "empty input",                  "", {}, {}, false },
        { "NUL bytes in tokens",          std::string("a\0b\n\0\n", 6), { 1 }, { std::string("a\0b", 3), std::string(1, '\0') }, false },
        { "lone CRs are no line end",     "a\rb\rc\rd\re", { 2 }, {}, true },
        { "high bytes in tokens",         "\xc3\n\xff\xf0\n", { 1 }, { "\xc3", "\xff\xf0" }, false },
    };
    for (const UntilCase& c : cases) {
        PieceReader source(c.iInput, c.iPieces);
        ReaderUntilS<8> reader(source);
        for (const std::string& token : c.iTokens) {
            // An early error is caught and reported under the case's label, so the cases after it
            // still run.
            try {
                EXPECT_EQ(token, Str(reader.ReadUntil('\n'))) << c.iLabel;
            }
            catch (ReaderError&) {
                ADD_FAILURE() << c.iLabel << ": early ReaderError";
            }
        }
        // The capacity's error is the reader's own; the end of the data is the source's.
        ExpectThrowFrom<ReaderError>([&] { reader.ReadUntil('\n'); },
                                     c.iOverLong ? "Quintara/Stream" : "Quintara/Tests/TestStream", c.iLabel);
    }
}

TEST(ReaderUntil, RegressionEmptyViewsRaiseInsteadOfSpinning)
{
    PieceReader source("ab", {}, true);
    ReaderUntilS<16> reader(source);
    ExpectThrowFrom<ReaderError>([&] { reader.ReadUntil('\n'); }, "Quintara/Stream");
    // One read brings "ab" and one brings the empty view. More would mean that the reader asked
    // again after an empty view.
    EXPECT_LE(source.iReads, 2u);
}

TEST(ReaderUntil, ReadGivesBufferedBytesFirstThenPassesThrough)
{
    PieceReader source("ab\ncdefgh", { 5 });
    ReaderUntilS<16> reader(source);
    EXPECT_EQ("ab", Str(reader.ReadUntil('\n')));
    EXPECT_EQ("c", Str(reader.Read(1)));
    // The piece of 5 brought "ab\ncd", so one byte is left and is returned alone although 10 were
    // asked for. The count below proves the source was not touched.
    EXPECT_EQ("d", Str(reader.Read(10)));
    EXPECT_EQ(1u, source.iReads);
    EXPECT_EQ("efgh", Str(reader.Read(10)));
    EXPECT_EQ(2u, source.iReads);
}

TEST(ReaderUntil, ReadExactly)
{
    {
        PieceReader source("abcdefghij", { 3 });
        ReaderUntilS<8> reader(source);
        // A request for the full capacity is allowed, and pieces of 3 mean it takes at least three
        // reads to meet it.
        EXPECT_EQ("abcdefgh", Str(reader.ReadExactly(8)));
        EXPECT_EQ("ij", Str(reader.ReadExactly(2)));
        EXPECT_THROW(reader.ReadExactly(1), ReaderError);
    }
    {
        // Bytes buffered beyond the request stay buffered.
        PieceReader source("ab\ncdef\n", {});
        ReaderUntilS<16> reader(source);
        EXPECT_EQ("ab", Str(reader.ReadUntil('\n')));
        EXPECT_EQ("cd", Str(reader.ReadExactly(2)));
        EXPECT_EQ("ef", Str(reader.ReadUntil('\n')));
    }
    {
        // Buffered bytes at an offset are moved, the rest read.
        PieceReader source("ab\ncdefgh", { 4, 100 });
        // The first piece is "ab\nc", which leaves "c" at offset 3. Six bytes from there would end
        // at 9, past the capacity of 8, so "c" must move to the front before the rest is read.
        ReaderUntilS<8> reader(source);
        EXPECT_EQ("ab", Str(reader.ReadUntil('\n')));
        EXPECT_EQ("cdefgh", Str(reader.ReadExactly(6)));
    }
    {
        PieceReader source("abc", {}, true);
        ReaderUntilS<8> reader(source);
        // Three of the five bytes arrive and then an empty view. The short result must not be
        // handed out as if it were complete.
        ExpectThrowFrom<ReaderError>([&] { reader.ReadExactly(5); }, "Quintara/Stream", "empty view");
    }
    {
        PieceReader source("abc", {});
        ReaderUntilS<8> reader(source);
        // Asking for more than the capacity is a caller's mistake, hence AssertionFailed and not
        // ReaderError. The reader remains usable, as the next call shows, and zero is a valid
        // request.
        ExpectThrowFrom<AssertionFailed>([&] { reader.ReadExactly(9); }, "Quintara/Stream", "over capacity");
        EXPECT_EQ(0u, reader.ReadExactly(0).Bytes());
    }
}

TEST(ReaderUntil, FlushAndInterruptPassOn)
{
    PieceReader source("ab\ncd\n", {});
    ReaderUntilS<16> reader(source);
    EXPECT_EQ("ab", Str(reader.ReadUntil('\n')));
    // The single read took the whole text, and the flush of PieceReader does not rewind, so the
    // source has nothing left to give.
    reader.ReadFlush();
    EXPECT_EQ(1u, source.iFlushes);
    EXPECT_THROW(reader.ReadUntil('\n'), ReaderError); // "cd\n" was buffered and is gone
    reader.ReadInterrupt();
    EXPECT_EQ(1u, source.iInterrupts);
}

// The lines read from any prefix of a head are exactly its complete lines,
// however the bytes arrive.
TEST(ReaderUntil, TruncatedPrefixesInAnyPieces)
{
    const std::string head =
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
        "LOCATION: http://127.0.0.1:49152/description.xml\r\nST: upnp:rootdevice\r\n\r\n";
    const std::vector<std::vector<uint32_t>> pieceSets = { {}, { 1 }, { 7, 1, 3 }, { 64 } };
    // The upper bound is inclusive, so the empty prefix and the complete head are both covered.
    for (size_t len = 0; len <= head.size(); len++) {
        const std::string prefix = head.substr(0, len);
        // Worked out by a plain scan, independent of the reader. The prefix "HTTP/1.1 200
        // OK\r\nCACHE" expects the one line "HTTP/1.1 200 OK\r", and the unfinished "CACHE" must
        // not appear.
        std::vector<std::string> expected;
        size_t start = 0;
        for (size_t i = 0; i < prefix.size(); i++) {
            if (prefix[i] == '\n') {
                expected.push_back(prefix.substr(start, i - start));
                start = i + 1;
            }
        }
        for (const auto& pieces : pieceSets) {
            for (bool emptyAtEnd : { false, true }) {
                PieceReader source(prefix, pieces, emptyAtEnd);
                // The longest line takes 50 bytes with its line end, so the capacity of 64 is
                // never the limit and a ReaderError here can only mean the end of the data. A
                // longer line in the head would need a larger buffer.
                ReaderUntilS<64> reader(source);
                std::vector<std::string> lines;
                try {
                    for (;;) {
                        lines.push_back(Str(reader.ReadUntil('\n')));
                        // Keeps a faulty reader from looping for ever: the first surplus line ends
                        // the test, where an EXPECT would let the loop go on.
                        ASSERT_LE(lines.size(), expected.size());
                    }
                }
                catch (ReaderError&) {
                }
                EXPECT_EQ(expected, lines) << "prefix length " << len;
            }
        }
    }
}

// ReaderText

TEST(ReaderText, ReadLine)
{
    PieceReader source(" one \r\n\r\ntwo\r\n rest ", { 4 });
    ReaderTextS<32> reader(source);
    EXPECT_EQ("one", Str(reader.ReadLine()));
    EXPECT_EQ("", Str(reader.ReadLine()));
    EXPECT_EQ("two", Str(reader.ReadLine()));
    // Text without a line end is still handed out once as the last line, and this overload keeps
    // its blanks, while terminated lines are trimmed on both sides.
    EXPECT_EQ(" rest ", Str(reader.ReadLine()));
    EXPECT_THROW(reader.ReadLine(), ReaderError);
}

TEST(ReaderText, ReadLineReportsConsumed)
{
    PieceReader source(" a \r\nrest ", {});
    ReaderTextS<32> reader(source);
    uint32_t consumed = 0;
    EXPECT_EQ("a", Str(reader.ReadLine(consumed)));
    // Counts the raw bytes and not the trimmed ones: blank, "a", blank, CR and LF make 5.
    EXPECT_EQ(5u, consumed);
    // This overload trims the unterminated rest too, unlike ReadLine without a count. The count is
    // the five bytes of "rest " plus one.
    EXPECT_EQ("rest", Str(reader.ReadLine(consumed)));
    EXPECT_EQ(6u, consumed);
    EXPECT_THROW(reader.ReadLine(consumed), ReaderError);
}

TEST(ReaderText, RegressionOverLongLineIsNotSplitInTwo)
{
    PieceReader source("0123456789ab\nnext\n", { 5 });
    ReaderTextS<8> reader(source);
    ExpectThrowFrom<ReaderError>([&] { reader.ReadLine(); }, "Quintara/Stream");
    uint32_t consumed;
    // The second call must raise as well. Returning the tail of the long line would present it to
    // the caller as a line of its own.
    EXPECT_THROW(reader.ReadLine(consumed), ReaderError);
}

// ReaderBuffer

TEST(ReaderBuffer, ReportsEndOnceThenRaises)
{
    ReaderBuffer reader(Brn("ab"));
    EXPECT_EQ("a", Str(reader.Read(1)));
    EXPECT_EQ(1u, reader.BytesRemaining());
    EXPECT_EQ("b", Str(reader.Read(5)));
    // The end shows as exactly one empty view; the read after that raises.
    EXPECT_EQ(0u, reader.Read(5).Bytes());
    ExpectThrowFrom<ReaderError>([&] { reader.Read(5); }, "Quintara/Stream");
    // Rewinds to the first byte and also forgets that the end was reported, so the same data can
    // be read again.
    reader.ReadFlush();
    EXPECT_EQ("a", Str(reader.Read(1)));
    reader.ReadInterrupt();
}

TEST(ReaderBuffer, StrictUntilAndRemaining)
{
    ReaderBuffer reader(Brn("k=v;x"));
    EXPECT_EQ("k", Str(reader.ReadUntil('=')));
    // A failed search must not move the position: "v" is still there for the next call.
    EXPECT_THROW(reader.ReadUntil('='), ReaderError);
    EXPECT_EQ("v", Str(reader.ReadUntil(';')));
    // Despite the 9 asked for, the one byte left is returned. ReadStrict raises only when nothing
    // is left at all.
    EXPECT_EQ("x", Str(reader.ReadStrict(9)));
    EXPECT_THROW(reader.ReadStrict(1), ReaderError);
    // Replaces the data and starts at its beginning, even though the old data had been read to the
    // end.
    reader.Set(Brn("abc"));
    EXPECT_EQ("a", Str(reader.ReadStrict(1)));
    EXPECT_EQ("bc", Str(reader.ReadRemaining()));
    EXPECT_EQ(0u, reader.BytesRemaining());
    // ReadRemaining at the end neither raises nor uses up the one empty view, so the Read below
    // still gets it before the next one raises.
    EXPECT_EQ(0u, reader.ReadRemaining().Bytes());
    EXPECT_EQ(0u, reader.Read(1).Bytes());
    EXPECT_THROW(reader.Read(1), ReaderError);

    // Without any data the strict calls raise at once; there is no empty view first.
    ReaderBuffer empty;
    EXPECT_EQ(0u, empty.BytesRemaining());
    EXPECT_THROW(empty.ReadStrict(1), ReaderError);
    EXPECT_THROW(empty.ReadUntil(','), ReaderError);
}

// ReaderBinary

TEST(ReaderBinary, Integers)
{
    // Signed results are widened to 64 bits with their sign, so -2 is stored in iValue as
    // 0xfffffffffffffffe. The bytes 01 02 03 give 0x010203 = 66051 in big-endian order and
    // 0x030201 = 197121 in little-endian. A two-byte signed read is not sign-extended: ff ff gives
    // 65535. None of the inputs holds a zero byte, because a string made from a literal would end
    // there.
    struct Case { const char* iLabel; std::string iBytes; int iOp; uint32_t iCount; uint64_t iValue; };
    const Case cases[] = {
        { "uint be 3",     "\x01\x02\x03", 0, 3, 66051 },
        { "uint le 3",     "\x01\x02\x03", 3, 3, 197121 },
        { "int be 2 ffff", "\xff\xff", 1, 2, 65535 },
        { "int be 4 neg",  "\xff\xff\xff\xfe", 1, 4, (uint64_t)(int64_t)-2 },
        { "int le 2",      "\xfe\xff", 2, 2, 65534 },
        { "int le 4 neg",  "\xfe\xff\xff\xff", 2, 4, (uint64_t)(int64_t)-2 },
        { "uint be 1",     "\x80", 0, 1, 0x80 },
        { "u64 be 8",      "\x01\x02\x03\x04\x05\x06\x07\x08", 4, 8, 0x0102030405060708ull },
        { "u64 le 8",      "\x01\x02\x03\x04\x05\x06\x07\x08", 5, 8, 0x0807060504030201ull },
        { "u64 be 5",      "\x01\x02\x03\x04\x05", 4, 5, 0x0102030405ull },
    };
    for (const Case& c : cases) {
        // One byte per read forces each wider value to be put together from several reads.
        PieceReader source(c.iBytes, { 1 });
        ReaderBinary reader(source);
        uint64_t v = 0;
        switch (c.iOp) {
        case 0: v = reader.ReadUintBe(c.iCount); break;
        case 1: v = (uint64_t)(int64_t)reader.ReadIntBe(c.iCount); break;
        case 2: v = (uint64_t)(int64_t)reader.ReadIntLe(c.iCount); break;
        case 3: v = reader.ReadUintLe(c.iCount); break;
        case 4: v = reader.ReadUint64Be(c.iCount); break;
        case 5: v = reader.ReadUint64Le(c.iCount); break;
        }
        EXPECT_EQ(c.iValue, v) << c.iLabel;
    }
}

TEST(ReaderBinary, ShortInputAndEmptyViewsRaise)
{
    // Two of four bytes are there; both ways of signalling the end must come out as ReaderError
    // and not as a value made from half the bytes.
    for (bool emptyAtEnd : { false, true }) {
        PieceReader source("\x01\x02", {}, emptyAtEnd);
        ReaderBinary reader(source);
        EXPECT_THROW(reader.ReadUintBe(4), ReaderError) << emptyAtEnd;
    }
    PieceReader source("ab", {}, true);
    ReaderBinary reader(source);
    Bws<4> out;
    // The target has room for 3 bytes, so the error can only come from the missing third byte.
    EXPECT_THROW(reader.ReadInto(3, out), ReaderError);
}

TEST(ReaderBinary, WidthsOutsideTheirRangeAssert)
{
    PieceReader source(std::string(32, 'x'), {});
    ReaderBinary reader(source);
    Bws<2> small;
    // The 32-bit reads refuse 0 and 5 bytes, the 64-bit ones 0 and 9, and ReadInto refuses a
    // target that is too small. The source holds 32 bytes, so running short cannot be the cause.
    // The lambdas capture by reference, so reader and small must outlive the table.
    const std::pair<const char*, std::function<void()>> cases[] = {
        { "uint be 0", [&] { reader.ReadUintBe(0); } },
        { "uint be 5", [&] { reader.ReadUintBe(5); } },
        { "int be 5", [&] { reader.ReadIntBe(5); } },
        { "int le 0", [&] { reader.ReadIntLe(0); } },
        { "uint le 5", [&] { reader.ReadUintLe(5); } },
        { "u64 be 9", [&] { reader.ReadUint64Be(9); } },
        { "u64 le 0", [&] { reader.ReadUint64Le(0); } },
        { "into small", [&] { reader.ReadInto(3, small); } },
    };
    for (const auto& c : cases) {
        ExpectThrowFrom<AssertionFailed>(c.second, "Quintara/Stream", c.first);
    }
}

TEST(ReaderBinary, ReadIntoBuffer)
{
    PieceReader source("abcdef", { 2 });
    Bws<8> out("x");
    // Appends to what the target already holds, so the "x" stays in front. The free space counts,
    // not the total capacity.
    ReadIntoBuffer(source, 5, out);
    EXPECT_EQ("xabcde", Str(out));
    PieceReader empty("a", {}, true);
    EXPECT_THROW(ReadIntoBuffer(empty, 2, out), ReaderError);
    // At least six of the eight bytes are taken whatever the failed call above left behind, so
    // three more cannot fit.
    ExpectThrowFrom<AssertionFailed>([&] { ReadIntoBuffer(source, 3, out); }, "Quintara/Stream");
}

TEST(ReaderProtocol, ReadsExactlyIntoItsStorage)
{
    PieceReader source("abcdefgh", { 3 });
    ReaderProtocolS<4> reader(source);
    EXPECT_EQ("abcd", Str(reader.Read(4)));
    EXPECT_EQ("ef", Str(reader.Read(2)));
    // The letters "g" and "h" are 0x67 and 0x68, which makes 0x6768 in big-endian order.
    EXPECT_EQ(0x6768u, reader.ReadUintBe(2));
    // The source is already used up, so reading first would end in ReaderError. AssertionFailed
    // shows that the size is checked before the source is asked.
    ExpectThrowFrom<AssertionFailed>([&] { reader.Read(5); }, "Quintara/Stream");
    PieceReader empty("ab", {}, true);
    ReaderProtocolS<4> r2(empty);
    EXPECT_THROW(r2.Read(3), ReaderError);
}

// Swx

TEST(Swx, GathersSmallWritesAndPassesLargeBlocksStraight)
{
    RecordingWriter out;
    Sws<8> sws(out);
    sws.Write(Brn("12345"));
    EXPECT_TRUE(out.iWrites.empty());
    // Together 5 and 4 bytes exceed the capacity of 8, so "12345" goes out and "abcd" takes its
    // place in the buffer.
    sws.Write(Brn("abcd"));
    ASSERT_EQ(1u, out.iWrites.size());
    EXPECT_EQ("12345", out.iWrites[0]);
    // Twenty bytes can never fit, so the block goes out in one write of its own. The buffered
    // "abcd" must leave first to keep the order.
    sws.Write(Brn("0123456789abcdefghij"));
    ASSERT_EQ(3u, out.iWrites.size());
    EXPECT_EQ("abcd", out.iWrites[1]);
    EXPECT_EQ("0123456789abcdefghij", out.iWrites[2]);
    sws.Write(Brn("12345678")); // exactly the capacity is buffered
    EXPECT_EQ(3u, out.iWrites.size());
    sws.Write((uint8_t)'z');
    EXPECT_EQ("12345678", out.iWrites[3]);
    sws.WriteFlush();
    EXPECT_EQ("z", out.iWrites[4]);
    EXPECT_EQ(1u, out.iFlushes);
    // An empty write adds nothing, and flushing an empty buffer must not produce an empty write,
    // so the count stays at 5.
    sws.Write(Brx::Empty());
    sws.WriteFlush();
    EXPECT_EQ(5u, out.iWrites.size());
}

TEST(Swx, WriterErrorEmptiesTheBuffer)
{
    // Each case starts with six bytes buffered in a capacity of 8. "abcd" would make 10, and "12"
    // fills the buffer exactly so that the byte after it forces the old content out.
    struct Case { const char* iLabel; void (*iRun)(Swx&); const char* iFile; };
    const Case cases[] = {
        // Passing buffered bytes on or a large block: the buffer's own error.
        { "block that does not fit", [](Swx& s) { s.Write(Brn("abcd")); }, "Quintara/Stream" },
        { "large block",             [](Swx& s) { s.Write(Brn("0123456789")); }, "Quintara/Stream" },
        { "flush",                   [](Swx& s) { s.WriteFlush(); }, "Quintara/Stream" },
        // One byte into a full buffer: the writer's own error passes through.
        { "byte into full buffer",   [](Swx& s) { s.Write(Brn("12")); s.Write((uint8_t)'x'); },
          "Quintara/Tests/TestStream" },
    };
    for (const Case& c : cases) {
        RecordingWriter out;
        Swd swd(8, out);
        swd.Write(Brn("123456"));
        out.iFail = true;
        ExpectThrowFrom<WriterError>([&] { c.iRun(swd); }, c.iFile, c.iLabel);
        out.iFail = false;
        // With the writer working again, this would send anything still held. The bytes caught by
        // the error must be gone, not turn up later in front of new data.
        swd.WriteFlush();
        const std::string all = out.All();
        EXPECT_EQ(std::string::npos, all.find("123456")) << c.iLabel << ": " << all;
    }
}

TEST(Swx, ZeroCapacityAsserts)
{
    RecordingWriter out;
    EXPECT_THROW(Swd(0, out), AssertionFailed);
}

// WriterBuffer

TEST(WriterBuffer, RaisesWriterErrorWhenFull)
{
    Bws<4> buf;
    WriterBuffer writer(buf);
    writer.Write(Brn("abc"));
    // One byte is free for two. The block is refused as a whole, so "d" is not stored, and the
    // free byte can still be used below.
    ExpectThrowFrom<WriterError>([&] { writer.Write(Brn("de")); }, "Quintara/Stream");
    EXPECT_EQ("abc", Str(buf));
    writer.Write((uint8_t)'d');
    ExpectThrowFrom<WriterError>([&] { writer.Write((uint8_t)'e'); }, "Quintara/Stream");
    writer.WriteFlush();
    EXPECT_EQ("abcd", Str(buf));
    // The writer works directly on buf, so clearing it empties the caller's buffer as well.
    writer.Clear();
    EXPECT_EQ(0u, buf.Bytes());
}

// WriterBwh

TEST(WriterBwh, GrowsInWholeGranularitySteps)
{
    // The capacity ends up as the smallest multiple of the granularity that holds everything
    // written. 90 and 30 make 120 and so 200; 100 fits exactly and stays at 100, and one more byte
    // makes it 200.
    struct Case { const char* iLabel; uint32_t iGranularity; std::vector<uint32_t> iWrites; uint32_t iCapacity; };
    const Case cases[] = {
        { "fits",            100, { 90 }, 100 },
        { "one step",        100, { 90, 30 }, 200 },
        { "several steps",   100, { 250 }, 300 },
        { "exact fill",      100, { 100 }, 100 },
        { "one past",        100, { 100, 1 }, 200 },
        { "granularity 1",   1, { 3, 4 }, 7 },
    };
    for (const Case& c : cases) {
        WriterBwh writer(c.iGranularity);
        std::string expected;
        for (uint32_t n : c.iWrites) {
            // The letter depends on the length so far, so blocks differ and content lost while
            // growing would show. After 90 bytes the next block is made of "m", since 90 % 26 is
            // 12.
            std::string block(n, (char)('a' + expected.size() % 26));
            writer.Write(B(block));
            expected += block;
        }
        EXPECT_EQ(expected, Str(writer.Buffer())) << c.iLabel;
        EXPECT_EQ(c.iCapacity, static_cast<const Bwx&>(writer.Buffer()).MaxBytes()) << c.iLabel;
    }
}

TEST(WriterBwh, TextBytesResetAndTransfer)
{
    WriterBwh writer(8);
    writer.Write("hello");
    writer.Write((uint8_t)' ');
    writer.Write(Brn("world"));
    writer.WriteFlush();
    EXPECT_EQ("hello world", Str(writer.Buffer()));
    writer.Reset();
    EXPECT_EQ(0u, writer.Buffer().Bytes());
    writer.Write("abc");
    Brh target;
    writer.TransferTo(target);
    EXPECT_EQ("abc", Str(target));
    // The transfer leaves the writer empty but usable. The lines below write to it again, first
    // with nothing at all and then with text.
    EXPECT_EQ(0u, writer.Buffer().Bytes());
    writer.Write(Brx::Empty());
    writer.Write("xyz");
    Bwh bwh;
    writer.TransferTo(bwh);
    EXPECT_EQ("xyz", Str(bwh));
    writer.Write("again");
    EXPECT_EQ("again", Str(writer.Buffer()));
}

TEST(WriterBwh, GranularityZeroAsserts)
{
    ExpectThrowFrom<AssertionFailed>([] { WriterBwh w(0); }, "Quintara/Stream");
}

// WriterRingBuffer

TEST(WriterRingBuffer, KeepsTheNewestBytes)
{
    // In the case of "abc" and then "de" with size 4, five bytes were written, so the oldest, "a",
    // is overwritten and "bcde" remains.
    struct Case { const char* iLabel; uint32_t iSize; std::vector<std::string> iWrites; std::string iContent; };
    const Case cases[] = {
        { "nothing written",   4, {}, "" },
        { "less than size",    4, { "ab" }, "ab" },
        { "exact size",        4, { "abcd" }, "abcd" },
        { "block larger",      4, { "abcdef" }, "cdef" },
        { "wrap across writes", 4, { "abc", "de" }, "bcde" },
        { "bytes one at a time", 3, { "a", "b", "c", "d", "e" }, "cde" },
        { "fill then small",   4, { "abcd", "e" }, "bcde" },
        { "many wraps",        5, { "0123", "4567", "89" }, "56789" },
    };
    for (const Case& c : cases) {
        WriterRingBuffer ring(c.iSize);
        for (const std::string& w : c.iWrites) {
            // One-byte strings take the single-byte overload, so the table covers both ways of
            // writing.
            if (w.size() == 1) {
                ring.Write((uint8_t)w[0]);
            }
            else {
                ring.Write(B(w));
            }
        }
        ring.WriteFlush();
        RecordingWriter out;
        // Delivers the oldest byte first. The joined text is compared because wrapped content may
        // arrive in more than one write, and the check after it shows that reading does not
        // consume anything.
        ring.Read(out);
        EXPECT_EQ(c.iContent, out.All()) << c.iLabel;
        EXPECT_EQ(c.iContent, Str(ring.MakeContiguous())) << c.iLabel;
        // Writing on after the rotation still keeps the newest bytes.
        ring.Write((uint8_t)'!');
        // Builds the expected text by appending and cutting from the front: "bcde" becomes "cde!"
        // for size 4.
        std::string next = c.iContent + "!";
        if (next.size() > c.iSize) {
            next.erase(0, next.size() - c.iSize);
        }
        EXPECT_EQ(next, Str(ring.MakeContiguous())) << c.iLabel;
    }
}

// WriterBinary

TEST(WriterBinary, ByteOrders)
{
    // The 24-bit writes drop the top byte: 0xff010203 leaves as 01 02 03. Negative values go out
    // in two's complement, so -2 is ff fe in 16 bits. Expected strings must not contain a zero
    // byte, because a string made from a literal ends there.
    struct Case { const char* iLabel; void (*iRun)(WriterBinary&); std::string iBytes; };
    const Case cases[] = {
        { "u16 be", [](WriterBinary& w) { w.WriteUint16Be(0x0102); }, "\x01\x02" },
        { "u16 le", [](WriterBinary& w) { w.WriteUint16Le(0x0102); }, "\x02\x01" },
        { "u24 be", [](WriterBinary& w) { w.WriteUint24Be(0xff010203); }, "\x01\x02\x03" },
        { "u24 le", [](WriterBinary& w) { w.WriteUint24Le(0x010203); }, "\x03\x02\x01" },
        { "u32 be", [](WriterBinary& w) { w.WriteUint32Be(0x01020304); }, "\x01\x02\x03\x04" },
        { "u32 le", [](WriterBinary& w) { w.WriteUint32Le(0x01020304); }, "\x04\x03\x02\x01" },
        { "u64 be", [](WriterBinary& w) { w.WriteUint64Be(0x0102030405060708ull); }, "\x01\x02\x03\x04\x05\x06\x07\x08" },
        { "u64 le", [](WriterBinary& w) { w.WriteUint64Le(0x0102030405060708ull); }, "\x08\x07\x06\x05\x04\x03\x02\x01" },
        { "i16 be -2", [](WriterBinary& w) { w.WriteInt16Be(-2); }, "\xff\xfe" },
        { "i24 le -2", [](WriterBinary& w) { w.WriteInt24Le(-2); }, "\xfe\xff\xff" },
        { "i32 be -2", [](WriterBinary& w) { w.WriteInt32Be(-2); }, "\xff\xff\xff\xfe" },
        { "i64 le -2", [](WriterBinary& w) { w.WriteInt64Le(-2); }, "\xfe\xff\xff\xff\xff\xff\xff\xff" },
        { "raw", [](WriterBinary& w) { w.Write(Brn("ab")); w.Write((uint8_t)'c'); }, "abc" },
    };
    for (const Case& c : cases) {
        RecordingWriter out;
        WriterBinary writer(out);
        c.iRun(writer);
        EXPECT_EQ(c.iBytes, out.All()) << c.iLabel;
    }
}

// WriterAscii

TEST(WriterAscii, Formatting)
{
    // Padded numbers stand on the left with blanks after them, up to the width of the longest
    // value: 10 for unsigned and 11 for signed, which includes the minus sign. The longest values
    // thus get no blanks. WriteHex gives eight lower-case digits with leading zeros, without the
    // prefix.
    struct Case { const char* iLabel; void (*iRun)(IWriterAscii&); std::string iText; };
    const Case cases[] = {
        { "space",           [](IWriterAscii& w) { w.WriteSpace(); }, " " },
        { "newline",         [](IWriterAscii& w) { w.WriteNewline(); }, "\r\n" },
        { "tab",             [](IWriterAscii& w) { w.WriteTab(); }, "\t" },
        { "int min",         [](IWriterAscii& w) { w.WriteInt(INT32_MIN); }, "-2147483648" },
        { "uint max",        [](IWriterAscii& w) { w.WriteUint(UINT32_MAX); }, "4294967295" },
        { "int64 min",       [](IWriterAscii& w) { w.WriteInt64(INT64_MIN); }, "-9223372036854775808" },
        { "uint64 max",      [](IWriterAscii& w) { w.WriteUint64(UINT64_MAX); }, "18446744073709551615" },
        { "hex byte",        [](IWriterAscii& w) { w.WriteHexByte(0x0a); }, "0a" },
        { "hex",             [](IWriterAscii& w) { w.WriteHex(0xbeef); }, "0000beef" },
        { "hex prefix",      [](IWriterAscii& w) { w.WriteHexPrefix(); }, "0x" },
        { "uint padded",     [](IWriterAscii& w) { w.WriteUintPadded(42); }, "42        " },
        { "uint padded max", [](IWriterAscii& w) { w.WriteUintPadded(UINT32_MAX); }, "4294967295" },
        { "int padded",      [](IWriterAscii& w) { w.WriteIntPadded(-7); }, "-7         " },
        { "int padded min",  [](IWriterAscii& w) { w.WriteIntPadded(INT32_MIN); }, "-2147483648" },
        { "raw",             [](IWriterAscii& w) { w.Write(Brn("ab")); w.Write((uint8_t)'c'); }, "abc" },
    };
    for (const Case& c : cases) {
        RecordingWriter out;
        WriterAscii writer(out);
        c.iRun(writer);
        EXPECT_EQ(c.iText, out.All()) << c.iLabel;
    }
    RecordingWriter out;
    WriterAscii writer(out);
    writer.WriteFlush();
    EXPECT_EQ(1u, out.iFlushes);
}

// A derived writer that overrides the three writer operations sees every byte.
TEST(WriterAscii, FormattingGoesThroughOwnWriteOperations)
{
    // Collects the bytes without passing them on, so anything that turned up in out would have got
    // round the overrides.
    class Counting : public WriterAscii
    {
    public:
        explicit Counting(IWriter& aWriter) : WriterAscii(aWriter) {}
        void Write(const Brx& aBuffer) override { iSeen += Str(aBuffer); }
        void Write(uint8_t aValue) override { iSeen += (char)aValue; }
        void WriteFlush() override {}
        std::string iSeen;
    };
    RecordingWriter out;
    Counting writer(out);
    IWriterAscii& w = writer;
    w.WriteSpace();
    w.WriteNewline();
    w.WriteTab();
    w.WriteInt(-1);
    w.WriteUint(2);
    w.WriteInt64(-3);
    w.WriteUint64(4);
    w.WriteHexByte(5);
    w.WriteHex(6);
    w.WriteHexPrefix();
    w.WriteUintPadded(7);
    w.WriteIntPadded(8);
    // Reads as blank, CR LF, tab, "-1", "2", "-3", "4", "05", "00000006", "0x", then "7" padded to
    // 10 characters and "8" padded to 11.
    EXPECT_EQ(" \r\n\t-12-3405000000060x7         8          ", writer.iSeen);
    EXPECT_TRUE(out.iWrites.empty());
}

TEST(WriterAscii, PropagatesWriterError)
{
    RecordingWriter out;
    out.iFail = true;
    WriterAscii writer(out);
    // The error has to come out of the formatting call itself, without a flush in between, for a
    // number as well as for a single character.
    EXPECT_THROW(writer.WriteUint(1), WriterError);
    EXPECT_THROW(writer.WriteSpace(), WriterError);
}
