#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICEDV
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICEDV

#include <Quintara/Export.h>
#include <Quintara/Net/ControlPoint/CpDeviceCore.h>

namespace Quintara {
namespace Net {

class CpStack;
class CpiDevice;
class DvDevice;

// A control-point device over a device hosted by this process's device stack: proxies
// made on it call the device's handlers and receive its events directly, without any
// network traffic. It is never in a device list.
class KELVO_EXPORT CpDeviceDv : public CpDevice
{
public:
    // The caller owns the one reference and releases it with RemoveRef. aDevice must
    // outlive nothing: the control point keeps the hosted device alive while it is used.
    static CpDeviceDv* Create(CpStack& aCpStack, DvDevice& aDevice);
private:
    explicit CpDeviceDv(CpiDevice& aDevice);
    ~CpDeviceDv() override;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPDEVICEDV
