/*
 * Implements byte buffers that pair a pointer with a length, in read-only, heap-owning and
 * writable forms. Brh, Brhz and Bwh own malloc blocks and can hand their contents on, while Bwn
 * works on storage that it does not free. Bwx holds the shared writing logic and reaches its bytes
 * through WritablePtr(). The writing code rests on iBytes <= iMaxBytes, because it computes the
 * free room by unsigned subtraction. Broken preconditions assert, while the TryAppend and Throw
 * variants report a lack of room to the caller. After a transfer the source has no storage, and a
 * Bwh needs a new block, for instance from Grow, before it is written again.
 */
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;

// Formatted texts up to this length are re-formatted on the stack.
static const uint32_t kPrintfScratchBytes = 256;

// Never destroyed: static destructors elsewhere may still compare against it at exit.
union EmptyHolder
{
    constexpr EmptyHolder() : iBrn("") {}
    // A union does not destroy its members by itself, so this empty body leaves iBrn intact.
    ~EmptyHolder() {}
    Brn iBrn;
};
static EmptyHolder gEmpty;

// glibc declares the pointers of the mem* functions non-null, even for 0 bytes.
static inline void CopyBytes(uint8_t* aDest, const uint8_t* aSrc, uint32_t aBytes)
{
    if (aBytes > 0) {
        // memmove and not memcpy, because a source may overlap the destination, as when a buffer
        // is replaced by a slice of itself.
        memmove(aDest, aSrc, aBytes);
    }
}

static uint8_t* AllocateBlock(size_t aBytes)
{
    // malloc(0) may return null. Asking for at least one byte makes null mean failure alone, and
    // gives empty buffers a real block.
    return static_cast<uint8_t*>(malloc(aBytes == 0 ? 1 : aBytes));
}

static uint32_t CStrBytes(const char* aStr)
{
    // A null string counts as an empty one for the callers that take a const char*.
    return aStr == nullptr ? 0 : static_cast<uint32_t>(strlen(aStr));
}

// Gives aPtr, aBytes a new block holding a copy of aSrc, terminated when aTerminate.
// The new block is filled before the old one goes: the source may lie inside it.
static void ReplaceBlock(uint8_t*& aPtr, uint32_t& aBytes, const uint8_t* aSrc, uint32_t aSrcBytes, bool aTerminate)
{
    ASSERT(aSrcBytes == 0 || aSrc != nullptr);
    // The sum is made in size_t, so that where it is wider than 32 bits the terminator cannot wrap
    // the largest length to 0.
    uint8_t* block = AllocateBlock(static_cast<size_t>(aSrcBytes) + (aTerminate ? 1 : 0));
    ASSERT(block != nullptr);
    CopyBytes(block, aSrc, aSrcBytes);
    if (aTerminate) {
        block[aSrcBytes] = 0;
    }
    // The old pointer must be null or a malloc block, also when a constructor gets here through
    // Set.
    free(aPtr);
    aPtr = block;
    aBytes = aSrcBytes;
}

// Hands the block of aPtr, aBytes to aTargetPtr, aTargetBytes, whose own block goes;
// the source is left empty, without storage.
static void MoveBlock(uint8_t*& aPtr, uint32_t& aBytes, uint8_t*& aTargetPtr, uint32_t& aTargetBytes)
{
    // Both sides must be different objects, otherwise the block would be freed and then kept.
    // Callers whose source and target have the same type test for that first.
    free(aTargetPtr);
    aTargetPtr = aPtr;
    aTargetBytes = aBytes;
    aPtr = nullptr;
    aBytes = 0;
}


// Brx

Brn Brx::Split(uint32_t aOffset) const
{
    // An offset equal to the length is allowed and gives an empty result.
    ASSERT(aOffset <= iBytes);
    const uint8_t* ptr = Ptr();
    ASSERT(ptr != nullptr);
    return Brn(ptr + aOffset, iBytes - aOffset);
}

