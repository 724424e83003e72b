#include <Quintara/Net/Device/Upnp/HeaderCallback.h>
#include <Quintara/Ascii.h>
#include <Quintara/Exception.h>

#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn HeaderCallback::kHeaderCallback("Callback");
static const Brn kSchemeHttp("http://");

HeaderCallback::HeaderCallback()
    : iValid(false)
    , iLines(0)
    , iCount(0)
    , iPath(kMaxUrlBytes + 1)
{
    iPath.Replace(Brn("/"));
}

const Endpoint& HeaderCallback::UrlEndpoint(uint32_t aIndex) const
{
    ASSERT(aIndex < iCount);
    return iEndpoints[aIndex];
}

// Accepts the header only if each endpoint is reachable through the given interface: on the same
// subnet, or, for a loopback interface, anywhere in 127.x.x.x. The address and mask must use the
// byte order that ParseAddress produces, since they are combined bitwise.
bool HeaderCallback::Acceptable(uint32_t aInterface, uint32_t aMask) const
{
    if (!Valid()) {
        return false;
    }
    uint8_t octets[4];
    Quintara::Endpoint(0, aInterface).GetAddressOctets(octets);
    const bool loopback = (octets[0] == 127);
    for (uint32_t i = 0; i < iCount; i++) {
        const uint32_t address = iEndpoints[i].Address();
        if (address == 0) {
            return false;
        }
        iEndpoints[i].GetAddressOctets(octets);
        if (loopback) {
            if (octets[0] != 127) {
                return false;
            }
        }
        else if (octets[0] == 127 || (address & aMask) != (aInterface & aMask)) {
            return false;
        }
    }
    return true;
}

// Restores the state set by the constructor, including the "/" path, so nothing from an earlier
// message carries over.
void HeaderCallback::Clear()
{
    iValid = false;
    iLines = 0;
    iCount = 0;
    for (uint32_t i = 0; i < kMaxUrls; i++) {
        iEndpoints[i] = Quintara::Endpoint();
    }
    iPath.Replace(Brn("/"));
}

void HeaderCallback::Reset()
{
    HttpHeader::Reset();
    Clear();
}

bool HeaderCallback::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderCallback);
}

void HeaderCallback::Process(const Brx& aValue)
{
    SetReceived();
    if (++iLines > 1) {
        // Two lines could be read differently by a proxy in front: refuse both.
        iValid = false;
        return;
    }
    iValid = Parse(aValue);
}

// On failure, entries parsed before the bad one remain in iEndpoints and iCount, so iValid has to
// be consulted before they are used.
bool HeaderCallback::Parse(const Brx& aValue)
{
    const uint32_t bytes = aValue.Bytes();
    uint32_t i = 0;
    for (;;) {
        while (i < bytes && Ascii::IsWhitespace(aValue.At(i))) {
            i++;
        }
        if (i == bytes) {
            break;
        }
        // Testing the count before ParseUrl writes to iEndpoints[iCount] keeps the write inside
        // the array. One URL more than kMaxUrls refuses the whole value.
        if (aValue.At(i) != '<' || iCount == kMaxUrls) {
            return false;
        }
        const uint32_t start = ++i;
        while (i < bytes && aValue.At(i) != '>') {
            i++;
        }
        if (i == bytes) {
            return false;
        }
        Brn url(aValue.Ptr() + start, i - start);
        i++;
        Brn path;
        if (!ParseUrl(url, iEndpoints[iCount], path)) {
            return false;
        }
        if (iCount == 0) {
            if (path.Bytes() == 0) {
                iPath.Replace(Brn("/"));
            }
            else {
                iPath.Replace(path);
            }
        }
        iCount++;
    }
    return iCount > 0;
}

bool HeaderCallback::ParseUrl(const Brx& aUrl, Quintara::Endpoint& aEndpoint, Brn& aPath)
{
    // The lower bound guarantees that the scheme can be split off below.
    if (aUrl.Bytes() > kMaxUrlBytes || aUrl.Bytes() < kSchemeHttp.Bytes()) {
        return false;
    }
    for (uint32_t i = 0; i < aUrl.Bytes(); i++) {
        // Nothing that could end or split the request line of a NOTIFY.
        const uint8_t c = aUrl.At(i);
        if (c <= ' ' || c >= 127 || c == '<') {
            return false;
        }
    }
    if (!Ascii::CaseInsensitiveEquals(aUrl.Split(0, kSchemeHttp.Bytes()), kSchemeHttp)) {
        return false;
    }
    Brn rest = aUrl.Split(kSchemeHttp.Bytes());
    uint32_t slash = 0;
    while (slash < rest.Bytes() && rest.At(slash) != '/') {
        slash++;
    }
    Brn authority = rest.Split(0, slash);
    aPath.Set(rest.Split(slash));
    uint32_t colon = 0;
    while (colon < authority.Bytes() && authority.At(colon) != ':') {
        colon++;
    }
    uint32_t address = 0;
    if (!ParseAddress(authority.Split(0, colon), address)) {
        return false;
    }
    uint32_t port = kDefaultPort;
    if (colon < authority.Bytes()) {
        Brn text = authority.Split(colon + 1);
        // Five digits at most keep the sum below 100000, so it cannot overflow before the range
        // check.
        if (text.Bytes() == 0 || text.Bytes() > 5) {
            return false;
        }
        port = 0;
        for (uint32_t i = 0; i < text.Bytes(); i++) {
            if (!Ascii::IsDigit(text.At(i))) {
                return false;
            }
            port = port * 10 + (text.At(i) - '0');
        }
        if (port == 0 || port > 65535) {
            return false;
        }
    }
    aEndpoint = Quintara::Endpoint(port, address);
    return true;
}

bool HeaderCallback::ParseAddress(const Brx& aText, uint32_t& aAddress)
{
    uint8_t octets[4];
    uint32_t part = 0;
    uint32_t i = 0;
    const uint32_t bytes = aText.Bytes();
    for (;;) {
        const uint32_t start = i;
        uint32_t value = 0;
        // Stops after three digits, so in "1234" the fourth one fails the test for a dot.
        while (i < bytes && Ascii::IsDigit(aText.At(i)) && i - start < 3) {
            value = value * 10 + (aText.At(i) - '0');
            i++;
        }
        const uint32_t digits = i - start;
        // A leading zero is refused because some parsers read it as octal: "010" fails, while a
        // plain "0" passes.
        if (digits == 0 || value > 255 || (digits > 1 && aText.At(start) == '0')) {
            return false;
        }
        octets[part++] = (uint8_t)value;
        if (part == 4) {
            break;
        }
        if (i == bytes || aText.At(i) != '.') {
            return false;
        }
        i++;
    }
    // Anything after the fourth octet, as in "10.0.0.5.6", is refused.
    if (i != bytes) {
        return false;
    }
    // Network byte order: the first octet is the lowest-addressed byte.
    memcpy(&aAddress, octets, sizeof(aAddress));
    return true;
}
