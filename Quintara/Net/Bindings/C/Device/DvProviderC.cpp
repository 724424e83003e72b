#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Bindings/C/ServiceHandles.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace Quintara {
namespace Net {

// The object behind a C provider handle: a provider whose members the C API calls.
class DvProviderWrapper : public DvProvider
{
public:
    DvProviderWrapper(DviDevice& aDevice, const char* aDomain, const char* aType, uint32_t aVersion)
        : DvProvider(aDevice, aDomain, aType, aVersion)
    {
    }
    DviService& Service() { return *iService; }
    using DvProvider::SetPropertyInt;
    using DvProvider::SetPropertyUint;
    using DvProvider::SetPropertyBool;
    using DvProvider::SetPropertyString;
    using DvProvider::SetPropertyBinary;
};

} // namespace Net
} // namespace Quintara

static DvProviderWrapper& ProviderOf(DvProviderC aProvider)
{
    ASSERT(aProvider != nullptr);
    return *static_cast<DvProviderWrapper*>(aProvider);
}


// The C setters refuse what the property's parameter does not allow; the value is
// only stored (and published) once it passed.
template <class TProperty, class Validate, class Set>
static int32_t SetProperty(DvProviderC aProvider, ServiceProperty aProperty, uint32_t* aChanged,
                           Validate aValidate, Set aSet)
{
    return CBoundary([&]() -> int32_t {
        DvProviderWrapper& provider = ProviderOf(aProvider);
        TProperty& property = PropertyOf<TProperty>(aProperty);
        try {
            aValidate(property.Parameter());
        }
        catch (ParameterValidationError&) {
            return -1;
        }
        const bool changed = aSet(provider, property);
        if (aChanged != nullptr) {
            *aChanged = (changed ? 1 : 0);
        }
        return 0;
    }, -1);
}

DvProviderC DvProviderCreate(DvDeviceC aDevice, const char* aDomain, const char* aType, uint32_t aVersion)
{
    return CBoundary([&]() -> DvProviderC {
        ASSERT(aDevice != nullptr);
        DviDevice& device = DviDeviceC::FromHandle(aDevice).Device().Device();
        return static_cast<DvProviderC>(new DvProviderWrapper(device, aDomain, aType, aVersion));
    });
}

void DvProviderDestroy(DvProviderC aProvider)
{
    CBoundary([&] {
        if (aProvider == nullptr) {
            return;
        }
        DvProviderWrapper* provider = &ProviderOf(aProvider);
        try {
            // Waiting for the running invocations would include the caller's own.
            provider->Service().CheckNotInvokingOnCurrentThread("DvProviderDestroy");
        }
        catch (DvSelfInvocationError&) {
            return;
        }
        // Wait for running actions while the whole provider is still there: they may
        // set its properties until they return.
        provider->Service().Disable();
        delete provider;
    });
}

void DvProviderAddAction(DvProviderC aProvider, ServiceAction aAction, KelvoCallbackDvInvocation aCallback,
                         void* aPtr)
{
    CBoundary([&] {
        DvProviderWrapper& provider = ProviderOf(aProvider);
        ASSERT(aAction != nullptr);
        provider.Service().AddAction(static_cast<Action*>(aAction), FunctorDviInvocation::FromC(aCallback, aPtr));
    });
}

void DvProviderPropertiesLock(DvProviderC aProvider)
{
    CBoundary([&] { ProviderOf(aProvider).PropertiesLock(); });
}

void DvProviderPropertiesUnlock(DvProviderC aProvider)
{
    CBoundary([&] { ProviderOf(aProvider).PropertiesUnlock(); });
}

void DvProviderAddProperty(DvProviderC aProvider, ServiceProperty aProperty)
{
    CBoundary([&] {
        DvProviderWrapper& provider = ProviderOf(aProvider);
        ASSERT(aProperty != nullptr);
        provider.Service().AddProperty(static_cast<Property*>(aProperty));
    });
}

int32_t DvProviderSetPropertyInt(DvProviderC aProvider, ServiceProperty aProperty, int32_t aValue,
                                 uint32_t* aChanged)
{
    return SetProperty<PropertyInt>(
        aProvider, aProperty, aChanged, [&](const Parameter& aParameter) { aParameter.ValidateInt(aValue); },
        [&](DvProviderWrapper& aWrapper, PropertyInt& aProp) { return aWrapper.SetPropertyInt(aProp, aValue); });
}

int32_t DvProviderSetPropertyUint(DvProviderC aProvider, ServiceProperty aProperty, uint32_t aValue,
                                  uint32_t* aChanged)
{
    return SetProperty<PropertyUint>(
        aProvider, aProperty, aChanged, [&](const Parameter& aParameter) { aParameter.ValidateUint(aValue); },
        [&](DvProviderWrapper& aWrapper, PropertyUint& aProp) { return aWrapper.SetPropertyUint(aProp, aValue); });
}

int32_t DvProviderSetPropertyBool(DvProviderC aProvider, ServiceProperty aProperty, uint32_t aValue,
                                  uint32_t* aChanged)
{
    const bool value = (aValue != 0);
    return SetProperty<PropertyBool>(
        aProvider, aProperty, aChanged, [&](const Parameter& aParameter) { aParameter.ValidateBool(value); },
        [&](DvProviderWrapper& aWrapper, PropertyBool& aProp) { return aWrapper.SetPropertyBool(aProp, value); });
}

int32_t DvProviderSetPropertyString(DvProviderC aProvider, ServiceProperty aProperty, const char* aValue,
                                    uint32_t* aChanged)
{
    return SetProperty<PropertyString>(
        aProvider, aProperty, aChanged,
        [&](const Parameter& aParameter) {
            ASSERT(aValue != nullptr);
            aParameter.ValidateString(Brn(aValue));
        },
        [&](DvProviderWrapper& aWrapper, PropertyString& aProp) {
            return aWrapper.SetPropertyString(aProp, Brn(aValue));
        });
}

int32_t DvProviderSetPropertyBinary(DvProviderC aProvider, ServiceProperty aProperty, const uint8_t* aData,
                                    uint32_t aLen, uint32_t* aChanged)
{
    const Brn value = (aLen == 0 ? Brn() : Brn(aData, aLen));
    return SetProperty<PropertyBinary>(
        aProvider, aProperty, aChanged,
        [&](const Parameter& aParameter) {
            ASSERT(aData != nullptr || aLen == 0);
            aParameter.ValidateBinary(value);
        },
        [&](DvProviderWrapper& aWrapper, PropertyBinary& aProp) { return aWrapper.SetPropertyBinary(aProp, value); });
}
