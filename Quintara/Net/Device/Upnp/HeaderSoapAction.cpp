#include <Quintara/Net/Device/Upnp/HeaderSoapAction.h>
#include <Quintara/Ascii.h>
#include <Quintara/Exception.h>
#include <Quintara/Parser.h>
#include <Quintara/Net/Device/Upnp/DviSoap.h>
#include <Quintara/Net/Ssdp/Ssdp.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kHeaderSoapAction("SoapAction");

HeaderSoapAction::HeaderSoapAction()
    : iDomain(Ssdp::kMaxDomainBytes)
    , iType(64)
    , iVersion(0)
    , iAction(64)
{
}

bool HeaderSoapAction::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderSoapAction);
}

void HeaderSoapAction::Process(const Brx& aValue)
{
    // Nothing of a malformed value is kept, so no reader can mistake it for an action.
    HttpHeader::Reset();
    iDomain.SetBytes(0);
    iType.SetBytes(0);
    iVersion = 0;
    iAction.SetBytes(0);
    Brn value(aValue);
    if (value.Bytes() > 1 && value.At(0) == '"' && value.At(value.Bytes() - 1) == '"') {
        value.Set(value.Ptr() + 1, value.Bytes() - 2);
    }
    Parser parser(value);
    if (parser.Next(':') != Ssdp::kUrn) {
        THROW(HttpError);
    }
    const Brn domain = parser.Next(':');
    if (domain.Bytes() == 0) {
        THROW(HttpError);
    }
    if (parser.Next(':') != Ssdp::kService) {
        THROW(HttpError);
    }
    const Brn type = parser.Next(':');
    if (type.Bytes() == 0) {
        THROW(HttpError);
    }
    uint32_t version;
    if (!DviSoap::ParseUint(parser.Next('#'), version)) {
        THROW(HttpError);
    }
    const Brn action = Ascii::Trim(parser.Remaining());
    if (action.Bytes() == 0) {
        THROW(HttpError);
    }
    // The dotted form is never longer than the URN form.
    iDomain.Grow(domain.Bytes());
    Ssdp::UrnDomainToDotted(domain, iDomain);
    Keep(iType, type);
    iVersion = version;
    Keep(iAction, action);
    SetReceived();
}

void HeaderSoapAction::Keep(Bwh& aField, const Brx& aValue)
{
    aField.Grow(aValue.Bytes());
    aField.Replace(aValue);
}
