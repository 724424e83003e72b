/* Starts a device and a control point in one process and passes values through the C API in both
   directions. StartDevice sets up the provider; Run then reaches it by two routes, and on each
   CheckService and CheckProxy share the calls made by CheckCalls. A Call carries the inputs to
   InvokeEcho and receives the outputs in Completed, and a Waiter tells the main thread when it may
   read them. The parameter handles lie in the global gEcho, so NewCpEchoAction must run before the
   first call. A failed CHECK does not end the run; main returns the overall result. */
#define _POSIX_C_SOURCE 200809L

#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceDvC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/Tests/Check.h>

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* A C application of the control point against a device of its own process: the
 * device found through a UPnP device list over loopback and made in process, a proxy
 * and a bare service on each, calls with every argument kind waited for one at a time
 * and several in flight at once, a failing call, a subscription with its events, and
 * every output freed with KelvoFree (the sanitizer builds find what is not). Exit
 * code 0 when every check holds. */

#define LOOPBACK_SUBNET 0x0000007fu
/* WaiterWait divides this by 1000 in whole numbers, so use full seconds: 10000 gives 10, but 1500
   would give 1. */
#define WAIT_MS 10000
#define IN_FLIGHT 4

/* Names the device and is also what the list searches for; OnAdded compares it exactly. */
static const char kUdn[] = "kelvo-cp-proxy-c";
static const char kDomain[] = "kelvo";
static const char kType[] = "EchoC";

typedef struct
{
    /* Atomic because the handler may run on a library thread while main goes on. */
    atomic_int iFatal;
} Record;

static void OnLog(void* aPtr, const char* aMsg)
{
    (void)aPtr;
    (void)aMsg;
}

static void OnFatal(void* aPtr, const char* aMsg)
{
    fprintf(stderr, "fatal: %s", aMsg);
    atomic_fetch_add(&((Record*)aPtr)->iFatal, 1);
}

/* A flag with a bounded wait. */
typedef struct
{
    pthread_mutex_t iLock;
    pthread_cond_t iChanged;
    /* Only grows, so a signal that comes before the wait is not lost. */
    int iCount;
} Waiter;

static void WaiterInit(Waiter* aWaiter)
{
    pthread_mutex_init(&aWaiter->iLock, NULL);
    pthread_cond_init(&aWaiter->iChanged, NULL);
    aWaiter->iCount = 0;
}

static void WaiterDestroy(Waiter* aWaiter)
{
    pthread_cond_destroy(&aWaiter->iChanged);
    pthread_mutex_destroy(&aWaiter->iLock);
}

static void WaiterSignal(Waiter* aWaiter)
{
    pthread_mutex_lock(&aWaiter->iLock);
    aWaiter->iCount++;
    /* Sent with the lock held: a waiter can return, and destroy the condition, only after this
       thread has finished with it. */
    pthread_cond_broadcast(&aWaiter->iChanged);
    pthread_mutex_unlock(&aWaiter->iLock);
}

/* 1 once the count reached aCount, 0 after WAIT_MS. */
static int WaiterWait(Waiter* aWaiter, int aCount)
{
    struct timespec deadline;
    int reached;
    /* The deadline is absolute and taken once, so spurious wake-ups do not extend it. It uses the
       realtime clock because a condition with default attributes measures against that one. The
       function needs _POSIX_C_SOURCE, defined ahead of the includes. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += WAIT_MS / 1000;
    pthread_mutex_lock(&aWaiter->iLock);
    while (aWaiter->iCount < aCount) {
        if (pthread_cond_timedwait(&aWaiter->iChanged, &aWaiter->iLock, &deadline) != 0) {
            break;
        }
    }
    /* Read again under the lock, so a signal that arrives just as the time runs out still counts. */
    reached = (aWaiter->iCount >= aCount);
    pthread_mutex_unlock(&aWaiter->iLock);
    return reached;
}

/* ---- the device: Echo (B, I, U, S, X back), Fail (an error), evented Count ---- */

typedef struct
{
    DvDeviceC iDevice;
    DvProviderC iProvider;
    ServiceProperty iCount;
} Device;