Brn Brx::Split(uint32_t aOffset, uint32_t aBytes) const
{
    // Subtracting avoids a sum that could wrap: with 10 bytes and offset 4, a count of 0xFFFFFFFE
    // is refused, whereas 4 plus that count would wrap to 2. The first test keeps the subtraction
    // from going below zero.
    ASSERT(aOffset <= iBytes && aBytes <= iBytes - aOffset);
    const uint8_t* ptr = Ptr();
    ASSERT(ptr != nullptr);
    return Brn(ptr + aOffset, aBytes);
}

bool Brx::BeginsWith(const Brx& aPrefix) const
{
    const uint32_t bytes = aPrefix.Bytes();
    if (bytes > iBytes) {
        return false;
    }
    const uint8_t* ptr = Ptr();
    ASSERT(ptr != nullptr);
    const uint8_t* prefix = aPrefix.Ptr();
    ASSERT(prefix != nullptr);
    // An empty prefix matches any buffer, but the asserts above still require storage on both
    // sides.
    return bytes == 0 || memcmp(ptr, prefix, bytes) == 0;
}

bool Brx::Equals(const Brx& aBrx) const
{
    if (iBytes != aBrx.Bytes()) {
        return false;
    }
    // Empty buffers are equal even when one of them has no storage, so this comes before the
    // pointer checks.
    if (iBytes == 0) {
        return true;
    }
    const uint8_t* ptr = Ptr();
    const uint8_t* other = aBrx.Ptr();
    if (ptr == nullptr || other == nullptr) {
        return false;
    }
    return ptr == other || memcmp(ptr, other, iBytes) == 0;
}

const Brx& Brx::Empty()
{
    return gEmpty.iBrn;
}


// BrxLess

bool BrxLess::operator()(const Brx& aA, const Brx& aB) const
{
    const uint32_t bytesA = aA.Bytes();
    const uint32_t bytesB = aB.Bytes();
    const uint32_t common = bytesA < bytesB ? bytesA : bytesB;
    if (common > 0) {
        const uint8_t* a = aA.Ptr();
        const uint8_t* b = aB.Ptr();
        // A non-empty buffer without storage breaks the buffer invariant.
        ASSERT(a != nullptr && b != nullptr);
        // memcmp compares bytes as unsigned, so 0x80 sorts after 0x7f.
        const int cmp = memcmp(a, b, common);
        if (cmp != 0) {
            return cmp < 0;
        }
    }
    // With equal common bytes the shorter buffer comes first: "ab" is before "abc". Equal buffers
    // give false both ways, as an ordered container requires.
    return bytesA < bytesB;
}


// Brv

Brv::~Brv()
{
    // Blocks held here must come from malloc. A null pointer, as left by a transfer, is fine for
    // free.
    free(iPtr);
}


// Brh

Brh::Brh(const Brx& aBrx)
{
    Set(aBrx);
}

// The base starts afresh and Set makes a separate block; sharing the source's pointer would have
// both destructors free it.
Brh::Brh(const Brh& aBrh)
    : Brv()
{
    Set(aBrh);
}

Brh::Brh(const char* aStr)
{
    Set(aStr);
}

Brh::Brh(const uint8_t* aPtr, uint32_t aBytes)
{
    Set(aPtr, aBytes);
}

void Brh::Set(const uint8_t* aPtr, uint32_t aBytes)
{
    ReplaceBlock(iPtr, iBytes, aPtr, aBytes, false);
}

void Brh::Set(const char* aStr)
{
    Set(reinterpret_cast<const uint8_t*>(aStr), CStrBytes(aStr));
}

void Brh::Set(const Brx& aBrx)
{
    Set(aBrx.Ptr(), aBrx.Bytes());
}

void Brh::TransferTo(Brh& aTarget)
{
    if (&aTarget == this) {
        return;
    }
    MoveBlock(iPtr, iBytes, aTarget.iPtr, aTarget.iBytes);
}

// Ownership passes to the caller, who must release the block with free(). The result is null when
// there was no storage.
uint8_t* Brh::Extract()
{
    uint8_t* block = iPtr;
    iPtr = nullptr;
    iBytes = 0;
    return block;
}


// Brhz

Brhz::Brhz(const Brx& aBrx)
{
    Set(aBrx);
}

