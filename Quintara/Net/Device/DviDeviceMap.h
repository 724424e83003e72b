#ifndef HEADER_QUINTARA_NET_DEVICE_DVIDEVICEMAP
#define HEADER_QUINTARA_NET_DEVICE_DVIDEVICEMAP

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Device/DviDevice.h>

#include <map>
#include <vector>

namespace Quintara {
namespace Net {

// UDN to device, for routing resource requests and finding devices. Holds no
// references. "DVDM" is taken before a device's "DDVM" and never held while a device
// writes a resource.
class DviDeviceMap : public IResourceManager, public INonCopyable
{
public:
    typedef std::map<Brn, DviDevice*, BrxLess> Map;

    DviDeviceMap();
    // Asserts when devices are still registered.
    ~DviDeviceMap() override;
    // A second device with a UDN already present is not added (logged); the first stays.
    void Add(DviDevice& aDevice);
    // Erases only an entry that maps to this very device.
    void Remove(DviDevice& aDevice);
    // The enabled device with a reference added, or null.
    DviDevice* Find(const Brx& aUdn);
    // Every device, enabled or not, one reference added each.
    void CopyMap(Map& aMap);
    static void ClearMap(Map& aMap);
    // aUriTail: '/', UDN, '/', then the device's tail. Percent-decoded once by the
    // caller; a tail holding a NUL byte or a ".." segment writes nothing.
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override;
    // True when the tail (after the UDN) is one a resource manager may see.
    static bool IsSafeTail(const Brx& aTail);
private:
    friend class DviDevice;
    // Returns once no write of the device, which has left the map, is in flight.
    void WaitForWrites(DviDevice& aDevice);
private:
    Mutex iLock; // "DVDM"
    Map iMap;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVIDEVICEMAP
