#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Bindings/C/ServiceHandles.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <stdint.h>
#include <stdlib.h>

using namespace Quintara;
using namespace Quintara::Net;

static Parameter* ParameterOf(ServiceParameter aParameter)
{
    ASSERT(aParameter != nullptr);
    return static_cast<Parameter*>(aParameter);
}

static Action& ActionOf(ServiceAction aAction)
{
    ASSERT(aAction != nullptr);
    return *static_cast<Action*>(aAction);
}

static ServiceParameter HandleOf(Parameter* aParameter)
{
    return static_cast<ServiceParameter>(aParameter);
}

static ServiceProperty HandleOf(Property* aProperty)
{
    return static_cast<ServiceProperty>(aProperty);
}

// KelvoFree is free(): returned copies come from the C allocator, never null.
static uint8_t* ExtractBlock(Brh& aCopy)
{
    uint8_t* block = aCopy.Extract();
    if (block == nullptr) {
        block = static_cast<uint8_t*>(malloc(1));
        ASSERT(block != nullptr);
    }
    return block;
}

static char* TransferString(Brhz& aCopy)
{
    char* str = aCopy.Transfer();
    if (str == nullptr) {
        str = static_cast<char*>(malloc(1));
        ASSERT(str != nullptr);
        str[0] = '\0';
    }
    return str;
}

// A property with no value yet (no event has arrived) is an expected state, not a
// fault to report: the entry point returns its failure value quietly.
template <class TProperty, class TValue>
static int32_t ScalarValue(ServiceProperty aProperty, TValue* aValue)
{
    return CBoundary([&]() -> int32_t {
        TProperty& property = PropertyOf<TProperty>(aProperty);
        ASSERT(aValue != nullptr);
        try {
            *aValue = property.Value();
        }
        catch (PropertyError&) {
            return -1;
        }
        return 0;
    }, -1);
}

// False while the property has no value yet.
template <class TProperty, class TCopy>
static bool CopyKnownValue(const TProperty& aProperty, TCopy& aCopy)
{
    try {
        aProperty.CopyValue(aCopy);
    }
    catch (PropertyError&) {
        return false;
    }
    return true;
}


// Parameters

ServiceParameter ServiceParameterCreateInt(const char* aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep)
{
    return CBoundary([&] { return HandleOf(new ParameterInt(aName, aMinValue, aMaxValue, aStep)); });
}

ServiceParameter ServiceParameterCreateUint(const char* aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep)
{
    return CBoundary([&] { return HandleOf(new ParameterUint(aName, aMinValue, aMaxValue, aStep)); });
}

ServiceParameter ServiceParameterCreateBool(const char* aName)
{
    return CBoundary([&] { return HandleOf(new ParameterBool(aName)); });
}

ServiceParameter ServiceParameterCreateString(const char* aName, char** aAllowedValues, uint32_t aCount)
{
    return CBoundary([&] { return HandleOf(new ParameterString(aName, aAllowedValues, aCount)); });
}

ServiceParameter ServiceParameterCreateBinary(const char* aName)
{
    return CBoundary([&] { return HandleOf(new ParameterBinary(aName)); });
}

ServiceParameter ServiceParameterCreateRelated(const char* aName, ServiceProperty aProperty)
{
    return CBoundary([&] {
        ASSERT(aProperty != nullptr);
        return HandleOf(new ParameterRelated(aName, static_cast<const Property*>(aProperty)));
    });
}


// Properties

ServiceProperty ServicePropertyCreateIntCp(const char* aName, KelvoCallback aCallback, void* aPtr)
{
    return CBoundary([&] { return HandleOf(new PropertyInt(aName, MakeFunctorC(aCallback, aPtr))); });
}

ServiceProperty ServicePropertyCreateUintCp(const char* aName, KelvoCallback aCallback, void* aPtr)
{
    return CBoundary([&] { return HandleOf(new PropertyUint(aName, MakeFunctorC(aCallback, aPtr))); });
}

ServiceProperty ServicePropertyCreateBoolCp(const char* aName, KelvoCallback aCallback, void* aPtr)
{
    return CBoundary([&] { return HandleOf(new PropertyBool(aName, MakeFunctorC(aCallback, aPtr))); });
}

ServiceProperty ServicePropertyCreateStringCp(const char* aName, KelvoCallback aCallback, void* aPtr)
{
    return CBoundary([&] { return HandleOf(new PropertyString(aName, MakeFunctorC(aCallback, aPtr))); });
}

ServiceProperty ServicePropertyCreateBinaryCp(const char* aName, KelvoCallback aCallback, void* aPtr)
{
    return CBoundary([&] { return HandleOf(new PropertyBinary(aName, MakeFunctorC(aCallback, aPtr))); });
}

ServiceProperty ServicePropertyCreateIntDv(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new PropertyInt(ParameterOf(aParameter))); });
}

ServiceProperty ServicePropertyCreateUintDv(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new PropertyUint(ParameterOf(aParameter))); });
}

ServiceProperty ServicePropertyCreateBoolDv(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new PropertyBool(ParameterOf(aParameter))); });
}

ServiceProperty ServicePropertyCreateStringDv(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new PropertyString(ParameterOf(aParameter))); });
}

ServiceProperty ServicePropertyCreateBinaryDv(ServiceParameter aParameter)
{
    return CBoundary([&] { return HandleOf(new PropertyBinary(ParameterOf(aParameter))); });
}

void ServicePropertyDestroy(ServiceProperty aProperty)
{
    CBoundary([&] { delete static_cast<Property*>(aProperty); });
}