/* Returns 0 only when the whole chain of reads and writes succeeded; the first failing step ends
   it and leaves -1. */
static int32_t Echo(void* aPtr, DvInvocationC aInvocation)
{
    uint32_t b = 0;
    int32_t i = 0;
    uint32_t u = 0;
    /* Null from the start, because both pointers are freed at the end even when reading stopped
       before they were filled. */
    char* s = NULL;
    uint8_t* x = NULL;
    uint32_t xLength = 0;
    int32_t result = -1;
    (void)aPtr;
    if (DvInvocationReadStart(aInvocation) == 0 && DvInvocationReadBool(aInvocation, "B", &b) == 0
        && DvInvocationReadInt(aInvocation, "I", &i) == 0 && DvInvocationReadUint(aInvocation, "U", &u) == 0
        && DvInvocationReadString(aInvocation, "S", &s) == 0
        && DvInvocationReadBinary(aInvocation, "X", &x, &xLength) == 0 && DvInvocationReadEnd(aInvocation) == 0) {
        /* Nothing is written until the input has been read to its end. Strings and bytes each need
           a start and an end call around their data. */
        if (DvInvocationWriteStart(aInvocation) == 0 && DvInvocationWriteBool(aInvocation, "B", b) == 0
            && DvInvocationWriteInt(aInvocation, "I", i) == 0 && DvInvocationWriteUint(aInvocation, "U", u) == 0
            && DvInvocationWriteStringStart(aInvocation, "S") == 0 && DvInvocationWriteString(aInvocation, s) == 0
            && DvInvocationWriteStringEnd(aInvocation, "S") == 0
            && DvInvocationWriteBinaryStart(aInvocation, "X") == 0
            && DvInvocationWriteBinary(aInvocation, x, xLength) == 0
            && DvInvocationWriteBinaryEnd(aInvocation, "X") == 0 && DvInvocationWriteEnd(aInvocation) == 0) {
            result = 0;
        }
    }
    KelvoFree(s);
    KelvoFree(x);
    return result;
}

static int32_t Fail(void* aPtr, DvInvocationC aInvocation)
{
    (void)aPtr;
    /* The action has no inputs, but the reading is still opened and closed before the error is
       reported. */
    if (DvInvocationReadStart(aInvocation) != 0 || DvInvocationReadEnd(aInvocation) != 0) {
        return -1;
    }
    /* CheckCalls expects this code and text to arrive unchanged at the control point. */
    return DvInvocationReportError(aInvocation, 701, "Refused");
}

/* The parameters of Echo, in order, for either direction. */
static void AddEchoParameters(ServiceAction aAction, void (*aAdd)(ServiceAction, ServiceParameter))
{
    /* Each call makes new parameter objects, so the two directions share kinds, names and ranges
       but no objects. */
    aAdd(aAction, ServiceParameterCreateBool("B"));
    aAdd(aAction, ServiceParameterCreateInt("I", INT32_MIN, INT32_MAX, 1));
    aAdd(aAction, ServiceParameterCreateUint("U", 0, 1000, 1));
    aAdd(aAction, ServiceParameterCreateString("S", NULL, 0));
    aAdd(aAction, ServiceParameterCreateBinary("X"));
}

static ServiceAction NewEchoAction(void)
{
    ServiceAction action = ServiceActionCreate("Echo");
    AddEchoParameters(action, ServiceActionAddInputParameter);
    AddEchoParameters(action, ServiceActionAddOutputParameter);
    return action;
}

/* Returns -1 at the first failure. main has zeroed the struct, so handles that were not reached
   stay null. */
