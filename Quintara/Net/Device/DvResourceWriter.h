#ifndef HEADER_QUINTARA_NET_DEVICE_DVRESOURCEWRITER
#define HEADER_QUINTARA_NET_DEVICE_DVRESOURCEWRITER

#include <Quintara/Buffer.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

// Receives one resource; the HTTP session turns it into a response.
class KELVO_EXPORT IResourceWriter
{
public:
    // aTotalBytes 0: length not known in advance. aMimeType may be null.
    virtual void WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType) = 0;
    virtual void WriteResource(const uint8_t* aData, uint32_t aBytes) = 0;
    virtual void WriteResourceEnd() = 0;
    virtual ~IResourceWriter() {}
};

// Serves resources for a URI tail. aAdapter is the interface address (network byte
// order) the request came in on; aLanguageList the Accept-Language tags in preference
// order. An implementer without such a resource writes nothing at all.
class KELVO_EXPORT IResourceManager
{
public:
    virtual ~IResourceManager() {}
    virtual void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                               IResourceWriter& aResourceWriter) = 0;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVRESOURCEWRITER
