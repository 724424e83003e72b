#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_REMOTEDURATION
#define HEADER_QUINTARA_NET_CONTROLPOINT_REMOTEDURATION

#include <stdint.h>

namespace Quintara {
namespace Net {

// Durations that come from peers (SSDP max-age, GENA TIMEOUT) are kept to a sane range
// before they arm a timer: a hostile value must neither spin the control point nor put
// it to sleep for ever, and a delay of 2^31 ms or more would read as already due.
class RemoteDuration
{
public:
    static constexpr uint32_t kMinSecs = 1;
    static constexpr uint32_t kMaxSecs = 86400;

    static uint32_t ClampSecs(uint32_t aSecs)
    {
        return aSecs < kMinSecs ? kMinSecs : (aSecs > kMaxSecs ? kMaxSecs : aSecs);
    }
    // Milliseconds of the clamped duration, computed in 64 bits.
    static uint32_t Ms(uint32_t aSecs) { return static_cast<uint32_t>(static_cast<uint64_t>(ClampSecs(aSecs)) * 1000u); }
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_REMOTEDURATION