static int StartDevice(Device* aDevice)
{
    ServiceAction fail;
    aDevice->iDevice = DvDeviceStandardCreateNoResources(kUdn);
    if (aDevice->iDevice == NULL) {
        return -1;
    }
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.Domain", kDomain);
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.Type", "EchoDevice");
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.Version", "1");
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.FriendlyName", "kelvo C proxy test");
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.Manufacturer", "kelvo");
    DvDeviceSetAttribute(aDevice->iDevice, "Upnp.ModelName", "kelvo C proxy test");
    aDevice->iProvider = DvProviderCreate(aDevice->iDevice, kDomain, kType, 1);
    if (aDevice->iProvider == NULL) {
        return -1;
    }
    aDevice->iCount = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Count", 0, 1000, 1));
    DvProviderAddProperty(aDevice->iProvider, aDevice->iCount);
    /* Run starts its next count at 2, so the first subscription expects this 1. */
    if (DvProviderSetPropertyUint(aDevice->iProvider, aDevice->iCount, 1, NULL) != 0) {
        return -1;
    }
    DvProviderAddAction(aDevice->iProvider, NewEchoAction(), Echo, NULL);
    fail = ServiceActionCreate("Fail");
    DvProviderAddAction(aDevice->iProvider, fail, Fail, NULL);
    /* Comes last, so that the device is complete when it becomes visible. */
    DvDeviceSetEnabled(aDevice->iDevice);
    return 0;
}

/* ---- the control point ---- */

/* The actions as the control point describes them. */
typedef struct
{
    ServiceAction iEcho;
    ServiceAction iFail;
} Actions;

/* One call's inputs and what its completion read. */
typedef struct
{
    uint32_t iB;
    int32_t iI;
    uint32_t iU;
    const char* iS;
    const uint8_t* iX;
    uint32_t iXLength;
    /* read by the completion */
    uint32_t iFailed;
    uint32_t iCode;
    /* Zeroed by SetCall and filled with at most 63 characters, so it always ends in NUL. */
    char iDescription[64];
    int iLevelSeen;
    char iLevel[16];
    uint32_t iOutB;
    int32_t iOutI;
    uint32_t iOutU;
    /* Memory of its own, which CheckEchoed frees. */
    char* iOutS;
    uint32_t iOutSLength;
    char* iOutX;
    uint32_t iOutXLength;
    int iSecondMoveEmpty;
    /* Signalled once per call; calls of one batch share it. */
    Waiter* iDone;
} Call;

/* The pair callback gets no user pointer. One pointer per thread keeps calls that complete at the
   same time on different threads apart. */
static _Thread_local Call* tCall = NULL;

static void CollectPair(const char* aKey, const char* aValue)
{
    if (strcmp(aKey, "ErrorLevel") == 0) {
        tCall->iLevelSeen = 1;
        /* Copies at most 15 characters; the last byte stays 0 from SetCall. */
        strncpy(tCall->iLevel, aValue, sizeof(tCall->iLevel) - 1);
    }
}

/* Reads everything inside the callback: the invocation is reused once it returns. */
static void Completed(void* aPtr, KelvoHandleAsync aAsync)
{
    Call* call = (Call*)aPtr;
    const char* description = NULL;
    call->iFailed = CpInvocationError(aAsync, &call->iCode, &description);
    if (description != NULL) {
        /* The text belongs to the invocation, so it is copied before the callback returns. */
        strncpy(call->iDescription, description, sizeof(call->iDescription) - 1);
    }
    tCall = call;
    KelvoAsyncOutput(aAsync, CollectPair);
    tCall = NULL;
    /* A null iX marks a call without outputs. Echo calls set iX even when they send no bytes, and
       then just the length is 0. */
    if (call->iFailed == 0 && call->iX != NULL) {
        /* Neither null nor 0, so the check below passes only if the second read wrote both. */
        char* again = (char*)"x";
        uint32_t againLength = 1;
        /* The indexes follow the order in which InvokeEcho adds the outputs: B, I, U, S, X. */
        call->iOutB = CpInvocationOutputBool(aAsync, 0);
        call->iOutI = CpInvocationOutputInt(aAsync, 1);
        call->iOutU = CpInvocationOutputUint(aAsync, 2);
        CpInvocationGetOutputString(aAsync, 3, &call->iOutS, &call->iOutSLength);
        CpInvocationGetOutputBinary(aAsync, 4, &call->iOutX, &call->iOutXLength);
        CpInvocationGetOutputString(aAsync, 3, &again, &againLength);
        call->iSecondMoveEmpty = (again == NULL && againLength == 0);
    }
    /* Must be the last use of the call: from here the main thread may read it, free its outputs or
       reuse it. */
    WaiterSignal(call->iDone);
}

