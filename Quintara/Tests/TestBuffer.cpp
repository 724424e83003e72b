/*
 * Checks the buffer classes against their contract: views that share bytes, buffers that copy
 * them, and heap buffers that hand their block over. Much of it concerns limits, namely exact
 * fill, one byte too many, lengths that wrap 32 bits, and buffers with no storage at all.
 * BufferTest makes assertions throw for the length of each test, and ExpectAssert turns such a
 * throw into an expected result. A buffer with a null pointer and an empty one with storage are
 * kept apart throughout, as some calls accept both and others assert on the first.
 */
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdlib.h>
#include <string.h>
#include <string>

using namespace Quintara;
using namespace Quintara::Test;

// A view read by a dynamic initialiser that runs before the view's own
// definition: it only sees the bytes when the view is constant-initialised.
extern const Brn kLateView;
// Copies the view's length and pointer at the moment it is constructed, for a test to compare
// later.
struct EarlyReader
{
    EarlyReader() : iBytes(kLateView.Bytes()), iPtr(kLateView.Ptr()) {}
    uint32_t iBytes;
    const uint8_t* iPtr;
};
// Must stay above the definition of kLateView. Dynamic initialisation within a source file follows
// the order of definition, so with the two swapped the test would pass even for a view set up at
// run time.
static EarlyReader gEarlyReader;
const Brn kLateView("constant");

namespace {

class BufferTest : public ::testing::Test
{
protected:
    // The flag outlives a test, so it is set before each one and cleared after it.
    void SetUp() override { SetAssertThrows(true); }
    void TearDown() override { SetAssertThrows(false); }

    // Passes only if the call raises AssertionFailed from Quintara/Buffer with the right message.
    // Another exception type is not caught here and fails the test through GoogleTest.
    static void ExpectAssert(const std::function<void()>& aCall, const char* aLabel)
    {
        try {
            aCall();
            ADD_FAILURE() << aLabel << ": no assertion";
        }
        catch (AssertionFailed& e) {
            EXPECT_STREQ("Quintara/Buffer", e.File()) << aLabel;
            EXPECT_STREQ("AssertionFailed", e.Message()) << aLabel;
        }
    }
};

// An empty Brh that has given its block away.
struct StoragelessBrh
{
    // Extract gives up ownership of the block, so it has to be freed here; the Brh is left with a
    // null pointer and zero bytes.
    StoragelessBrh() : iBrh("x") { free(iBrh.Extract()); }
    Brh iBrh;
};

} // namespace

TEST_F(BufferTest, GlobalViewIsConstantInitialised)
{
    // The length of "constant"; a view not yet initialised would have shown 0.
    EXPECT_EQ(8u, gEarlyReader.iBytes);
    EXPECT_EQ(kLateView.Ptr(), gEarlyReader.iPtr);
}

TEST_F(BufferTest, EmptyHasStorage)
{
    EXPECT_EQ(0u, Brx::Empty().Bytes());
    EXPECT_NE(nullptr, Brx::Empty().Ptr());
    // Offset 0 of an empty buffer is a valid split, but only because Empty has a non-null pointer.
    EXPECT_EQ(0u, Brx::Empty().Split(0).Bytes());
    EXPECT_TRUE(Brx::Empty().BeginsWith(Brx::Empty()));
}

TEST_F(BufferTest, EqualsTable)
{
    StoragelessBrh none;
    // The storageless rows below would test nothing special if this pointer were not null, so the
    // test stops here in that case.
    ASSERT_EQ(nullptr, none.iBrh.Ptr());
    Brh zeroBlock;
    // Setting zero bytes still allocates, which gives the third kind of empty buffer: one with a
    // heap block of its own.
    zeroBlock.Set(reinterpret_cast<const uint8_t*>("q"), 0);
    const uint8_t binA[] = {0, 1, 0x80};
    const uint8_t binB[] = {0, 1, 0x80};
    // References keep the original objects in play instead of views made from them, so they must
    // be declared before the table and outlive it.
    struct Case { const char* label; const Brx& a; const Brx& b; bool equal; };
    const Brn abc("abc"), abc2("abc"), abd("abd"), ab("ab"), nul(static_cast<const uint8_t*>(nullptr), 0);
    const Brn bin1(binA, 3), bin2(binB, 3);
    const Case cases[] = {
        {"same text, other storage", abc, abc2, true},
        {"last byte differs", abc, abd, false},
        {"prefix", abc, ab, false},
        {"prefix reversed", ab, abc, false},
        {"storageless vs Empty", none.iBrh, Brx::Empty(), true},
        {"Empty vs storageless", Brx::Empty(), none.iBrh, true},
        {"null view vs Empty", nul, Brx::Empty(), true},
        {"zero-byte block vs Empty", zeroBlock, Brx::Empty(), true},
        {"storageless vs text", none.iBrh, abc, false},
        {"binary with zero bytes", bin1, bin2, true},
        {"self", abc, abc, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, c.a.Equals(c.b)) << c.label;
        // The operators are checked beside Equals so that the three cannot drift apart.
        EXPECT_EQ(c.equal, c.a == c.b) << c.label;
        EXPECT_EQ(!c.equal, c.a != c.b) << c.label;
    }
}

