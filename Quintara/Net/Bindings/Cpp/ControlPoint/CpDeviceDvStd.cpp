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
    return CpiDeviceDv::CreateHandle(*gCpStack, aDevice.Device(),
                                     [](CpiDevice& aCpiDevice) { return new CpDeviceDvCpp(aCpiDevice); });
}

CpDeviceDvCpp::CpDeviceDvCpp(CpiDevice& aDevice)
    : CpDeviceCpp(aDevice)
{
}

CpDeviceDvCpp::~CpDeviceDvCpp()
{
}
