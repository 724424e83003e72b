#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>

using namespace Quintara;
using namespace Quintara::Net;

AttributeMap::AttributeMap()
    : iLock("ATRM")
{
}

AttributeMap::~AttributeMap()
{
    for (Brhz* text : iStore) {
        delete text;
    }
}

const char* AttributeMap::Get(const char* aKey) const
{
    AutoMutex _(iLock);
    auto it = iMap.find(Brn(aKey));
    if (it == iMap.end()) {
        return nullptr;
    }
    return it->second->CString();
}

void AttributeMap::Set(const char* aKey, const char* aValue)
{
    Brhz* value = new Brhz(aValue == nullptr ? "" : aValue);
    AutoMutex _(iLock);
    // Values replaced stay in the store: a reader may still hold the old pointer.
    iStore.push_back(value);
    auto it = iMap.find(Brn(aKey));
    if (it != iMap.end()) {
        it->second = value;
        return;
    }
    Brhz* key = new Brhz(aKey);
    iStore.push_back(key);
    iMap.insert(std::make_pair(Brn(*key), value));
}
