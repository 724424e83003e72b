#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>
#include <Quintara/Net/Bindings/C/Device/Tests/HttpExchange.h>

#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Devices through the C API alone, on the loopback adapter: creation before the
 * device stack runs, UDNs, attributes, enable and disable, resource URIs, and
 * resources fetched over HTTP through a plain socket, including a callback that fails
 * midway and the request's language list. Exit code 0 when every check holds. Misuse
 * cases are reported as unhandled exceptions; those reports are counted, not shown. */

typedef struct
{
    atomic_int iReports;
    atomic_int iBindingReports; /* reports raised in the device binding's own source */
    atomic_int iLeakLines;
} Record;

static void OnLog(void* aPtr, const char* aMsg)
{
    Record* record = (Record*)aPtr;
    if (strstr(aMsg, "leaked objects") != NULL) {
        atomic_fetch_add(&record->iLeakLines, 1);
    }
}

static void OnFatal(void* aPtr, const char* aMsg)
{
    Record* record = (Record*)aPtr;
    atomic_fetch_add(&record->iReports, 1);
    if (strstr(aMsg, "Quintara/Net/Bindings/C/Device/DvDeviceC") != NULL) {
        atomic_fetch_add(&record->iBindingReports, 1);
    }
}

static void SleepMs(long aMs)
{
    struct timespec ts;
    ts.tv_sec = aMs / 1000;
    ts.tv_nsec = (aMs % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}

static void Describe(DvDeviceC aDevice)
{
    DvDeviceSetAttribute(aDevice, "Upnp.Domain", "kelvo.example");
    DvDeviceSetAttribute(aDevice, "Upnp.Type", "Test");
    DvDeviceSetAttribute(aDevice, "Upnp.Version", "1");
}

/* What the resource callback saw. */
typedef struct
{
    atomic_int iCalls;
    atomic_int iLanguageCount;
    char iLanguage0[16];
    char iLanguage1[16];
    atomic_int iLanguageBeyondNull;
    atomic_int iNullWriterFailed;
    atomic_int iFailWritesOk;
} Served;

static const char kIndex[] = "<html><body>kelvo</body></html>";

static int32_t ServeResource(void* aPtr, const char* aUriTail, uint32_t aAdapter, DvResourceLanguageListC aLanguages,
                             void* aWriterData, DvCallbackWriteResourceBegin aBegin, DvCallbackWriteResource aWrite,
                             DvCallbackWriteResourceEnd aEnd)
{
    Served* served = (Served*)aPtr;
    (void)aAdapter;
    atomic_fetch_add(&served->iCalls, 1);
    if (strcmp(aUriTail, "index.html") == 0) {
        const uint32_t bytes = (uint32_t)strlen(kIndex);
        if (aBegin(aWriterData, bytes, "text/html") != 0
            || aWrite(aWriterData, (const uint8_t*)kIndex, bytes) != 0 || aEnd(aWriterData) != 0) {
            return 1;
        }
        return 0;
    }
    if (strcmp(aUriTail, "fail") == 0) {
        /* Announces 10 bytes, sends 3, then gives up. */
        if (aBegin(aWriterData, 10, "text/plain") == 0 && aWrite(aWriterData, (const uint8_t*)"abc", 3) == 0) {
            atomic_store(&served->iFailWritesOk, 1);
        }
        return 1;
    }
    if (strcmp(aUriTail, "lang") == 0) {
        const uint32_t count = DvResourceWriterLanguageCount(aLanguages);
        atomic_store(&served->iLanguageCount, (int)count);
        if (count >= 2) {
            snprintf(served->iLanguage0, sizeof(served->iLanguage0), "%s", DvResourceWriterLanguage(aLanguages, 0));
            snprintf(served->iLanguage1, sizeof(served->iLanguage1), "%s", DvResourceWriterLanguage(aLanguages, 1));
        }
        atomic_store(&served->iLanguageBeyondNull, DvResourceWriterLanguage(aLanguages, count) == NULL);
        atomic_store(&served->iNullWriterFailed, aBegin(NULL, 0, NULL) == -1);
        if (aBegin(aWriterData, 2, "text/plain") != 0 || aWrite(aWriterData, (const uint8_t*)"ok", 2) != 0
            || aEnd(aWriterData) != 0) {
            return 1;
        }
        return 0;
    }
    return 0; /* not ours: 404 */
}

/* A GET on a fresh connection; the reply is read until the server closes it.
 * Returns the number of bytes read, or -1 when the request could not be sent. */
static int HttpGet(uint32_t aPort, const char* aPath, const char* aExtraHeaders, char* aReply, size_t aBytes)
{
    char request[512];
    const int len = snprintf(request, sizeof(request),
                             "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%u\r\nConnection: close\r\n%s\r\n", aPath,
                             (unsigned)aPort, aExtraHeaders);
    if (len <= 0 || (size_t)len >= sizeof(request)) {
        return -1;
    }
    return HttpExchange(aPort, request, aReply, aBytes);
}

static const char* BodyOf(const char* aReply)
{
    const char* end = strstr(aReply, "\r\n\r\n");
    return end == NULL ? NULL : end + 4;
}

static int gDisabled = 0;
static atomic_int gDisabledCount;

static void OnDisabled(void* aPtr)
{
    atomic_fetch_add(&gDisabledCount, 1);
    *(int*)aPtr = 1;
}

static void CheckUdnsAndAttributes(Record* aRecord)
{
    const char* udn = "x";
    uint32_t len = 99;
    const char* value = "x";
    DvDeviceC empty = DvDeviceCreate("");
    DvDeviceC plain = DvDeviceCreate("kelvo-c-plain");
    CHECK(empty != NULL && plain != NULL);

    DvDeviceGetUdn(empty, &udn, &len);
    CHECK(udn == NULL && len == 0);
    CHECK(DvDeviceUdn(empty) != NULL && strcmp(DvDeviceUdn(empty), "") == 0);
    DvDeviceGetUdn(plain, &udn, &len);
    CHECK(len == 13 && udn != NULL && memcmp(udn, "kelvo-c-plain", 13) == 0);
    CHECK(strcmp(DvDeviceUdn(plain), "kelvo-c-plain") == 0);

    /* A plain device has no protocol that would hold an attribute. */
    DvDeviceSetAttribute(plain, "Upnp.FriendlyName", "Plain");
    DvDeviceGetAttribute(plain, "Upnp.FriendlyName", &value);
    CHECK(value == NULL);

    /* Null handles: reported by the binding, the failure value returned. */
    atomic_store(&aRecord->iBindingReports, 0);
    CHECK(DvDeviceUdn(NULL) == NULL);
    CHECK(DvDeviceEnabled(NULL) == 0);
    DvDeviceSetEnabled(NULL);
    CHECK(atomic_load(&aRecord->iBindingReports) == 3);
    DvDeviceDestroy(NULL);
    CHECK(atomic_load(&aRecord->iBindingReports) == 3);

    DvDeviceDestroy(empty);
    DvDeviceDestroy(plain);
}

static void CheckNoResources(Record* aRecord, KelvoHandleNetworkAdapter aAdapter)
{
    const char* value = NULL;
    char* uri = (char*)"x";
    uint32_t len = 99;
    int i;
    DvDeviceC device = DvDeviceStandardCreateNoResources("kelvo-c-bare");
    CHECK(device != NULL);
    Describe(device);
    DvDeviceSetAttribute(device, "Upnp.FriendlyName", "Bare <&> device");
    DvDeviceGetAttribute(device, "Upnp.FriendlyName", &value);
    CHECK(value != NULL && strcmp(value, "Bare <&> device") == 0);
    DvDeviceGetAttribute(device, "Upnp.ModelName", &value);
    CHECK(value == NULL);

    CHECK(DvDeviceEnabled(device) == 0);
    DvDeviceSetEnabled(device);
    CHECK(DvDeviceEnabled(device) == 1);
    CHECK(DvDeviceStandardResourceManagerUri(device, aAdapter) == NULL);
    DvDeviceStandardGetResourceManagerUri(device, aAdapter, &uri, &len);
    CHECK(uri == NULL && len == 0);

    /* A null adapter asserts in the binding. */
    atomic_store(&aRecord->iBindingReports, 0);
    CHECK(DvDeviceStandardResourceManagerUri(device, NULL) == NULL);
    uri = (char*)"x";
    DvDeviceStandardGetResourceManagerUri(device, NULL, &uri, &len);
    CHECK(uri == NULL && len == 0);
    CHECK(atomic_load(&aRecord->iBindingReports) == 2);

    gDisabled = 0;
    DvDeviceSetDisabled(device, OnDisabled, &gDisabled);
    for (i = 0; i < 500 && atomic_load(&gDisabledCount) == 0; i++) {
        SleepMs(10);
    }
    CHECK(atomic_load(&gDisabledCount) == 1);
    CHECK(DvDeviceEnabled(device) == 0);
    /* And enabled again with no completion callback on the way. */
    DvDeviceSetEnabled(device);
    DvDeviceSetDisabled(device, NULL, NULL);
    DvDeviceDestroy(device);
    CHECK(atomic_load(&gDisabledCount) == 1);
}

static void CheckResources(Record* aRecord, KelvoHandleNetworkAdapter aAdapter)
{
    static char reply[8192];
    Served served;
    char* uri;
    char* bytes = NULL;
    uint32_t len = 0;
    unsigned port = 0;
    const char* body;
    int got;
    DvDeviceC device;

    memset(&served, 0, sizeof(served));
    device = DvDeviceStandardCreate("kelvo-c-res", ServeResource, &served);
    CHECK(device != NULL);
    if (device == NULL) {
        return;
    }
    Describe(device);
    DvDeviceSetEnabled(device);

    uri = DvDeviceStandardResourceManagerUri(device, aAdapter);
    CHECK(uri != NULL);
    if (uri == NULL) {
        DvDeviceDestroy(device);
        return;
    }
    CHECK(sscanf(uri, "http://127.0.0.1:%u/", &port) == 1 && port != 0);
    CHECK(strstr(uri, "/kelvo-c-res/Upnp/resource/") != NULL);
    DvDeviceStandardGetResourceManagerUri(device, aAdapter, &bytes, &len);
    CHECK(bytes != NULL && len == strlen(uri) && memcmp(bytes, uri, len) == 0);
    KelvoFree(bytes);
    KelvoFree(uri);

    got = HttpGet(port, "/kelvo-c-res/Upnp/resource/index.html", "", reply, sizeof(reply));
    CHECK(got > 0 && strncmp(reply, "HTTP/1.1 200 ", 13) == 0);
    body = BodyOf(reply);
    CHECK(body != NULL && strcmp(body, kIndex) == 0);

    got = HttpGet(port, "/kelvo-c-res/Upnp/resource/absent", "", reply, sizeof(reply));
    CHECK(got > 0 && strncmp(reply, "HTTP/1.1 404 ", 13) == 0);

    /* A callback that fails after it began: whatever went out, the response is never
     * ended as if whole (10 bytes announced). */
    got = HttpGet(port, "/kelvo-c-res/Upnp/resource/fail", "", reply, sizeof(reply));
    CHECK(got >= 0);
    CHECK(atomic_load(&served.iFailWritesOk) == 1);
    body = BodyOf(reply);
    CHECK(strncmp(reply, "HTTP/1.1 200 ", 13) != 0 || (body != NULL && strlen(body) < 10));

    atomic_store(&aRecord->iBindingReports, 0);
    got = HttpGet(port, "/kelvo-c-res/Upnp/resource/lang", "Accept-Language: en;q=0.8, de\r\n", reply, sizeof(reply));
    CHECK(got > 0 && strncmp(reply, "HTTP/1.1 200 ", 13) == 0);
    CHECK(atomic_load(&served.iLanguageCount) == 2);
    CHECK(strcmp(served.iLanguage0, "de") == 0 && strcmp(served.iLanguage1, "en") == 0);
    /* Index == count, and a write-begin on null writer data: both reported. */
    CHECK(atomic_load(&served.iLanguageBeyondNull) == 1);
    CHECK(atomic_load(&served.iNullWriterFailed) == 1);
    CHECK(atomic_load(&aRecord->iBindingReports) == 2);

    /* Outside a request a null language list asserts too. */
    CHECK(DvResourceWriterLanguageCount(NULL) == 0);
    CHECK(DvResourceWriterLanguage(NULL, 0) == NULL);

    DvDeviceDestroy(device);
    /* Gone: the same path finds no device. */
    got = HttpGet(port, "/kelvo-c-res/Upnp/resource/index.html", "", reply, sizeof(reply));
    CHECK(got <= 0 || strncmp(reply, "HTTP/1.1 404 ", 13) == 0);
}

int main(void)
{
    Record record;
    KelvoHandleInitParams params;
    KelvoHandleNetworkAdapterList subnets;
    KelvoHandleNetworkAdapter adapter;

    atomic_init(&record.iReports, 0);
    atomic_init(&record.iBindingReports, 0);
    atomic_init(&record.iLeakLines, 0);
    atomic_init(&gDisabledCount, 0);

    /* Before any library: null, reported (on the console; no handler exists yet). */
    fprintf(stderr, "-- creation before initialisation (failure reports below are expected)\n");
    CHECK(DvDeviceCreate("kelvo-early") == NULL);
    CHECK(DvDeviceStandardCreateNoResources("kelvo-early") == NULL);
    CHECK(DvDeviceStandardCreate("kelvo-early", ServeResource, NULL) == NULL);

    params = KelvoInitParamsCreate();
    KelvoInitParamsSetLogOutput(params, OnLog, &record);
    KelvoInitParamsSetFatalErrorHandler(params, OnFatal, &record);
    /* Loopback only: nothing is sent onto a real network. */
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    CHECK(KelvoLibraryInitialise(params) == 0);

    /* Initialised, but no device stack yet: each creation is reported once. */
    CHECK(DvDeviceCreate("kelvo-early") == NULL);
    CHECK(DvDeviceStandardCreate("kelvo-early", ServeResource, NULL) == NULL);
    CHECK(atomic_load(&record.iReports) == 2);

    CHECK(KelvoLibraryStartDv() == 0);
    subnets = KelvoSubnetListCreate();
    adapter = KelvoSubnetAt(subnets, 0);
    CHECK(adapter != NULL);

    CheckUdnsAndAttributes(&record);
    if (adapter != NULL) {
        CheckNoResources(&record, adapter);
        CheckResources(&record, adapter);
    }

    KelvoSubnetListDestroy(subnets);
    KelvoLibraryClose();
    CHECK(atomic_load(&record.iLeakLines) == 0);
    return CheckExitCode();
}
