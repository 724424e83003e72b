#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

using namespace Quintara;
using namespace Quintara::Net;

// "DvPr" guards only the two flags and is taken alone or inside "SPRM"; publishing
// happens after it is released, so the subscription locks never nest inside it.

DvProvider::DvProvider(DviDevice& aDevice, const char* aDomain, const char* aType, uint32_t aVersion)
    : iService(nullptr)
    , iDvStack(aDevice.GetDvStack())
    , iLock("DvPr")
    , iLockedForUpdate(false)
    , iChangedWhileLocked(false)
{
    iService = new DviService(iDvStack, aDomain, aType, aVersion);
    try {
        aDevice.AddService(iService);
    }
    catch (...) {
        iService->RemoveRef();
        throw;
    }
}

DvProvider::~DvProvider() noexcept(false)
{
    // iService stays valid while running handlers finish: they may still set properties.
    AutoServiceRef ref(iService);
    if (iService->IsInvokingOnCurrentThread()) {
        // Waiting would never end: refuse later calls, then fail the action that is
        // destroying its own provider.
        iService->Detach();
        iService->CheckNotInvokingOnCurrentThread("Destruction of the provider");
    }
    iService->Disable();
    iService->Detach();
}

void DvProvider::PropertiesLock()
{
    iService->PropertiesLock();
    AutoMutex a(iLock);
    iLockedForUpdate = true;
}

void DvProvider::PropertiesUnlock()
{
    iLock.Wait();
    const bool changed = iChangedWhileLocked;
    iLockedForUpdate = false;
    iChangedWhileLocked = false;
    iLock.Signal();
    iService->PropertiesUnlock();
    if (changed) {
        iService->PublishPropertyUpdates();
    }
}

bool DvProvider::SetPropertyInt(PropertyInt& aProperty, int32_t aValue)
{
    if (!aProperty.SetValue(aValue)) {
        return false;
    }
    PropertyChanged();
    return true;
}

bool DvProvider::SetPropertyUint(PropertyUint& aProperty, uint32_t aValue)
{
    if (!aProperty.SetValue(aValue)) {
        return false;
    }
    PropertyChanged();
    return true;
}

bool DvProvider::SetPropertyBool(PropertyBool& aProperty, bool aValue)
{
    if (!aProperty.SetValue(aValue)) {
        return false;
    }
    PropertyChanged();
    return true;
}

bool DvProvider::SetPropertyString(PropertyString& aProperty, const Brx& aValue)
{
    if (!aProperty.SetValue(aValue)) {
        return false;
    }
    PropertyChanged();
    return true;
}

bool DvProvider::SetPropertyBinary(PropertyBinary& aProperty, const Brx& aValue)
{
    if (!aProperty.SetValue(aValue)) {
        return false;
    }
    PropertyChanged();
    return true;
}

void DvProvider::PropertyChanged()
{
    iLock.Wait();
    const bool locked = iLockedForUpdate;
    if (locked) {
        iChangedWhileLocked = true;
    }
    iLock.Signal();
    if (!locked) {
        iService->PublishPropertyUpdates();
    }
}


// AutoPropertiesLock

AutoPropertiesLock::AutoPropertiesLock(DvProvider& aProvider)
    : iProvider(aProvider)
{
    iProvider.PropertiesLock();
}

AutoPropertiesLock::~AutoPropertiesLock()
{
    iProvider.PropertiesUnlock();
}
