/* The main example: hosts a small device through the C API on the loopback adapter
 * only (so nothing is sent onto a real network). It initialises the library, starts
 * the device stack, creates a device whose resource callback serves a small
 * index.html, gives it its description attributes, enables it and prints the URLs of
 * its description and its page. It then serves until a key is pressed or the time
 * limit passes (--seconds N, default 30); when standard input is not a terminal it
 * just waits for the time limit. Its service and actions come with a later version.
 *
 *   KelvoExample [--seconds N]
 */

#define _POSIX_C_SOURCE 200809L

#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceC.h>

#include <errno.h>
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

    DvDeviceDestroy(device);
    KelvoLibraryClose();
    return failed;
}
