#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceDvC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/Device/DvDevice.h>

using namespace Quintara;
using namespace Quintara::Net;

CpDeviceC CpDeviceDvCreate(DvDeviceC aDevice)
{
    return CBoundary([&]() -> CpDeviceC {
        // Asserted here, inside the boundary, rather than dereferenced before the start.
        ASSERT(gCpStack != nullptr);
        DvDevice& device = DviDeviceC::FromHandle(aDevice).Device();
        CpiDeviceDv* cpDevice = new CpiDeviceDv(*gCpStack, device.Device());
        return &cpDevice->Device();
    });
}
