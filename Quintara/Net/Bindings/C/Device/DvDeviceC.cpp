#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Printer.h>

#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

// The library's device stack; asserts (rather than dereferencing null) before StartDv.
static IResourceWriter& WriterOf(void* aWriterData)
{
    return *static_cast<IResourceWriter*>(aWriterData);
}

// The writer functions handed to C: a failed write is the callback's to handle, so
// only an assertion (a programming error) is reported.
template <typename Body>
static int32_t WriterCall(Body aBody)
{
    try {
        aBody();
        return 0;
    }
    catch (AssertionFailed& aException) {
        UnhandledExceptionHandler(aException);
    }
    catch (...) {
    }
    return -1;
}

static int32_t WriteResourceBeginC(void* aWriterData, uint32_t aTotalBytes, const char* aMimeType)
{
    return WriterCall([&] {
        ASSERT(aWriterData != nullptr);
        WriterOf(aWriterData).WriteResourceBegin(aTotalBytes, aMimeType);
    });
}

static int32_t WriteResourceC(void* aWriterData, const uint8_t* aData, uint32_t aBytes)
{
    return WriterCall([&] {
        ASSERT(aWriterData != nullptr);
        WriterOf(aWriterData).WriteResource(aData, aBytes);
    });
}

static int32_t WriteResourceEndC(void* aWriterData)
{
    return WriterCall([&] {
        ASSERT(aWriterData != nullptr);
        WriterOf(aWriterData).WriteResourceEnd();
    });
}

// DviDeviceC

DviDeviceC::DviDeviceC(const char* aUdn)
    : iDevice(nullptr)
    , iCallback(nullptr)
    , iPtr(nullptr)
{
    iDevice = new DvDevice(DvStack::Library(), Brn(aUdn));
}

DviDeviceC::DviDeviceC(DvCallbackResourceManager aCallback, void* aPtr)
    : iDevice(nullptr)
    , iCallback(aCallback)
    , iPtr(aPtr)
{
}

DviDeviceC::~DviDeviceC()
{
    delete iDevice;
}

DviDeviceC& DviDeviceC::FromHandle(DvDeviceC aDevice)
{
    ASSERT(aDevice != nullptr);
    return *static_cast<DviDeviceC*>(aDevice);
}

void DviDeviceC::WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                               IResourceWriter& aResourceWriter)
{
    ASSERT(iCallback != nullptr);
    const Brhz tail(aUriTail);
    const char* text = (tail.Bytes() == 0 ? "" : tail.CString());
    void* languages = const_cast<std::vector<char*>*>(&aLanguageList);
    if (iCallback(iPtr, text, aAdapter, languages, &aResourceWriter, WriteResourceBeginC, WriteResourceC,
                  WriteResourceEndC) != 0) {
        THROW(WriterError);
    }
}

// DviDeviceStandardC

DviDeviceStandardC::DviDeviceStandardC(const char* aUdn)
    : DviDeviceC(nullptr, nullptr)
{
    iDevice = new DvDeviceStandard(DvStack::Library(), Brn(aUdn));
}

DviDeviceStandardC::DviDeviceStandardC(const char* aUdn, DvCallbackResourceManager aCallback, void* aPtr)
    : DviDeviceC(aCallback, aPtr)
{
    ASSERT(aCallback != nullptr);
    iDevice = new DvDeviceStandard(DvStack::Library(), Brn(aUdn), *this);
}

// The C API

static DviDevice& DeviceOf(DvDeviceC aDevice)
{
    return DviDeviceC::FromHandle(aDevice).Device().Device();
}

static const std::vector<char*>& LanguagesOf(DvResourceLanguageListC aLanguageList)
{
    ASSERT(aLanguageList != nullptr);
    return *static_cast<const std::vector<char*>*>(aLanguageList);
}

static NetworkAdapter& AdapterOf(KelvoHandleNetworkAdapter aAdapter)
{
    ASSERT(aAdapter != nullptr);
    return *static_cast<NetworkAdapter*>(aAdapter);
}

static DvDeviceC HandleOf(DviDeviceC* aDevice)
{
    return static_cast<DvDeviceC>(aDevice);
}

DvDeviceC DvDeviceCreate(const char* aUdn)
{
    return CBoundary([&] {
        ASSERT(aUdn != nullptr);
        return HandleOf(new DviDeviceC(aUdn));
    });
}

DvDeviceC DvDeviceStandardCreateNoResources(const char* aUdn)
{
    return CBoundary([&] {
        ASSERT(aUdn != nullptr);
        return HandleOf(new DviDeviceStandardC(aUdn));
    });
}

DvDeviceC DvDeviceStandardCreate(const char* aUdn, DvCallbackResourceManager aResourceManager, void* aPtr)
{
    return CBoundary([&] {
        ASSERT(aUdn != nullptr);
        return HandleOf(new DviDeviceStandardC(aUdn, aResourceManager, aPtr));
    });
}

