#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Buffer.h>
#include <Quintara/Network.h>

using namespace Quintara;
using namespace Quintara::Net;

// DviInvocation

DviInvocation::DviInvocation(IDviInvocation& aInvocation)
    : iInvocation(aInvocation)
{
}

uint32_t DviInvocation::Version()
{
    return iInvocation.Version();
}

void DviInvocation::ReportError(uint32_t aCode, const Brx& aDescription)
{
    iInvocation.ReportError(aCode, aDescription);
}

void DviInvocation::WriteStart()
{
    iInvocation.WriteStart();
}

void DviInvocation::WriteEnd()
{
    iInvocation.WriteEnd();
}

uint32_t DviInvocation::Adapter()
{
    return iInvocation.Adapter();
}

const char* DviInvocation::ResourceUriPrefix()
{
    return iInvocation.ResourceUriPrefix();
}

const Brx& DviInvocation::ClientUserAgent()
{
    return iInvocation.ClientUserAgent();
}

Endpoint DviInvocation::GetClientEndpoint()
{
    return iInvocation.ClientEndpoint();
}

// DviInvocationResponseBool

DviInvocationResponseBool::DviInvocationResponseBool(IDviInvocation& aInvocation, const char* aName)
    : iInvocation(aInvocation)
    , iName(aName)
{
}

void DviInvocationResponseBool::Write(bool aValue)
{
    iInvocation.WriteBool(iName, aValue);
}

// DviInvocationResponseInt

DviInvocationResponseInt::DviInvocationResponseInt(IDviInvocation& aInvocation, const char* aName)
    : iInvocation(aInvocation)
    , iName(aName)
{
}

void DviInvocationResponseInt::Write(int32_t aValue)
{
    iInvocation.WriteInt(iName, aValue);
}

// DviInvocationResponseUint

DviInvocationResponseUint::DviInvocationResponseUint(IDviInvocation& aInvocation, const char* aName)
    : iInvocation(aInvocation)
    , iName(aName)
{
}

void DviInvocationResponseUint::Write(uint32_t aValue)
{
    iInvocation.WriteUint(iName, aValue);
}
