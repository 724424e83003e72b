#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Providers through the C API alone, on a device stack on loopback: properties of
 * every kind with their setters (validated, with the changed flag), the properties
 * lock, actions, and destruction with a clean close. Exit code 0 when every check
 * holds. Misuse is reported to the fatal-error handler, which here counts it. */

typedef struct
{
    int iFatal;
    int iLeakLines;
} Record;

static void OnLog(void* aPtr, const char* aMsg)
{
    if (strstr(aMsg, "leaked objects") != NULL) {
        ((Record*)aPtr)->iLeakLines++;
    }
}

static void OnFatal(void* aPtr, const char* aMsg)
{
    (void)aMsg;
    ((Record*)aPtr)->iFatal++;
}

static int32_t OnAction(void* aPtr, DvInvocationC aInvocation)
{
    (void)aPtr;
    (void)aInvocation;
    return 0;
}

enum Kind { kInt, kUint, kBool, kString, kBinary };

typedef struct
{
    enum Kind iKind;
    int64_t iNumber;      /* Int, Uint and Bool values */
    const char* iText;    /* String and Binary values */
    int32_t iResult;
    uint32_t iChanged;    /* 9: left as it was */
} SetCase;

/* In order: each row starts from the state the rows before left. */
static const SetCase kSetCases[] = {
    /* Int: -10..10 in steps of 5. */
    {kInt, -10, NULL, 0, 1},
    {kInt, -10, NULL, 0, 0},
    {kInt, 10, NULL, 0, 1},
    {kInt, 11, NULL, -1, 9},
    {kInt, -11, NULL, -1, 9},
    {kInt, 3, NULL, -1, 9},
    /* Uint: 2..10 in steps of 2. */
    {kUint, 2, NULL, 0, 1},
    {kUint, 10, NULL, 0, 1},
    {kUint, 12, NULL, -1, 9},
    {kUint, 0, NULL, -1, 9},
    {kUint, 5, NULL, -1, 9},
    {kUint, 0xffffffff, NULL, -1, 9},
    {kUint, 10, NULL, 0, 0},
    /* Bool: any non-zero value is true. */
    {kBool, 7, NULL, 0, 1},
    {kBool, 1, NULL, 0, 0},
    {kBool, 0, NULL, 0, 1},
    /* String: "on" or "off". */
    {kString, 0, "on", 0, 1},
    {kString, 0, "on", 0, 0},
    {kString, 0, "On", -1, 9},
    {kString, 0, "", -1, 9},
    {kString, 0, "off", 0, 1},
    /* Binary: anything, the empty value too. */
    {kBinary, 0, "", 0, 1},
    {kBinary, 0, "", 0, 0},
    {kBinary, 0, "\x01\x02", 0, 1},
};

typedef struct
{
    ServiceProperty iInt;
    ServiceProperty iUint;
    ServiceProperty iBool;
    ServiceProperty iString;
    ServiceProperty iBinary;
} Properties;

static int32_t Set(DvProviderC aProvider, const Properties* aProps, const SetCase* aCase, uint32_t* aChanged)
{
    switch (aCase->iKind) {
    case kInt:
        return DvProviderSetPropertyInt(aProvider, aProps->iInt, (int32_t)aCase->iNumber, aChanged);
    case kUint:
        return DvProviderSetPropertyUint(aProvider, aProps->iUint, (uint32_t)aCase->iNumber, aChanged);
    case kBool:
        return DvProviderSetPropertyBool(aProvider, aProps->iBool, (uint32_t)aCase->iNumber, aChanged);
    case kString:
        return DvProviderSetPropertyString(aProvider, aProps->iString, aCase->iText, aChanged);
    case kBinary:
        return DvProviderSetPropertyBinary(aProvider, aProps->iBinary, (const uint8_t*)aCase->iText,
                                           (uint32_t)strlen(aCase->iText), aChanged);
    }
    return -2;
}

static void TestSetters(DvProviderC aProvider, const Properties* aProps)
{
    size_t i;
    int32_t iv = 0;
    uint32_t uv = 0;
    const uint8_t* data = NULL;
    uint32_t len = 0;
    char* str;
    for (i = 0; i < sizeof(kSetCases) / sizeof(kSetCases[0]); i++) {
        uint32_t changed = 9;
        int32_t result = Set(aProvider, aProps, &kSetCases[i], &changed);
        if (result != kSetCases[i].iResult || changed != kSetCases[i].iChanged) {
            fprintf(stderr, "set case %u: result %d changed %u\n", (unsigned)i, (int)result, (unsigned)changed);
        }
        CHECK(result == kSetCases[i].iResult);
        CHECK(changed == kSetCases[i].iChanged);
    }
    /* Refused values left the stored ones alone. */
    CHECK(ServicePropertyValueInt(aProps->iInt, &iv) == 0 && iv == 10);
    CHECK(ServicePropertyValueUint(aProps->iUint, &uv) == 0 && uv == 10);
    CHECK(ServicePropertyValueBool(aProps->iBool, &uv) == 0 && uv == 0);
    str = ServicePropertyValueString(aProps->iString);
    CHECK(str != NULL && strcmp(str, "off") == 0);
    KelvoFree(str);
    CHECK(ServicePropertyGetValueBinary(aProps->iBinary, &data, &len) == 0);
    CHECK(len == 2 && memcmp(data, "\x01\x02", 2) == 0);
    KelvoFree((void*)data);
    /* The changed flag is optional. */
    CHECK(DvProviderSetPropertyInt(aProvider, aProps->iInt, 5, NULL) == 0);
    CHECK(ServicePropertyValueInt(aProps->iInt, &iv) == 0 && iv == 5);
}

static void TestLock(DvProviderC aProvider, const Properties* aProps)
{
    uint32_t changed = 9;
    int32_t iv = 0;
    uint32_t uv = 0;
    DvProviderPropertiesLock(aProvider);
    CHECK(DvProviderSetPropertyInt(aProvider, aProps->iInt, -5, &changed) == 0 && changed == 1);
    CHECK(DvProviderSetPropertyUint(aProvider, aProps->iUint, 4, &changed) == 0 && changed == 1);
    CHECK(DvProviderSetPropertyUint(aProvider, aProps->iUint, 4, &changed) == 0 && changed == 0);
    DvProviderPropertiesUnlock(aProvider);
    CHECK(ServicePropertyValueInt(aProps->iInt, &iv) == 0 && iv == -5);
    CHECK(ServicePropertyValueUint(aProps->iUint, &uv) == 0 && uv == 4);
    /* Nothing changed: the unlock alone. */
    DvProviderPropertiesLock(aProvider);
    DvProviderPropertiesUnlock(aProvider);
}

int main(void)
{
    Record record = {0, 0};
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    DvDeviceC device;
    DvProviderC provider;
    Properties props;
    char* allowed[] = {"on", "off"};
    uint32_t changed = 9;
    int fatalBefore;

    KelvoInitParamsSetLogOutput(params, OnLog, &record);
    KelvoInitParamsSetFatalErrorHandler(params, OnFatal, &record);
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    CHECK(KelvoLibraryInitialise(params) == 0);
    CHECK(KelvoLibraryStartDv() == 0);

    device = DvDeviceCreate("kelvo-provider-c-test");
    CHECK(device != NULL);
    provider = DvProviderCreate(device, "kelvo.example.org", "ProviderC", 2);
    CHECK(provider != NULL);

    props.iInt = ServicePropertyCreateIntDv(ServiceParameterCreateInt("Int", -10, 10, 5));
    props.iUint = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Uint", 2, 10, 2));
    props.iBool = ServicePropertyCreateBoolDv(ServiceParameterCreateBool("Bool"));
    props.iString = ServicePropertyCreateStringDv(ServiceParameterCreateString("String", allowed, 2));
    props.iBinary = ServicePropertyCreateBinaryDv(ServiceParameterCreateBinary("Binary"));
    DvProviderAddProperty(provider, props.iInt);
    DvProviderAddProperty(provider, props.iUint);
    DvProviderAddProperty(provider, props.iBool);
    DvProviderAddProperty(provider, props.iString);
    DvProviderAddProperty(provider, props.iBinary);
    DvProviderAddAction(provider, ServiceActionCreate("Act"), OnAction, NULL);

    TestSetters(provider, &props);
    /* Every property has a value: the device can be enabled. */
    DvDeviceSetEnabled(device);
    CHECK(DvDeviceEnabled(device) == 1);
    TestLock(provider, &props);

    /* Misuse is reported, the failure value returned. */
    fprintf(stderr, "-- misuse (failure reports below are expected)\n");
    fatalBefore = record.iFatal;
    CHECK(DvProviderSetPropertyUint(provider, NULL, 4, &changed) == -1);
    CHECK(DvProviderSetPropertyInt(provider, props.iUint, 4, &changed) == -1); /* another kind */
    CHECK(DvProviderSetPropertyString(provider, props.iString, NULL, &changed) == -1);
    CHECK(changed == 9);
    CHECK(record.iFatal == fatalBefore + 3);
    /* An enabled device takes no further service. */
    CHECK(DvProviderCreate(device, "kelvo.example.org", "Late", 1) == NULL);
    CHECK(record.iFatal == fatalBefore + 4);
    DvProviderDestroy(NULL);
    CHECK(record.iFatal == fatalBefore + 4);

    DvProviderDestroy(provider);
    DvDeviceDestroy(device);
    KelvoLibraryClose();
    CHECK(record.iLeakLines == 0);
    return CheckExitCode();
}
