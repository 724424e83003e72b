// What a control point sends the device's HTTP server, field by field: the SOAPACTION,
// CALLBACK and Accept-Language header values, and a SOAP body with its action element
// and arguments read as every argument type. HttpError, XmlError and a false parse are
// the documented failures; anything else (an assertion, a sanitizer report) is a finding.
//
// The input is split at the two bytes ff fe: header value, header value, header value,
// body; missing fields are empty.
#include <Quintara/Net/Device/Upnp/DviSoap.h>
#include <Quintara/Net/Device/Upnp/HeaderAcceptLanguage.h>
#include <Quintara/Net/Device/Upnp/HeaderCallback.h>
#include <Quintara/Net/Device/Upnp/HeaderSoapAction.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>

#include <stdint.h>
#include <string.h>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

std::vector<Brn> Fields(const uint8_t* aData, size_t aBytes)
{
    std::vector<Brn> fields;
    size_t start = 0;
    for (size_t i = 0; i + 1 < aBytes && fields.size() < 3; i++) {
        if (aData[i] == 0xff && aData[i + 1] == 0xfe) {
            fields.push_back(Brn(aData + start, (uint32_t)(i - start)));
            start = i + 2;
            i++;
        }
    }
    fields.push_back(Brn(aData + start, (uint32_t)(aBytes - start)));
    while (fields.size() < 4) {
        fields.push_back(Brn());
    }
    return fields;
}

template <class H>
void Feed(H& aHeader, const Brx& aValue)
{
    aHeader.Reset();
    try {
        aHeader.Process(aValue);
    }
    catch (HttpError&) {
    }
}

void ReadArguments(const Brx& aArguments)
{
    static const char* const kNames[] = {"InstanceID", "Volume", "Name", "Data", "a"};
    for (const char* name : kNames) {
        Brn text;
        try {
            text = DviSoap::Argument(aArguments, name);
        }
        catch (XmlError&) {
            continue;
        }
        bool b;
        int32_t i;
        uint32_t u;
        Brhz s;
        Brh bin;
        (void)DviSoap::ParseBool(text, b);
        (void)DviSoap::ParseInt(text, i);
        (void)DviSoap::ParseUint(text, u);
        (void)DviSoap::ParseString(text, s);
        DviSoap::ParseBinary(text, bin);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aBytes)
{
    SetAssertThrows(true);
    std::vector<Brn> fields = Fields(aData, aBytes);

    HeaderSoapAction soapAction;
    Feed(soapAction, fields[0]);
    HeaderCallback callback;
    Feed(callback, fields[1]);
    if (callback.Valid()) {
        (void)callback.Acceptable(0x0100007f, 0x000000ff);
        (void)callback.Path();
    }
    HeaderAcceptLanguage languages;
    Feed(languages, fields[2]);
    (void)languages.LanguageList();

    Brn action("Play");
    if (soapAction.Received()) {
        action.Set(soapAction.Action());
    }
    try {
        ReadArguments(DviSoap::ActionContent(fields[3], action));
    }
    catch (XmlError&) {
    }
    return 0;
}
