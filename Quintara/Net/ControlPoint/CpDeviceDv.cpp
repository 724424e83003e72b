#include <Quintara/Net/ControlPoint/CpDeviceDv.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/Device/DvDevice.h>

using namespace Quintara;
using namespace Quintara::Net;

CpDeviceDv* CpDeviceDv::Create(CpStack& aCpStack, DvDevice& aDevice)
{
    return CpiDeviceDv::CreateHandle(aCpStack, aDevice.Device(),
                                     [](CpiDevice& aCpiDevice) { return new CpDeviceDv(aCpiDevice); });
}

CpDeviceDv::CpDeviceDv(CpiDevice& aDevice)
    : CpDevice(aDevice)
{
}

CpDeviceDv::~CpDeviceDv()
{
}
