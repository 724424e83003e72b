#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const uint32_t kArphrdEther = 1;    // ARPHRD_ETHER: Ethernet and anything framed like it
static const uint32_t kArphrdLoopback = 772;
static const uint32_t kArphrdUnknown = 0xffffffff;

// The part of a label ("eth0:1") that names the link.
static void LinkName(const char* name, char* out, size_t outBytes)
{
    size_t len = strcspn(name, ":");
    if (len >= outBytes) {
        len = outBytes - 1;
    }
    memcpy(out, name, len);
    out[len] = '\0';
}

static bool SysfsEntryExists(const char* link, const char* entry)
{
    char path[128];
    (void)snprintf(path, sizeof(path), "/sys/class/net/%s/%s", link, entry);
    return access(path, F_OK) == 0;
}

static uint32_t SysfsType(const char* link)
{
    char path[128];
    (void)snprintf(path, sizeof(path), "/sys/class/net/%s/type", link);
    FILE* f = fopen(path, "re");
    if (f == NULL) {
        return kArphrdUnknown;
    }
    unsigned type = 0;
    int n = fscanf(f, "%u", &type);
    (void)fclose(f);
    return (n == 1 ? type : kArphrdUnknown);
}

// The hardware type of a link: from getifaddrs' packet rows, which belong to this process's network
// namespace; /sys/class/net shows the namespace sysfs was mounted in, so it is only the fallback.
static uint32_t HardwareType(struct ifaddrs* all, const char* link)
{
    for (struct ifaddrs* ifa = all; ifa != NULL; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr != NULL && ifa->ifa_addr->sa_family == AF_PACKET && ifa->ifa_name != NULL
            && strcmp(ifa->ifa_name, link) == 0) {
            return ((struct sockaddr_ll*)ifa->ifa_addr)->sll_hatype;
        }
    }
    return SysfsType(link);
}

static uint32_t AdapterType(struct ifaddrs* all, const char* name)
{
    char link[IF_NAMESIZE + 1];
    LinkName(name, link, sizeof(link));
    uint32_t hw = HardwareType(all, link);
    if (hw == kArphrdEther) {
        if (SysfsEntryExists(link, "wireless") || SysfsEntryExists(link, "phy80211")) {
            return eOsNetworkAdapterTypeWireless;
        }
        return eOsNetworkAdapterTypeEthernet;
    }
    if (hw == kArphrdLoopback) {
        return eOsNetworkAdapterTypeLoopback;
    }
    return eOsNetworkAdapterTypeOther;
}

static void Insert(OsNetworkAdapter** list, OsNetworkAdapter* row)
{
    if (*list == NULL) {
        *list = row;
        return;
    }
    uint32_t subnet = row->iAddress & row->iNetMask;
    OsNetworkAdapter** link = list;
    while (*link != NULL && ((*link)->iAddress & (*link)->iNetMask) != subnet) {
        link = &(*link)->iNext;
    }
    if (*link == NULL) {
        *link = row;
        return;
    }
    OsNetworkAdapter* first = *link;
    if (first->iType == eOsNetworkAdapterTypeEthernet) {
        // Behind the run of Ethernet rows that starts at the subnet's first row.
        OsNetworkAdapter* last = first;
        while (last->iNext != NULL && last->iNext->iType == eOsNetworkAdapterTypeEthernet) {
            last = last->iNext;
        }
        row->iNext = last->iNext;
        last->iNext = row;
    }
    else {
        row->iNext = first;
        *link = row;
    }
}

int32_t OsNetworkBuildAdapterList(const OsAdapterRow* rows, uint32_t count, uint32_t loopbackPolicy,
                                  int32_t indexFilter, OsNetworkAdapter** list)
{
    *list = NULL;
    if (loopbackPolicy > eOsLoopbackFull || (rows == NULL && count > 0)) {
        return -1;
    }
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    bool onlyLoopback = true;
    for (uint32_t i = 0; i < count; i++) {
        if (rows[i].iAddress != loopback) {
            onlyLoopback = false;
        }
    }
    int32_t passed = 0;
    OsNetworkAdapter* head = NULL;
    for (uint32_t i = 0; i < count; i++) {
        const OsAdapterRow& r = rows[i];
        bool isLoopback = (r.iAddress == loopback);
        if (loopbackPolicy == eOsLoopbackExclude && isLoopback && !onlyLoopback) {
            continue;
        }
        if (loopbackPolicy == eOsLoopbackUse && !isLoopback) {
            continue;
        }
        if (indexFilter != -1) {
            if (passed++ != indexFilter) {
                continue;
            }
        }
        if (r.iAddress == 0 || r.iNetMask == 0) {
            continue;
        }
        OsNetworkAdapter* row = (OsNetworkAdapter*)calloc(1, sizeof(OsNetworkAdapter));
        if (row != NULL) {
            row->iName = strdup(r.iName != NULL ? r.iName : "");
        }
        if (row == NULL || row->iName == NULL) {
            free(row);
            OsNetworkFreeInterfaces(head);
            return -1;
        }
        row->iAddress = r.iAddress;
        row->iNetMask = r.iNetMask;
        row->iType = r.iType;
        Insert(&head, row);
    }
    *list = head;
    return 0;
}

int32_t OsNetworkListAdapters(OsContext* ctx, OsNetworkAdapter** interfaces, uint32_t loopbackPolicy)
{
    if (interfaces == NULL) {
        return -1;
    }
    *interfaces = NULL;
    if (ctx == NULL) {
        return -1;
    }
    struct ifaddrs* all = NULL;
    if (getifaddrs(&all) != 0) {
        return -1;
    }
    uint32_t count = 0;
    for (struct ifaddrs* ifa = all; ifa != NULL; ifa = ifa->ifa_next) {
        count++;
    }
    OsAdapterRow* rows = (OsAdapterRow*)calloc(count > 0 ? count : 1, sizeof(OsAdapterRow));
    if (rows == NULL) {
        freeifaddrs(all);
        return -1;
    }
    uint32_t n = 0;
    for (struct ifaddrs* ifa = all; ifa != NULL; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == NULL || ifa->ifa_addr->sa_family != AF_INET || ifa->ifa_name == NULL
            || (ifa->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        rows[n].iAddress = ((struct sockaddr_in*)ifa->ifa_addr)->sin_addr.s_addr;
        rows[n].iNetMask = (ifa->ifa_netmask != NULL ? ((struct sockaddr_in*)ifa->ifa_netmask)->sin_addr.s_addr : 0);
        rows[n].iType = AdapterType(all, ifa->ifa_name);
        rows[n].iName = ifa->ifa_name;
        n++;
    }
    int32_t filter = __atomic_load_n(&ctx->iAdapterIndexFilter, __ATOMIC_RELAXED);
    int32_t err = OsNetworkBuildAdapterList(rows, n, loopbackPolicy, filter, interfaces);
    free(rows);
    freeifaddrs(all);
    return err;
}

void OsNetworkFreeInterfaces(OsNetworkAdapter* interfaces)
{
    while (interfaces != NULL) {
        OsNetworkAdapter* next = interfaces->iNext;
        free(interfaces->iName);
        free(interfaces);
        interfaces = next;
    }
}
