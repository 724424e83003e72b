#include <Quintara/Net/ControlPoint/CpDeviceDv.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/Device/DvDevice.h>

using namespace Quintara;
using namespace Quintara::Net;

CpDeviceDv* CpDeviceDv::Create(CpStack& aCpStack, DvDevice& aDevice)
{
    CpiDeviceDv* device = new CpiDeviceDv(aCpStack, aDevice.Device());
    CpiDevice& cpiDevice = device->Device();
    CpDeviceDv* handle;
    try {
        handle = new CpDeviceDv(cpiDevice);
    }
    catch (...) {
        cpiDevice.RemoveRef();
        throw;
    }
    // The handle's reference is now the only one.
    cpiDevice.RemoveRef();
    return handle;
}

CpDeviceDv::CpDeviceDv(CpiDevice& aDevice)
    : CpDevice(aDevice)
{
}

CpDeviceDv::~CpDeviceDv()
{
}