int32_t ServicePropertyValueInt(ServiceProperty aProperty, int32_t* aValue)
{
    return ScalarValue<PropertyInt>(aProperty, aValue);
}

int32_t ServicePropertyValueUint(ServiceProperty aProperty, uint32_t* aValue)
{
    return ScalarValue<PropertyUint>(aProperty, aValue);
}

int32_t ServicePropertyValueBool(ServiceProperty aProperty, uint32_t* aValue)
{
    return ScalarValue<PropertyBool>(aProperty, aValue);
}

char* ServicePropertyValueString(ServiceProperty aProperty)
{
    return CBoundary([&]() -> char* {
        PropertyString& property = PropertyOf<PropertyString>(aProperty);
        Brhz copy;
        if (!CopyKnownValue(property, copy)) {
            return nullptr;
        }
        return TransferString(copy);
    });
}

int32_t ServicePropertyGetValueString(ServiceProperty aProperty, const char** aData, uint32_t* aLen)
{
    return CBoundary([&]() -> int32_t {
        PropertyString& property = PropertyOf<PropertyString>(aProperty);
        ASSERT(aData != nullptr && aLen != nullptr);
        Brhz copy;
        if (!CopyKnownValue(property, copy)) {
            return -1;
        }
        const uint32_t bytes = copy.Bytes();
        *aData = (bytes == 0 ? nullptr : TransferString(copy));
        *aLen = bytes;
        return 0;
    }, -1);
}

int32_t ServicePropertyGetValueBinary(ServiceProperty aProperty, const uint8_t** aData, uint32_t* aLen)
{
    return CBoundary([&]() -> int32_t {
        PropertyBinary& property = PropertyOf<PropertyBinary>(aProperty);
        ASSERT(aData != nullptr && aLen != nullptr);
        Brh copy;
        if (!CopyKnownValue(property, copy)) {
            return -1;
        }
        const uint32_t bytes = copy.Bytes();
        *aData = ExtractBlock(copy);
        *aLen = bytes;
        return 0;
    }, -1);
}

uint32_t ServicePropertySetValueInt(ServiceProperty aProperty, int32_t aValue)
{
    return CBoundary([&]() -> uint32_t { return PropertyOf<PropertyInt>(aProperty).SetValue(aValue) ? 1 : 0; });
}

uint32_t ServicePropertySetValueUint(ServiceProperty aProperty, uint32_t aValue)
{
    return CBoundary([&]() -> uint32_t { return PropertyOf<PropertyUint>(aProperty).SetValue(aValue) ? 1 : 0; });
}

uint32_t ServicePropertySetValueBool(ServiceProperty aProperty, uint32_t aValue)
{
    return CBoundary([&]() -> uint32_t {
        return PropertyOf<PropertyBool>(aProperty).SetValue(aValue != 0) ? 1 : 0;
    });
}

uint32_t ServicePropertySetValueString(ServiceProperty aProperty, const char* aValue)
{
    return CBoundary([&]() -> uint32_t {
        return PropertyOf<PropertyString>(aProperty).SetValue(Brn(aValue)) ? 1 : 0;
    });
}

uint32_t ServicePropertySetValueStringAsBuffer(ServiceProperty aProperty, const char* aData, uint32_t aLen)
{
    return CBoundary([&]() -> uint32_t {
        PropertyString& property = PropertyOf<PropertyString>(aProperty);
        ASSERT(aLen == 0 || aData != nullptr);
        return property.SetValue(Brn(aData, aLen)) ? 1 : 0;
    });
}

uint32_t ServicePropertySetValueBinary(ServiceProperty aProperty, const uint8_t* aData, uint32_t aLen)
{
    return CBoundary([&]() -> uint32_t {
        PropertyBinary& property = PropertyOf<PropertyBinary>(aProperty);
        ASSERT(aLen == 0 || aData != nullptr);
        return property.SetValue(Brn(aData, aLen)) ? 1 : 0;
    });
}


// Actions

ServiceAction ServiceActionCreate(const char* aName)
{
    return CBoundary([&] { return static_cast<ServiceAction>(new Action(aName)); });
}

void ServiceActionDestroy(ServiceAction aAction)
{
    CBoundary([&] { delete static_cast<Action*>(aAction); });
}

void ServiceActionAddInputParameter(ServiceAction aAction, ServiceParameter aParameter)
{
    CBoundary([&] {
        Action& action = ActionOf(aAction);
        action.AddInputParameter(ParameterOf(aParameter));
    });
}

void ServiceActionAddOutputParameter(ServiceAction aAction, ServiceParameter aParameter)
{
    CBoundary([&] {
        Action& action = ActionOf(aAction);
        action.AddOutputParameter(ParameterOf(aParameter));
    });
}

const char* ServiceActionName(ServiceAction aAction)
{
    return CBoundary([&]() -> const char* {
        const Brx& name = ActionOf(aAction).Name();
        const uint8_t* ptr = name.Ptr();
        return ptr == nullptr ? "" : reinterpret_cast<const char*>(ptr);
    });
}

void ServiceActionGetName(ServiceAction aAction, const char** aData, uint32_t* aLen)
{
    CBoundary([&] {
        const Brx& name = ActionOf(aAction).Name();
        ASSERT(aData != nullptr && aLen != nullptr);
        *aData = (name.Bytes() == 0 ? nullptr : reinterpret_cast<const char*>(name.Ptr()));
        *aLen = name.Bytes();
    });
}
