#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_DV_OUTPUTPROCESSORDV
#define HEADER_QUINTARA_NET_CONTROLPOINT_DV_OUTPUTPROCESSORDV

#include <Quintara/Buffer.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// Decodes the value forms an in-process device hands over: 4 bytes of a host-order
// int32 or uint32, 1 byte 0 or 1 for a bool, raw bytes for strings and binaries (appended
// to the value). A buffer of the wrong width is a programming error.
class OutputProcessorDv : public IOutputProcessor
{
public:
    void ProcessString(const Brx& aBuffer, Brhz& aVal) override;
    void ProcessInt(const Brx& aBuffer, int32_t& aVal) override;
    void ProcessUint(const Brx& aBuffer, uint32_t& aVal) override;
    void ProcessBool(const Brx& aBuffer, bool& aVal) override;
    void ProcessBinary(const Brx& aBuffer, Brh& aVal) override;

    // The forms the above decode.
    static Brn EncodeInt(int32_t aValue, uint8_t (&aBytes)[4]);
    static Brn EncodeUint(uint32_t aValue, uint8_t (&aBytes)[4]);
    static Brn EncodeBool(bool aValue, uint8_t& aByte);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_DV_OUTPUTPROCESSORDV
