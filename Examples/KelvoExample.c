/* The main example: hosts a small device through the C API on the loopback adapter
 * only (so nothing is sent onto a real network). It initialises the library, starts
 * the device stack, creates a device whose resource callback serves a small
 * index.html, gives it its description attributes and a provider for one service,
 * Counter, enables it and prints the URLs of its description, its page and its
 * service. Counter has an evented Count and two actions, Increment (returns the new
 * Count) and SetCount (Value): a control point on the same machine can call them and
 * subscribe to watch Count change. The example then serves until a key is pressed or
 * the time limit passes (--seconds N, default 30); when standard input is not a
 * terminal it just waits for the time limit.
 *
 *   KelvoExample [--seconds N]
 */

#define _POSIX_C_SOURCE 200809L

#include <Quintara/Net/Bindings/C/KelvoC.h>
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

/* Returns once a key is pressed on a terminal, or when aSeconds have passed. */
static void Serve(long aSeconds)
{
    const double deadline = NowSecs() + (double)aSeconds;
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
        const double left = deadline - NowSecs();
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

int main(int aArgc, char** aArgv)
{
    long seconds;
    int failed = 0;
    KelvoHandleInitParams params;
    KelvoHandleNetworkAdapterList subnets;
    KelvoHandleNetworkAdapter adapter;
    DvDeviceC device;
    Counter counter;
    char* uri;
    char hostPort[64];

    if (ParseSeconds(aArgc, aArgv, &seconds) != 0) {
        fprintf(stderr, "usage: %s [--seconds N]   (serve for N seconds, default 30, or until a key is pressed)\n",
                aArgv[0]);
        return 2;
    }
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
    /* From here on the library owns the params. */
    if (KelvoLibraryStartDv() != 0) {
        fprintf(stderr, "could not start the device stack\n");
        KelvoLibraryClose();
        return 1;
    }

    device = DvDeviceStandardCreate(kUdn, ServeResource, NULL);
    if (device == NULL) {
        fprintf(stderr, "could not create the device\n");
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
        KelvoLibraryClose();
        return 1;
    }
    DvDeviceSetEnabled(device);

    subnets = KelvoSubnetListCreate();
    adapter = KelvoSubnetAt(subnets, 0);
    uri = (adapter == NULL ? NULL : DvDeviceStandardResourceManagerUri(device, adapter));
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
        if (isatty(STDIN_FILENO)) {
            printf("serving for %ld s; press a key to stop\n", seconds);
        }
        else {
            printf("serving for %ld s\n", seconds);
        }
        fflush(stdout);
        Serve(seconds);
        printf("%sstopping\n", isatty(STDIN_FILENO) ? "\n" : "");
    }
    KelvoFree(uri);
    KelvoSubnetListDestroy(subnets);

    /* The provider first: it waits for actions still running. */
    DvProviderDestroy(counter.iProvider);
    DvDeviceDestroy(device);
    pthread_mutex_destroy(&counter.iLock);
    KelvoLibraryClose();
    return failed;
}
