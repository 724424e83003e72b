#ifndef HEADER_QUINTARA_BUFFER
#define HEADER_QUINTARA_BUFFER

#include <Quintara/Export.h>
#include <Quintara/Exception.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace Quintara {

#ifndef HEADER_QUINTARA_INONCOPYABLE
#define HEADER_QUINTARA_INONCOPYABLE
class KELVO_EXPORT INonCopyable
{
protected:
    constexpr INonCopyable() = default;
    ~INonCopyable() = default;
public:
    INonCopyable(const INonCopyable&) = delete;
    INonCopyable& operator=(const INonCopyable&) = delete;
};
#endif

class Brn;

// Read-only bytes: a count and storage supplied by the concrete class.
class KELVO_EXPORT Brx
{
public:
    virtual const uint8_t* Ptr() const = 0;
    virtual ~Brx() {}
    uint32_t Bytes() const { return iBytes; }
    uint8_t At(uint32_t aIndex) const
    {
        ASSERT_AT(aIndex < iBytes, "Quintara/Buffer");
        const uint8_t* ptr = Ptr();
        ASSERT_AT(ptr != nullptr, "Quintara/Buffer");
        return ptr[aIndex];
    }
    Brn Split(uint32_t aOffset) const;
    Brn Split(uint32_t aOffset, uint32_t aBytes) const;
    bool BeginsWith(const Brx& aPrefix) const;
    bool Equals(const Brx& aBrx) const;
    bool operator==(const Brx& aBrx) const { return Equals(aBrx); }
    bool operator!=(const Brx& aBrx) const { return !Equals(aBrx); }
    // A view of 0 bytes whose pointer is not null.
    static const Brx& Empty();
protected:
    constexpr explicit Brx(uint32_t aBytes) : iBytes(aBytes) {}
    constexpr Brx(const Brx& aBrx) = default;
    Brx& operator=(const Brx& aBrx) = default;
protected:
    uint32_t iBytes;
};

// Orders maps and sets keyed by buffers: unsigned bytes, then the shorter first.
struct KELVO_EXPORT BrxLess
{
    bool operator()(const Brx& aA, const Brx& aB) const;
};

// A view of bytes it does not own; copies are further views of the same bytes.
// The constructors are constexpr, so global views over literals are constant-
// initialised and never depend on the order in which sources initialise.
class KELVO_EXPORT Brn : public Brx
{
public:
    constexpr Brn() : Brx(0), iPtr("") {}
    constexpr Brn(const char* aPtr) : Brx(CStrLen(aPtr)), iPtr(aPtr) {}
    constexpr Brn(const uint8_t* aPtr, uint32_t aBytes) : Brx(aBytes), iPtr(aPtr) {}
    constexpr Brn(const char* aPtr, uint32_t aBytes) : Brx(aBytes), iPtr(aPtr) {}
    Brn(const Brx& aBrx) : Brx(aBrx.Bytes()), iPtr(aBrx.Ptr()) {}
    constexpr Brn(const Brn& aBrn) = default;
    Brn& operator=(const Brn& aBrn) = default;
    const uint8_t* Ptr() const override { return static_cast<const uint8_t*>(iPtr); }
    void Set(const char* aPtr) { iPtr = aPtr; iBytes = CStrLen(aPtr); }
    void Set(const uint8_t* aPtr, uint32_t aBytes) { iPtr = aPtr; iBytes = aBytes; }
    void Set(const char* aPtr, uint32_t aBytes) { iPtr = aPtr; iBytes = aBytes; }
    void Set(const Brx& aBrx) { iPtr = aBrx.Ptr(); iBytes = aBrx.Bytes(); }
private:
    static constexpr uint32_t CStrLen(const char* aPtr)
    {
        return aPtr == nullptr ? 0 : static_cast<uint32_t>(__builtin_strlen(aPtr));
    }
private:
    // void* rather than uint8_t*: a literal's char* converts to it in a constant expression.
    const void* iPtr;
};

// Owner of a heap block (C allocator); base of the owning copies.
class KELVO_EXPORT Brv : public Brx, public INonCopyable
{
    friend class Brh;
    friend class Brhz;
    friend class Bwh;
public:
    const uint8_t* Ptr() const override { return iPtr; }
    ~Brv() override;
protected:
    Brv() : Brx(0), iPtr(nullptr) {}
private:
    uint8_t* iPtr;
};

// An owned heap copy, not NUL-terminated.
class KELVO_EXPORT Brh : public Brv
{
public:
    Brh() {}
    Brh(const Brx& aBrx);
    Brh(const Brh& aBrh);
    Brh(const char* aStr);
    Brh(const uint8_t* aPtr, uint32_t aBytes);
    void Set(const uint8_t* aPtr, uint32_t aBytes);
    void Set(const char* aStr);
    void Set(const Brx& aBrx);
    void TransferTo(Brh& aTarget);
    // Ownership passes to the caller (free() it); null when there is no storage.
    uint8_t* Extract();
};

