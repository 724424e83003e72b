#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Library start and stop through the C API alone: the guards before and after
 * initialisation, adapter and subnet listing on loopback, subnet selection, the
 * start functions, and a close with no leak report. Exit code 0 when every check
 * holds. */

#define LOOPBACK_ADDRESS 0x0100007fu /* 127.0.0.1 in network byte order */
#define LOOPBACK_SUBNET 0x0000007fu
#define LOOPBACK_MASK 0x000000ffu

typedef struct
{
    int iFatal;
    int iLeakLines;
    int iFreed;
} Record;

static void OnLog(void* aPtr, const char* aMsg)
{
    Record* record = (Record*)aPtr;
    if (strstr(aMsg, "leaked objects") != NULL) {
        record->iLeakLines++;
    }
}

static void OnFatal(void* aPtr, const char* aMsg)
{
    (void)aMsg;
    ((Record*)aPtr)->iFatal++;
}

static Record* gFreeRecord = NULL;

static void OnFreeExternal(void* aPtr)
{
    gFreeRecord->iFreed++;
    free(aPtr);
}

static KelvoHandleInitParams NewParams(Record* aRecord)
{
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    KelvoInitParamsSetLogOutput(params, OnLog, aRecord);
    KelvoInitParamsSetFatalErrorHandler(params, OnFatal, aRecord);
    /* Loopback only: nothing is sent onto a real network. */
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    return params;
}

/* What must fail without a library built by KelvoLibraryInitialise. */
static void CheckGuards(const char* aState)
{
    KelvoHandleNetworkAdapterList list;
    fprintf(stderr, "-- guards %s (failure reports below are expected)\n", aState);
    CHECK(KelvoLibraryStartCp(LOOPBACK_SUBNET) == 2);
    CHECK(KelvoLibraryStartDv() == 2);
    CHECK(KelvoLibraryStartCombined(LOOPBACK_SUBNET) == 2);
    list = KelvoSubnetListCreate();
    CHECK(list == NULL);
    CHECK(KelvoSubnetListSize(list) == 0);
    CHECK(KelvoSubnetAt(list, 0) == NULL);
    KelvoSubnetListDestroy(list);
    list = KelvoNetworkAdapterListCreate();
    CHECK(list == NULL);
    CHECK(KelvoNetworkAdapterListSize(list) == 0);
    CHECK(KelvoNetworkAdapterAt(list, 0) == NULL);
    KelvoNetworkAdapterListDestroy(list);
    CHECK(KelvoCurrentSubnetAdapter("cookie") == NULL);
    /* A null adapter handle: reported, the failure value returned. */
    CHECK(KelvoNetworkAdapterAddress(NULL) == 0);
    CHECK(KelvoNetworkAdapterSubnet(NULL) == 0);
    CHECK(KelvoNetworkAdapterMask(NULL) == 0);
    CHECK(KelvoNetworkAdapterName(NULL) == NULL);
    CHECK(KelvoNetworkAdapterFullName(NULL) == NULL);
    KelvoNetworkAdapterAddRef(NULL, "cookie");
    KelvoNetworkAdapterRemoveRef(NULL, "cookie");
    KelvoSetCurrentSubnet(LOOPBACK_SUBNET);
    KelvoRefreshNetworkAdapterList();
    KelvoLibraryRenewSubscriptions();
}

static void CheckAdapter(KelvoHandleNetworkAdapter aAdapter)
{
    char* fullName;
    CHECK(aAdapter != NULL);
    if (aAdapter == NULL) {
        return;
    }
    CHECK(KelvoNetworkAdapterAddress(aAdapter) == LOOPBACK_ADDRESS);
    CHECK(KelvoNetworkAdapterMask(aAdapter) == LOOPBACK_MASK);
    CHECK(KelvoNetworkAdapterSubnet(aAdapter) == LOOPBACK_SUBNET);
    CHECK(strcmp(KelvoNetworkAdapterName(aAdapter), "lo") == 0);
    fullName = KelvoNetworkAdapterFullName(aAdapter);
    CHECK(fullName != NULL && strcmp(fullName, "127.0.0.1 (lo)") == 0);
    KelvoFree(fullName);
}

