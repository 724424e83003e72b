#ifndef HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERACCEPTLANGUAGE
#define HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERACCEPTLANGUAGE

#include <Quintara/Buffer.h>
#include <Quintara/Http.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

// Accept-Language: the tags ordered by quality, highest first; tags of equal quality keep
// the order of the header. Repeated lines replace the list.
class HeaderAcceptLanguage : public HttpHeader
{
public:
    HeaderAcceptLanguage() {}
    ~HeaderAcceptLanguage() override;
    const Brx& Value() const { return iValue; }
    // Empty when this message had no Accept-Language. The tags stay owned by the header.
    std::vector<char*>& LanguageList();
    void Reset() override;
    bool Recognise(const Brx& aHeader) override;
    void Process(const Brx& aValue) override;
    // Thousandths: 1000 for an empty quality or one starting with '1', 0 for one that
    // cannot be read.
    static uint32_t Quality(const Brx& aQuality);
private:
    void ClearList();
private:
    Brh iValue;
    std::vector<char*> iLanguages;
    std::vector<uint32_t> iQualities;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_UPNP_HEADERACCEPTLANGUAGE
