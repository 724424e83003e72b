#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_BODYWRITER
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_BODYWRITER

#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

// Appends what it is given to a heap buffer, growing it as it fills but never beyond
// aMaxBytes; the reader feeding it (ReaderHttpEntity::ReadAll) enforces that bound.
class BodyWriter : public IWriter, public INonCopyable
{
public:
    BodyWriter(Bwh& aBody, uint32_t aMaxBytes);
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
private:
    Bwh& iBody;
    const uint32_t iMaxBytes;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_BODYWRITER