/* The parameter handles of an action are not reachable from C once added, so each
 * test action keeps its own. */
typedef struct
{
    ServiceParameter iIn[5];
    ServiceParameter iOut[5];
} EchoParameters;

/* Filled by NewCpEchoAction and only read afterwards. A second action made the same way would
   replace these handles while the first still needs them. */
static EchoParameters gEcho;

static ServiceAction NewCpEchoAction(void)
{
    ServiceAction action = ServiceActionCreate("Echo");
    uint32_t k;
    gEcho.iIn[0] = ServiceParameterCreateBool("B");
    gEcho.iIn[1] = ServiceParameterCreateInt("I", INT32_MIN, INT32_MAX, 1);
    gEcho.iIn[2] = ServiceParameterCreateUint("U", 0, 1000, 1);
    gEcho.iIn[3] = ServiceParameterCreateString("S", NULL, 0);
    gEcho.iIn[4] = ServiceParameterCreateBinary("X");
    gEcho.iOut[0] = ServiceParameterCreateBool("B");
    gEcho.iOut[1] = ServiceParameterCreateInt("I", INT32_MIN, INT32_MAX, 1);
    gEcho.iOut[2] = ServiceParameterCreateUint("U", 0, 1000, 1);
    gEcho.iOut[3] = ServiceParameterCreateString("S", NULL, 0);
    gEcho.iOut[4] = ServiceParameterCreateBinary("X");
    for (k = 0; k < 5; k++) {
        ServiceActionAddInputParameter(action, gEcho.iIn[k]);
        ServiceActionAddOutputParameter(action, gEcho.iOut[k]);
    }
    return action;
}

/* The index is the place of the parameter in gEcho.iIn; a value above 3 gives the binary input. */
static ActionArgument InputOf(uint32_t aIndex, Call* aCall)
{
    switch (aIndex) {
    case 0:
        return ActionArgumentCreateBoolInput(gEcho.iIn[0], aCall->iB);
    case 1:
        return ActionArgumentCreateIntInput(gEcho.iIn[1], aCall->iI);
    case 2:
        return ActionArgumentCreateUintInput(gEcho.iIn[2], aCall->iU);
    case 3:
        return ActionArgumentCreateStringInput(gEcho.iIn[3], aCall->iS);
    default:
        return ActionArgumentCreateBinaryInput(gEcho.iIn[4], aCall->iX, aCall->iXLength);
    }
}

/* Returns as soon as the call is queued, so aCall must stay in place until its waiter has been
   signalled. */
