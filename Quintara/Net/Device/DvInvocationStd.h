#ifndef HEADER_QUINTARA_NET_DEVICE_DVINVOCATIONSTD
#define HEADER_QUINTARA_NET_DEVICE_DVINVOCATIONSTD

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Net/Device/DvInvocation.h>

#include <stdint.h>
#include <string>

namespace Quintara {
namespace Net {

// The std-string view of one invocation, over the transport's IDviInvocation.
class KELVO_EXPORT DvInvocationStd : public IDvInvocationStd, public INonCopyable
{
public:
    explicit DvInvocationStd(IDviInvocation& aInvocation);
    uint32_t Version() override;
    uint32_t Adapter() override;
    const char* ResourceUriPrefix() override;
    void GetClientEndpoint(uint32_t& aAddress, uint32_t& aPort) override;
    std::string ClientUserAgent() override;
    // Writes the error response, then raises InvocationError.
    void ReportError(uint32_t aCode, const std::string& aDescription) override;
private:
    IDviInvocation& iInvocation;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVINVOCATIONSTD
