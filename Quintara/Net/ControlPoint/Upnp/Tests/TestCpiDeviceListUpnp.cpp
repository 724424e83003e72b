// UPnP device lists: the arithmetic and filters on their own, then whole lists inside the
// private namespace, fed by a scripted SSDP sender with a small description host, and by
// devices of the library's own device stack.

#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/UpnpDevices.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <stdio.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

using Clock = std::chrono::steady_clock;

// Repeat interval, refresh period, filters and the reachability rule

struct RepeatCase
{
    const char* iLabel;
    uint32_t iCurrentMs;
    uint32_t iMaxAgeSecs;
    uint32_t iExpectedMs;
};

// The result is the larger of the current interval and 750 ms per second of max-age, with the
// max-age first held to 1..86400 s. So 41 s gives 30750 and widens the initial 30000, while 0 s
// counts as 1, gives 750 and leaves 30000 in place.
TEST(CpiDeviceListUpnpTiming, RepeatIntervalIsThreeQuartersOfTheClampedMaxAgeWhenLonger)
{
    // The limits come in pairs: 40 and 41 s around the initial interval, 86400 and 86401 s around
    // the one-day ceiling. In the last row 0xffffffff times 750 does not fit in 32 bits, so the
    // clamp has to take effect before a 32-bit product could wrap.
    const RepeatCase cases[] = {
        {"max-age 0 counts as 1 s", 30000, 0, 30000},
        {"40 s gives exactly the initial interval", 30000, 40, 30000},
        {"41 s is the first to widen it", 30000, 41, 30750},
        {"1800 s", 30000, 1800, 1350000},
        {"never narrowed", 1350000, 100, 1350000},
        {"one day", 30000, 86400, 64800000},
        {"beyond a day is clamped", 30000, 86401, 64800000},
        {"a hostile max-age does not overflow", 30000, 0xffffffffu, 64800000},
    };
    for (const RepeatCase& c : cases) {
        EXPECT_EQ(CpiDeviceListUpnp::RepeatIntervalMs(c.iCurrentMs, c.iMaxAgeSecs), c.iExpectedMs) << c.iLabel;
    }
}

// The argument is the search time in seconds and the result is 1000 ms for each of them plus 500,
// so 3 gives 3500. CpListTest sets a search time of 1, which is where the 1.5 s passes that the
// refresh tests below count on come from.
TEST(CpiDeviceListUpnpTiming, RefreshPassIsTheSearchTimeAndHalfASecond)
{
    EXPECT_EQ(CpiDeviceListUpnp::RefreshPassMs(1), 1500u);
    EXPECT_EQ(CpiDeviceListUpnp::RefreshPassMs(3), 3500u);
    EXPECT_EQ(CpiDeviceListUpnp::RefreshPassMs(5), 5500u);
}

struct TypeCase
{
    const char* iLabel;
    const char* iDomain;
    const char* iType;
    uint32_t iVersion;
    bool iMatches;
};

// The first three arguments of TypeMatches are what the list wants, the last three what a device
// offers. Domain and type must be equal as whole strings; the version alone is ordered, so a list
// for version 1 takes 2 but not 0.
TEST(CpiDeviceListUpnpFilter, TypeListsTakeTheirDomainAndTypeAtTheirVersionOrLater)
{
    // A list for upnp.org MediaRenderer version 1.
    const TypeCase cases[] = {
        {"same version", "upnp.org", "MediaRenderer", 1, true},
        {"later version", "upnp.org", "MediaRenderer", 2, true},
        {"earlier version", "upnp.org", "MediaRenderer", 0, false},
        {"other type", "upnp.org", "MediaServer", 1, false},
        {"other domain", "kelvo.org", "MediaRenderer", 1, false},
        {"domain in URN form is not the dotted one", "schemas-upnp-org", "MediaRenderer", 1, false},
        {"type compared whole", "upnp.org", "MediaRendererX", 1, false},
    };
    for (const TypeCase& c : cases) {
        EXPECT_EQ(CpiDeviceListUpnp::TypeMatches(Brn("upnp.org"), Brn("MediaRenderer"), 1, Brn(c.iDomain),
                                                 Brn(c.iType), c.iVersion),
                  c.iMatches)
            << c.iLabel;
    }
}

class CpiDeviceListUpnpReachable : public MinimalEnvTest
{
};

TEST_F(CpiDeviceListUpnpReachable, OnlyHostsInTheSubnetOfTheBoundCurrentAdapter)
{
    const char* cookie = "test";
    // Made by hand with a /24 mask, so the rule is tested without a real interface. The adapter is
    // reference counted under the cookie, hence RemoveRef at the end and no delete.
    NetworkAdapter* current = new NetworkAdapter(*iEnv, Addr(192, 0, 2, 1), Addr(255, 255, 255, 0), 0, 0, "veth",
                                                 cookie);
    struct Case
    {
        const char* iLabel;
        const NetworkAdapter* iCurrent;
        uint32_t iInterface;
        uint32_t iHost;
        bool iReachable;
    } const cases[] = {
        {"host in the subnet", current, Addr(192, 0, 2, 1), Addr(192, 0, 2, 77), true},
        {"host outside the subnet", current, Addr(192, 0, 2, 1), Addr(198, 51, 100, 7), false},
        {"no current adapter", nullptr, Addr(192, 0, 2, 1), Addr(192, 0, 2, 77), false},
        {"list still bound to the old adapter", current, Addr(198, 51, 100, 1), Addr(192, 0, 2, 77), false},
        {"list bound to no adapter", current, 0, Addr(192, 0, 2, 77), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CpiDeviceListUpnp::IsReachable(c.iCurrent, c.iInterface, c.iHost), c.iReachable) << c.iLabel;
    }
    current->RemoveRef(cookie);
}

// Scripted peers, written on the host's sockets so that they share no code with the lists

std::string Description(const std::string& aUdn)
{
    // The device type is Test:1 whatever was announced. A list that takes "d3" as version 3
    // therefore has to go by the NT of the announcement, not by this description. The UDN doubles
    // as the friendly name.
    return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>1</minor></specVersion><device><deviceType>urn:schemas-upnp-org:device:Test:1</deviceType>"
           "<friendlyName>"
           + aUdn + "</friendlyName><UDN>uuid:" + aUdn + "</UDN></device></root>";
}

// Serves "/<udn>.xml" on 127.0.0.1 with a description of that UDN, after a delay that may
// be set per UDN; every other path is a 404. Each connection gets a thread of its own, so
// that a slow answer holds up no other. Every wait is bounded and cut short by stopping.
class DescriptionHost
{
public:
    // aAny: on every address, not just 127.0.0.1.
    explicit DescriptionHost(bool aAny = false)
    {
        iListener = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the kernel picks a free one and getsockname reads it back below.
        // Several hosts can then run side by side, as the moving-device test needs.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(aAny ? INADDR_ANY : INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (iListener < 0 || bind(iListener, (sockaddr*)&addr, len) != 0 || listen(iListener, 64) != 0
            || getsockname(iListener, (sockaddr*)&addr, &len) != 0) {
            // Leaves iPort at 0 and starts no thread. Ok() then returns false, and the destructor
            // still copes, as it tests the thread and the listener before using them.
            return;
        }
        iPort = ntohs(addr.sin_port);
        // Started last, when the listener and the port are set; neither is written again while the
        // thread runs.
        iThread = std::thread([this] { Run(); });
    }
    ~DescriptionHost()
    {
        {
            // Set under the lock so that a session about to wait on iChanged can't miss it: it
            // either sees iStop in its predicate or is already waiting when the notification
            // comes.
            std::lock_guard<std::mutex> _(iLock);
            iStop = true;
        }
        iChanged.notify_all();
        // The accepting thread is joined before the sessions, since it is the one that appends to
        // iSessions. Walking the vector while it still ran would race with emplace_back. The
        // listener is closed after that, when nothing polls it any more.
        if (iThread.joinable()) {
            iThread.join();
        }
        for (std::thread& t : iSessions) {
            t.join();
        }
        if (iListener >= 0) {
            close(iListener);
        }
    }
    bool Ok() const { return iPort != 0; }
    std::string Location(const std::string& aUdn, const std::string& aHost = "127.0.0.1") const
    {
        return "http://" + aHost + ":" + std::to_string(iPort) + "/" + aUdn + ".xml";
    }
    void SetDelay(const std::string& aUdn, uint32_t aMs)
    {
        std::lock_guard<std::mutex> _(iLock);
        iDelays[aUdn] = aMs;
    }
    // Counts requests as they are read, before their delay, so a test can see that a fetch has
    // begun while its answer is still held back.
    uint32_t Requests(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        return iRequests[aUdn];
    }
private:
    void Run()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> _(iLock);
                if (iStop) {
                    return;
                }
            }
            pollfd p{iListener, POLLIN, 0};
            // The 50 ms limit lets the loop look at iStop again when nobody connects, which bounds
            // how long the destructor waits for this thread.
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int s = accept(iListener, nullptr, nullptr);
            if (s >= 0) {
                // The session owns the accepted socket and closes it at the end of Serve. Finished
                // threads stay in iSessions until the destructor joins them.
                iSessions.emplace_back([this, s] { Serve(s); });
            }
        }
    }
    void Serve(int aSocket)
    {
        std::string request;
        char buf[1024];
        const Clock::time_point start = Clock::now();
        // Reads up to the blank line that ends the request headers, as they may arrive in several
        // pieces. A peer that connects and sends nothing is given up after about 5 s, and what was
        // read by then is parsed as it stands.
        while (request.find("\r\n\r\n") == std::string::npos && Clock::now() - start < std::chrono::seconds(5)) {
            pollfd p{aSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = recv(aSocket, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            request.append(buf, (size_t)n);
        }
        std::string udn;
        // For "GET /u1.xml HTTP/1.1" the space before the slash is at 3 and ".xml " at 7, so the
        // name starts at 5 and is 7 - 3 - 2 = 2 long: "u1". A path of another form leaves udn
        // empty, which selects the 404 below.
        const size_t slash = request.find(" /");
        const size_t xml = request.find(".xml ");
        if (slash != std::string::npos && xml != std::string::npos && xml > slash) {
            udn = request.substr(slash + 2, xml - slash - 2);
        }
        uint32_t delay = 0;
        {
            // A unique_lock, because wait_for must release iLock while it waits: other sessions,
            // SetDelay and Requests go on during a long delay. A UDN without a delay reads as 0
            // from the map and the wait ends at once. Stopping ends it early too, and the reply is
            // still sent.
            std::unique_lock<std::mutex> lock(iLock);
            iRequests[udn]++;
            delay = iDelays[udn];
            // Cut short by stopping.
            iChanged.wait_for(lock, std::chrono::milliseconds(delay), [this] { return iStop; });
        }
        std::string reply;
        if (udn.empty()) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        }
        else {
            const std::string body = Description(udn);
            // Content-Length is the size of the body in bytes, and the connection closes after one
            // reply, so a session serves exactly one request.
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size())
                    + "\r\nConnection: close\r\n\r\n" + body;
        }
        (void)send(aSocket, reply.data(), reply.size(), MSG_NOSIGNAL);
        shutdown(aSocket, SHUT_WR);
        close(aSocket);
    }
private:
    // -1 until the socket is made; the destructor closes it only if it is valid.
    int iListener = -1;
    uint16_t iPort = 0;
    std::mutex iLock;
    std::condition_variable iChanged;
    // Guarded by iLock, like iDelays and iRequests. It goes from false to true once, in the
    // destructor.
    bool iStop = false;
    std::map<std::string, uint32_t> iDelays;
    std::map<std::string, uint32_t> iRequests;
    std::thread iThread;
    std::vector<std::thread> iSessions; // touched by the accepting thread only until it ends
};

// Checks aDone every 20 ms for at most aTimeoutMs.
bool Poll(const std::function<bool()>& aDone, uint32_t aTimeoutMs)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
    // The condition comes before the deadline, so it is checked at least once even with a timeout
    // of 0, and once more after the last sleep. Used where no list report would wake a WaitFor,
    // such as a request reaching the description host.
    while (!aDone()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// NOTIFY datagrams to the SSDP group, sent out of one interface (loopback by default).
class SsdpSender
{
public:
    SsdpSender()
    {
        iSocket = socket(AF_INET, SOCK_DGRAM, 0);
        // Multicast loopback must be on, as the lists listen on the same host as this sender.
        const unsigned char loop = 1;
        if (iSocket >= 0) {
            (void)setsockopt(iSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
        }
        SetInterface(htonl(INADDR_LOOPBACK));
    }
    // aInterface in network byte order.
    void SetInterface(uint32_t aInterface)
    {
        // Chooses the interface that multicast leaves by. It holds for all later sends until set
        // again, so the adapter tests set it before each announcement.
        in_addr addr{};
        addr.s_addr = aInterface;
        (void)setsockopt(iSocket, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof(addr));
    }
    ~SsdpSender()
    {
        if (iSocket >= 0) {
            close(iSocket);
        }
    }
    // aNt: "upnp:rootdevice", "uuid", or a full device or service URN.
    void Alive(const std::string& aUdn, const std::string& aNt, const std::string& aLocation, uint32_t aMaxAge)
    {
        std::string nt;
        std::string usn;
        // Fills NT and USN from the short form, the same way as ByeBye does, so that an alive and
        // its byebye name the same target.
        Target(aUdn, aNt, nt, usn);
        Send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=" + std::to_string(aMaxAge)
             + "\r\nLOCATION: " + aLocation + "\r\nNT: " + nt
             + "\r\nNTS: ssdp:alive\r\nSERVER: Linux/1 UPnP/1.1 script/1\r\nUSN: " + usn + "\r\n\r\n");
    }
    void ByeBye(const std::string& aUdn, const std::string& aNt)
    {
        std::string nt;
        std::string usn;
        Target(aUdn, aNt, nt, usn);
        Send("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: " + nt + "\r\nNTS: ssdp:byebye\r\nUSN: " + usn
             + "\r\n\r\n");
    }
private:
    static void Target(const std::string& aUdn, const std::string& aNt, std::string& aTarget, std::string& aUsn)
    {
        // For a bare uuid, NT and USN are the same: "uuid:u1" twice. For the rest the USN joins
        // both: "r1" with "upnp:rootdevice" gives "uuid:r1::upnp:rootdevice".
        if (aNt == "uuid") {
            aTarget = "uuid:" + aUdn;
            aUsn = aTarget;
        }
        else {
            aTarget = aNt;
            aUsn = "uuid:" + aUdn + "::" + aNt;
        }
    }
    void Send(const std::string& aDatagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1900);
        to.sin_addr.s_addr = inet_addr("239.255.255.250");
        (void)sendto(iSocket, aDatagram.data(), aDatagram.size(), 0, (sockaddr*)&to, sizeof(to));
    }
private:
    int iSocket = -1;
};

// What one list reported, by UDN.
class ListReports
{
public:
    // Counts instead of just noting the UDN, so a device reported twice shows up as 2. The UDN is
    // taken as a string during the callback, and the device itself is not kept.
    void Added(CpiDevice& aDevice)
    {
        std::lock_guard<std::mutex> _(iLock);
        iAdded[Str(aDevice.Udn())]++;
        iChanged.notify_all();
    }
    void Removed(CpiDevice& aDevice)
    {
        std::lock_guard<std::mutex> _(iLock);
        iRemoved[Str(aDevice.Udn())]++;
        iChanged.notify_all();
    }
    uint32_t AddedCount(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        return iAdded[aUdn];
    }
    uint32_t RemovedCount(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        return iRemoved[aUdn];
    }
    // Holds what was ever added: a removal does not take a UDN out. Asking AddedCount for an
    // unknown UDN leaves a zero entry in the map, which is why entries of 0 are skipped here.
    std::set<std::string> AddedUdns()
    {
        std::lock_guard<std::mutex> _(iLock);
        std::set<std::string> udns;
        for (auto& entry : iAdded) {
            if (entry.second > 0) {
                udns.insert(entry.first);
            }
        }
        return udns;
    }
    // aDone is called without iLock, since the conditions used here call AddedCount and the like,
    // which take it themselves; std::mutex is not recursive. Added and Removed are what wakes the
    // wait, so the condition should depend on this list's counts alone.
    bool WaitFor(const std::function<bool()>& aDone, uint32_t aTimeoutMs)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(aTimeoutMs);
        for (;;) {
            if (aDone()) {
                return true;
            }
            std::unique_lock<std::mutex> lock(iLock);
            if (iChanged.wait_until(lock, end) == std::cv_status::timeout) {
                // Released before the last check for the same reason. That check after the
                // deadline makes a report count even if it came without waking this wait.
                lock.unlock();
                return aDone();
            }
        }
    }
    bool WaitAdded(const std::string& aUdn, uint32_t aTimeoutMs = 10000)
    {
        return WaitFor([&] { return AddedCount(aUdn) > 0; }, aTimeoutMs);
    }
    bool WaitRemoved(const std::string& aUdn, uint32_t aTimeoutMs = 10000)
    {
        return WaitFor([&] { return RemovedCount(aUdn) > 0; }, aTimeoutMs);
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::map<std::string, uint32_t> iAdded;
    std::map<std::string, uint32_t> iRemoved;
};

// A library on loopback with the control point (and, for kelvo devices, the device
// stack) started, in a network namespace of the test's own.
class CpListTest : public ::testing::Test
{
protected:
    // The order matters: namespace first, then its links, then the scripted peers, and the library
    // last, so that every socket and adapter belongs to the test's own network. What a derived
    // fixture wants to change, such as iCap or iSubnet, must be set by its constructor, before
    // this runs.
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Port 1900 is shared by every test running beside this one.
        ASSERT_TRUE(IsolateNetwork());
        AddLinks();
        // Sockets belong to the namespace they are made in.
        iHostPtr.reset(new DescriptionHost(iSubnet != Addr(127, 0, 0, 0)));
        // Sends over loopback until a test chooses another interface with SetInterface.
        iSsdpPtr.reset(new SsdpSender());
        SetAssertThrows(true);
        InitParams* params;
        if (iSubnet == Addr(127, 0, 0, 0)) {
            params = LoopbackParams(iRecorder);
        }
        else {
            // For a subnet other than loopback the parameters are built here, with log and fatal
            // errors going to the same recorder, so that log lines can still be counted.
            params = InitParams::Create();
            params->SetLogOutput(MakeFunctorMsg(iRecorder, &Recorder::LogOutput));
            params->SetFatalErrorHandler(MakeFunctorMsg(iRecorder, &Recorder::Fatal));
            params->SetDnsProbeHost("localhost");
        }
        // One second, the value that makes a refresh pass 1500 ms. The waits in the refresh,
        // resume and adapter tests are worked out from it, so they must change together with it.
        params->SetMsearchTime(1);
        // 0 means that the test does not care, and the library keeps its own limit.
        if (iCap != 0) {
            params->SetCpMaxListedDevices(iCap);
        }
        // Last chance for a derived fixture to change the parameters before the library takes
        // them.
        ConfigureParams(*params);
        iEnv = &Library::Initialise(params);
        if (iWithDevices) {
            Library::StartCombined(iSubnet);
        }
        else {
            Library::StartCp(iSubnet);
        }
        ASSERT_NE(iEnv->CpStack(), nullptr);
    }
    // Goes from user to used: lists, then devices, then the library, and the scripted peers at the
    // end, so they can still answer while the library closes. It also runs after a SetUp that
    // stopped early, hence the null check on iEnv.
    void TearDown() override
    {
        for (CpiDeviceList* list : iLists) {
            list->Destroy();
        }
        iLists.clear();
        DestroyDevices(iDevices);
        if (iEnv != nullptr) {
            Library::Close();
            iEnv = nullptr;
        }
        iSsdpPtr.reset();
        iHostPtr.reset();
    }
    virtual void ConfigureParams(InitParams& /*aParams*/) {}
    // Links made before the library starts, in the test's own namespace.
    virtual void AddLinks() {}
    CpStack& Cp() { return *iEnv->CpStack(); }

    enum class Kind { All, Root, Uuid, DeviceType, ServiceType };
    // Made and started; destroyed at tear-down. aDomain, aType and aVersion for the type
    // kinds, aDomain as the uuid for Uuid.
    ListReports& NewList(Kind aKind, const char* aDomain = "", const char* aType = "", uint32_t aVersion = 0)
    {
        iReports.emplace_back(new ListReports());
        ListReports& reports = *iReports.back();
        FunctorCpiDevice added = FunctorCpiDevice::FromMember(reports, &ListReports::Added);
        FunctorCpiDevice removed = FunctorCpiDevice::FromMember(reports, &ListReports::Removed);
        CpiDeviceListUpnp* list = nullptr;
        switch (aKind) {
        case Kind::All:
            list = new CpiDeviceListUpnpAll(Cp(), added, removed);
            break;
        case Kind::Root:
            list = new CpiDeviceListUpnpRoot(Cp(), added, removed);
            break;
        case Kind::Uuid:
            list = new CpiDeviceListUpnpUuid(Cp(), Brn(aDomain), added, removed);
            break;
        case Kind::DeviceType:
            list = new CpiDeviceListUpnpDeviceType(Cp(), Brn(aDomain), Brn(aType), aVersion, added, removed);
            break;
        case Kind::ServiceType:
            list = new CpiDeviceListUpnpServiceType(Cp(), Brn(aDomain), Brn(aType), aVersion, added, removed);
            break;
        }
        // Recorded before Start, so that tear-down destroys the list whatever follows.
        iLists.push_back(list);
        list->Start();
        return reports;
    }
    // The list made by the latest NewList call; at least one must have been made.
    CpiDeviceList& LastList() { return *iLists.back(); }
    // Counts the recorded log lines by their prefix. The cap test relies on the cap message being
    // the one that begins this way.
    uint32_t CapLogLines() { return iRecorder.CountPrefix("CpiDeviceListUpnp: "); }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    uint32_t iCap = 0;
    bool iWithDevices = false;
    // The subnet the library starts on. It also selects the address the description host listens
    // on and how the parameters are built.
    uint32_t iSubnet = Addr(127, 0, 0, 0);
    std::vector<std::unique_ptr<ListReports>> iReports;
    std::vector<CpiDeviceList*> iLists;
    std::vector<DviDevice*> iDevices;
    std::unique_ptr<DescriptionHost> iHostPtr;
    std::unique_ptr<SsdpSender> iSsdpPtr;
};

const char* const kRootNt = "upnp:rootdevice";

class CpiDeviceListUpnpScripted : public CpListTest
{
protected:
    void SetUp() override
    {
        CpListTest::SetUp();
        // A failed assertion or a skip in the base SetUp returns from that function only, so it
        // must be checked here: iHostPtr may not have been made.
        if (!HasFatalFailure() && !IsSkipped()) {
            ASSERT_TRUE(iHostPtr->Ok());
        }
    }
    // The default max-age of 1800 s is far longer than any test here, so a device announced with
    // it can't go by expiry. A removal then has another cause, such as a byebye or a refresh.
    void Announce(const std::string& aUdn, const std::string& aNt = kRootNt, uint32_t aMaxAge = 1800)
    {
        iSsdpPtr->Alive(aUdn, aNt, iHostPtr->Location(aUdn), aMaxAge);
    }
};