static void InvokeEcho(CpService aService, ServiceAction aAction, Call* aCall)
{
    CpInvocationC invocation = CpServiceInvocation(aService, aAction, Completed, aCall);
    uint32_t k;
    CHECK(invocation != NULL);
    if (invocation == NULL) {
        /* No completion will follow, so the caller's wait runs its full time and fails as well. */
        return;
    }
    for (k = 0; k < 5; k++) {
        CpInvocationAddInput(invocation, InputOf(k, aCall));
    }
    CpInvocationAddOutput(invocation, ActionArgumentCreateBoolOutput(gEcho.iOut[0]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateIntOutput(gEcho.iOut[1]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateUintOutput(gEcho.iOut[2]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateStringOutput(gEcho.iOut[3]));
    CpInvocationAddOutput(invocation, ActionArgumentCreateBinaryOutput(gEcho.iOut[4]));
    /* From here on the invocation is left alone; what it yields is read in Completed. */
    CpServiceInvokeAction(aService, invocation);
}

/* Call this only after the wait, and once per call, since it frees the outputs it compares. */
static void CheckEchoed(Call* aCall)
{
    const size_t sLength = aCall->iS == NULL ? 0 : strlen(aCall->iS);
    if (aCall->iFailed != 0) {
        fprintf(stderr, "call failed: %s %u %s\n", aCall->iLevel, aCall->iCode, aCall->iDescription);
    }
    CHECK(aCall->iFailed == 0);
    CHECK(aCall->iCode == 0);
    CHECK(aCall->iLevelSeen == 0);
    /* Any non-zero input is true and comes back as 1: the 7 from SetCall returns as 1. */
    CHECK(aCall->iOutB == (aCall->iB != 0 ? 1u : 0u));
    CHECK(aCall->iOutI == aCall->iI);
    CHECK(aCall->iOutU == aCall->iU);
    CHECK(aCall->iOutSLength == sLength);
    /* An empty string arrives as a null pointer, so null and length 0 must go together. */
    CHECK((aCall->iOutS == NULL) == (sLength == 0));
    if (aCall->iOutS != NULL && sLength > 0) {
        CHECK(memcmp(aCall->iOutS, aCall->iS, sLength) == 0);
        /* The terminating NUL is there but is not part of the length. */
        CHECK(aCall->iOutS[sLength] == '\0');
    }
    CHECK(aCall->iOutXLength == aCall->iXLength);
    if (aCall->iOutX != NULL && aCall->iXLength > 0) {
        CHECK(memcmp(aCall->iOutX, aCall->iX, aCall->iXLength) == 0);
    }
    CHECK(aCall->iSecondMoveEmpty);
    KelvoFree(aCall->iOutS);
    KelvoFree(aCall->iOutX);
    /* Leaves no freed pointers in the Call. */
    aCall->iOutS = NULL;
    aCall->iOutX = NULL;
}

/* Zeros at the start and in the middle would cut the data short if it were treated as text. */
static const uint8_t kBytes[] = {0, 0xff, 7, 0, 42};

/* Even and odd seeds give different extremes. Seed 2 gives true, -3, 200, the text with markup
   characters and 5 bytes; seed 3 gives false, INT32_MIN, 300, the long text and no bytes. */
static void SetCall(Call* aCall, uint32_t aSeed, Waiter* aDone)
{
    static const char* const kTexts[] = {"text", "", "<&>\"'", "a longer text with spaces"};
    /* Also resets what an earlier completion left behind and supplies the NULs that the text
       copies rely on. */
    memset(aCall, 0, sizeof(*aCall));
    aCall->iB = aSeed % 2 == 0 ? 7 : 0;
    aCall->iI = aSeed % 2 == 0 ? -(int32_t)aSeed - 1 : INT32_MIN;
    /* The modulus keeps the value within the parameter's 0 to 1000: seed 10 gives 1000, seed 11
       gives 99. */
    aCall->iU = aSeed * 100 % 1001;
    aCall->iS = kTexts[aSeed % 4];
    aCall->iX = kBytes;
    aCall->iXLength = (uint32_t)(aSeed % 2 == 0 ? sizeof(kBytes) : 0);
    aCall->iDone = aDone;
}

/* Calls waited for one at a time, then IN_FLIGHT at once, then a failing one. */
static void CheckCalls(CpService aService, Actions* aActions)
{
    Waiter done;
    /* These lie on the stack and are written by completions, so each batch is waited for before
       the function goes on. */
    Call calls[IN_FLIGHT];
    uint32_t k;
    CpInvocationC failing;

    WaiterInit(&done);
    for (k = 0; k < 2; k++) {
        SetCall(&calls[0], k, &done);
        InvokeEcho(aService, aActions->iEcho, &calls[0]);
        /* One waiter serves both calls, so the second waits for a count of 2. */
        CHECK(WaiterWait(&done, (int)k + 1));
        CheckEchoed(&calls[0]);
    }
    WaiterDestroy(&done);

    WaiterInit(&done);
    for (k = 0; k < IN_FLIGHT; k++) {
        /* Each call in flight needs a Call of its own. The seeds 2 to 5 go through the four texts
           once. */
        SetCall(&calls[k], k + 2, &done);
        InvokeEcho(aService, aActions->iEcho, &calls[k]);
    }
    CHECK(WaiterWait(&done, IN_FLIGHT));
    for (k = 0; k < IN_FLIGHT; k++) {
        CheckEchoed(&calls[k]);
    }
    WaiterDestroy(&done);

    WaiterInit(&done);
    SetCall(&calls[0], 0, &done);
    calls[0].iX = NULL; /* no outputs to read */
    /* Fail has no parameters, so no arguments are added before the call is queued. */
    failing = CpServiceInvocation(aService, aActions->iFail, Completed, &calls[0]);
    CHECK(failing != NULL);
    if (failing != NULL) {
        CpServiceInvokeAction(aService, failing);
        CHECK(WaiterWait(&done, 1));
        CHECK(calls[0].iFailed == 1);
        CHECK(calls[0].iCode == 701);
        CHECK(strcmp(calls[0].iDescription, "Refused") == 0);
        CHECK(calls[0].iLevelSeen == 1);
    }
    WaiterDestroy(&done);
}

typedef struct
{
    Waiter iInitial;
    Waiter iChanged;
} Events;

static void OnInitial(void* aPtr)
{
    WaiterSignal(&((Events*)aPtr)->iInitial);
}

static void OnChanged(void* aPtr)
{
    WaiterSignal(&((Events*)aPtr)->iChanged);
}

static uint32_t CountOf(THandle aProxy, ServiceProperty aCount)
{
    uint32_t value = 0;
    /* The lock keeps an event from changing the property while it is read. */
    CpProxyPropertyReadLock(aProxy);
    CHECK(ServicePropertyValueUint(aCount, &value) == 0);
    CpProxyPropertyReadUnlock(aProxy);
    return value;
}

/* A proxy: its calls, then a subscription whose first event carries the count and a
 * later one its change. */
static void CheckProxy(CpDeviceC aDevice, Device* aDv, Actions* aActions, uint32_t* aNextCount)
{
    Events events;
    ServiceProperty count;
    THandle proxy = CpProxyCreate(kDomain, kType, 1, aDevice);
    CHECK(proxy != NULL);
    if (proxy == NULL) {
        return;
    }
    CHECK(CpProxyVersion(proxy) == 1);
    CHECK(CpProxySubscribe(proxy) == -1); /* no property yet */
    /* The service belongs to the proxy and goes with it, so it is not destroyed here. */
    CheckCalls(CpProxyService(proxy), aActions);

    WaiterInit(&events.iInitial);
    WaiterInit(&events.iChanged);
    count = ServicePropertyCreateUintCp("Count", NULL, NULL);
    /* Property and callbacks are in place before subscribing, as the first event may arrive right
       after. */
    CpProxyAddProperty(proxy, count);
    CpProxySetPropertyInitialEvent(proxy, OnInitial, &events);
    CpProxySetPropertyChanged(proxy, OnChanged, &events);
    CHECK(CpProxySubscribe(proxy) == 0);
    CHECK(WaiterWait(&events.iInitial, 1));
    /* The value the device holds now: 1 on the first route, 2 on the second, after the first has
       raised it. */
    CHECK(CountOf(proxy, count) == *aNextCount - 1);
    CHECK(DvProviderSetPropertyUint(aDv->iProvider, aDv->iCount, *aNextCount, NULL) == 0);
    /* Waits for two changes: the initial event makes the first, the new value set above the
       second. */
    CHECK(WaiterWait(&events.iChanged, 2));
    CHECK(CountOf(proxy, count) == *aNextCount);
    (*aNextCount)++;
    /* Unsubscribing and destroying come before the waiters go, because the event callbacks signal
       them through a pointer to this stack frame. */
    CpProxyUnsubscribe(proxy);
    CpProxyDestroy(proxy);
    WaiterDestroy(&events.iInitial);
    WaiterDestroy(&events.iChanged);
}

static void CheckService(CpDeviceC aDevice, Actions* aActions)
{
    CpService service = CpServiceCreate(kDomain, kType, 1, aDevice);
    CHECK(service != NULL);
    if (service == NULL) {
        return;
    }
    CheckCalls(service, aActions);
    /* CheckCalls has waited for its calls, so normally none is outstanding here. */
    CpServiceDestroy(service);
}

/* ---- finding the device through a UPnP list ---- */

typedef struct
{
    /* Guards iDevice, which the list's callback writes and Run reads. */
    pthread_mutex_t iLock;
    CpDeviceC iDevice;
    Waiter iAdded;
} Found;

static void OnAdded(void* aPtr, CpDeviceC aDevice)
{
    Found* found = (Found*)aPtr;
    pthread_mutex_lock(&found->iLock);
    if (found->iDevice == NULL && strcmp(CpDeviceCUdn(aDevice), kUdn) == 0) {
        /* The extra reference lets the device outlive the list; Run drops it at the end. */
        CpDeviceCAddRef(aDevice);
        found->iDevice = aDevice;
    }
    pthread_mutex_unlock(&found->iLock);
    /* Comes after the device is stored, so a Run woken by the matching device finds it set. */
    WaiterSignal(&found->iAdded);
}

static void OnRemoved(void* aPtr, CpDeviceC aDevice)
{
    (void)aPtr;
    (void)aDevice;
}

static void Run(Device* aDv)
{
    Actions actions;
    /* Carried through both routes, because the device keeps its count between them. */
    uint32_t nextCount = 2;
    Found found;
    HandleCpDeviceList list;
    CpDeviceC device;

    actions.iEcho = NewCpEchoAction();
    actions.iFail = ServiceActionCreate("Fail");

    fprintf(stderr, "-- in process\n");
    device = CpDeviceDvCreate(aDv->iDevice);
    CHECK(device != NULL);
    if (device != NULL) {
        CheckService(device, &actions);
        CheckProxy(device, aDv, &actions, &nextCount);
        /* Drops the reference that came with the handle. */
        CpDeviceCRemoveRef(device);
    }

    fprintf(stderr, "-- over loopback\n");
    pthread_mutex_init(&found.iLock, NULL);
    found.iDevice = NULL;
    WaiterInit(&found.iAdded);
    list = CpDeviceListCreateUpnpUuid(kUdn, OnAdded, &found, OnRemoved, &found);
    CHECK(list != NULL);
    CHECK(WaiterWait(&found.iAdded, 1));
    pthread_mutex_lock(&found.iLock);
    device = found.iDevice;
    pthread_mutex_unlock(&found.iLock);
    CHECK(device != NULL);
    if (device != NULL) {
        CheckService(device, &actions);
        CheckProxy(device, aDv, &actions, &nextCount);
    }
    /* The list goes before the lock and the waiter in found, which its callbacks use, and before
       the last reference to the device. */
    CpDeviceListDestroy(list);
    if (device != NULL) {
        CpDeviceCRemoveRef(device);
    }
    WaiterDestroy(&found.iAdded);
    pthread_mutex_destroy(&found.iLock);

    /* The actions go last, after the services and proxies whose invocations referred to them. */
    ServiceActionDestroy(actions.iEcho);
    ServiceActionDestroy(actions.iFail);
}

int main(void)
{
    Record record;
    KelvoHandleInitParams params;
    Device dv;
    const char* netns = getenv("KELVO_TEST_NETNS");

    if (netns == NULL || strcmp(netns, "1") != 0) {
        fprintf(stderr, "skipped: needs the private network namespace (scripts/netns)\n");
        /* A skipped run also exits with 0, so only the message shows that nothing was tested. */
        return 0;
    }
    /* Set before the handler is registered, as a fatal error may be reported from then on. */
    atomic_init(&record.iFatal, 0);
    params = KelvoInitParamsCreate();
    KelvoInitParamsSetLogOutput(params, OnLog, &record);
    KelvoInitParamsSetFatalErrorHandler(params, OnFatal, &record);
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    CHECK(KelvoLibraryInitialise(params) == 0);
    CHECK(KelvoLibraryStartCombined(LOOPBACK_SUBNET) == 0);

    /* Null handles let the code below see how far StartDevice got. */
    memset(&dv, 0, sizeof(dv));
    CHECK(StartDevice(&dv) == 0);
    if (dv.iProvider != NULL) {
        Run(&dv);
    }
    /* Taken down in reverse order: the provider, the device it belongs to, then the library. */
    DvProviderDestroy(dv.iProvider);
    DvDeviceDestroy(dv.iDevice);
    KelvoLibraryClose();
    /* Read after the library has closed, so errors reported during shutdown count too. */
    CHECK(atomic_load(&record.iFatal) == 0);
    return CheckExitCode();
}