// An owned heap copy with a 0 byte after the content.
class KELVO_EXPORT Brhz : public Brv
{
public:
    Brhz() {}
    Brhz(const Brx& aBrx);
    Brhz(const Brhz& aBrhz);
    Brhz(const char* aStr);
    void Set(const uint8_t* aPtr, uint32_t aBytes);
    void Set(const char* aStr);
    void Set(const Brx& aBrx);
    void SetBytes(uint32_t aBytes);
    // The content as a C string; "" when there is no storage.
    const char* CString() const;
    void TransferTo(Brh& aTarget);
    void TransferTo(Brhz& aTarget);
    // Ownership passes to the caller (free() it); null when there is no storage.
    char* Transfer();
};

// Writable bytes: content [0, Bytes()) of a storage of MaxBytes() bytes.
class KELVO_EXPORT Bwx : public Brx, public INonCopyable
{
public:
    using Brx::At;
    uint32_t MaxBytes() const { return iMaxBytes; }
    void Replace(const Brx& aBrx);
    void ReplaceThrow(const Brx& aBrx);
    void Replace(const uint8_t* aPtr, uint32_t aBytes);
    void Replace(const char* aStr);
    void Append(const Brx& aBrx);
    void Append(const uint8_t* aPtr, uint32_t aBytes);
    void Append(const char* aStr);
    void Append(uint8_t aByte);
    bool TryAppend(const Brx& aBrx);
    bool TryAppend(const uint8_t* aPtr, uint32_t aBytes);
    bool TryAppend(const char* aStr);
    bool TryAppend(uint8_t aByte);
    void AppendThrow(const Brx& aBrx);
    void AppendThrow(const char* aStr);
    void AppendThrow(const uint8_t* aPtr, uint32_t aBytes);
    // Returns the length of the formatted text; throws BufferFull when it does
    // not fit, leaving the count at the capacity.
    uint32_t AppendPrintf(const char* aFormat, ...) KELVO_PRINTF_FORMAT(2, 3);
    uint32_t AppendPrintf(const char* aFormat, va_list aArgs) KELVO_PRINTF_FORMAT(2, 0);
    // Writes a 0 after the content (which must leave room for it); the count is unchanged.
    const char* PtrZ() const;
    void Fill(uint8_t aValue);
    void SetBytes(uint32_t aBytes);
    uint8_t& At(uint32_t aIndex);
protected:
    Bwx(uint32_t aBytes, uint32_t aMaxBytes) : Brx(aBytes), iMaxBytes(aMaxBytes)
    {
        ASSERT_AT(aBytes <= aMaxBytes, "Quintara/Buffer");
    }
    uint8_t* WritablePtr() const { return const_cast<uint8_t*>(Ptr()); }
protected:
    uint32_t iMaxBytes;
};

// Inline storage of N bytes.
template <uint32_t N>
class Bws : public Bwx
{
public:
    Bws() : Bwx(0, N) {}
    Bws(const Brx& aBrx) : Bwx(0, N) { Replace(aBrx); }
    Bws(const Bws& aBws) : Bwx(0, N) { Replace(aBws); }
    Bws(const char* aStr) : Bwx(0, N) { Replace(aStr); }
    const uint8_t* Ptr() const override { return iBuffer; }
private:
    uint8_t iBuffer[N];
};

// Writable view over storage of the caller.
class KELVO_EXPORT Bwn : public Bwx
{
public:
    Bwn() : Bwx(0, 0), iPtr(nullptr) {}
    Bwn(uint8_t* aPtr, uint32_t aMaxBytes) : Bwx(0, aMaxBytes), iPtr(aPtr) {}
    Bwn(uint8_t* aPtr, uint32_t aBytes, uint32_t aMaxBytes) : Bwx(aBytes, aMaxBytes), iPtr(aPtr) {}
    Bwn(char* aPtr, uint32_t aMaxBytes) : Bwx(0, aMaxBytes), iPtr(reinterpret_cast<uint8_t*>(aPtr)) {}
    Bwn(char* aPtr, uint32_t aBytes, uint32_t aMaxBytes)
        : Bwx(aBytes, aMaxBytes), iPtr(reinterpret_cast<uint8_t*>(aPtr)) {}
    Bwn(const Bwx& aBwx);
    Bwn(const Bwn& aBwn);
    const uint8_t* Ptr() const override { return iPtr; }
    void Set(uint8_t* aPtr, uint32_t aMaxBytes);
    void Set(uint8_t* aPtr, uint32_t aBytes, uint32_t aMaxBytes);
    void Set(char* aPtr, uint32_t aMaxBytes);
    void Set(char* aPtr, uint32_t aBytes, uint32_t aMaxBytes);
    void Set(const Bwx& aBwx);
private:
    uint8_t* iPtr;
};

// A heap block (C allocator) that grows on request and never shrinks.
class KELVO_EXPORT Bwh : public Bwx
{
public:
    Bwh() : Bwx(0, 0), iPtr(nullptr) {}
    explicit Bwh(uint32_t aMaxBytes);
    Bwh(uint32_t aBytes, uint32_t aMaxBytes);
    Bwh(const char* aStr);
    Bwh(const uint8_t* aPtr, uint32_t aBytes);
    Bwh(const Brx& aBrx);
    Bwh(const Bwh& aBwh);
    ~Bwh() override;
    const uint8_t* Ptr() const override { return iPtr; }
    void Grow(uint32_t aMaxBytes);
    void TransferTo(Brh& aTarget);
    void TransferTo(Brhz& aTarget);
    void TransferTo(Bwh& aTarget);
    void Swap(Bwh& aBwh);
private:
    uint8_t* iPtr;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_BUFFER
