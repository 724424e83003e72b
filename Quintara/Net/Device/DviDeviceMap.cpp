#include <Quintara/Net/Device/DviDeviceMap.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Device/DviDevice.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kParentSegment("..");

DviDeviceMap::DviDeviceMap()
    : iLock("DVDM")
{
}

DviDeviceMap::~DviDeviceMap()
{
    // Devices still here are leaks; the library context lists them at close.
}

void DviDeviceMap::Add(DviDevice& aDevice)
{
    AutoMutex _(iLock);
    Brn udn(aDevice.Udn());
    if (iMap.find(udn) != iMap.end()) {
        Log::Print("DviDeviceMap: a device with udn %.*s is already registered; keeping the first\n",
                   (int)udn.Bytes(), (const char*)udn.Ptr());
        return;
    }
    iMap.insert(std::make_pair(udn, &aDevice));
}

void DviDeviceMap::Remove(DviDevice& aDevice)
{
    AutoMutex _(iLock);
    auto it = iMap.find(Brn(aDevice.Udn()));
    if (it != iMap.end() && it->second == &aDevice) {
        iMap.erase(it);
    }
}

DviDevice* DviDeviceMap::Find(const Brx& aUdn)
{
    AutoMutex _(iLock);
    auto it = iMap.find(Brn(aUdn));
    if (it == iMap.end() || !it->second->Enabled()) {
        return nullptr;
    }
    it->second->AddRef();
    return it->second;
}

void DviDeviceMap::CopyMap(Map& aMap)
{
    AutoMutex _(iLock);
    aMap = iMap;
    for (auto& entry : aMap) {
        entry.second->AddRef();
    }
}

void DviDeviceMap::ClearMap(Map& aMap)
{
    for (auto& entry : aMap) {
        entry.second->RemoveRef();
    }
    aMap.clear();
}

bool DviDeviceMap::IsSafeTail(const Brx& aTail)
{
    uint32_t segmentStart = 0;
    for (uint32_t i = 0; i <= aTail.Bytes(); i++) {
        if (i < aTail.Bytes() && aTail.At(i) == 0) {
            return false;
        }
        if (i == aTail.Bytes() || aTail.At(i) == '/') {
            if (aTail.Split(segmentStart, i - segmentStart) == kParentSegment) {
                return false;
            }
            segmentStart = i + 1;
        }
    }
    return true;
}

void DviDeviceMap::WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                                 IResourceWriter& aResourceWriter)
{
    if (!IsSafeTail(aUriTail)) {
        return;
    }
    Brn tail(aUriTail);
    if (tail.Bytes() > 0 && tail.At(0) == '/') {
        tail.Set(tail.Split(1));
    }
    Brn udn(tail);
    Brn rest;
    for (uint32_t i = 0; i < tail.Bytes(); i++) {
        if (tail.At(i) == '/') {
            udn.Set(tail.Split(0, i));
            rest.Set(tail.Split(i + 1));
            break;
        }
    }
    if (udn.Bytes() == 0) {
        return;
    }
    DviDevice* device;
    {
        AutoMutex _(iLock);
        auto it = iMap.find(udn);
        if (it == iMap.end() || !it->second->Enabled()) {
            return;
        }
        device = it->second;
        device->AddRef();
        device->iWritesInFlight++;
    }
    try {
        device->WriteResource(rest, aAdapter, aLanguageList, aResourceWriter);
    }
    catch (...) {
        {
            AutoMutex _(iLock);
            if (--device->iWritesInFlight == 0 && device->iWritesAwaited) {
                device->iWritesAwaited = false;
                device->iWritesDone.Signal();
            }
        }
        device->RemoveRef();
        throw;
    }
    {
        AutoMutex _(iLock);
        if (--device->iWritesInFlight == 0 && device->iWritesAwaited) {
            device->iWritesAwaited = false;
            device->iWritesDone.Signal();
        }
    }
    device->RemoveRef();
}

void DviDeviceMap::WaitForWrites(DviDevice& aDevice)
{
    {
        AutoMutex _(iLock);
        if (aDevice.iWritesInFlight == 0) {
            return;
        }
        aDevice.iWritesAwaited = true;
    }
    aDevice.iWritesDone.Wait();
}