TEST_F(BufferTest, BrxLessTable)
{
    const uint8_t x7f[] = {0x7f};
    const uint8_t x80[] = {0x80};
    StoragelessBrh none;
    struct Case { const char* label; Brn a; Brn b; bool less; };
    // Order is by unsigned byte, then by length. 0x7f must come before 0x80, which as a signed
    // char would be -128 and sort first.
    const Case cases[] = {
        {"prefix first", Brn("ab"), Brn("abc"), true},
        {"longer after prefix", Brn("abc"), Brn("ab"), false},
        {"first differing byte", Brn("abc"), Brn("abd"), true},
        {"differing byte reversed", Brn("abd"), Brn("abc"), false},
        {"unsigned bytes", Brn(x7f, 1), Brn(x80, 1), true},
        {"unsigned bytes reversed", Brn(x80, 1), Brn(x7f, 1), false},
        {"equal", Brn("abc"), Brn("abc"), false},
        {"empty before text", Brn(""), Brn("a"), true},
        {"empty vs empty", Brn(""), Brn(none.iBrh), false},
        {"case matters", Brn("B"), Brn("a"), true},
    };
    BrxLess less;
    for (const Case& c : cases) {
        EXPECT_EQ(c.less, less(c.a, c.b)) << c.label;
    }
    // The keys are views and own no text; the literals behind them last for the whole program.
    std::map<Brn, int, BrxLess> map;
    map[Brn("b")] = 2;
    map[Brn("a")] = 1;
    map[Brn("")] = 0;
    // The temporary string has the same text at another address, so a hit proves that lookup goes
    // by content. Since the key already exists, no view of the temporary is stored in the map.
    EXPECT_EQ(1, map[Brn(std::string("a").c_str())]);
    EXPECT_EQ(0, map.find(Brx::Empty())->second);
    EXPECT_EQ(3u, map.size());
}

