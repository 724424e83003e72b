/* A libupnp control point that finds one device and uses one service of it.
 *
 *   upnp_cp INTERFACE TARGET UDN SERVICE_TYPE ACTION ARGUMENT RESULT VARIABLE
 *
 * Searches for TARGET on INTERFACE until the device UDN (without "uuid:") answers, reads
 * its description, then calls ACTION with the unsigned ARGUMENT and expects RESULT to
 * echo it; subscribes to the service, expects the initial event with VARIABLE, sets
 * three new values through ACTION and expects each as an event with the next SEQ;
 * unsubscribes. Prints a line per step, then "OK". Exit status 0 on success, 1 on a
 * failure. Every wait is bounded. */

#define _POSIX_C_SOURCE 200809L

#include <upnp.h>
#include <upnptools.h>
#include <ixml.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Takes a libupnp client through discovery, a control call, a subscription and three evented
   changes, one after the other in Run on the main thread. OnEvent runs on libupnp's threads and
   only records what arrives: the location of the wanted device, and the key and value of each
   event of the subscription. It then signals gChanged, on which Run waits with gLock held. main
   sets gUdn and gVariable before it registers the client, because the callback reads them. */
#define SEARCH_SECONDS 20
#define CALL_SECONDS 10
#define EVENT_SECONDS 10
#define MAX_EVENTS 64

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
static const char* gUdn;
static const char* gVariable;
static char gLocation[512];
static Upnp_SID gSid;
/* Set under gLock once gSid is filled in; until then OnEvent ignores events. */
static int gSubscribed = 0;
static int gEventCount = 0;
/* Entry n of both arrays belongs to the same event, in order of arrival, with the initial event at
   0. Only entries below gEventCount are filled. */
static int gEventKeys[MAX_EVENTS];
static long gEventValues[MAX_EVENTS];

/* The text of the first element of that name below aNode, or NULL; never freed. */
static const char* ElementText(IXML_Element* aElement, const char* aName)
{
    IXML_NodeList* nodes = ixmlElement_getElementsByTagName(aElement, aName);
    const char* text = NULL;
    if (nodes != NULL) {
        IXML_Node* node = ixmlNodeList_item(nodes, 0);
        IXML_Node* child = (node == NULL) ? NULL : ixmlNode_getFirstChild(node);
        if (child != NULL) {
            text = ixmlNode_getNodeValue(child);
        }
        /* The text outlives the list but not the document, so callers must be done with it before
           they free that. An empty element gives NULL like a missing one. */
        ixmlNodeList_free(nodes);
    }
    return text;
}

static const char* DocumentText(IXML_Document* aDoc, const char* aName)
{
    IXML_Element* root = (IXML_Element*)ixmlNode_getFirstChild((IXML_Node*)aDoc);
    return (root == NULL) ? NULL : ElementText(root, aName);
}

static int OnEvent(Upnp_EventType aType, const void* aEvent, void* aCookie)
{
    (void)aCookie;
    pthread_mutex_lock(&gLock);
    if (aType == UPNP_DISCOVERY_SEARCH_RESULT || aType == UPNP_DISCOVERY_ADVERTISEMENT_ALIVE) {
        const UpnpDiscovery* found = (const UpnpDiscovery*)aEvent;
        const char* id = UpnpDiscovery_get_DeviceID_cstr(found);
        /* Announcements get this far but only a search response is accepted, so the search itself
           is tested. The first match stays: gLocation is not written again, and Run can read it
           later without the lock. */
        if (aType == UPNP_DISCOVERY_SEARCH_RESULT && gLocation[0] == '\0' && UpnpDiscovery_get_ErrCode(found) == 0
            && strncmp(id, "uuid:", 5) == 0 && strcmp(id + 5, gUdn) == 0) {
            snprintf(gLocation, sizeof(gLocation), "%s", UpnpDiscovery_get_Location_cstr(found));
        }
    }
    else if (aType == UPNP_EVENT_RECEIVED) {
        const UpnpEvent* event = (const UpnpEvent*)aEvent;
        /* The count check keeps the arrays from overflowing; events after the 64th are dropped. */
        if (gSubscribed && strcmp(UpnpEvent_get_SID_cstr(event), gSid) == 0 && gEventCount < MAX_EVENTS) {
            IXML_Document* changes = UpnpEvent_get_ChangedVariables(event);
            const char* value = (changes == NULL) ? NULL : DocumentText(changes, gVariable);
            gEventKeys[gEventCount] = UpnpEvent_get_EventKey(event);
            /* An event without the variable is recorded as -1, which Run rejects as an initial
               value. */
            gEventValues[gEventCount] = (value == NULL) ? -1 : strtol(value, NULL, 10);
            gEventCount++;
        }
    }
    /* Wakes the waiter for unrelated callbacks too, so each wait tests its own condition again. */
    pthread_cond_broadcast(&gChanged);
    pthread_mutex_unlock(&gLock);
    return 0;
}

