#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICECPRIVATE
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICECPRIVATE

// The objects behind C device handles, for the library's other C bindings that reach
// the device behind a handle.

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Device/DviDevice.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DvDevice;

// A C device handle: the device and, for a standard device with resources, the C
// callback that serves them (the object is then the device's resource manager).
class KELVO_EXPORT DviDeviceC : public IResourceManager, public INonCopyable
{
public:
    // A plain device on the library's device stack.
    explicit DviDeviceC(const char* aUdn);
    // Destroys the device before the callback can go.
    ~DviDeviceC() override;
    DvDevice& Device() { return *iDevice; }
    static DviDeviceC& FromHandle(DvDeviceC aDevice);
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override;
protected:
    DviDeviceC(DvCallbackResourceManager aCallback, void* aPtr);
protected:
    DvDevice* iDevice;
private:
    DvCallbackResourceManager iCallback;
    void* iPtr;
};

class KELVO_EXPORT DviDeviceStandardC : public DviDeviceC
{
public:
    // Without resources.
    explicit DviDeviceStandardC(const char* aUdn);
    DviDeviceStandardC(const char* aUdn, DvCallbackResourceManager aCallback, void* aPtr);
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVDEVICECPRIVATE
