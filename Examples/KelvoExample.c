/* The main example: a device and a control point of the same process, through the C
 * API and on the loopback adapter only (so nothing is sent onto a real network).
 *
 * The device: it creates a device whose resource callback serves a small index.html,
 * gives it its description attributes and a provider for one service, Counter,
 * enables it and prints the URLs of its description, its page and its service.
 * Counter has an evented Count and two actions, Increment (returns the new Count) and
 * SetCount (Value): any control point on the same machine can call them and
 * subscribe to watch Count change.
 *
 * The control point: it finds that device over loopback with a device list, makes a
 * proxy of Counter on it, subscribes (the first event carries Count), calls Increment
 * and waits for the event of the change; then it does the same on the device made in
 * process, which reaches the provider directly, without sockets. Every wait is
 * bounded by the time limit; the example exits with 1 when this part fails.
 *
 * The example then serves until a key is pressed or the time limit passes
 * (--seconds N, default 30, counted from the start); when standard input is not a
 * terminal it just waits for the time limit.
 *
 *   KelvoExample [--seconds N]
 */

#define _POSIX_C_SOURCE 200809L

#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpDeviceDvC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>
#include <Quintara/Net/Bindings/C/Device/DvProviderC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char kUdn[] = "7d5c2a1e-4b3f-4c8a-9e6d-0a1b2c3d4e5f";

static const char kIndex[] =
    "<!DOCTYPE html>\n"
    "<html><head><title>kelvo example</title></head>\n"
    "<body><h1>kelvo example device</h1><p>Served by the device's resource callback.</p></body></html>\n";

/* Serves index.html (also for the bare resource directory, the device's presentation
 * page); anything else is left unwritten, which the client sees as 404. */
static int32_t ServeResource(void* aPtr, const char* aUriTail, uint32_t aAdapter, DvResourceLanguageListC aLanguages,
                             void* aWriterData, DvCallbackWriteResourceBegin aBegin, DvCallbackWriteResource aWrite,
                             DvCallbackWriteResourceEnd aEnd)
{
    const uint32_t bytes = (uint32_t)(sizeof(kIndex) - 1);
    (void)aPtr;
    (void)aAdapter;
    (void)aLanguages;
    if (strcmp(aUriTail, "") != 0 && strcmp(aUriTail, "index.html") != 0) {
        return 0;
    }
    if (aBegin(aWriterData, bytes, "text/html") != 0
        || aWrite(aWriterData, (const uint8_t*)kIndex, bytes) != 0 || aEnd(aWriterData) != 0) {
        return 1; /* the client has gone: the connection is dropped */
    }
    return 0;
}

/* The Counter service: its provider and its evented Count. Actions of several clients
 * may run at once, so read-modify-write of Count is serialised. */
typedef struct Counter
{
    DvProviderC iProvider;
    ServiceProperty iCount;
    pthread_mutex_t iLock;
} Counter;

/* Stores aValue and publishes it when it changed; 0, or -1 when it was refused. */
static int32_t StoreCount(Counter* aCounter, uint32_t aValue)
{
    uint32_t changed = 0;
    if (DvProviderSetPropertyUint(aCounter->iProvider, aCounter->iCount, aValue, &changed) != 0) {
        return -1;
    }
    if (changed) {
        printf("Count is %u\n", aValue);
        fflush(stdout);
    }
    return 0;
}

/* Increment: no inputs; NewCount, the count after the increment. */
static int32_t Increment(void* aPtr, DvInvocationC aInvocation)
{
    Counter* counter = (Counter*)aPtr;
    uint32_t count = 0;
    int32_t stored;
    if (DvInvocationReadStart(aInvocation) != 0 || DvInvocationReadEnd(aInvocation) != 0) {
        return -1; /* the error response has been sent */
    }
    pthread_mutex_lock(&counter->iLock);
    stored = -1;
    if (ServicePropertyValueUint(counter->iCount, &count) == 0) {
        count++;
        stored = StoreCount(counter, count);
    }
    pthread_mutex_unlock(&counter->iLock);
    if (stored != 0) {
        return DvInvocationReportError(aInvocation, 501, "Count cannot grow");
    }
    if (DvInvocationWriteStart(aInvocation) != 0 || DvInvocationWriteUint(aInvocation, "NewCount", count) != 0
        || DvInvocationWriteEnd(aInvocation) != 0) {
        return -1; /* the client has gone */
    }
    return 0;
}

/* SetCount: Value, the new count, at most 1000000 (inputs arrive unchecked). */
static int32_t SetCount(void* aPtr, DvInvocationC aInvocation)
{
    Counter* counter = (Counter*)aPtr;
    uint32_t value = 0;
    int32_t stored;
    if (DvInvocationReadStart(aInvocation) != 0 || DvInvocationReadUint(aInvocation, "Value", &value) != 0
        || DvInvocationReadEnd(aInvocation) != 0) {
        return -1;
    }
    pthread_mutex_lock(&counter->iLock);
    stored = StoreCount(counter, value);
    pthread_mutex_unlock(&counter->iLock);
    if (stored != 0) {
        return DvInvocationReportError(aInvocation, 601, "Value out of range");
    }
    if (DvInvocationWriteStart(aInvocation) != 0 || DvInvocationWriteEnd(aInvocation) != 0) {
        return -1;
    }
    return 0;
}

/* Adds the Counter service to the (still disabled) device; -1 on failure. */
static int AddCounter(DvDeviceC aDevice, Counter* aCounter)
{
    ServiceAction increment;
    ServiceAction setCount;
    aCounter->iProvider = DvProviderCreate(aDevice, "kelvo.example.org", "Counter", 1);
    if (aCounter->iProvider == NULL) {
        return -1;
    }
    aCounter->iCount = ServicePropertyCreateUintDv(ServiceParameterCreateUint("Count", 0, 1000000, 1));
    DvProviderAddProperty(aCounter->iProvider, aCounter->iCount); /* the provider owns it now */
    if (DvProviderSetPropertyUint(aCounter->iProvider, aCounter->iCount, 0, NULL) != 0) {
        return -1; /* every property needs a value before the device is enabled */
    }
    increment = ServiceActionCreate("Increment");
    ServiceActionAddOutputParameter(increment, ServiceParameterCreateRelated("NewCount", aCounter->iCount));
    DvProviderAddAction(aCounter->iProvider, increment, Increment, aCounter);
    setCount = ServiceActionCreate("SetCount");
    ServiceActionAddInputParameter(setCount, ServiceParameterCreateRelated("Value", aCounter->iCount));
    DvProviderAddAction(aCounter->iProvider, setCount, SetCount, aCounter);
    return 0;
}

static int ParseSeconds(int aArgc, char** aArgv, long* aSeconds)
{
    int i;
    *aSeconds = 30;
    for (i = 1; i < aArgc; i++) {
        char* end = NULL;
        if (strcmp(aArgv[i], "--seconds") != 0 || i + 1 >= aArgc) {
            return -1;
        }
        errno = 0;
        *aSeconds = strtol(aArgv[++i], &end, 10);
        if (errno != 0 || end == aArgv[i] || *end != '\0' || *aSeconds < 0 || *aSeconds > 86400) {
            return -1;
        }
    }
    return 0;
}

static double NowSecs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Returns once a key is pressed on a terminal, or at aDeadline (NowSecs). */
static void Serve(double aDeadline)
{
    const int interactive = isatty(STDIN_FILENO);
    struct termios saved;
    int restore = 0;
    if (interactive && tcgetattr(STDIN_FILENO, &saved) == 0) {
        /* One key is enough: no line editing, so no Enter needed. */
        struct termios raw = saved;
        raw.c_lflag &= ~(tcflag_t)ICANON;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        restore = (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0);
    }
    for (;;) {
        const double left = aDeadline - NowSecs();
        if (left <= 0) {
            break;
        }
        if (interactive) {
            fd_set readable;
            struct timeval wait;
            const double slice = left < 1.0 ? left : 1.0;
            FD_ZERO(&readable);
            FD_SET(STDIN_FILENO, &readable);
            wait.tv_sec = (time_t)slice;
            wait.tv_usec = (suseconds_t)((slice - (double)wait.tv_sec) * 1e6);
            if (select(STDIN_FILENO + 1, &readable, NULL, NULL, &wait) > 0) {
                char key;
                if (read(STDIN_FILENO, &key, 1) != 0) {
                    break;
                }
            }
        }
        else {
            struct timespec slice;
            const double step = left < 0.2 ? left : 0.2;
            slice.tv_sec = 0;
            slice.tv_nsec = (long)(step * 1e9);
            nanosleep(&slice, NULL);
        }
    }
    if (restore) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
}

/* "http://a.b.c.d:port/<udn>/Upnp/resource/" -> the "a.b.c.d:port" part. */
static int HostPort(const char* aUri, char* aHostPort, size_t aBytes)
{
    const char* start = strstr(aUri, "://");
    const char* end;
    if (start == NULL) {
        return -1;
    }
    start += 3;
    end = strchr(start, '/');
    if (end == NULL || (size_t)(end - start) >= aBytes) {
        return -1;
    }
    memcpy(aHostPort, start, (size_t)(end - start));
    aHostPort[end - start] = '\0';
    return 0;
}

/* ---- The control point ---- */

/* Proxies name the service's domain the way its description does
 * ("urn:kelvo-example-org:service:Counter:1"), not dotted like Upnp.Domain: over UPnP
 * the proxy matches that text against the description and sends it in SOAPACTION,
 * and the in-process path compares domains with dots taken as dashes, so this one
 * spelling reaches the device both ways. */
static const char kCpDomain[] = "kelvo-example-org";

/* A count of occurrences with a bounded wait: the library's callbacks run on its own
 * threads, so they only raise a signal and the main thread reads what it needs. */
typedef struct Signal
{
    pthread_mutex_t iLock;
    pthread_cond_t iRaised;
    int iCount;
} Signal;

static void SignalInit(Signal* aSignal)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC); /* the same clock as NowSecs */
    pthread_cond_init(&aSignal->iRaised, &attr);
    pthread_condattr_destroy(&attr);
    pthread_mutex_init(&aSignal->iLock, NULL);
    aSignal->iCount = 0;
}

static void SignalDestroy(Signal* aSignal)
{
    pthread_cond_destroy(&aSignal->iRaised);
    pthread_mutex_destroy(&aSignal->iLock);
}

static void SignalRaise(void* aSignal)
{
    Signal* raised = (Signal*)aSignal;
    pthread_mutex_lock(&raised->iLock);
    raised->iCount++;
    pthread_cond_broadcast(&raised->iRaised);
    pthread_mutex_unlock(&raised->iLock);
}

/* 1 once the signal was raised aCount times, 0 when aDeadline (NowSecs) came first. */
static int SignalWait(Signal* aSignal, int aCount, double aDeadline)
{
    struct timespec until;
    int reached;
    until.tv_sec = (time_t)aDeadline;
    until.tv_nsec = (long)((aDeadline - (double)until.tv_sec) * 1e9);
    pthread_mutex_lock(&aSignal->iLock);
    while (aSignal->iCount < aCount
           && pthread_cond_timedwait(&aSignal->iRaised, &aSignal->iLock, &until) == 0) {
    }
    reached = (aSignal->iCount >= aCount);
    pthread_mutex_unlock(&aSignal->iLock);
    return reached;
}

/* One call of Increment: what its completion read, and a signal that it ran. */
typedef struct IncrementCall
{
    Signal iDone;
    uint32_t iFailed;
    uint32_t iCode;
    uint32_t iNewCount;
} IncrementCall;

/* Runs on a library thread once the call ends; the outputs are readable only here. */
static void IncrementDone(void* aPtr, KelvoHandleAsync aAsync)
{
    IncrementCall* call = (IncrementCall*)aPtr;
    const char* description = NULL;
    call->iFailed = CpInvocationError(aAsync, &call->iCode, &description);
    if (!call->iFailed) {
        call->iNewCount = CpInvocationOutputUint(aAsync, 0);
    }
    SignalRaise(&call->iDone);
}

static uint32_t ProxyCount(THandle aProxy, ServiceProperty aCount)
{
    uint32_t value = 0;
    CpProxyPropertyReadLock(aProxy); /* events update it from another thread */
    (void)ServicePropertyValueUint(aCount, &value);
    CpProxyPropertyReadUnlock(aProxy);
    return value;
}

/* Subscribes to Count through a proxy on aDevice, calls Increment and waits for the
 * event of that change; 0 when all of it happened before aDeadline, otherwise -1. */
static int UseCounter(CpDeviceC aDevice, double aDeadline)
{
    Signal initial;
    Signal changed;
    IncrementCall call;
    ServiceAction increment;
    ServiceParameter newCount;
    ServiceProperty count;
    CpInvocationC invocation;
    int result = -1;
    THandle proxy = CpProxyCreate(kCpDomain, "Counter", 1, aDevice);
    if (proxy == NULL) {
        printf("  no Counter proxy\n");
        return -1;
    }
    SignalInit(&initial);
    SignalInit(&changed);
    memset(&call, 0, sizeof(call));
    SignalInit(&call.iDone);
    /* The control point's own description of the action; the output's parameter is
     * kept to name the argument that receives it. */
    increment = ServiceActionCreate("Increment");
    newCount = ServiceParameterCreateUint("NewCount", 0, 1000000, 1);
    ServiceActionAddOutputParameter(increment, newCount);

    /* Properties are added before subscribing: the events fill them in. */
    count = ServicePropertyCreateUintCp("Count", NULL, NULL);
    CpProxyAddProperty(proxy, count);
    CpProxySetPropertyInitialEvent(proxy, SignalRaise, &initial);
    CpProxySetPropertyChanged(proxy, SignalRaise, &changed);
    if (CpProxySubscribe(proxy) != 0 || !SignalWait(&initial, 1, aDeadline)) {
        printf("  no initial event\n");
    }
    else {
        printf("  initial event: Count %u\n", ProxyCount(proxy, count));
        invocation = CpServiceInvocation(CpProxyService(proxy), increment, IncrementDone, &call);
        if (invocation != NULL) {
            CpInvocationAddOutput(invocation, ActionArgumentCreateUintOutput(newCount));
            CpServiceInvokeAction(CpProxyService(proxy), invocation);
        }
        if (invocation == NULL || !SignalWait(&call.iDone, 1, aDeadline)) {
            printf("  Increment did not complete\n");
        }
        else if (call.iFailed) {
            printf("  Increment failed with %u\n", call.iCode);
        }
        else {
            printf("  Increment returned %u\n", call.iNewCount);
            /* The initial event raised changed once; the change is the second. */
            if (!SignalWait(&changed, 2, aDeadline)) {
                printf("  no event after Increment\n");
            }
            else {
                const uint32_t seen = ProxyCount(proxy, count);
                printf("  event: Count %u\n", seen);
                result = (seen == call.iNewCount ? 0 : -1);
            }
        }
    }
    fflush(stdout);
    CpProxyUnsubscribe(proxy);
    /* Waits for an invocation still running: no callback uses call, initial or
     * changed once it has returned. */
    CpProxyDestroy(proxy);
    ServiceActionDestroy(increment);
    SignalDestroy(&call.iDone);
    SignalDestroy(&changed);
    SignalDestroy(&initial);
    return result;
}

/* What the device list found. Its added callback runs on the list's thread: it sets
 * iDevice before it raises iAdded, and the main thread reads iDevice only after that
 * wait or once the list is gone. */
typedef struct Found
{
    CpDeviceC iDevice;
    Signal iAdded;
} Found;

static void DeviceAdded(void* aPtr, CpDeviceC aDevice)
{
    Found* found = (Found*)aPtr;
    if (found->iDevice == NULL) {
        /* The handle is valid during this call only: keep a reference. */
        CpDeviceCAddRef(aDevice);
        found->iDevice = aDevice;
        SignalRaise(&found->iAdded);
    }
}

static void DeviceRemoved(void* aPtr, CpDeviceC aDevice)
{
    (void)aPtr;
    (void)aDevice;
}

/* Over loopback: a list of the devices with our UDN finds it by SSDP and reads its
 * description; the proxy then talks SOAP and GENA to it as to any remote device. */
static int UseCounterOverLoopback(double aDeadline)
{
    Found found;
    HandleCpDeviceList list;
    int result = -1;
    found.iDevice = NULL;
    SignalInit(&found.iAdded);
    printf("control point, over loopback:\n");
    list = CpDeviceListCreateUpnpUuid(kUdn, DeviceAdded, &found, DeviceRemoved, &found);
    if (list == NULL || !SignalWait(&found.iAdded, 1, aDeadline)) {
        printf("  the device was not found\n");
    }
    else {
        char* name = NULL;
        if (CpDeviceCGetAttribute(found.iDevice, "Upnp.FriendlyName", &name)) {
            printf("  found %s (%s)\n", name, CpDeviceCUdn(found.iDevice));
            KelvoFree(name);
        }
        result = UseCounter(found.iDevice, aDeadline);
    }
    /* No callback of the list runs once it is destroyed; the reference stays ours. */
    CpDeviceListDestroy(list);
    if (found.iDevice != NULL) {
        CpDeviceCRemoveRef(found.iDevice);
    }
    SignalDestroy(&found.iAdded);
    return result;
}

/* In process: the same proxy on a control-point device over our own device reaches
 * the provider's handlers and events directly, without sockets. */
static int UseCounterInProcess(DvDeviceC aDevice, double aDeadline)
{
    int result = -1;
    CpDeviceC device = CpDeviceDvCreate(aDevice);
    printf("control point, in process:\n");
    if (device == NULL) {
        printf("  no in-process device\n");
        return -1;
    }
    result = UseCounter(device, aDeadline);
    CpDeviceCRemoveRef(device);
    return result;
}

