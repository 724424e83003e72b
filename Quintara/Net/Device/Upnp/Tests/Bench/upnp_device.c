/* The bench service hosted by libupnp (for scripts/bench-device, not a test).
 *
 *   upnp_device DATA_DIR SECONDS [INTERFACE]
 *
 * Serves DATA_DIR/bench-device.xml on INTERFACE (default "lo"; libupnp refuses a
 * loopback adapter, so the bench gives it one of its own): Set(Value) stores Value in the evented
 * Counter and returns it as Result. Prints "url LOCATION" once serving and ends after
 * SECONDS. */

#define _POSIX_C_SOURCE 200809L

#include <upnp.h>
#include <upnptools.h>
#include <ixml.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Hosts a UPnP device on libupnp whose one action changes a counter and tells the subscribers
   about it. libupnp calls OnEvent on its own threads, which passes action requests to HandleAction
   and subscription requests to HandleSubscription; main sets the library up, sleeps and takes it
   down. gLock guards gCounter and stays held across the notify and accept calls, so that a
   subscriber's initial value and its later events follow the order of the changes. The web root
   has to be set before registration, because libupnp then fetches the description from its own
   server. */
static UpnpDevice_Handle gDevice = -1;
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static unsigned gCounter = 0;

static const char kServiceType[] = "urn:kelvo-org:service:Bench:1";

/* The text of the first element of that name, or NULL. */
static const char* FirstText(IXML_Document* aDoc, const char* aName)
{
    IXML_NodeList* nodes = ixmlDocument_getElementsByTagName(aDoc, aName);
    const char* text = NULL;
    if (nodes != NULL) {
        IXML_Node* node = ixmlNodeList_item(nodes, 0);
        IXML_Node* child = (node == NULL) ? NULL : ixmlNode_getFirstChild(node);
        if (child != NULL) {
            text = ixmlNode_getNodeValue(child);
        }
        /* Frees only the list. The text belongs to the document, so the result is valid until the
           document is freed. */
        ixmlNodeList_free(nodes);
    }
    return text;
}

static void CounterText(unsigned aValue, char* aText, size_t aBytes)
{
    snprintf(aText, aBytes, "%u", aValue);
}

static int HandleAction(UpnpActionRequest* aRequest)
{
    IXML_Document* request = UpnpActionRequest_get_ActionRequest(aRequest);
    IXML_Document* result = NULL;
    const char* text;
    char* end = NULL;
    long value;
    char reply[32];
    if (strcmp(UpnpActionRequest_get_ActionName_cstr(aRequest), "Set") != 0) {
        UpnpActionRequest_set_ErrCode(aRequest, 401);
        return 0;
    }
    text = FirstText(request, "Value");
    value = (text == NULL) ? 0 : strtol(text, &end, 10);
    /* The NULL test comes first because end is still NULL then. Text without digits leaves end at
       text, and "12x" leaves it at the x; both get 402, as a missing or empty Value does. */
    if (text == NULL || end == text || *end != '\0') {
        UpnpActionRequest_set_ErrCode(aRequest, 402);
        return 0;
    }
    snprintf(reply, sizeof(reply), "%ld", value);
    UpnpAddToActionResponse(&result, "Set", kServiceType, "Result", reply);
    UpnpActionRequest_set_ActionResult(aRequest, result);
    UpnpActionRequest_set_ErrCode(aRequest, UPNP_E_SUCCESS);

    pthread_mutex_lock(&gLock);
    {
        const unsigned counter = (unsigned)value;
        /* Setting the value the counter already has sends no event: Set(5) twice notifies once. */
        const int changed = (counter != gCounter);
        gCounter = counter;
        if (changed) {
            char counterText[16];
            const char* names[1] = {"Counter"};
            const char* values[1];
            CounterText(counter, counterText, sizeof(counterText));
            values[0] = counterText;
            UpnpNotify(gDevice, UpnpActionRequest_get_DevUDN_cstr(aRequest),
                       UpnpActionRequest_get_ServiceID_cstr(aRequest), names, values, 1);
        }
    }
    pthread_mutex_unlock(&gLock);
    return 0;
}

