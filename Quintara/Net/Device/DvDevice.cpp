#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

using namespace Quintara;
using namespace Quintara::Net;

// DvDevice

DvDevice::DvDevice(DvStack& aDvStack, const Brx& aUdn)
    : iDevice(new DviDevice(aDvStack, aUdn))
{
}

DvDevice::DvDevice(DviDevice* aDevice)
    : iDevice(aDevice)
{
}

DvDevice::~DvDevice()
{
    try {
        iDevice->Destroy();
    }
    catch (DvSelfInvocationError&) {
        // Logged by the device; destroying it here would wait for this very handler.
    }
}

const Brx& DvDevice::Udn() const
{
    return iDevice->Udn();
}

bool DvDevice::Enabled() const
{
    return iDevice->Enabled();
}

void DvDevice::SetEnabled()
{
    iDevice->SetEnabled();
}

void DvDevice::SetDisabled(Functor aCompleted)
{
    iDevice->SetDisabled(aCompleted);
}

void DvDevice::GetAttribute(const char* aKey, const char** aValue) const
{
    iDevice->GetAttribute(aKey, aValue);
}

void DvDevice::SetAttribute(const char* aKey, const char* aValue)
{
    iDevice->SetAttribute(aKey, aValue);
}

// DvDeviceStandard

DvDeviceStandard::DvDeviceStandard(DvStack& aDvStack, const Brx& aUdn)
    : DvDevice(new DviDeviceStandard(aDvStack, aUdn))
{
}

DvDeviceStandard::DvDeviceStandard(DvStack& aDvStack, const Brx& aUdn, IResourceManager& aResourceManager)
    : DvDevice(new DviDeviceStandard(aDvStack, aUdn, aResourceManager))
{
}

void DvDeviceStandard::GetResourceManagerUri(const NetworkAdapter& aAdapter, Brh& aUri)
{
    iDevice->GetResourceManagerUri(aAdapter, aUri);
}
