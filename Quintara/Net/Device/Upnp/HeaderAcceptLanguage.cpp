/*
 * Turns an Accept-Language value into heap-allocated, NUL-terminated tags sorted by descending
 * quality. Process inserts each tag and its quality at the same index of two parallel vectors,
 * which must stay in step. The tags are freed through ClearList, so pointers taken from
 * LanguageList die at the next Process or Reset.
 */
#include <Quintara/Net/Device/Upnp/HeaderAcceptLanguage.h>
#include <Quintara/Ascii.h>
#include <Quintara/Parser.h>

#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

HeaderAcceptLanguage::~HeaderAcceptLanguage()
{
    ClearList();
}

std::vector<char*>& HeaderAcceptLanguage::LanguageList()
{
    // Reset empties the list, so a message without the header hands out an empty one.
    return iLanguages;
}

void HeaderAcceptLanguage::Reset()
{
    HttpHeader::Reset();
    ClearList();
}

bool HeaderAcceptLanguage::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, Http::kHeaderAcceptLanguage);
}

void HeaderAcceptLanguage::Process(const Brx& aValue)
{
    SetReceived();
    ClearList();
    iValue.Set(aValue);
    Parser entries(iValue);
    while (!entries.Finished()) {
        Brn entry = entries.Next(',');
        Parser parts(entry);
        Brn tag = parts.Next(';');
        if (tag.Bytes() == 0) {
            continue;
        }
        Parser param(parts.Remaining());
        Brn name = param.Next('=');
        // A tag without a parameter leaves the quality empty, which Quality rates 1000.
        Brn quality = (name.Bytes() == 0) ? Brn() : Ascii::Trim(param.Remaining());
        const uint32_t q = Quality(quality);
        char* copy = static_cast<char*>(malloc(tag.Bytes() + 1));
        if (copy == nullptr) {
            continue;
        }
        memcpy(copy, tag.Ptr(), tag.Bytes());
        copy[tag.Bytes()] = '\0';
        // Stepping past equal qualities keeps header order: with 1000 and 800 listed, a new 800
        // goes in at index 2.
        size_t pos = 0;
        while (pos < iQualities.size() && iQualities[pos] >= q) {
            pos++;
        }
        iLanguages.insert(iLanguages.begin() + pos, copy);
        iQualities.insert(iQualities.begin() + pos, q);
    }
}

uint32_t HeaderAcceptLanguage::Quality(const Brx& aQuality)
{
    if (aQuality.Bytes() == 0 || aQuality.At(0) == '1') {
        return 1000;
    }
    if (aQuality.Bytes() < 3 || aQuality.Bytes() > 5 || aQuality.At(0) != '0' || aQuality.At(1) != '.') {
        return 0;
    }
    uint32_t value = 0;
    uint32_t scale = 100;
    for (uint32_t i = 2; i < aQuality.Bytes(); i++) {
        if (!Ascii::IsDigit(aQuality.At(i))) {
            return 0;
        }
        // "0.85" adds 8 * 100, then 5 * 10, giving 850. The five-character limit above allows
        // three decimals, so scale is still 1 for the last digit.
        value += Ascii::DecValue(aQuality.At(i)) * scale;
        scale /= 10;
    }
    return value;
}

void HeaderAcceptLanguage::ClearList()
{
    for (char* language : iLanguages) {
        free(language);
    }
    iLanguages.clear();
    iQualities.clear();
}
