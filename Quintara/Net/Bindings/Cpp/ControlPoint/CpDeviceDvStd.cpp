#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceDvStd.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/Device/DvDeviceStd.h>

using namespace Quintara;
using namespace Quintara::Net;

CpDeviceDvCpp* CpDeviceDvCpp::Create(DvDeviceStd& aDevice)
{
    ASSERT(gCpStack != nullptr);
    CpiDeviceDv* device = new CpiDeviceDv(*gCpStack, aDevice.Device());
    CpiDevice& cpiDevice = device->Device();
    CpDeviceDvCpp* handle;
    try {
        handle = new CpDeviceDvCpp(cpiDevice);
    }
    catch (...) {
        cpiDevice.RemoveRef();
        throw;
    }
    cpiDevice.RemoveRef();
    return handle;
}

CpDeviceDvCpp::CpDeviceDvCpp(CpiDevice& aDevice)
    : CpDeviceCpp(aDevice)
{
}

CpDeviceDvCpp::~CpDeviceDvCpp()
{
}