static int HandleSubscription(UpnpSubscriptionRequest* aRequest)
{
    char counterText[16];
    const char* names[1] = {"Counter"};
    const char* values[1];
    /* Without the lock a Set could notify between reading the counter and accepting, and the
       subscriber would start from an old value. */
    pthread_mutex_lock(&gLock);
    CounterText(gCounter, counterText, sizeof(counterText));
    values[0] = counterText;
    UpnpAcceptSubscription(gDevice, UpnpSubscriptionRequest_get_UDN_cstr(aRequest),
                           UpnpSubscriptionRequest_get_ServiceId_cstr(aRequest), names, values, 1,
                           UpnpSubscriptionRequest_get_SID_cstr(aRequest));
    pthread_mutex_unlock(&gLock);
    return 0;
}

static int OnEvent(Upnp_EventType aType, const void* aEvent, void* aCookie)
{
    (void)aCookie;
    switch (aType) {
    case UPNP_CONTROL_ACTION_REQUEST:
        return HandleAction((UpnpActionRequest*)aEvent);
    case UPNP_EVENT_SUBSCRIPTION_REQUEST:
        return HandleSubscription((UpnpSubscriptionRequest*)aEvent);
    default:
        return 0;
    }
}

int main(int aArgc, char** aArgv)
{
    char url[256];
    const char* interfaceName;
    int seconds;
    int rc;
    int i;
    if (aArgc != 3 && aArgc != 4) {
        fprintf(stderr, "usage: %s DATA_DIR SECONDS [INTERFACE]\n", aArgv[0]);
        return 2;
    }
    seconds = atoi(aArgv[2]);
    interfaceName = (aArgc > 3) ? aArgv[3] : "lo";
    /* A new adapter's IPv6 address is unusable for a moment, and libupnp binds it too. */
    rc = UpnpInit2(interfaceName, 0);
    /* Only a bind failure is retried, up to 40 times with pauses of 250 ms, so for about ten
       seconds. Another error ends the loop at once and is reported below. */
    for (i = 0; i < 40 && rc == UPNP_E_SOCKET_BIND; i++) {
        const struct timespec pause = {0, 250000000};
        nanosleep(&pause, NULL);
        UpnpFinish();
        rc = UpnpInit2(interfaceName, 0);
    }
    if (rc != UPNP_E_SUCCESS) {
        fprintf(stderr, "UpnpInit2 on %s failed: %d\n", interfaceName, rc);
        return 1;
    }
    UpnpSetMaxContentLength(65536);
    if (UpnpSetWebServerRootDir(aArgv[1]) != UPNP_E_SUCCESS) {
        fprintf(stderr, "no web server root %s\n", aArgv[1]);
        UpnpFinish();
        return 1;
    }
    /* The port is read back because UpnpInit2 was given 0, which leaves the choice to libupnp. */
    snprintf(url, sizeof(url), "http://%s:%u/bench-device.xml", UpnpGetServerIpAddress(), UpnpGetServerPort());
    if (UpnpRegisterRootDevice(url, OnEvent, NULL, &gDevice) != UPNP_E_SUCCESS) {
        fprintf(stderr, "could not register %s\n", url);
        UpnpFinish();
        return 1;
    }
    /* Found by the control points of the peer tests too. */
    UpnpSendAdvertisement(gDevice, 1800);
    printf("url %s\n", url);
    /* Output to a pipe is buffered, so without the flush a reader would not see the URL until the
       program ends. */
    fflush(stdout);
    /* Ten slices a second: a signal that interrupts nanosleep costs at most 100 ms, not the whole
       time. */
    for (i = 0; i < seconds * 10; i++) {
        const struct timespec slice = {0, 100000000};
        nanosleep(&slice, NULL);
    }
    UpnpUnRegisterRootDevice(gDevice);
    UpnpFinish();
    return 0;
}