int main(void)
{
    Record record = {0, 0, 0};
    Record minimalRecord = {0, 0, 0};
    KelvoHandleInitParams params;
    KelvoHandleInitParams spare;
    KelvoHandleNetworkAdapterList subnets;
    KelvoHandleNetworkAdapterList adapters;
    KelvoHandleNetworkAdapter current;
    char cookie[16];
    void* external;

    /* Before initialisation. */
    CheckGuards("before initialisation");
    KelvoLibraryNotifySuspended();
    KelvoLibraryNotifyResumed();
    KelvoLibrarySetHttpUserAgent("agent");
    KelvoFreeExternal(malloc(8)); /* no params: the C library's free */
    KelvoLibraryClose();
    CHECK(KelvoLibraryInitialise(NULL) == -1);
    CHECK(KelvoLibraryInitialiseMinimal(NULL) == -1);

    /* Minimal: the params may go at once; nothing that needs the network works. */
    params = NewParams(&minimalRecord);
    CHECK(KelvoLibraryInitialiseMinimal(params) == 0);
    KelvoInitParamsDestroy(params);
    spare = NewParams(&minimalRecord);
    CHECK(KelvoLibraryInitialise(spare) == -1);
    CHECK(KelvoLibraryInitialiseMinimal(spare) == -1);
    KelvoInitParamsDestroy(spare); /* still the caller's after -1 */
    CheckGuards("after minimal initialisation");
    KelvoLibraryNotifySuspended();
    KelvoLibraryNotifyResumed();
    KelvoLibraryClose();

    /* Full, on loopback only. */
    params = NewParams(&record);
    gFreeRecord = &record;
    KelvoInitParamsSetFreeExternalCallback(params, OnFreeExternal);
    CHECK(KelvoLibraryInitialise(params) == 0);
    spare = NewParams(&record);
    CHECK(KelvoLibraryInitialise(spare) == -1);
    KelvoInitParamsDestroy(spare);

    adapters = KelvoNetworkAdapterListCreate();
    CHECK(adapters != NULL);
    CHECK(KelvoNetworkAdapterListSize(adapters) == 1);
    CheckAdapter(KelvoNetworkAdapterAt(adapters, 0));
    CHECK(KelvoNetworkAdapterAt(adapters, 1) == NULL);
    CHECK(KelvoNetworkAdapterAt(adapters, 0xffffffffu) == NULL);

    subnets = KelvoSubnetListCreate();
    CHECK(subnets != NULL);
    CHECK(KelvoSubnetListSize(subnets) == 1);
    CheckAdapter(KelvoSubnetAt(subnets, 0));
    CHECK(KelvoSubnetAt(subnets, 1) == NULL);

    /* Selecting a subnet; the cookie is copied, so the caller's buffer may change. */
    CHECK(KelvoCurrentSubnetAdapter("none yet") == NULL);
    KelvoSetCurrentSubnet(KelvoNetworkAdapterSubnet(KelvoSubnetAt(subnets, 0)));
    strcpy(cookie, "TestLibraryC");
    current = KelvoCurrentSubnetAdapter(cookie);
    memset(cookie, 'x', sizeof(cookie) - 1);
    CheckAdapter(current);
    KelvoNetworkAdapterAddRef(current, NULL);
    KelvoNetworkAdapterRemoveRef(current, NULL);
    KelvoNetworkAdapterRemoveRef(current, "TestLibraryC");
    KelvoRefreshNetworkAdapterList();

    /* Each stack starts once; a second start fails and leaves the first running. */
    CHECK(KelvoLibraryStartCp(LOOPBACK_SUBNET) == 0);
    CHECK(KelvoLibraryStartCp(LOOPBACK_SUBNET) == 2);
    CHECK(KelvoLibraryStartDv() == 0);
    CHECK(KelvoLibraryStartCombined(LOOPBACK_SUBNET) == 2);
    CHECK(KelvoLibraryStartDv() == 2);

    /* With the control point started there is nothing to report (and nothing to renew
       yet); a null list handle is reported to the fatal-error handler, which here returns. */
    CHECK(record.iFatal == 0);
    KelvoLibraryRenewSubscriptions();
    CHECK(record.iFatal == 0);
    CHECK(KelvoSubnetListSize(NULL) == 0);
    CHECK(record.iFatal == 1);

    KelvoLibrarySetHttpUserAgent("TestLibraryC/1.0");
    KelvoLibrarySetHttpUserAgent(NULL);
    KelvoLibraryNotifySuspended();
    KelvoLibraryNotifyResumed();
    external = malloc(16);
    KelvoFreeExternal(external);
    CHECK(record.iFreed == 1);
    KelvoDebugSetLevel(0);
    KelvoDebugSetSeverity(2);

    KelvoSubnetListDestroy(subnets);
    KelvoNetworkAdapterListDestroy(adapters);
    KelvoLibraryClose();
    CHECK(record.iFatal == 1);
    CHECK(record.iLeakLines == 0);

    /* Closed: initialisable again. */
    params = NewParams(&record);
    CHECK(KelvoLibraryInitialise(params) == 0);
    KelvoLibraryClose();
    CHECK(record.iLeakLines == 0);
    CHECK(record.iFatal == 1);

    return CheckExitCode();
}
