#ifndef HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICEDVSTD
#define HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICEDVSTD

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>

namespace Quintara {
namespace Net {

class CpiDevice;
class DvDeviceStd;

// A control-point device over a device hosted by this process's device stack, on the
// library's control point stack (started by Library::StartCp or StartCombined; before
// that Create raises AssertionFailed). Proxies made on it reach the device directly.
class KELVO_EXPORT CpDeviceDvCpp : public CpDeviceCpp
{
public:
    // The caller owns the one reference and releases it with RemoveRef.
    static CpDeviceDvCpp* Create(DvDeviceStd& aDevice);
private:
    explicit CpDeviceDvCpp(CpiDevice& aDevice);
    ~CpDeviceDvCpp() override;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_CPP_CONTROLPOINT_CPDEVICEDVSTD
