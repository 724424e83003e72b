#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>
#include <Quintara/Net/Bindings/C/Device/Tests/HttpExchange.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Providers through the C API alone, on a device stack on loopback: properties of
 * every kind with their setters (validated, with the changed flag), the properties
 * lock, an action called over SOAP from a plain socket, and destruction with a clean
 * close. Exit code 0 when every check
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

/* Over the network: a SOAP call from a plain socket reaches the C action, whose
 * outputs come back in the response; a value the action refuses is a fault. */

static int32_t ServeNothing(void* aPtr, const char* aUriTail, uint32_t aAdapter, DvResourceLanguageListC aLanguages,
                            void* aWriterData, DvCallbackWriteResourceBegin aBegin, DvCallbackWriteResource aWrite,
                            DvCallbackWriteResourceEnd aEnd)
{
    (void)aPtr; (void)aUriTail; (void)aAdapter; (void)aLanguages; (void)aWriterData; (void)aBegin; (void)aWrite;
    (void)aEnd;
    return 0;
}

/* Echo: inputs are not range-checked on the way in, so the action checks InUint. */
static int32_t OnEcho(void* aPtr, DvInvocationC aInvocation)
{
    uint32_t b = 0;
    int32_t i = 0;
    uint32_t u = 0;
    char* s = NULL;
    uint8_t* x = NULL;
    uint32_t xLen = 0;
    (void)aPtr;
    if (DvInvocationReadStart(aInvocation) != 0 || DvInvocationReadBool(aInvocation, "InBool", &b) != 0
        || DvInvocationReadInt(aInvocation, "InInt", &i) != 0 || DvInvocationReadUint(aInvocation, "InUint", &u) != 0
        || DvInvocationReadString(aInvocation, "InString", &s) != 0) {
        return -1;
    }
    if (DvInvocationReadBinary(aInvocation, "InBinary", &x, &xLen) != 0 || DvInvocationReadEnd(aInvocation) != 0) {
        KelvoFree(s);
        return -1;
    }
    if (u > 10) {
        KelvoFree(s);
        KelvoFree(x);
        return DvInvocationReportError(aInvocation, 601, "Argument Value Out of Range");
    }
    if (DvInvocationWriteStart(aInvocation) == 0 && DvInvocationWriteBool(aInvocation, "OutBool", b) == 0
        && DvInvocationWriteInt(aInvocation, "OutInt", i) == 0 && DvInvocationWriteUint(aInvocation, "OutUint", u) == 0
        && DvInvocationWriteStringStart(aInvocation, "OutString") == 0 && DvInvocationWriteString(aInvocation, s) == 0
        && DvInvocationWriteStringEnd(aInvocation, "OutString") == 0
        && DvInvocationWriteBinaryStart(aInvocation, "OutBinary") == 0
        && DvInvocationWriteBinary(aInvocation, x, xLen) == 0 && DvInvocationWriteBinaryEnd(aInvocation, "OutBinary") == 0) {
        DvInvocationWriteEnd(aInvocation);
    }
    KelvoFree(s);
    KelvoFree(x);
    return 0;
}

/* One request with a body on a fresh connection; the reply is read until the server
 * closes it. The number of bytes read, or -1 when the request could not be sent. */
static int HttpRequest(uint32_t aPort, const char* aHead, const char* aBody, char* aReply, size_t aBytes)
{
    char request[4096];
    const int len = snprintf(request, sizeof(request),
                             "%sHost: 127.0.0.1:%u\r\nConnection: close\r\nContent-Length: %u\r\n\r\n%s", aHead,
                             (unsigned)aPort, (unsigned)strlen(aBody), aBody);
    if (len <= 0 || (size_t)len >= sizeof(request)) {
        return -1;
    }
    return HttpExchange(aPort, request, aReply, aBytes);
}

#define SERVICE_URN "urn:kelvo-example-org:service:ProviderE2e:1"

static int Call(uint32_t aPort, const char* aControlPath, const char* aArgs, char* aReply, size_t aBytes)
{
    char head[512];
    char body[2048];
    snprintf(head, sizeof(head),
             "POST %s HTTP/1.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" SERVICE_URN "#Echo\"\r\n",
             aControlPath);
    snprintf(body, sizeof(body),
             "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Echo xmlns:u=\"" SERVICE_URN
             "\">%s</u:Echo></s:Body></s:Envelope>",
             aArgs);
    return HttpRequest(aPort, head, body, aReply, aBytes);
}

/* The control path of the only service in the device's description. */
static int ControlPath(uint32_t aPort, const char* aUdn, char* aPath, size_t aBytes)
{
    static char reply[16384];
    char head[256];
    const char* start;
    const char* end;
    snprintf(head, sizeof(head), "GET /%s/Upnp/device.xml HTTP/1.1\r\n", aUdn);
    if (HttpRequest(aPort, head, "", reply, sizeof(reply)) <= 0) {
        return -1;
    }
    start = strstr(reply, "<controlURL>");
    end = (start == NULL ? NULL : strstr(start, "</controlURL>"));
    if (end == NULL) {
        return -1;
    }
    start += strlen("<controlURL>");
    if ((size_t)(end - start) + 1 > aBytes) {
        return -1;
    }
    memcpy(aPath, start, (size_t)(end - start));
    aPath[end - start] = '\0';
    return 0;
}

