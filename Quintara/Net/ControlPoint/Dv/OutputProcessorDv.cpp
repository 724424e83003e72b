/*
 * Converts between C++ values and the byte forms exchanged inside one process. The Encode
 * functions and the fixed-width Process functions mirror each other, so a change of width or byte
 * order must be made on both sides. Strings and binaries grow with each call instead.
 */
#include <Quintara/Net/ControlPoint/Dv/OutputProcessorDv.h>
#include <Quintara/Exception.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

// Appends without an intermediate copy when the value is empty (the usual case).
template <class T>
static void AppendBytes(const Brx& aBuffer, T& aVal)
{
    if (aVal.Bytes() == 0) {
        aVal.Set(aBuffer);
        return;
    }
    // The join needs its own buffer, since aVal is still being read: "ab" followed by "cd"
    // reserves 4 bytes and ends as "abcd".
    Bwh joined(aVal.Bytes() + aBuffer.Bytes());
    joined.Append(aVal);
    joined.Append(aBuffer);
    aVal.Set(joined);
}

void OutputProcessorDv::ProcessString(const Brx& aBuffer, Brhz& aVal)
{
    AppendBytes(aBuffer, aVal);
}

void OutputProcessorDv::ProcessInt(const Brx& aBuffer, int32_t& aVal)
{
    ASSERT(aBuffer.Bytes() == sizeof(int32_t));
    // Copying bytes works even when the buffer is not aligned for an int32_t.
    memcpy(&aVal, aBuffer.Ptr(), sizeof(int32_t));
}

void OutputProcessorDv::ProcessUint(const Brx& aBuffer, uint32_t& aVal)
{
    ASSERT(aBuffer.Bytes() == sizeof(uint32_t));
    memcpy(&aVal, aBuffer.Ptr(), sizeof(uint32_t));
}

void OutputProcessorDv::ProcessBool(const Brx& aBuffer, bool& aVal)
{
    ASSERT(aBuffer.Bytes() == 1);
    aVal = (aBuffer.Ptr()[0] != 0);
}

void OutputProcessorDv::ProcessBinary(const Brx& aBuffer, Brh& aVal)
{
    AppendBytes(aBuffer, aVal);
}

Brn OutputProcessorDv::EncodeInt(int32_t aValue, uint8_t (&aBytes)[4])
{
    memcpy(aBytes, &aValue, sizeof(aValue));
    return Brn(aBytes, sizeof(aBytes));
}

Brn OutputProcessorDv::EncodeUint(uint32_t aValue, uint8_t (&aBytes)[4])
{
    memcpy(aBytes, &aValue, sizeof(aValue));
    return Brn(aBytes, sizeof(aBytes));
}

Brn OutputProcessorDv::EncodeBool(bool aValue, uint8_t& aByte)
{
    aByte = aValue ? 1 : 0;
    return Brn(&aByte, 1);
}