void DvDeviceDestroy(DvDeviceC aDevice)
{
    CBoundary([&] {
        if (aDevice == nullptr) {
            return;
        }
        DviDeviceC* device = &DviDeviceC::FromHandle(aDevice);
        const DviDevice& inner = device->Device().Device();
        if (inner.TreeHoldsInvocation()) {
            const Brx& udn = inner.Udn();
            Log::Print("ERROR: DvDeviceDestroy of device %.*s from inside an action handler of that device; refused\n",
                       (int)udn.Bytes(), reinterpret_cast<const char*>(udn.Ptr()));
            return;
        }
        delete device;
    });
}

const char* DvDeviceUdn(DvDeviceC aDevice)
{
    return CBoundary([&]() -> const char* {
        const Brx& udn = DeviceOf(aDevice).Udn();
        if (udn.Bytes() == 0) {
            return "";
        }
        // The device keeps its UDN NUL-terminated.
        return reinterpret_cast<const char*>(udn.Ptr());
    });
}

void DvDeviceGetUdn(DvDeviceC aDevice, const char** aUdn, uint32_t* aLen)
{
    CBoundary([&] {
        ASSERT(aUdn != nullptr && aLen != nullptr);
        *aUdn = nullptr;
        *aLen = 0;
        const Brx& udn = DeviceOf(aDevice).Udn();
        if (udn.Bytes() > 0) {
            *aUdn = reinterpret_cast<const char*>(udn.Ptr());
            *aLen = udn.Bytes();
        }
    });
}

uint32_t DvDeviceEnabled(DvDeviceC aDevice)
{
    return CBoundary([&]() -> uint32_t { return DeviceOf(aDevice).Enabled() ? 1 : 0; });
}

void DvDeviceSetEnabled(DvDeviceC aDevice)
{
    CBoundary([&] { DeviceOf(aDevice).SetEnabled(); });
}

void DvDeviceSetDisabled(DvDeviceC aDevice, KelvoCallback aCompleted, void* aPtr)
{
    CBoundary([&] {
        DviDevice& device = DeviceOf(aDevice);
        Functor completed;
        if (aCompleted != nullptr) {
            completed = MakeFunctorC(aCompleted, aPtr);
        }
        device.SetDisabled(completed);
    });
}

void DvDeviceGetAttribute(DvDeviceC aDevice, const char* aKey, const char** aValue)
{
    CBoundary([&] {
        ASSERT(aValue != nullptr);
        *aValue = nullptr;
        ASSERT(aKey != nullptr);
        DeviceOf(aDevice).GetAttribute(aKey, aValue);
    });
}

void DvDeviceSetAttribute(DvDeviceC aDevice, const char* aKey, const char* aValue)
{
    CBoundary([&] {
        ASSERT(aKey != nullptr && aValue != nullptr);
        DeviceOf(aDevice).SetAttribute(aKey, aValue);
    });
}

char* DvDeviceStandardResourceManagerUri(DvDeviceC aDevice, KelvoHandleNetworkAdapter aAdapter)
{
    return CBoundary([&]() -> char* {
        DviDevice& device = DeviceOf(aDevice);
        NetworkAdapter& adapter = AdapterOf(aAdapter);
        Brh uri;
        device.GetResourceManagerUri(adapter, uri);
        if (uri.Bytes() == 0) {
            return nullptr;
        }
        // From malloc: the caller frees it with KelvoFree.
        Brhz text(uri);
        return text.Transfer();
    });
}

void DvDeviceStandardGetResourceManagerUri(DvDeviceC aDevice, KelvoHandleNetworkAdapter aAdapter, char** aUri,
                                           uint32_t* aLen)
{
    CBoundary([&] {
        ASSERT(aUri != nullptr && aLen != nullptr);
        *aUri = nullptr;
        *aLen = 0;
        DviDevice& device = DeviceOf(aDevice);
        NetworkAdapter& adapter = AdapterOf(aAdapter);
        Brh uri;
        device.GetResourceManagerUri(adapter, uri);
        const uint32_t bytes = uri.Bytes();
        if (bytes == 0) {
            return;
        }
        *aUri = reinterpret_cast<char*>(uri.Extract());
        *aLen = bytes;
    });
}

uint32_t DvResourceWriterLanguageCount(DvResourceLanguageListC aLanguageList)
{
    return CBoundary([&]() -> uint32_t { return static_cast<uint32_t>(LanguagesOf(aLanguageList).size()); });
}

const char* DvResourceWriterLanguage(DvResourceLanguageListC aLanguageList, uint32_t aIndex)
{
    return CBoundary([&]() -> const char* {
        const std::vector<char*>& languages = LanguagesOf(aLanguageList);
        ASSERT(aIndex < languages.size());
        return languages[aIndex];
    });
}