static void TestSoap(KelvoHandleNetworkAdapter aAdapter)
{
    static const char kUdn[] = "kelvo-provider-c-e2e";
    static char reply[8192];
    char path[256];
    char* uri;
    unsigned port = 0;
    uint32_t changed = 0;
    DvDeviceC device = DvDeviceStandardCreate(kUdn, ServeNothing, NULL);
    DvProviderC provider;
    ServiceAction echo;
    ServiceProperty count;
    CHECK(device != NULL);
    if (device == NULL) {
        return;
    }
    DvDeviceSetAttribute(device, "Upnp.Domain", "kelvo.example.org");
    DvDeviceSetAttribute(device, "Upnp.Type", "ProviderTest");
    DvDeviceSetAttribute(device, "Upnp.Version", "1");
    DvDeviceSetAttribute(device, "Upnp.FriendlyName", "Provider test");
    provider = DvProviderCreate(device, "kelvo.example.org", "ProviderE2e", 1);
    CHECK(provider != NULL);
    echo = ServiceActionCreate("Echo");
    ServiceActionAddInputParameter(echo, ServiceParameterCreateBool("InBool"));
    ServiceActionAddInputParameter(echo, ServiceParameterCreateInt("InInt", -100, 100, 1));
    ServiceActionAddInputParameter(echo, ServiceParameterCreateUint("InUint", 0, 10, 1));
    ServiceActionAddInputParameter(echo, ServiceParameterCreateString("InString", NULL, 0));
    ServiceActionAddInputParameter(echo, ServiceParameterCreateBinary("InBinary"));
    ServiceActionAddOutputParameter(echo, ServiceParameterCreateBool("OutBool"));
    ServiceActionAddOutputParameter(echo, ServiceParameterCreateInt("OutInt", -100, 100, 1));
    ServiceActionAddOutputParameter(echo, ServiceParameterCreateUint("OutUint", 0, 10, 1));
    ServiceActionAddOutputParameter(echo, ServiceParameterCreateString("OutString", NULL, 0));
    ServiceActionAddOutputParameter(echo, ServiceParameterCreateBinary("OutBinary"));
    DvProviderAddAction(provider, echo, OnEcho, NULL);
    count = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Count", 0, 10, 1));
    DvProviderAddProperty(provider, count);
    CHECK(DvProviderSetPropertyUint(provider, count, 1, &changed) == 0 && changed == 1);
    DvDeviceSetEnabled(device);

    uri = DvDeviceStandardResourceManagerUri(device, aAdapter);
    CHECK(uri != NULL && sscanf(uri, "http://127.0.0.1:%u/", &port) == 1 && port != 0);
    KelvoFree(uri);
    CHECK(ControlPath(port, kUdn, path, sizeof(path)) == 0);

    /* Every kind in and out; the string escaped, the bytes in Base64. */
    CHECK(Call(port, path,
               "<InBool>1</InBool><InInt>-5</InInt><InUint>7</InUint><InString>a&lt;b</InString>"
               "<InBinary>AAH+</InBinary>",
               reply, sizeof(reply)) > 0);
    CHECK(strncmp(reply, "HTTP/1.1 200 ", 13) == 0);
    CHECK(strstr(reply, "<OutBool>1</OutBool>") != NULL);
    CHECK(strstr(reply, "<OutInt>-5</OutInt>") != NULL);
    CHECK(strstr(reply, "<OutUint>7</OutUint>") != NULL);
    CHECK(strstr(reply, "<OutString>a&lt;b</OutString>") != NULL);
    CHECK(strstr(reply, "<OutBinary>AAH+</OutBinary>") != NULL);

    /* Outside the parameter's range: not refused on the way in, but by the action. */
    CHECK(Call(port, path,
               "<InBool>0</InBool><InInt>0</InInt><InUint>11</InUint><InString></InString><InBinary></InBinary>",
               reply, sizeof(reply)) > 0);
    CHECK(strncmp(reply, "HTTP/1.1 500 ", 13) == 0);
    CHECK(strstr(reply, "<errorCode>601</errorCode>") != NULL);

    /* A missing input: the read fails, the transport answers. */
    CHECK(Call(port, path, "<InBool>0</InBool>", reply, sizeof(reply)) > 0);
    CHECK(strstr(reply, "<errorCode>402</errorCode>") != NULL);

    /* Gone with its provider: the device still lists the service, which refuses. */
    DvProviderDestroy(provider);
    CHECK(Call(port, path,
               "<InBool>0</InBool><InInt>0</InInt><InUint>1</InUint><InString></InString><InBinary></InBinary>",
               reply, sizeof(reply)) > 0);
    CHECK(strstr(reply, "<errorCode>502</errorCode>") != NULL);
    DvDeviceDestroy(device);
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
    KelvoHandleNetworkAdapterList subnets;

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

    subnets = KelvoSubnetListCreate();
    CHECK(subnets != NULL && KelvoSubnetListSize(subnets) == 1);
    TestSoap(KelvoSubnetAt(subnets, 0));
    KelvoSubnetListDestroy(subnets);
    KelvoLibraryClose();
    CHECK(record.iLeakLines == 0);
    return CheckExitCode();
}