Brhz::Brhz(const Brhz& aBrhz)
    : Brv()
{
    Set(aBrhz);
}

Brhz::Brhz(const char* aStr)
{
    Set(aStr);
}

void Brhz::Set(const uint8_t* aPtr, uint32_t aBytes)
{
    ReplaceBlock(iPtr, iBytes, aPtr, aBytes, true);
}

void Brhz::Set(const char* aStr)
{
    Set(reinterpret_cast<const uint8_t*>(aStr), CStrBytes(aStr));
}

void Brhz::Set(const Brx& aBrx)
{
    Set(aBrx.Ptr(), aBrx.Bytes());
}

void Brhz::SetBytes(uint32_t aBytes)
{
    // The length can shrink but not grow, which keeps the terminator inside the block. SetBytes(2)
    // on "hello" leaves "he" and overwrites the first 'l' with 0.
    ASSERT(aBytes <= iBytes);
    if (iPtr != nullptr) {
        iPtr[aBytes] = 0;
    }
    iBytes = aBytes;
}

const char* Brhz::CString() const
{
    // Without storage this still gives a valid empty string, unlike Transfer(), which gives null.
    return iPtr == nullptr ? "" : reinterpret_cast<const char*>(iPtr);
}

void Brhz::TransferTo(Brh& aTarget)
{
    // The terminator travels along in the block but is not counted in the length. No self test is
    // needed, since the two types differ.
    MoveBlock(iPtr, iBytes, aTarget.iPtr, aTarget.iBytes);
}

void Brhz::TransferTo(Brhz& aTarget)
{
    if (&aTarget == this) {
        return;
    }
    MoveBlock(iPtr, iBytes, aTarget.iPtr, aTarget.iBytes);
}

// The caller receives the terminated block and must free() it; the length is lost, so read Bytes()
// beforehand.
char* Brhz::Transfer()
{
    char* block = reinterpret_cast<char*>(iPtr);
    iPtr = nullptr;
    iBytes = 0;
    return block;
}


// Bwx

void Bwx::Replace(const Brx& aBrx)
{
    // Checked here so that an oversized source asserts without the cost of a throw.
    if (aBrx.Bytes() > iMaxBytes) {
        ASSERTS();
    }
    ReplaceThrow(aBrx);
}

void Bwx::ReplaceThrow(const Brx& aBrx)
{
    const uint32_t bytes = aBrx.Bytes();
    if (bytes > iMaxBytes) {
        THROW(BufferOverflow);
    }
    // An empty source returns before the storage check, so it also works on a buffer without
    // storage. The pointer overloads of Replace assert in that case.
    if (bytes == 0) {
        iBytes = 0;
        return;
    }
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    const uint8_t* src = aBrx.Ptr();
    ASSERT(src != nullptr);
    CopyBytes(ptr, src, bytes);
    iBytes = bytes;
}