int main(int aArgc, char** aArgv)
{
    long seconds;
    double deadline;
    int failed = 0;
    KelvoHandleInitParams params;
    KelvoHandleNetworkAdapterList subnets;
    KelvoHandleNetworkAdapter adapter;
    DvDeviceC device;
    Counter counter;
    char* uri;
    char hostPort[64];

    if (ParseSeconds(aArgc, aArgv, &seconds) != 0) {
        fprintf(stderr, "usage: %s [--seconds N]   (run for N seconds, default 30, or until a key is pressed)\n",
                aArgv[0]);
        return 2;
    }
    deadline = NowSecs() + (double)seconds;
    params = KelvoInitParamsCreate();
    if (params == NULL) {
        fprintf(stderr, "could not create the initialisation parameters\n");
        return 1;
    }
    KelvoInitParamsSetUseLoopbackNetworkAdapter(params);
    if (KelvoLibraryInitialise(params) != 0) {
        /* A failed initialisation leaves the params with us. */
        fprintf(stderr, "could not initialise the library\n");
        KelvoInitParamsDestroy(params);
        return 1;
    }
    /* From here on the library owns the params. The control point runs on one subnet:
     * the only one here, loopback's. Both stacks start together. */
    subnets = KelvoSubnetListCreate();
    adapter = KelvoSubnetAt(subnets, 0);
    if (adapter == NULL || KelvoLibraryStartCombined(KelvoNetworkAdapterSubnet(adapter)) != 0) {
        fprintf(stderr, "could not start the control point and the device stack\n");
        KelvoSubnetListDestroy(subnets);
        KelvoLibraryClose();
        return 1;
    }

    device = DvDeviceStandardCreate(kUdn, ServeResource, NULL);
    if (device == NULL) {
        fprintf(stderr, "could not create the device\n");
        KelvoSubnetListDestroy(subnets);
        KelvoLibraryClose();
        return 1;
    }
    DvDeviceSetAttribute(device, "Upnp.Domain", "kelvo.example.org");
    DvDeviceSetAttribute(device, "Upnp.Type", "ExampleDevice");
    DvDeviceSetAttribute(device, "Upnp.Version", "1");
    DvDeviceSetAttribute(device, "Upnp.FriendlyName", "kelvo example device");
    DvDeviceSetAttribute(device, "Upnp.Manufacturer", "kelvo");
    DvDeviceSetAttribute(device, "Upnp.ModelName", "kelvo example");
    DvDeviceSetAttribute(device, "Upnp.ModelDescription", "A small device hosted through kelvo's C API");
    pthread_mutex_init(&counter.iLock, NULL);
    if (AddCounter(device, &counter) != 0) {
        fprintf(stderr, "could not add the Counter service\n");
        DvProviderDestroy(counter.iProvider);
        DvDeviceDestroy(device);
        pthread_mutex_destroy(&counter.iLock);
        KelvoSubnetListDestroy(subnets);
        KelvoLibraryClose();
        return 1;
    }
    DvDeviceSetEnabled(device);

    uri = DvDeviceStandardResourceManagerUri(device, adapter);
    if (uri == NULL || HostPort(uri, hostPort, sizeof(hostPort)) != 0) {
        fprintf(stderr, "the device is not served on the loopback adapter\n");
        failed = 1;
    }
    else {
        printf("device %s (%s)\n", DvDeviceUdn(device), DvDeviceEnabled(device) ? "enabled" : "disabled");
        printf("  description: http://%s/%s/Upnp/device.xml\n", hostPort, DvDeviceUdn(device));
        printf("  page:        %sindex.html\n", uri);
        printf("  service:     urn:kelvo-example-org:service:Counter:1, actions Increment and SetCount,\n");
        printf("               control http://%s/%s/kelvo.example.org-Counter-1/control\n", hostPort,
               DvDeviceUdn(device));
        printf("               events  http://%s/%s/kelvo.example.org-Counter-1/event (Count)\n", hostPort,
               DvDeviceUdn(device));
        fflush(stdout);
        if (UseCounterOverLoopback(deadline) != 0 || UseCounterInProcess(device, deadline) != 0) {
            printf("the control point failed\n");
            failed = 1;
        }
    }
    if (!failed) {
        const long left = (long)(deadline - NowSecs() + 0.5);
        if (isatty(STDIN_FILENO)) {
            printf("serving for %ld s more; press a key to stop\n", left);
        }
        else {
            printf("serving for %ld s more\n", left);
        }
        fflush(stdout);
        Serve(deadline);
        printf("%sstopping\n", isatty(STDIN_FILENO) ? "\n" : "");
    }
    fflush(stdout);
    KelvoFree(uri);
    KelvoSubnetListDestroy(subnets);

    /* The provider first: it waits for actions still running. */
    DvProviderDestroy(counter.iProvider);
    DvDeviceDestroy(device);
    pthread_mutex_destroy(&counter.iLock);
    KelvoLibraryClose();
    return failed;
}