TEST_F(CpiDeviceListUpnpScripted, EachKindCreatesDevicesOnlyFromTheAnnouncementsItWants)
{
    ListReports& all = NewList(Kind::All);
    ListReports& root = NewList(Kind::Root);
    ListReports& uuid = NewList(Kind::Uuid, "u1");
    // Asks for version 2, so of the three Test devices d3 and d2 qualify and d1 does not.
    ListReports& deviceType = NewList(Kind::DeviceType, "upnp.org", "Test", 2);
    ListReports& serviceType = NewList(Kind::ServiceType, "upnp.org", "Svc", 1);
    struct Announcement
    {
        const char* iUdn;
        const char* iNt;
    } const announcements[] = {
        {"r1", kRootNt},
        {"u1", "uuid"},
        {"u2", "uuid"},
        {"d3", "urn:schemas-upnp-org:device:Test:3"},
        {"d2", "urn:schemas-upnp-org:device:Test:2"},
        {"d1", "urn:schemas-upnp-org:device:Test:1"},
        {"dx", "urn:schemas-upnp-org:device:Other:2"},
        {"dk", "urn:schemas-kelvo-org:device:Test:2"},
        {"s1", "urn:schemas-upnp-org:service:Svc:1"},
        {"s0", "urn:schemas-upnp-org:service:Svc:0"},
        {"sd", "urn:schemas-upnp-org:device:Svc:1"},
    };
    for (const Announcement& a : announcements) {
        Announce(a.iUdn, a.iNt);
    }
    const std::set<std::string> everything = {"r1", "u1", "u2", "d3", "d2", "d1", "dx", "dk", "s1", "s0", "sd"};
    // The list of all devices takes all eleven, so it shows that every announcement has arrived.
    // An empty result in another list then means that it was filtered, not that a datagram was
    // lost.
    ASSERT_TRUE(all.WaitFor([&] { return all.AddedUdns() == everything; }, 10000));
    struct Expected
    {
        const char* iLabel;
        ListReports& iReports;
        std::set<std::string> iUdns;
    } const expected[] = {
        {"root", root, {"r1"}},
        {"uuid", uuid, {"u1"}},
        {"device type 2", deviceType, {"d3", "d2"}},
        {"service type 1", serviceType, {"s1"}},
    };
    for (const Expected& e : expected) {
        EXPECT_TRUE(e.iReports.WaitFor([&] { return e.iReports.AddedUdns() == e.iUdns; }, 3000)) << e.iLabel;
    }
    // The same announcements again add nothing twice, anywhere.
    for (const Announcement& a : announcements) {
        Announce(a.iUdn, a.iNt);
    }
    // A report that must not come can't be waited for, so the test allows time for one and then
    // checks the counts.
    Thread::Sleep(500);
    EXPECT_EQ(all.AddedCount("r1"), 1u);
    EXPECT_EQ(deviceType.AddedCount("d3"), 1u);
    for (const Expected& e : expected) {
        EXPECT_EQ(e.iReports.AddedUdns(), e.iUdns) << e.iLabel;
    }
}

TEST_F(CpiDeviceListUpnpScripted, AnAnnouncementAnotherKindIgnoresStillKeepsItsListedDeviceAlive)
{
    // Listed from its device-type announcement, then kept by root announcements alone.
    ListReports& deviceType = NewList(Kind::DeviceType, "upnp.org", "Test", 1);
    iSsdpPtr->Alive("keep", "urn:schemas-upnp-org:device:Test:1", iHostPtr->Location("keep"), 2);
    ASSERT_TRUE(deviceType.WaitAdded("keep"));
    // Eight rounds of 500 ms make 4 s, twice the max-age of 2 s. Without being renewed by the root
    // announcements, the device would expire about halfway through.
    for (int i = 0; i < 8; i++) {
        iSsdpPtr->Alive("keep", kRootNt, iHostPtr->Location("keep"), 2);
        Thread::Sleep(500);
    }
    EXPECT_EQ(deviceType.RemovedCount("keep"), 0u);
    // Root announcements of a device it never listed create nothing.
    iSsdpPtr->Alive("other", kRootNt, iHostPtr->Location("other"), 2);
    Thread::Sleep(500);
    EXPECT_EQ(deviceType.AddedCount("other"), 0u);
    // Not even the description was fetched, so the announcement was turned away before any request
    // was made.
    EXPECT_EQ(iHostPtr->Requests("other"), 0u);
}

TEST_F(CpiDeviceListUpnpScripted, ByeByeOfAnyKindRemovesTheDeviceOnce)
{
    // All four are listed from a root announcement and then leave with a different kind of byebye
    // each, which shows that the UDN decides and not the target.
    ListReports& all = NewList(Kind::All);
    const char* const kinds[] = {kRootNt, "uuid", "urn:schemas-upnp-org:device:Test:1",
                                 "urn:schemas-upnp-org:service:Svc:1"};
    std::vector<std::string> udns;
    for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); i++) {
        udns.push_back("bye-" + std::to_string(i));
        Announce(udns.back());
    }
    for (const std::string& udn : udns) {
        ASSERT_TRUE(all.WaitAdded(udn)) << udn;
    }
    // Each byebye is sent twice; the second finds the device already gone and must not be
    // reported, so the counts below stay at 1.
    for (size_t i = 0; i < udns.size(); i++) {
        iSsdpPtr->ByeBye(udns[i], kinds[i]);
        iSsdpPtr->ByeBye(udns[i], kinds[i]);
    }
    for (const std::string& udn : udns) {
        EXPECT_TRUE(all.WaitRemoved(udn)) << udn;
    }
    Thread::Sleep(300);
    for (const std::string& udn : udns) {
        EXPECT_EQ(all.RemovedCount(udn), 1u) << udn;
    }
}

TEST_F(CpiDeviceListUpnpScripted, SilenceBeyondTheMaxAgeRemovesOnceWhileAnnouncementsKeepADevice)
{
    ListReports& all = NewList(Kind::All);
    Announce("quiet", kRootNt, 1);
    Announce("talker", kRootNt, 1);
    ASSERT_TRUE(all.WaitAdded("quiet"));
    ASSERT_TRUE(all.WaitAdded("talker"));
    // Eight rounds of 400 ms make 3.2 s. The talker is renewed well within its 1 s, while the
    // quiet one passes its limit with time to spare.
    for (int i = 0; i < 8; i++) {
        Announce("talker", kRootNt, 1);
        Thread::Sleep(400);
    }
    EXPECT_EQ(all.RemovedCount("quiet"), 1u);
    EXPECT_EQ(all.RemovedCount("talker"), 0u);
    // Announced again after its expiry: a new device, reported again.
    Announce("quiet", kRootNt, 60);
    // The count reaches 2 because the removed device is created and reported anew. The max-age of
    // 60 s keeps it from expiring again before the last check.
    EXPECT_TRUE(all.WaitFor([&] { return all.AddedCount("quiet") == 2; }, 5000));
    EXPECT_EQ(all.RemovedCount("quiet"), 1u);
}

TEST_F(CpiDeviceListUpnpScripted, LocationsThatCannotBeReachedAreIgnored)
{
    ListReports& all = NewList(Kind::All);
    // Covers an address outside the loopback subnet, text that is no URI, a missing scheme, an
    // empty host and a name under .invalid, a domain reserved so that it does not resolve.
    struct Case
    {
        const char* iUdn;
        std::string iLocation;
    } const cases[] = {
        {"other-subnet", "http://192.0.2.9:80/other-subnet.xml"},
        {"not-a-uri", "not a uri"},
        {"no-scheme", "127.0.0.1/no-scheme.xml"},
        {"unresolvable", "http://no-such-host.invalid/unresolvable.xml"},
        {"empty-host", "http:///empty-host.xml"},
    };
    for (const Case& c : cases) {
        iSsdpPtr->Alive(c.iUdn, kRootNt, c.iLocation, 1800);
    }
    // Handled in order by the same listener: once this one is listed, the others were seen.
    Announce("reachable");
    ASSERT_TRUE(all.WaitAdded("reachable"));
    Thread::Sleep(200);
    EXPECT_EQ(all.AddedUdns(), std::set<std::string>{"reachable"});
}

TEST_F(CpiDeviceListUpnpScripted, ADeviceAnnouncedElsewhereMovesOnlyOnceItsOldLocationIsSilent)
{
    ListReports& all = NewList(Kind::All);
    // A second host on a port of its own: the same UDN then has two different locations, and
    // either can be silenced separately.
    std::unique_ptr<DescriptionHost> first(new DescriptionHost());
    ASSERT_TRUE(first->Ok());
    iSsdpPtr->Alive("mover", kRootNt, first->Location("mover"), 1800);
    ASSERT_TRUE(all.WaitAdded("mover"));
    // Still answering where it was: the other location is ignored.
    Announce("mover");
    // The first request fetched the description when the device was listed. The second is the list
    // asking the old location whether it still answers, before it believes the new one.
    ASSERT_TRUE(Poll([&] { return first->Requests("mover") == 2; }, 5000));
    Thread::Sleep(300);
    EXPECT_EQ(all.RemovedCount("mover"), 0u);
    EXPECT_EQ(iHostPtr->Requests("mover"), 0u);

    // Closes the listener, so the old location no longer answers. The next announcement from the
    // new location is then enough to remove the device and add it again from there.
    first.reset();
    Announce("mover");
    EXPECT_TRUE(all.WaitFor([&] { return all.AddedCount("mover") == 2; }, 10000));
    EXPECT_EQ(all.RemovedCount("mover"), 1u);
    EXPECT_EQ(iHostPtr->Requests("mover"), 1u);
}

class CpiDeviceListUpnpCapped : public CpiDeviceListUpnpScripted
{
protected:
    CpiDeviceListUpnpCapped() { iCap = 5; }
};

TEST_F(CpiDeviceListUpnpCapped, NewDevicesBeyondTheCapAreIgnoredAndTheCapIsLoggedOncePerReach)
{
    ListReports& all = NewList(Kind::All);
    std::vector<std::string> udns;
    for (int i = 0; i < 20; i++) {
        udns.push_back("cap-" + std::to_string(i));
        Announce(udns.back());
    }
    // Twenty are announced and five fit. Which five is not assumed, so the rest of the test works
    // with the set that was in fact listed.
    ASSERT_TRUE(all.WaitFor([&] { return all.AddedUdns().size() == 5; }, 10000));
    Thread::Sleep(500);
    const std::set<std::string> first = all.AddedUdns();
    EXPECT_EQ(first.size(), 5u);
    EXPECT_EQ(CapLogLines(), 1u);
    // A listed device is still refreshed at the cap: no removal, no second report.
    Announce(*first.begin());
    Thread::Sleep(300);
    EXPECT_EQ(all.AddedCount(*first.begin()), 1u);
    EXPECT_EQ(CapLogLines(), 1u);

    // One goes: room for one more, and reaching the cap again is logged again.
    const std::string gone = *first.begin();
    // Frees one of the five places. late-1 takes it and reaches the cap again, so late-2 finds no
    // room.
    iSsdpPtr->ByeBye(gone, kRootNt);
    ASSERT_TRUE(all.WaitRemoved(gone));
    Thread::Sleep(300);
    Announce("late-1");
    ASSERT_TRUE(all.WaitAdded("late-1"));
    Announce("late-2");
    Thread::Sleep(500);
    EXPECT_EQ(all.AddedCount("late-2"), 0u);
    // Counts all UDNs ever added: the first five, including the one that left, plus late-1. The
    // number listed at this point is still five.
    EXPECT_EQ(all.AddedUdns().size(), 6u);
    EXPECT_EQ(CapLogLines(), 2u);
}

TEST_F(CpiDeviceListUpnpScripted, RefreshDropsSilentReadyDevicesAndKeepsAnnouncedAndFetchingOnes)
{
    ListReports& all = NewList(Kind::All);
    Announce("silent");
    Announce("chatty");
    ASSERT_TRUE(all.WaitAdded("silent"));
    ASSERT_TRUE(all.WaitAdded("chatty"));
    // Its description takes longer than the whole refresh.
    iHostPtr->SetDelay("slow", 30000);
    Announce("slow");
    // The host counts a request before it delays the answer, so the fetch is known to be under way
    // when the refresh begins.
    ASSERT_TRUE(Poll([&] { return iHostPtr->Requests("slow") == 1; }, 5000));

    // Called on the only list of this test. What separates the three devices from here on is
    // whether they announce and whether their description has arrived.
    LastList().Refresh();
    // Four passes of 1.5 s, then the removals; chatty keeps announcing throughout.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(7500);
    // 7.5 s covers the 4 x 1.5 = 6 s of passes and leaves room for the removals. Announcing every
    // 500 ms puts several announcements into each pass.
    while (Clock::now() < end) {
        Announce("chatty");
        Thread::Sleep(500);
    }
    EXPECT_TRUE(all.WaitRemoved("silent", 10000));
    EXPECT_EQ(all.RemovedCount("chatty"), 0u);
    EXPECT_EQ(all.AddedCount("chatty"), 1u);
    // Still being fetched and so not yet reported as added; a removal without an earlier addition
    // would confuse a user of the list.
    EXPECT_EQ(all.RemovedCount("slow"), 0u);
    EXPECT_EQ(all.AddedCount("slow"), 0u);
    EXPECT_EQ(all.RemovedCount("silent"), 1u);
}

// A resume refreshes the lists; on a host whose UDP loses datagrams that refresh
// removes nothing.

class CpiDeviceListUpnpResume : public CpiDeviceListUpnpScripted, public ::testing::WithParamInterface<bool>
{
protected:
    // Called by the base SetUp before the library is initialised. The test parameter is the
    // low-quality setting itself.
    void ConfigureParams(InitParams& aParams) override { aParams.SetHostUdpIsLowQuality(GetParam()); }
};

TEST_P(CpiDeviceListUpnpResume, RefreshAfterResumeRemovesSilentDevicesUnlessUdpIsLowQuality)
{
    // The refresh ends about 2 + 6 = 8 s after the resume. With low quality the 10 s wait has to
    // run out in full, past that point, to show that nothing was removed; the normal case ends as
    // soon as the removal comes, with up to 20 s allowed.
    const bool lowQuality = GetParam();
    ListReports& all = NewList(Kind::All);
    Announce("asleep");
    ASSERT_TRUE(all.WaitAdded("asleep"));
    Library::NotifyResumed();
    // 2 s before the refresh, then four passes of 1.5 s.
    EXPECT_EQ(all.WaitRemoved("asleep", lowQuality ? 10000 : 20000), !lowQuality);
    EXPECT_EQ(all.RemovedCount("asleep"), lowQuality ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Udp, CpiDeviceListUpnpResume, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) {
                             return aInfo.param ? std::string("LowQuality") : std::string("Normal");
                         });

// Devices of the library's own device stack

class CpiDeviceListUpnpKelvo : public CpListTest
{
protected:
    // Makes SetUp start the device stack along with the control point, which NewDevice needs.
    CpiDeviceListUpnpKelvo() { iWithDevices = true; }
    DviDevice& NewDevice(const char* aUdn, const char* aType, const char* aVersion, const char* aService,
                         uint32_t aServiceVersion)
    {
        return NewUpnpDevice(iDevices, *iEnv->DvStack(), aUdn, aType, aVersion, aUdn, aService, aServiceVersion);
    }
};

TEST_F(CpiDeviceListUpnpKelvo, EachKindFindsTheRightDevices)
{
    NewDevice("kelvo-a", "Player", "1", "Alpha", 1).SetEnabled();
    NewDevice("kelvo-b", "Screen", "2", "Beta", 2).SetEnabled();
    ASSERT_NE(iEnv->DvStack(), nullptr);
    struct Case
    {
        const char* iLabel;
        ListReports& iReports;
        std::set<std::string> iUdns;
    } const cases[] = {
        {"all", NewList(Kind::All), {"kelvo-a", "kelvo-b"}},
        {"root", NewList(Kind::Root), {"kelvo-a", "kelvo-b"}},
        {"uuid", NewList(Kind::Uuid, "kelvo-b"), {"kelvo-b"}},
        {"device type Screen 1", NewList(Kind::DeviceType, "kelvo.org", "Screen", 1), {"kelvo-b"}},
        {"device type Screen 3", NewList(Kind::DeviceType, "kelvo.org", "Screen", 3), {}},
        {"service type Alpha 1", NewList(Kind::ServiceType, "kelvo.org", "Alpha", 1), {"kelvo-a"}},
    };
    for (const Case& c : cases) {
        // For the empty set of "Screen 3" this holds at once, as nothing has been added yet. That
        // row is really tested by the second loop, after the pause.
        EXPECT_TRUE(c.iReports.WaitFor([&] { return c.iReports.AddedUdns() == c.iUdns; }, 10000)) << c.iLabel;
    }
    // Late answers and announcements list nothing twice (a byebye the devices send while
    // they start may take one out and the next alive back in).
    Thread::Sleep(1000);
    for (const Case& c : cases) {
        EXPECT_EQ(c.iReports.AddedUdns(), c.iUdns) << c.iLabel;
        for (const std::string& udn : c.iUdns) {
            // Added once more than removed means listed exactly once now. A device taken out by a
            // byebye and brought back has 2 and 1, which is as good as 1 and 0.
            EXPECT_EQ(c.iReports.AddedCount(udn), c.iReports.RemovedCount(udn) + 1) << c.iLabel << " " << udn;
        }
    }
}

// The current adapter moves: devices the new one cannot reach go at once, the rest only
// if they stay silent through the refresh that follows.

class CpiDeviceListUpnpAdapter : public CpListTest
{
protected:
    // Not loopback, so the base fixture makes a description host that listens on every address and
    // can answer on both links.
    CpiDeviceListUpnpAdapter() { iSubnet = Addr(192, 0, 2, 0); }
    // Two links in separate subnets, each able to carry the library's current adapter. Both exist
    // before the library starts, so that a later SetCurrentSubnet has something to move to.
    void AddLinks() override
    {
        iLinkA.reset(new VethPair("kdla", "192.0.2.1/24"));
        iLinkB.reset(new VethPair("kdlb", "198.51.100.1/24"));
        ASSERT_TRUE(iLinkA->Ok());
        ASSERT_TRUE(iLinkB->Ok());
    }
    // The links go after the library and the scripted peers that use them have been taken down.
    void TearDown() override
    {
        CpListTest::TearDown();
        iLinkB.reset();
        iLinkA.reset();
    }
    // aHost is the address in the location, aInterface the one the datagram leaves by. They are
    // separate so that a test can announce a host of one subnet over the link of the other.
    void Announce(const std::string& aUdn, const char* aHost, uint32_t aInterface)
    {
        iSsdpPtr->SetInterface(aInterface);
        iSsdpPtr->Alive(aUdn, kRootNt, iHostPtr->Location(aUdn, aHost), 1800);
    }
    static bool AwaitCurrent(uint32_t aAddress)
    {
        return Poll(
            [&] {
                // Comes with a reference under the given name, so it is released on every round,
                // whether or not the address matched.
                NetworkAdapter* current = Library::CurrentSubnetAdapter("test");
                const bool found = current != nullptr && current->Address() == aAddress;
                if (current != nullptr) {
                    current->RemoveRef("test");
                }
                return found;
            },
            10000);
    }
protected:
    std::unique_ptr<VethPair> iLinkA;
    std::unique_ptr<VethPair> iLinkB;
};

TEST_F(CpiDeviceListUpnpAdapter, ANewSubnetDropsTheDevicesOfTheOldAndFindsItsOwn)
{
    const uint32_t a = Addr(192, 0, 2, 1);
    const uint32_t b = Addr(198, 51, 100, 1);
    ASSERT_TRUE(AwaitCurrent(a));
    ListReports& all = NewList(Kind::All);
    Announce("on-a", "192.0.2.1", a);
    ASSERT_TRUE(all.WaitAdded("on-a"));
    // An adapter that is not current does not count.
    Announce("on-b", "198.51.100.1", b);
    // The first announcement leaves by the link that is not current; this one arrives on the
    // current link but points to a host outside its subnet. Neither may list the device.
    Announce("on-b", "198.51.100.1", a);
    Thread::Sleep(500);
    EXPECT_EQ(all.AddedCount("on-b"), 0u);

    Library::SetCurrentSubnet(Addr(198, 51, 100, 0));
    ASSERT_TRUE(AwaitCurrent(b));
    // The device was announced for 1800 s, so what removes it here is the change of subnet.
    EXPECT_TRUE(all.WaitRemoved("on-a"));
    ASSERT_TRUE(Poll(
        [&] {
            // Repeated on every round, because the list may not yet listen on the new adapter when
            // that becomes current, and a lost datagram is not sent again. The last check still
            // expects a single addition.
            Announce("on-b", "198.51.100.1", b);
            return all.AddedCount("on-b") > 0;
        },
        10000));
    // The old subnet is no longer current, so the device must not come back: both its counts stay
    // at 1.
    Announce("on-a", "192.0.2.1", a);
    Thread::Sleep(500);
    EXPECT_EQ(all.AddedCount("on-a"), 1u);
    EXPECT_EQ(all.RemovedCount("on-a"), 1u);
    EXPECT_EQ(all.AddedCount("on-b"), 1u);
}

TEST_F(CpiDeviceListUpnpAdapter, ANewAddressInTheSameSubnetKeepsDevicesThatStillAnnounce)
{
    const uint32_t a = Addr(192, 0, 2, 1);
    const uint32_t moved = Addr(192, 0, 2, 5);
    ASSERT_TRUE(AwaitCurrent(a));
    ListReports& all = NewList(Kind::All);
    Announce("stays", "192.0.2.1", a);
    Announce("silent", "192.0.2.1", a);
    ASSERT_TRUE(all.WaitAdded("stays"));
    ASSERT_TRUE(all.WaitAdded("silent"));

    // Otherwise removing the first address of the subnet takes the second with it.
    ASSERT_TRUE(iLinkA->PromoteSecondaries());
    // Added before the old address is removed, so the link is not left without an address in the
    // subnet.
    ASSERT_TRUE(iLinkA->AddAddress("192.0.2.5/24"));
    ASSERT_TRUE(iLinkA->RemoveAddress("192.0.2.1/24"));
    ASSERT_TRUE(AwaitCurrent(moved));
    // Through the refresh that follows the change (four passes of 1.5 s).
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(8000);
    while (Clock::now() < end) {
        // Sent from the new address but with the old location, which still lies in the subnet. An
        // unchanged location keeps this an ordinary renewal and not a device that has moved.
        Announce("stays", "192.0.2.1", moved);
        Thread::Sleep(400);
    }
    EXPECT_EQ(all.RemovedCount("stays"), 0u);
    EXPECT_EQ(all.AddedCount("stays"), 1u);
    // Its location is in the subnet as well, so the address change alone does not drop it; it goes
    // because it stayed silent through the refresh.
    EXPECT_TRUE(all.WaitRemoved("silent", 10000));
}

} // namespace