static struct timespec Deadline(int aSeconds)
{
    struct timespec deadline;
    /* pthread_cond_timedwait takes an absolute time, by default on the realtime clock, so the
       deadline must come from that clock. */
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += aSeconds;
    return deadline;
}

/* Waits, with gLock held, until *aCount exceeds aAbove or the time is up. */
static int WaitForMore(const int* aCount, int aAbove, int aSeconds)
{
    /* Computed once before the loop, so that wake-ups for other events do not extend the wait. */
    const struct timespec deadline = Deadline(aSeconds);
    while (*aCount <= aAbove) {
        if (pthread_cond_timedwait(&gChanged, &gLock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    /* Tested again after a timeout, so an event that arrived at the last moment still counts. */
    return *aCount > aAbove;
}

/* Calls the action with aValue; 0 when RESULT came back as aValue. */
static int Call(UpnpClient_Handle aHandle, const char* aControlUrl, const char* aServiceType, const char* aAction,
                const char* aArgument, const char* aResult, unsigned aValue)
{
    char text[16];
    IXML_Document* request;
    IXML_Document* response = NULL;
    const char* result;
    int rc;
    int ok;
    snprintf(text, sizeof(text), "%u", aValue);
    request = UpnpMakeAction(aAction, aServiceType, 1, aArgument, text);
    rc = UpnpSendAction(aHandle, aControlUrl, aServiceType, NULL, request, &response);
    ixmlDocument_free(request);
    if (rc != UPNP_E_SUCCESS || response == NULL) {
        printf("action %s(%s) failed: %d\n", aAction, text, rc);
        /* A failed call may still leave a response document, which has to be freed here as well. */
        if (response != NULL) {
            ixmlDocument_free(response);
        }
        return -1;
    }
    result = DocumentText(response, aResult);
    /* Compares as text: for 7 only "7" passes, not "07". */
    ok = (result != NULL && strcmp(result, text) == 0);
    if (!ok) {
        printf("action %s(%s): %s is %s\n", aAction, text, aResult, result == NULL ? "missing" : result);
    }
    ixmlDocument_free(response);
    return ok ? 0 : -1;
}

/* The control and event URLs of the service, absolute. */
static int ServiceUrls(const char* aServiceType, char** aControlUrl, char** aEventUrl)
{
    IXML_Document* description = NULL;
    IXML_NodeList* services;
    const char* base;
    unsigned long i;
    int found = -1;
    if (UpnpDownloadXmlDoc(gLocation, &description) != UPNP_E_SUCCESS) {
        printf("no description at %s\n", gLocation);
        return -1;
    }
    base = DocumentText(description, "URLBase");
    if (base == NULL) {
        base = gLocation;
    }
    services = ixmlDocument_getElementsByTagName(description, "service");
    for (i = 0; services != NULL && i < ixmlNodeList_length(services) && found != 0; i++) {
        IXML_Element* service = (IXML_Element*)ixmlNodeList_item(services, i);
        const char* type = ElementText(service, "serviceType");
        const char* control = ElementText(service, "controlURL");
        const char* event = ElementText(service, "eventSubURL");
        /* The first service of the type with both URLs wins and ends the loop. UpnpResolveURL2
           allocates the results, which Run frees. */
        if (type != NULL && strcmp(type, aServiceType) == 0 && control != NULL && event != NULL
            && UpnpResolveURL2(base, control, aControlUrl) == UPNP_E_SUCCESS
            && UpnpResolveURL2(base, event, aEventUrl) == UPNP_E_SUCCESS) {
            found = 0;
        }
    }
    if (services != NULL) {
        ixmlNodeList_free(services);
    }
    /* base, type, control and event point into the description, so they must not be used after
       this. */
    ixmlDocument_free(description);
    if (found != 0) {
        printf("no service %s in %s\n", aServiceType, gLocation);
    }
    return found;
}

static int Run(UpnpClient_Handle aHandle, const char* aTarget, const char* aServiceType, const char* aAction,
               const char* aArgument, const char* aResult)
{
    char* controlUrl = NULL;
    char* eventUrl = NULL;
    /* The subscription time asked for, in seconds. Nothing renews it, so it has to outlast the
       event steps. */
    int timeout = 300;
    int failed = 0;
    int attempt;
    int step;
    long value;
    int found = 0;

    /* Searches again every few seconds, in case a response went astray. */
    for (attempt = 0; attempt < SEARCH_SECONDS / 4 && !found; attempt++) {
        UpnpSearchAsync(aHandle, 2, aTarget, NULL);
        pthread_mutex_lock(&gLock);
        {
            const struct timespec deadline = Deadline(4);
            while (gLocation[0] == '\0' && pthread_cond_timedwait(&gChanged, &gLock, &deadline) != ETIMEDOUT) {
            }
            found = (gLocation[0] != '\0');
        }
        pthread_mutex_unlock(&gLock);
    }
    if (!found) {
        printf("no search response from uuid:%s for %s within %d s\n", gUdn, aTarget, SEARCH_SECONDS);
        return 1;
    }
    printf("found uuid:%s at %s\n", gUdn, gLocation);
    if (ServiceUrls(aServiceType, &controlUrl, &eventUrl) != 0) {
        return 1;
    }
    /* Sets 7 before subscribing, so the initial event should already show it. A failure here does
       not stop the subscription, but the three event steps are then skipped. */
    if (Call(aHandle, controlUrl, aServiceType, aAction, aArgument, aResult, 7) != 0) {
        failed = 1;
    }
    else {
        printf("action %s ok\n", aAction);
    }

    /* The lock is held across the subscription so that the initial event waits for gSid. */
    pthread_mutex_lock(&gLock);
    if (UpnpSubscribe(aHandle, eventUrl, &timeout, gSid) != UPNP_E_SUCCESS) {
        pthread_mutex_unlock(&gLock);
        printf("SUBSCRIBE to %s failed\n", eventUrl);
        failed = 1;
        /* There is no subscription to cancel yet, so this skips the unsubscribe. */
        goto done;
    }
    gSubscribed = 1;
    /* Waiting releases the lock, and a callback held up during the subscription can now match its
       SID against gSid. */
    if (!WaitForMore(&gEventCount, 0, EVENT_SECONDS)) {
        pthread_mutex_unlock(&gLock);
        printf("no initial event within %d s\n", EVENT_SECONDS);
        failed = 1;
        goto unsubscribe;
    }
    value = gEventValues[0];
    printf("initial event: SEQ %d, %s %ld\n", gEventKeys[0], gVariable, value);
    /* UPnP numbers the initial event of a subscription 0 and counts up from there. */
    if (gEventKeys[0] != 0 || value < 0) {
        failed = 1;
    }
    pthread_mutex_unlock(&gLock);
    /* From an initial value of 7 the steps set 8, 9 and 10 and expect them with SEQ 1, 2 and 3. */
    for (step = 1; step <= 3 && !failed; step++) {
        const unsigned next = (unsigned)(value + step);
        /* Called without the lock, so OnEvent can record an event that arrives before the
           response. WaitForMore then returns at once. */
        if (Call(aHandle, controlUrl, aServiceType, aAction, aArgument, aResult, next) != 0) {
            failed = 1;
            break;
        }
        pthread_mutex_lock(&gLock);
        if (!WaitForMore(&gEventCount, step, EVENT_SECONDS)) {
            printf("no event after %s(%u) within %d s\n", aAction, next, EVENT_SECONDS);
            failed = 1;
        }
        else {
            printf("event: SEQ %d, %s %ld\n", gEventKeys[step], gVariable, gEventValues[step]);
            /* The entry at index step must be this very change, so a lost, repeated or reordered
               event shows up as a wrong SEQ or value. */
            if (gEventKeys[step] != step || gEventValues[step] != (long)next) {
                printf("expected SEQ %d with %s %u\n", step, gVariable, next);
                failed = 1;
            }
        }
        pthread_mutex_unlock(&gLock);
    }
unsubscribe:
    if (UpnpUnSubscribe(aHandle, gSid) != UPNP_E_SUCCESS) {
        printf("UNSUBSCRIBE failed\n");
        failed = 1;
    }
done:
    free(controlUrl);
    free(eventUrl);
    return failed;
}

int main(int aArgc, char** aArgv)
{
    UpnpClient_Handle handle = -1;
    int rc;
    int i;
    int failed;
    if (aArgc != 9) {
        fprintf(stderr, "usage: %s INTERFACE TARGET UDN SERVICE_TYPE ACTION ARGUMENT RESULT VARIABLE\n", aArgv[0]);
        return 2;
    }
    gUdn = aArgv[3];
    gVariable = aArgv[8];
    /* A new adapter's IPv6 address is unusable for a moment, and libupnp binds it too;
     * its default port may be taken as well. */
    rc = UpnpInit2(aArgv[1], 0);
    /* Each retry asks for another port, from 50000 up to 50039, so it also gets past a port in
       use. With 250 ms pauses the retries wait about ten seconds in all. */
    for (i = 0; i < 40 && rc == UPNP_E_SOCKET_BIND; i++) {
        const struct timespec pause = {0, 250000000};
        nanosleep(&pause, NULL);
        UpnpFinish();
        rc = UpnpInit2(aArgv[1], (unsigned short)(50000 + i));
    }
    if (rc != UPNP_E_SUCCESS) {
        printf("UpnpInit2 on %s failed: %d\n", aArgv[1], rc);
        return 1;
    }
    if (UpnpRegisterClient(OnEvent, NULL, &handle) != UPNP_E_SUCCESS) {
        printf("UpnpRegisterClient failed\n");
        UpnpFinish();
        return 1;
    }
    failed = Run(handle, aArgv[2], aArgv[4], aArgv[5], aArgv[6], aArgv[7]);
    UpnpUnRegisterClient(handle);
    UpnpFinish();
    if (!failed) {
        printf("OK\n");
    }
    fflush(stdout);
    return failed;
}