void Bwx::Replace(const uint8_t* aPtr, uint32_t aBytes)
{
    ASSERT(aBytes <= iMaxBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    ASSERT(aBytes == 0 || aPtr != nullptr);
    CopyBytes(ptr, aPtr, aBytes);
    iBytes = aBytes;
}

void Bwx::Replace(const char* aStr)
{
    const uint32_t bytes = CStrBytes(aStr);
    ASSERT(bytes <= iMaxBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    CopyBytes(ptr, reinterpret_cast<const uint8_t*>(aStr), bytes);
    iBytes = bytes;
}

void Bwx::Append(const Brx& aBrx)
{
    const uint8_t* src = aBrx.Ptr();
    // A source without storage adds nothing and is not an error.
    if (src == nullptr) {
        return;
    }
    Append(src, aBrx.Bytes());
}

void Bwx::Append(const uint8_t* aPtr, uint32_t aBytes)
{
    // With a capacity of 16 and 10 bytes held, up to 6 more are accepted. Comparing with the
    // remaining room avoids a sum that could wrap.
    ASSERT(aBytes <= iMaxBytes - iBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    ASSERT(aBytes == 0 || aPtr != nullptr);
    CopyBytes(ptr + iBytes, aPtr, aBytes);
    iBytes += aBytes;
}

void Bwx::Append(const char* aStr)
{
    Append(reinterpret_cast<const uint8_t*>(aStr), CStrBytes(aStr));
}

void Bwx::Append(uint8_t aByte)
{
    ASSERT(iBytes < iMaxBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    ptr[iBytes++] = aByte;
}

bool Bwx::TryAppend(const Brx& aBrx)
{
    const uint8_t* src = aBrx.Ptr();
    if (src == nullptr) {
        return true;
    }
    return TryAppend(src, aBrx.Bytes());
}

bool Bwx::TryAppend(const uint8_t* aPtr, uint32_t aBytes)
{
    if (aBytes > iMaxBytes - iBytes) {
        return false;
    }
    // Appending nothing succeeds without touching the storage or aPtr, even on a full buffer.
    if (aBytes > 0) {
        Append(aPtr, aBytes);
    }
    return true;
}

bool Bwx::TryAppend(const char* aStr)
{
    return TryAppend(reinterpret_cast<const uint8_t*>(aStr), CStrBytes(aStr));
}

bool Bwx::TryAppend(uint8_t aByte)
{
    if (iBytes >= iMaxBytes) {
        return false;
    }
    Append(aByte);
    return true;
}

// The room is tested before any copy, so when BufferOverflow is thrown the contents and length are
// as before.
void Bwx::AppendThrow(const Brx& aBrx)
{
    if (!TryAppend(aBrx)) {
        THROW(BufferOverflow);
    }
}

void Bwx::AppendThrow(const char* aStr)
{
    if (!TryAppend(aStr)) {
        THROW(BufferOverflow);
    }
}

void Bwx::AppendThrow(const uint8_t* aPtr, uint32_t aBytes)
{
    if (!TryAppend(aPtr, aBytes)) {
        THROW(BufferOverflow);
    }
}

uint32_t Bwx::AppendPrintf(const char* aFormat, ...)
{
    va_list args;
    va_start(args, aFormat);
    uint32_t bytes;
    // The overload below can throw, and va_end must run in the function that called va_start, so
    // the exception is caught, cleaned up after and passed on.
    try {
        bytes = AppendPrintf(aFormat, args);
    }
    catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return bytes;
}

// Appends the formatted text and returns its length without the terminator. No argument may point
// into this buffer, because the output starts at iBytes, where PtrZ puts its terminator.
uint32_t Bwx::AppendPrintf(const char* aFormat, va_list aArgs)
{
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    char* dest = reinterpret_cast<char*>(ptr + iBytes);
    const uint32_t room = iMaxBytes - iBytes;
    va_list again;
    // vsnprintf uses up aArgs, so a second formatting pass needs its own copy. Every way out below
    // has to end that copy.
    va_copy(again, aArgs);
    const int formatted = vsnprintf(dest, room, aFormat, aArgs);
    const uint32_t bytes = formatted < 0 ? UINT32_MAX : static_cast<uint32_t>(formatted);
    if (bytes > room) {
        va_end(again);
        // Too long a text leaves the buffer marked full with the cut text in it: with room for 5,
        // "hello!" stores "hell" and a 0 byte, then throws BufferFull.
        iBytes = iMaxBytes;
        THROW(BufferFull);
    }
    // With room for 5, "hello" reports 5 but stores "hell" and a 0 byte, so the last letter is
    // missing. With room 0 and an empty text there is nothing to repair.
    if (bytes == room && bytes > 0) {
        // The formatter kept its last byte for the terminator; the text fits
        // exactly only without one, so format it again elsewhere and copy it.
        char scratch[kPrintfScratchBytes + 1];
        char* text = scratch;
        if (bytes > kPrintfScratchBytes) {
            text = static_cast<char*>(malloc(static_cast<size_t>(bytes) + 1));
            if (text == nullptr) {
                va_end(again);
                ASSERTS();
            }
        }
        (void)vsnprintf(text, static_cast<size_t>(bytes) + 1, aFormat, again);
        memcpy(dest, text, bytes);
        if (text != scratch) {
            free(text);
        }
    }
    va_end(again);
    iBytes += bytes;
    return bytes;
}

const char* Bwx::PtrZ() const
{
    // The terminator needs a spare byte beyond the contents, so a full buffer asserts. It is not
    // counted in iBytes, and the next Append overwrites it.
    ASSERT(iBytes < iMaxBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    ptr[iBytes] = 0;
    return reinterpret_cast<const char*>(ptr);
}

void Bwx::Fill(uint8_t aValue)
{
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    // Covers the current contents and not the whole capacity.
    if (iBytes > 0) {
        memset(ptr, aValue, iBytes);
    }
}

void Bwx::SetBytes(uint32_t aBytes)
{
    // Raising the length exposes whatever the storage already holds; nothing is cleared.
    ASSERT(aBytes <= iMaxBytes);
    iBytes = aBytes;
}

uint8_t& Bwx::At(uint32_t aIndex)
{
    // The limit is the current length, not the capacity, so bytes must be appended or declared
    // with SetBytes first.
    ASSERT(aIndex < iBytes);
    uint8_t* ptr = WritablePtr();
    ASSERT(ptr != nullptr);
    return ptr[aIndex];
}


// Bwn

Bwn::Bwn(const Bwx& aBwx)
    : Bwx(aBwx.Bytes(), aBwx.MaxBytes())
    , iPtr(const_cast<uint8_t*>(aBwx.Ptr()))
{
    ASSERT(iPtr != nullptr);
}

Bwn::Bwn(const Bwn& aBwn)
    : Bwx(aBwn.Bytes(), aBwn.MaxBytes())
    , iPtr(aBwn.iPtr)
{
    ASSERT(iPtr != nullptr);
}

void Bwn::Set(uint8_t* aPtr, uint32_t aMaxBytes)
{
    // Starts empty on the given storage, whatever it holds; the overload with aBytes keeps that
    // many bytes as contents.
    iPtr = aPtr;
    iBytes = 0;
    iMaxBytes = aMaxBytes;
}

void Bwn::Set(uint8_t* aPtr, uint32_t aBytes, uint32_t aMaxBytes)
{
    ASSERT(aBytes <= aMaxBytes);
    iPtr = aPtr;
    iBytes = aBytes;
    iMaxBytes = aMaxBytes;
}

void Bwn::Set(char* aPtr, uint32_t aMaxBytes)
{
    Set(reinterpret_cast<uint8_t*>(aPtr), aMaxBytes);
}

void Bwn::Set(char* aPtr, uint32_t aBytes, uint32_t aMaxBytes)
{
    Set(reinterpret_cast<uint8_t*>(aPtr), aBytes, aMaxBytes);
}

void Bwn::Set(const Bwx& aBwx)
{
    uint8_t* ptr = const_cast<uint8_t*>(aBwx.Ptr());
    ASSERT(ptr != nullptr);
    iPtr = ptr;
    iBytes = aBwx.Bytes();
    iMaxBytes = aBwx.MaxBytes();
}


// Bwh

Bwh::Bwh(uint32_t aMaxBytes)
    : Bwx(0, aMaxBytes)
    , iPtr(AllocateBlock(aMaxBytes))
{
    ASSERT(iPtr != nullptr);
}

// The first aBytes count as contents although the new block is not initialised, so they must be
// written before they are read.
Bwh::Bwh(uint32_t aBytes, uint32_t aMaxBytes)
    : Bwx(aBytes, aMaxBytes)
    , iPtr(AllocateBlock(aMaxBytes))
{
    ASSERT(iPtr != nullptr);
}

Bwh::Bwh(const char* aStr)
    : Bwx(0, CStrBytes(aStr))
    , iPtr(AllocateBlock(iMaxBytes))
{
    ASSERT(iPtr != nullptr);
    CopyBytes(iPtr, reinterpret_cast<const uint8_t*>(aStr), iMaxBytes);
    // Length and capacity are equal: "abc" gives 3 of 3, so the buffer must Grow before it takes
    // another byte or a terminator.
    iBytes = iMaxBytes;
}

Bwh::Bwh(const uint8_t* aPtr, uint32_t aBytes)
    : Bwx(0, aBytes)
    , iPtr(AllocateBlock(aBytes))
{
    ASSERT(iPtr != nullptr);
    ASSERT(aBytes == 0 || aPtr != nullptr);
    CopyBytes(iPtr, aPtr, aBytes);
    iBytes = aBytes;
}

Bwh::Bwh(const Brx& aBrx)
    : Bwx(0, aBrx.Bytes())
    , iPtr(AllocateBlock(aBrx.Bytes()))
{
    ASSERT(iPtr != nullptr);
    const uint8_t* src = aBrx.Ptr();
    ASSERT(iMaxBytes == 0 || src != nullptr);
    CopyBytes(iPtr, src, iMaxBytes);
    iBytes = iMaxBytes;
}

Bwh::Bwh(const Bwh& aBwh)
    : Bwx(0, aBwh.Bytes())
    , iPtr(AllocateBlock(aBwh.Bytes()))
{
    ASSERT(iPtr != nullptr);
    CopyBytes(iPtr, aBwh.iPtr, iMaxBytes);
    iBytes = iMaxBytes;
}

Bwh::~Bwh()
{
    free(iPtr);
}

void Bwh::Grow(uint32_t aMaxBytes)
{
    static const uint32_t kMinBytes = 4;
    const uint32_t wanted = aMaxBytes < kMinBytes ? kMinBytes : aMaxBytes;
    if (iPtr != nullptr) {
        // Capacity never shrinks here. A larger request is met exactly, with no reserve beyond the
        // minimum of 4, so growing byte by byte copies the contents each time.
        if (iMaxBytes >= wanted) {
            return;
        }
        uint8_t* block = AllocateBlock(wanted);
        ASSERT(block != nullptr);
        // The contents must be copied before the old block is freed. Pointers taken earlier,
        // including those in a Bwn, are invalid afterwards.
        CopyBytes(block, iPtr, iBytes);
        free(iPtr);
        iPtr = block;
    }
    else {
        // The state after a transfer: no block and a length of 0, so there is nothing to copy.
        iPtr = AllocateBlock(wanted);
        ASSERT(iPtr != nullptr);
    }
    iMaxBytes = wanted;
}

void Bwh::TransferTo(Brh& aTarget)
{
    MoveBlock(iPtr, iBytes, aTarget.iPtr, aTarget.iBytes);
    // MoveBlock does not know the capacity. Left unchanged, it would promise room in a block that
    // has gone.
    iMaxBytes = 0;
}

void Bwh::TransferTo(Brhz& aTarget)
{
    // A Brhz needs a terminator after the bytes, which this block may have no room for.
    ReplaceBlock(aTarget.iPtr, aTarget.iBytes, iPtr, iBytes, true);
    // ReplaceBlock made a copy, so this block still belongs here and has to be freed.
    free(iPtr);
    iPtr = nullptr;
    iBytes = 0;
    iMaxBytes = 0;
}

void Bwh::TransferTo(Bwh& aTarget)
{
    if (&aTarget == this) {
        return;
    }
    // The capacity goes with the block. It is set after the self test and before iMaxBytes is
    // cleared below.
    aTarget.iMaxBytes = iMaxBytes;
    MoveBlock(iPtr, iBytes, aTarget.iPtr, aTarget.iBytes);
    iMaxBytes = 0;
}

// Exchanges the blocks without copying or allocating, so pointers into a block stay valid but now
// belong to the other buffer's contents.
void Bwh::Swap(Bwh& aBwh)
{
    if (&aBwh == this) {
        return;
    }
    uint8_t* ptr = iPtr;
    const uint32_t bytes = iBytes;
    const uint32_t maxBytes = iMaxBytes;
    iPtr = aBwh.iPtr;
    iBytes = aBwh.iBytes;
    iMaxBytes = aBwh.iMaxBytes;
    aBwh.iPtr = ptr;
    aBwh.iBytes = bytes;
    aBwh.iMaxBytes = maxBytes;
}
