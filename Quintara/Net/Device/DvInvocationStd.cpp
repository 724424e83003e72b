#include <Quintara/Net/Device/DvInvocationStd.h>
#include <Quintara/Buffer.h>
#include <Quintara/Network.h>

using namespace Quintara;
using namespace Quintara::Net;

DvInvocationStd::DvInvocationStd(IDviInvocation& aInvocation)
    : iInvocation(aInvocation)
{
}

uint32_t DvInvocationStd::Version()
{
    return iInvocation.Version();
}

uint32_t DvInvocationStd::Adapter()
{
    return iInvocation.Adapter();
}

const char* DvInvocationStd::ResourceUriPrefix()
{
    return iInvocation.ResourceUriPrefix();
}

void DvInvocationStd::GetClientEndpoint(uint32_t& aAddress, uint32_t& aPort)
{
    const Endpoint endpoint = iInvocation.ClientEndpoint();
    aAddress = endpoint.Address();
    aPort = endpoint.Port();
}

std::string DvInvocationStd::ClientUserAgent()
{
    const Brx& userAgent = iInvocation.ClientUserAgent();
    if (userAgent.Bytes() == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(userAgent.Ptr()), userAgent.Bytes());
}

void DvInvocationStd::ReportError(uint32_t aCode, const std::string& aDescription)
{
    iInvocation.ReportError(aCode, Brn(aDescription.data(), (uint32_t)aDescription.size()));
}