TEST_F(BufferTest, BeginsWithTable)
{
    StoragelessBrh none;
    struct Case { const char* label; Brn buf; Brn prefix; bool begins; };
    const Case cases[] = {
        {"proper prefix", Brn("abc"), Brn("ab"), true},
        {"whole", Brn("abc"), Brn("abc"), true},
        {"empty prefix", Brn("abc"), Brn(""), true},
        {"longer prefix", Brn("ab"), Brn("abc"), false},
        {"differs", Brn("abc"), Brn("ac"), false},
        {"longer than storageless", Brn(none.iBrh), Brn("a"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.begins, c.buf.BeginsWith(c.prefix)) << c.label;
    }
    // A prefix without storage asserts, whereas a storageless buffer on the left, as in the last
    // row, just returns false for a longer prefix.
    ExpectAssert([&] { (void)Brn("abc").BeginsWith(none.iBrh); }, "storageless prefix");
}

TEST_F(BufferTest, SplitAndAtBounds)
{
    const Brn abc("abc");
    EXPECT_EQ("bc", Str(abc.Split(1)));
    // An offset equal to the length is allowed and gives an empty view; one more, as in Split(4)
    // below, asserts.
    EXPECT_EQ(0u, abc.Split(3).Bytes());
    EXPECT_EQ("b", Str(abc.Split(1, 1)));
    EXPECT_EQ(0u, abc.Split(3, 0).Bytes());
    EXPECT_EQ('c', abc.At(2));
    ExpectAssert([&] { (void)abc.Split(4); }, "offset past end");
    ExpectAssert([&] { (void)abc.Split(2, 2); }, "range past end");
    // 1 + UINT32_MAX is 0 in 32 bits, so a check that simply compared the sum with the length
    // would let this through.
    ExpectAssert([&] { (void)abc.Split(1, UINT32_MAX); }, "offset + bytes wraps");
    ExpectAssert([&] { (void)abc.At(3); }, "index past end");
    StoragelessBrh none;
    ExpectAssert([&] { (void)none.iBrh.Split(0); }, "split without storage");
}

TEST_F(BufferTest, TryAppendExactFill)
{
    Bws<4> buf("ab");
    EXPECT_TRUE(buf.TryAppend(Brn("cd")));
    EXPECT_EQ("abcd", Str(buf));
    EXPECT_FALSE(buf.TryAppend(Brn("e")));
    EXPECT_FALSE(buf.TryAppend(static_cast<uint8_t>('e')));
    EXPECT_FALSE(buf.TryAppend("e"));
    // Zero bytes fit even into a full buffer.
    EXPECT_TRUE(buf.TryAppend(""));
    EXPECT_EQ("abcd", Str(buf));

    Bws<4> one("abc");
    // An append that does not fit leaves the content alone: there is room for 'd', yet "de" adds
    // nothing.
    EXPECT_FALSE(one.TryAppend("de"));
    EXPECT_EQ("abc", Str(one));
    EXPECT_TRUE(one.TryAppend(static_cast<uint8_t>('d')));
    EXPECT_EQ("abcd", Str(one));
}

TEST_F(BufferTest, TryAppendOfHugeLengthDoesNotWrap)
{
    Bws<8> buf("abc");
    const uint8_t byte = 'x';
    EXPECT_FALSE(buf.TryAppend(&byte, UINT32_MAX));
    // With 3 bytes in use, 3 + (UINT32_MAX - 2) wraps to 0 and would look as if it fitted. The
    // source is a single byte, so accepting such a length would read far beyond it.
    EXPECT_FALSE(buf.TryAppend(&byte, UINT32_MAX - 2));
    EXPECT_EQ("abc", Str(buf));
    ExpectAssert([&] { buf.Append(&byte, UINT32_MAX - 2); }, "append wraps");
    EXPECT_EQ("abc", Str(buf));
}

TEST_F(BufferTest, AppendFormsAndOverflow)
{
    Bws<6> buf;
    buf.Append(Brn("ab"));
    buf.Append("c");
    buf.Append(static_cast<uint8_t>('d'));
    buf.Append(reinterpret_cast<const uint8_t*>("ef"), 2);
    EXPECT_EQ("abcdef", Str(buf));
    ExpectAssert([&] { buf.Append(static_cast<uint8_t>('g')); }, "byte into full buffer");
    ExpectAssert([&] { buf.Append("g"); }, "text into full buffer");
    EXPECT_EQ("abcdef", Str(buf));

    StoragelessBrh none;
    // Drops the content but keeps the capacity, so the appends below start from an empty buffer.
    buf.SetBytes(0);
    buf.Append(none.iBrh);
    EXPECT_TRUE(buf.TryAppend(none.iBrh));
    EXPECT_EQ(0u, buf.Bytes());

    // Unlike a storageless source, which appends nothing, a storageless destination asserts when
    // given a byte.
    Bwh noStorage;
    ExpectAssert([&] { noStorage.Append("a"); }, "append without storage");
}

TEST_F(BufferTest, AppendThrowKeepsContent)
{
    Bws<4> buf("abc");
    // Overflow in the throwing forms is a BufferOverflow that a caller can handle, not an
    // assertion.
    try {
        buf.AppendThrow(Brn("de"));
        ADD_FAILURE() << "no BufferOverflow";
    }
    catch (BufferOverflow& e) {
        EXPECT_STREQ("Quintara/Buffer", e.File());
        EXPECT_STREQ("BufferOverflow", e.Message());
    }
    EXPECT_THROW(buf.AppendThrow("de"), BufferOverflow);
    EXPECT_THROW(buf.AppendThrow(reinterpret_cast<const uint8_t*>("de"), 2), BufferOverflow);
    EXPECT_EQ("abc", Str(buf));
    // The failed calls leave the buffer usable: the one free byte can still be filled.
    buf.AppendThrow("d");
    EXPECT_EQ("abcd", Str(buf));
}

TEST_F(BufferTest, ReplaceForms)
{
    Bws<4> buf("xy");
    buf.Replace(Brn("abcd"));
    EXPECT_EQ("abcd", Str(buf));
    // ReplaceThrow reports oversized input as BufferOverflow, while Replace asserts; either way
    // the old content survives, so the size is checked before a byte is written.
    EXPECT_THROW(buf.ReplaceThrow(Brn("abcde")), BufferOverflow);
    EXPECT_EQ("abcd", Str(buf));
    ExpectAssert([&] { buf.Replace(Brn("abcde")); }, "Replace of an oversized Brx");
    ExpectAssert([&] { buf.Replace("abcde"); }, "Replace of an oversized C string");
    ExpectAssert([&] { buf.Replace(reinterpret_cast<const uint8_t*>("abcde"), 5); }, "Replace of oversized bytes");
    EXPECT_EQ("abcd", Str(buf));
    ExpectAssert([&] { Bws<2> small("abc"); }, "constructor with content that does not fit");
    Bws<4> copy(buf);
    EXPECT_EQ("abcd", Str(copy));
    // The copy has the bytes in its own array and does not share the source's.
    EXPECT_NE(buf.Ptr(), copy.Ptr());

    StoragelessBrh none;
    buf.ReplaceThrow(none.iBrh);
    EXPECT_EQ(0u, buf.Bytes());
    Bwh noStorage;
    // Replacing with nothing is accepted without storage, as there is no byte to write.
    noStorage.Replace(Brx::Empty());
    EXPECT_EQ(0u, noStorage.Bytes());
}

TEST_F(BufferTest, ReplaceFromOwnContent)
{
    Bws<8> buf("abcdef");
    // Source and destination overlap here: "cdef" moves from offset 2 to offset 0 of the same
    // array, which needs a copy that tolerates overlap.
    buf.Replace(buf.Split(2));
    EXPECT_EQ("cdef", Str(buf));
    buf.Replace(buf);
    EXPECT_EQ("cdef", Str(buf));
    buf.Replace(buf.Ptr() + 1, 2);
    EXPECT_EQ("de", Str(buf));

    Brh brh("abcdef");
    // The argument is a view into the block that Set replaces, so the old block must remain until
    // its bytes have been copied.
    brh.Set(brh.Split(3));
    EXPECT_EQ("def", Str(brh));
    Brhz brhz("abcdef");
    brhz.Set(brhz.Split(1, 2));
    EXPECT_EQ("bc", Str(brhz));
    EXPECT_STREQ("bc", brhz.CString());
}

TEST_F(BufferTest, AppendPrintf)
{
    Bws<16> buf("n=");
    // The result is the number of characters added, 2 for "42", not the new length of 4.
    EXPECT_EQ(2u, buf.AppendPrintf("%d", 42));
    EXPECT_EQ("n=42", Str(buf));
    EXPECT_EQ(0u, buf.AppendPrintf("%s", ""));
    EXPECT_EQ("n=42", Str(buf));
}

TEST_F(BufferTest, AppendPrintfExactFillKeepsLastCharacter)
{
    // The storage sits between guard bytes, so a write past it shows.
    struct Case { const char* label; uint32_t capacity; uint32_t used; };
    const Case cases[] = {
        {"one byte", 1, 0},
        {"short text after content", 8, 3},
        {"text longer than the stack scratch", 700, 100},
    };
    for (const Case& c : cases) {
        // One guard byte lies on each side, at index 0 and at capacity + 1; the buffer gets the
        // bytes between them.
        std::string storage(c.capacity + 2, '#');
        Bwn buf(reinterpret_cast<uint8_t*>(&storage[1]), c.capacity);
        buf.Append(std::string(c.used, 'u').c_str());
        // Fills the remaining space exactly: 8 - 3 gives five characters, 700 - 100 gives 600. The
        // last one must not be lost to the terminator that printf-style formatting writes.
        const std::string text(c.capacity - c.used, 't');
        EXPECT_EQ(c.capacity - c.used, buf.AppendPrintf("%s", text.c_str())) << c.label;
        EXPECT_EQ(c.capacity, buf.Bytes()) << c.label;
        EXPECT_EQ(std::string(c.used, 'u') + text, Str(buf)) << c.label;
        EXPECT_EQ('#', storage[0]) << c.label;
        EXPECT_EQ('#', storage[c.capacity + 1]) << c.label;
    }
}

TEST_F(BufferTest, AppendPrintfOneCharacterTooManyThrowsBufferFull)
{
    std::string storage(8 + 2, '#');
    Bwn buf(reinterpret_cast<uint8_t*>(&storage[1]), 8);
    buf.Append("abc");
    try {
        // Three bytes are used and five are free, so the six characters are one too many.
        buf.AppendPrintf("%s", "123456");
        ADD_FAILURE() << "no BufferFull";
    }
    catch (BufferFull& e) {
        EXPECT_STREQ("Quintara/Buffer", e.File());
        EXPECT_STREQ("BufferFull", e.Message());
    }
    // Unlike AppendThrow, a failed AppendPrintf does change the buffer: it is left full with part
    // of the text.
    EXPECT_EQ(8u, buf.Bytes());
    // Compares the first seven bytes and leaves the value of the eighth open.
    EXPECT_TRUE(buf.BeginsWith(Brn("abc1234")));
    EXPECT_EQ('#', storage[9]);

    EXPECT_THROW(buf.AppendPrintf("%s", "x"), BufferFull);
    EXPECT_EQ(8u, buf.Bytes());
    EXPECT_EQ('#', storage[9]);
    ExpectAssert([] { Bwh none; none.AppendPrintf("x"); }, "AppendPrintf without storage");
}

TEST_F(BufferTest, PtrZ)
{
    Bws<4> full("abcd");
    // PtrZ puts a zero byte right after the content, so it needs one byte of unused capacity.
    ExpectAssert([&] { (void)full.PtrZ(); }, "full buffer");
    Bws<4> room("abc");
    EXPECT_STREQ("abc", room.PtrZ());
    // The terminator is not counted as content.
    EXPECT_EQ(3u, room.Bytes());
    EXPECT_EQ(0, room.Ptr()[3]);
    Bwh none;
    ExpectAssert([&] { (void)none.PtrZ(); }, "no storage");
}

TEST_F(BufferTest, FillSetBytesAndWritableAt)
{
    Bws<4> buf("abc");
    // Fill covers the three bytes in use and does not extend to the capacity of four.
    buf.Fill('z');
    EXPECT_EQ("zzz", Str(buf));
    buf.At(1) = 'y';
    EXPECT_EQ("zyz", Str(buf));
    // The const reference selects the read-only At.
    const Bwx& cbuf = buf;
    EXPECT_EQ('y', cbuf.At(1));
    // Index 3 is within the capacity but past the content, and the content is the limit for
    // writing too.
    ExpectAssert([&] { buf.At(3) = 'x'; }, "writable At past count");
    buf.SetBytes(4);
    EXPECT_EQ(4u, buf.Bytes());
    ExpectAssert([&] { buf.SetBytes(5); }, "SetBytes past capacity");
    Bwn none;
    ExpectAssert([&] { none.Fill(0); }, "Fill without storage");
}

TEST_F(BufferTest, BrhSetAndExtract)
{
    Brh brh;
    EXPECT_EQ(nullptr, brh.Ptr());
    EXPECT_EQ(nullptr, brh.Extract());
    brh.Set(reinterpret_cast<const uint8_t*>(""), 0);
    // A zero-length Set leaves a real block behind, unlike the default constructor, so Extract
    // below returns a pointer the caller has to free.
    EXPECT_NE(nullptr, brh.Ptr());
    EXPECT_EQ(0u, brh.Bytes());
    uint8_t* block = brh.Extract();
    EXPECT_NE(nullptr, block);
    free(block);
    EXPECT_EQ(nullptr, brh.Ptr());
    EXPECT_EQ(0u, brh.Bytes());

    brh.Set("abc");
    Brh copy(brh);
    EXPECT_EQ("abc", Str(copy));
    EXPECT_NE(brh.Ptr(), copy.Ptr());
    Brh target("old");
    // The target takes over the block and its old content is gone; the source ends up without
    // storage.
    brh.TransferTo(target);
    EXPECT_EQ("abc", Str(target));
    EXPECT_EQ(nullptr, brh.Ptr());
    EXPECT_EQ(0u, brh.Bytes());
    // A transfer to itself must not release the block it is about to take.
    target.TransferTo(target);
    EXPECT_EQ("abc", Str(target));
}

TEST_F(BufferTest, Brhz)
{
    Brhz empty("");
    EXPECT_EQ(0u, empty.Bytes());
    ASSERT_NE(nullptr, empty.Ptr());
    EXPECT_EQ(0, empty.Ptr()[0]);

    Brhz abc("abc");
    // Shortening writes a new terminator at the new end, index 2. It works in one direction only:
    // going back to 3 asserts, though the block once held that many bytes.
    abc.SetBytes(2);
    EXPECT_EQ("ab", Str(abc));
    EXPECT_EQ(0, abc.Ptr()[2]);
    ExpectAssert([&] { abc.SetBytes(3); }, "SetBytes past count");

    Brhz target("x");
    abc.TransferTo(target);
    EXPECT_STREQ("ab", target.CString());
    // After giving its block away a Brhz still returns an empty C string, not null.
    EXPECT_STREQ("", abc.CString());
    Brh plain;
    target.TransferTo(plain);
    EXPECT_EQ("ab", Str(plain));
    // The terminator travels with the block, one byte past the two that are counted.
    EXPECT_EQ(0, plain.Ptr()[2]);

    Brhz owned(Brn("hello"));
    // Transfer hands the block to the caller, who frees it; a second call has nothing left to give
    // and returns null.
    char* text = owned.Transfer();
    EXPECT_STREQ("hello", text);
    free(text);
    EXPECT_EQ(nullptr, owned.Ptr());
    EXPECT_EQ(nullptr, owned.Transfer());
}

TEST_F(BufferTest, BwnViews)
{
    uint8_t storage[8];
    Bwn buf(storage, sizeof(storage));
    buf.Append("abc");
    // The cast selects construction from a Bwx; without it the copy constructor would be tested,
    // as is done further down.
    Bwn view(static_cast<const Bwx&>(buf));
    EXPECT_EQ(storage, view.Ptr());
    EXPECT_EQ(3u, view.Bytes());
    EXPECT_EQ(8u, view.MaxBytes());
    Bwn copy(buf);
    EXPECT_EQ(storage, copy.Ptr());
    ExpectAssert([&] { Bwn over(storage, 9, 8); }, "bytes past capacity");
    Bwn none;
    EXPECT_EQ(nullptr, none.Ptr());
    EXPECT_EQ(0u, none.MaxBytes());
    ExpectAssert([&] { Bwn over(none); }, "view of a storageless Bwn");
    ExpectAssert([&] { buf.Set(none); }, "Set to a storageless Bwx");
    ExpectAssert([&] { buf.Set(storage, 9, 8); }, "Set with bytes past capacity");
    Bws<4> other("xy");
    // Set points the view at the other buffer's storage and takes on its capacity, so MaxBytes
    // falls from 8 to 4. The other buffer has to live as long as the view is used.
    buf.Set(other);
    EXPECT_EQ("xy", Str(buf));
    EXPECT_EQ(4u, buf.MaxBytes());
}

TEST_F(BufferTest, BwhConstructors)
{
    // The unsigned suffix marks this as a capacity, since a plain 0 could also be taken as a null
    // pointer.
    Bwh zero(0u);
    EXPECT_EQ(0u, zero.MaxBytes());
    EXPECT_NE(nullptr, zero.Ptr());
    EXPECT_EQ(0u, zero.Bytes());
    Bwh sized(2, 10);
    EXPECT_EQ(2u, sized.Bytes());
    EXPECT_EQ(10u, sized.MaxBytes());
    ExpectAssert([] { Bwh bad(11, 10); }, "bytes past capacity");
    Bwh text("abc");
    EXPECT_EQ("abc", Str(text));
    // The capacity matches the text exactly and leaves no room for a terminator.
    EXPECT_EQ(3u, text.MaxBytes());
    Bwh emptyText("");
    EXPECT_EQ(0u, emptyText.MaxBytes());
    EXPECT_NE(nullptr, emptyText.Ptr());
    Bwh fromBrx(Brn("hello"));
    EXPECT_EQ("hello", Str(fromBrx));
    Bwh copy(fromBrx);
    EXPECT_EQ("hello", Str(copy));
    EXPECT_NE(fromBrx.Ptr(), copy.Ptr());
    StoragelessBrh none;
    Bwh fromNone(none.iBrh);
    EXPECT_EQ(0u, fromNone.Bytes());
}

TEST_F(BufferTest, BwhGrow)
{
    Bwh fresh;
    fresh.Grow(0);
    // Requests for 0 and, further down, for 2 both end at a capacity of 4, while the larger
    // request for 100 is met exactly.
    EXPECT_EQ(4u, fresh.MaxBytes());
    EXPECT_NE(nullptr, fresh.Ptr());
    Bwh ten(10u);
    ten.Append("abc");
    const uint8_t* before = ten.Ptr();
    ten.Grow(3);
    EXPECT_EQ(10u, ten.MaxBytes());
    // Growing to less than the present capacity keeps the same block, so pointers into it stay
    // valid.
    EXPECT_EQ(before, ten.Ptr());
    ten.Grow(100);
    EXPECT_EQ(100u, ten.MaxBytes());
    EXPECT_EQ("abc", Str(ten));
    Bwh zero(0u);
    zero.Grow(2);
    EXPECT_EQ(4u, zero.MaxBytes());
}

TEST_F(BufferTest, BwhTransfersAndSwap)
{
    Bwh big(64u);
    big.Append("data");
    Bwh small(8u);
    big.TransferTo(small);
    // The capacity moves with the block: the target now has 64 bytes in place of its own 8.
    EXPECT_EQ(64u, small.MaxBytes());
    EXPECT_EQ("data", Str(small));
    EXPECT_EQ(0u, big.MaxBytes());
    EXPECT_EQ(0u, big.Bytes());
    EXPECT_EQ(nullptr, big.Ptr());
    // A buffer emptied by a transfer can be given storage again.
    big.Grow(16);
    EXPECT_EQ(16u, big.MaxBytes());
    small.TransferTo(small);
    EXPECT_EQ("data", Str(small));

    Brh brh("old");
    small.TransferTo(brh);
    EXPECT_EQ("data", Str(brh));
    EXPECT_EQ(0u, small.MaxBytes());

    Bwh src(32u);
    src.Append("text");
    Brhz brhz("old");
    src.TransferTo(brhz);
    EXPECT_STREQ("text", brhz.CString());
    EXPECT_EQ(0u, src.MaxBytes());
    EXPECT_EQ(nullptr, src.Ptr());
    Bwh none;
    // A source without storage still leaves the target as a valid empty C string.
    none.TransferTo(brhz);
    EXPECT_STREQ("", brhz.CString());

    Bwh a("aa");
    Bwh b(10u);
    b.Append("b");
    a.Swap(b);
    EXPECT_EQ("b", Str(a));
    // Swap exchanges the blocks together with their capacities, 10 and 2, so neither text has to
    // fit the other's storage.
    EXPECT_EQ(10u, a.MaxBytes());
    EXPECT_EQ("aa", Str(b));
    EXPECT_EQ(2u, b.MaxBytes());
    a.Swap(a);
    EXPECT_EQ("b", Str(a));
}

TEST_F(BufferTest, BrnSetAndCopy)
{
    Brn view;
    EXPECT_EQ(0u, view.Bytes());
    // A default view has a non-null pointer, in contrast to a default Brh or Bwn.
    EXPECT_NE(nullptr, view.Ptr());
    Bws<8> buf("abc");
    view.Set(buf);
    EXPECT_EQ(buf.Ptr(), view.Ptr());
    Brn copy(view);
    // Copying a view copies the pointer, so both refer to the bytes of the original buffer.
    EXPECT_EQ(buf.Ptr(), copy.Ptr());
    view.Set("hello");
    EXPECT_EQ(5u, view.Bytes());
    view.Set(reinterpret_cast<const uint8_t*>("hello"), 2);
    EXPECT_EQ("he", Str(view));
    // A null C string becomes an empty view; the cast selects the text constructor.
    const Brn fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(0u, fromNull.Bytes());
}

TEST_F(BufferTest, AssertionWithoutThrowFlagStillRaises)
{
    // Undoes the fixture's SetUp for this test, to show that the exception does not depend on the
    // flag.
    SetAssertThrows(false);
    const Brn abc("abc");
    EXPECT_THROW((void)abc.At(5), AssertionFailed);
}
