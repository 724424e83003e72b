// The kelvo side of scripts/bench-events: device hosts and control points on loopback.
// Not a unit test.
//
//   CpBenchEvents events-device SECONDS
//       One device (uuid kelvo-bench-events) with the bench service; a thread changes its
//       evented Counter as fast as it can. Prints "url ..." once serving.
//   CpBenchEvents events-cp SECONDS
//       Finds the bench service (urn:kelvo-org:service:Bench:1) by a service-type list,
//       subscribes one proxy and counts the Counter changes it reports during SECONDS,
//       after the initial event. Prints events, events_per_s.
//   CpBenchEvents devices-host COUNT SECONDS
//       COUNT devices of type kelvo.org:BenchMany:1, each with the bench service; every
//       2 s each device's Counter changes. Prints "ready" once all are enabled.
//   CpBenchEvents devices-cp COUNT SUBSCRIPTION_SECS
//       Lists the COUNT devices with a device-type list (time from Start until all are
//       listed, resident memory at each quarter), then subscribes one proxy to each
//       (memory at each quarter), holds the subscriptions through two renewals of the
//       SUBSCRIPTION_SECS the control point asks for, and counts the proxies still
//       receiving events.
// Every figure is a "name value" line; the last line is "ok" or "failed: ...".

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Runs either end of an eventing benchmark, chosen by main from the first argument. The device
// modes build a BenchProvider per device and keep changing its Counter until their time is up. The
// control-point modes collect devices through the Listed callbacks, put a BenchProxy on each
// device they measure and poll with WaitFor while library threads update the counters. A device
// reference taken by Listed has to outlive the proxy built on that device. InitParams must be
// complete before Library::Initialise, and the device or control-point stack is used only after
// StartDv or StartCp. Control-point runs return an error text, where empty means success.
typedef std::chrono::steady_clock Clock;

// Limit for one wait, not for the whole run: listing and subscribing each get their own 60 s.
const uint32_t kFindMs = 60000;
// Shared by both sides: DevicesHost changes the counters at this interval, and DevicesCp derives
// its final listening window from it. Host and control point must agree on the value, or live
// subscriptions could be counted as silent.
const uint32_t kBumpMs = 2000;
// Serves both as the device's UDN and as the path segment of the URL that EventsDevice prints.
const char* const kEventsUdn = "kelvo-bench-events";

// Log sink that drops the library's messages.
void Quiet(const char* /*aText*/) {}

// The current subnet of the control point: 127.0.0.0/8.
const uint32_t kLoopbackSubnet = 0x0000007f;

// The address is copied byte by byte, so it is in network order in memory whatever the host's
// endianness. On a little-endian host the returned number is 0x0100007f, whose low byte is the
// 0x7f of kLoopbackSubnet.
uint32_t Loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

// Keeps the fraction, so 1500 us gives 1.5. The steady clock makes the result independent of
// changes to the system time.
double MsSince(Clock::time_point aStart)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - aStart).count();
}

// Resident set size in KiB.
uint64_t RssKib()
{
    // If the file cannot be opened, the first getline fails and the function returns 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            // strtoull skips the blanks after the label and stops at the unit: "VmRSS:    5120 kB"
            // gives 5120.
            return strtoull(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Common settings for both sides. Callers may add their own limits to the result, but only before
// handing it to Library::Initialise.
InitParams* QuietParams()
{
    InitParams* params = InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    params->SetDnsProbeHost("localhost");
    params->SetLogOutput(MakeFunctorMsg(&Quiet));
    return params;
}

// Device side

class BenchProvider : public DvProvider
{
public:
    // The provider is built before its device is enabled, so Counter exists with the value 0 by
    // the time the device can be found.
    explicit BenchProvider(DviDevice& aDevice)
        : DvProvider(aDevice, "kelvo.org", "Bench", 1)
    {
        iCounter = new PropertyUint(new ParameterUint("Counter", 0, UINT32_MAX, 1));
        iService->AddProperty(iCounter);
        SetPropertyUint(*iCounter, 0);
    }
    // The result of SetPropertyUint is dropped on purpose: callers do not care whether the value
    // differed from the previous one.
    void Set(uint32_t aValue) { (void)SetPropertyUint(*iCounter, aValue); }
private:
    PropertyUint* iCounter;
};

// The caller must end the device with Destroy, after deleting the provider built on it. It is
// returned disabled, so that services can still be added. aType separates the two benchmarks:
// DevicesCp searches for "BenchMany" and does not match the "BenchDevice" of EventsDevice.
DviDeviceStandard* NewDevice(DvStack& aStack, const std::string& aUdn, const char* aType)
{
    DviDeviceStandard* device = new DviDeviceStandard(aStack, Brn(aUdn.c_str()));
    device->SetAttribute("Upnp.Domain", "kelvo.org");
    device->SetAttribute("Upnp.Type", aType);
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", aUdn.c_str());
    device->SetAttribute("Upnp.Manufacturer", "kelvo");
    device->SetAttribute("Upnp.ModelName", "bench");
    return device;
}

// Sleeps in slices of 100 ms, so 3 seconds become 30 sleeps. Each slice may overrun a little,
// which is why callers that compute rates measure the elapsed time themselves.
void SleepSeconds(uint32_t aSeconds)
{
    for (uint32_t i = 0; i < aSeconds * 10; i++) {
        Thread::Sleep(100);
    }
}

int EventsDevice(uint32_t aSeconds)
{
    Env& env = Library::Initialise(QuietParams());
    Library::StartDv();
    DvStack& stack = *env.DvStack();
    DviDeviceStandard* device = NewDevice(stack, kEventsUdn, "BenchDevice");
    BenchProvider* provider = new BenchProvider(*device);
    device->SetEnabled();
    std::atomic<bool> stop{false};
    // Each change marks the subscription for publication; the publisher sends the latest.
    std::thread churn([&] {
        uint32_t value = 0;
        while (!stop.load()) {
            // Values start at 1, above the initial 0, and rise by one each time, which lets the
            // proxy detect values that arrive out of order.
            provider->Set(++value);
            // The pause caps the churn at 20000 changes per second; the real rate is lower, as
            // sleeps overrun and Set takes time.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    printf("url http://127.0.0.1:%u/%s/Upnp/device.xml\n", stack.ServerUpnp().Port(Loopback()), kEventsUdn);
    // Stdout is buffered when it is a pipe; without the flush a waiting script would not see the
    // URL until the process ends.
    fflush(stdout);
    SleepSeconds(aSeconds);
    stop = true;
    // The thread uses provider and stop by reference, so it must have ended before the provider is
    // deleted.
    churn.join();
    delete provider;
    device->Destroy();
    Library::Close();
    return 0;
}

int DevicesHost(uint32_t aCount, uint32_t aSeconds)
{
    InitParams* params = QuietParams();
    // One control point holds a subscription to every device, and its search is answered
    // by all of them.
    params->SetDvMaxSubscriptionsPerSubscriber(aCount + 16);
    // The 16 added to both limits is headroom over the one subscription and one search answer per
    // device.
    params->SetDvMsearchResponseLimit(aCount + 16);
    Env& env = Library::Initialise(params);
    Library::StartDv();
    DvStack& stack = *env.DvStack();
    std::vector<DviDeviceStandard*> devices;
    std::vector<BenchProvider*> providers;
    for (uint32_t i = 0; i < aCount; i++) {
        char udn[64];
        // Zero padding gives names of equal length: device 7 becomes kelvo-bench-many-00007. The
        // prefix and the longest 32-bit number fit well within 64 bytes.
        snprintf(udn, sizeof(udn), "kelvo-bench-many-%05u", i);
        DviDeviceStandard* device = NewDevice(stack, udn, "BenchMany");
        providers.push_back(new BenchProvider(*device));
        devices.push_back(device);
    }
    // Devices are enabled only once all of them have been built, so the time spent building does
    // not spread out their appearance on the network.
    for (DviDeviceStandard* device : devices) {
        device->SetEnabled();
    }
    printf("ready %u\n", aCount);
    fflush(stdout);
    uint32_t tick = 0;
    const auto end = Clock::now() + std::chrono::seconds(aSeconds);
    // The end is checked only between intervals, so a run can last almost one interval longer than
    // asked: 5 seconds gives changes at about 2, 4 and 6 s.
    while (Clock::now() < end) {
        Thread::Sleep(kBumpMs);
        tick++;
        for (BenchProvider* provider : providers) {
            provider->Set(tick);
        }
    }
    // Providers go before the devices they were constructed on.
    for (BenchProvider* provider : providers) {
        delete provider;
    }
    for (DviDeviceStandard* device : devices) {
        device->Destroy();
    }
    Library::Close();
    return 0;
}

// Control point side

// Reports each device once, keeping a reference.
class Listed
{
public:
    FunctorCpiDevice Added() { return FunctorCpiDevice::FromMember(*this, &Listed::DeviceAdded); }
    FunctorCpiDevice Removed() { return FunctorCpiDevice::FromMember(*this, &Listed::DeviceRemoved); }
    size_t Count()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iDevices.size();
    }
    // Hands the devices and their references to the caller, who must call RemoveRef on each. The
    // list is empty afterwards, so Count has to be read before this.
    std::vector<CpiDevice*> Take()
    {
        std::lock_guard<std::mutex> _(iLock);
        std::vector<CpiDevice*> devices;
        devices.swap(iDevices);
        return devices;
    }
    uint32_t Removals() const { return iRemovals.load(); }
private:
    void DeviceAdded(CpiDevice& aDevice)
    {
        // The reference keeps the pointer valid even if the device list later drops the device.
        aDevice.AddRef();
        std::lock_guard<std::mutex> _(iLock);
        iDevices.push_back(&aDevice);
    }
    // Only counts; the device stays in iDevices with its reference, so Count does not fall when a
    // device disappears.
    void DeviceRemoved(CpiDevice& /*aDevice*/) { iRemovals++; }
private:
    std::mutex iLock;
    std::vector<CpiDevice*> iDevices;
    std::atomic<uint32_t> iRemovals{0};
};

class BenchProxy : public CpProxy
{
public:
    // The domain is written with a hyphen, as in the service type urn:kelvo-org:service:Bench:1,
    // while the device lists are given the dotted form.
    explicit BenchProxy(CpiDevice& aDevice)
        : CpProxy("kelvo-org", "Bench", 1, aDevice)
    {
        iCounter = new PropertyUint("Counter", MakeFunctor(*this, &BenchProxy::Changed));
        AddProperty(iCounter);
        iInitial = MakeFunctor(*this, &BenchProxy::InitialEvent);
        SetPropertyInitialEvent(iInitial);
    }
    // DestroyService is called here, while the counters that the callbacks write to still exist;
    // they are gone by the time the base class destructor runs.
    ~BenchProxy() override { DestroyService(); }
    bool Initial() const { return iInitialEvents.load() > 0; }
    // More than one: the subscription was made afresh meanwhile.
    uint32_t InitialEvents() const { return iInitialEvents.load(); }
    uint32_t Changes() const { return iChanges.load(); }
    uint32_t Backwards() const { return iBackwards.load(); }
private:
    void Changed()
    {
        uint32_t value;
        {
            // The lock covers only the read of the property; the comparison below works on the
            // copy.
            AutoMutex _(PropertyReadLock());
            value = iCounter->Value();
        }
        // Values may be skipped but must not fall: 5, 9, 7 counts once, and comparison goes on
        // from 7. A 0 is exempt, being the value a provider starts with and the one a wrapped
        // counter passes through.
        if (value < iLast && value != 0) {
            iBackwards++;
        }
        iLast = value;
        iChanges++;
    }
    void InitialEvent() { iInitialEvents++; }
private:
    PropertyUint* iCounter;
    Functor iInitial;
    std::atomic<uint32_t> iInitialEvents{0};
    std::atomic<uint32_t> iChanges{0};
    std::atomic<uint32_t> iBackwards{0};
    uint32_t iLast = 0; // only on the event thread
};

// Polls on the calling thread every 5 ms, testing the condition before the time. A condition that
// already holds returns true without sleeping. The condition runs many times, so any side effects
// must allow for that.
bool WaitFor(const std::function<bool()>& aDone, uint32_t aTimeoutMs)
{
    const auto start = Clock::now();
    while (!aDone()) {
        if (MsSince(start) > aTimeoutMs) {
            return false;
        }
        Thread::Sleep(5);
    }
    return true;
}

std::string EventsCp(CpStack& aStack, uint32_t aSeconds)
{
    Listed listed;
    CpiDeviceList* list =
        new CpiDeviceListUpnpServiceType(aStack, Brn("kelvo.org"), Brn("Bench"), 1, listed.Added(), listed.Removed());
    list->Start();
    const bool found = WaitFor([&] { return listed.Count() > 0; }, kFindMs);
    // The search is ended before the devices are taken and measured; the references held by Listed
    // keep them usable.
    list->Destroy();
    std::vector<CpiDevice*> devices = listed.Take();
    if (!found) {
        return "no bench service found";
    }
    std::string result;
    {
        // The inner scope destroys the proxy before the device references are released below.
        BenchProxy proxy(*devices[0]);
        proxy.Subscribe();
        if (!WaitFor([&] { return proxy.Initial(); }, kFindMs)) {
            result = "no initial event";
        }
        else {
            const uint32_t before = proxy.Changes();
            const auto start = Clock::now();
            SleepSeconds(aSeconds);
            const uint32_t events = proxy.Changes() - before;
            // The rate uses measured rather than requested time: 3000 events in 10.05 s print as
            // 299 per second.
            const double secs = MsSince(start) / 1000.0;
            printf("events %u\n", events);
            printf("events_per_s %.0f\n", events / secs);
            printf("initial_events %u\n", proxy.InitialEvents());
            if (proxy.Backwards() > 0) {
                result = std::to_string(proxy.Backwards()) + " values out of order";
            }
            else if (events == 0) {
                result = "no events";
            }
        }
        proxy.Unsubscribe();
    }
    for (CpiDevice* device : devices) {
        device->RemoveRef();
    }
    return result;
}

std::string DevicesCp(CpStack& aStack, uint32_t aCount, uint32_t aSubscriptionSecs)
{
    std::string result;
    Listed listed;
    const uint64_t rssStart = RssKib();
    printf("rss_start_kib %llu\n", (unsigned long long)rssStart);
    CpiDeviceList* list =
        new CpiDeviceListUpnpDeviceType(aStack, Brn("kelvo.org"), Brn("BenchMany"), 1, listed.Added(), listed.Removed());
    // Taken before Start, so the listing times include the search itself.
    const auto start = Clock::now();
    list->Start();
    uint32_t quarter = 1;
    const bool all = WaitFor(
        [&] {
            const size_t count = listed.Count();
            // A loop, because one poll can pass several marks. With 10 devices the marks are 2, 5,
            // 7 and 10, so a jump from 0 to 6 prints the first two together.
            while (quarter <= 4 && count >= aCount * quarter / 4) {
                printf("list_quarter_%u_ms %.0f\n", quarter, MsSince(start));
                printf("rss_listed_%u_kib %llu\n", aCount * quarter / 4, (unsigned long long)RssKib());
                quarter++;
            }
            return count >= aCount;
        },
        kFindMs);
    printf("listed %zu\n", listed.Count());
    if (all) {
        printf("list_all_ms %.0f\n", MsSince(start));
    }
    else {
        // A shortfall is noted, but the run goes on with the devices that were listed. Later
        // checks set result only when it is empty, so the first failure is the one reported.
        result = "only " + std::to_string(listed.Count()) + " of " + std::to_string(aCount) + " listed";
    }
    fflush(stdout);
    std::vector<CpiDevice*> devices = listed.Take();
    const uint64_t rssListed = RssKib();
    if (!devices.empty()) {
        printf("rss_per_device_kib %.2f\n", (double)(rssListed - rssStart) / devices.size());
    }

    // Held by pointer because each proxy's callbacks are bound to its address; growing the vector
    // moves only the pointers.
    std::vector<std::unique_ptr<BenchProxy>> proxies;
    const auto subscribeStart = Clock::now();
    for (CpiDevice* device : devices) {
        proxies.emplace_back(new BenchProxy(*device));
        proxies.back()->Subscribe();
    }
    // Counts proxies, not events: one that has had several initial events still adds 1.
    auto initialCount = [&] {
        size_t count = 0;
        for (auto& proxy : proxies) {
            count += proxy->Initial() ? 1 : 0;
        }
        return count;
    };
    quarter = 1;
    const size_t subscriptions = proxies.size();
    const bool subscribed = WaitFor(
        [&] {
            const size_t count = initialCount();
            while (quarter <= 4 && count >= subscriptions * quarter / 4) {
                printf("rss_subscribed_%zu_kib %llu\n", subscriptions * quarter / 4, (unsigned long long)RssKib());
                quarter++;
            }
            // With no devices this holds at once, so an empty listing does not also wait out
            // kFindMs here.
            return count >= subscriptions;
        },
        kFindMs);
    printf("subscribed %zu\n", initialCount());
    printf("subscribe_all_ms %.0f\n", MsSince(subscribeStart));
    const uint64_t rssSubscribed = RssKib();
    if (subscriptions > 0) {
        printf("rss_per_subscription_kib %.2f\n", (double)(rssSubscribed - rssListed) / subscriptions);
    }
    if (!subscribed && result.empty()) {
        result = "only " + std::to_string(initialCount()) + " of " + std::to_string(subscriptions) + " subscribed";
    }
    fflush(stdout);
    // Renewals come between half and three quarters of the granted time: two of them
    // are over after one and a half durations; one more to be sure.
    std::vector<uint32_t> before;
    for (auto& proxy : proxies) {
        before.push_back(proxy->Changes());
    }
    // With a duration of 6 s this sleeps 13 s, while two renewals, each at most 4.5 s after the
    // last, are due within 9 s.
    SleepSeconds(aSubscriptionSecs * 2 + 1);
    const uint64_t rssHeld = RssKib();
    // Each device changes its Counter every 2 s: a live subscription has seen it lately.
    std::vector<uint32_t> middle;
    for (auto& proxy : proxies) {
        middle.push_back(proxy->Changes());
    }
    // 4500 ms spans two change intervals plus 500 ms for delivery, so one late change does not
    // make a subscription look silent.
    Thread::Sleep(kBumpMs * 2 + 500);
    size_t live = 0;
    for (size_t i = 0; i < proxies.size(); i++) {
        live += proxies[i]->Changes() > middle[i] ? 1 : 0;
    }
    printf("rss_after_renewals_kib %llu\n", (unsigned long long)rssHeld);
    printf("live_after_renewals %zu\n", live);
    // Both figures are made signed before subtracting, so memory that shrank prints as a negative
    // number.
    printf("rss_growth_while_held_kib %lld\n", (long long)rssHeld - (long long)rssSubscribed);
    if (live < subscriptions && result.empty()) {
        result = std::to_string(subscriptions - live) + " subscriptions silent after the renewals";
    }
    // Counts removals since the list was started. The figure is informative only and does not fail
    // the run.
    printf("removed_meanwhile %u\n", listed.Removals());
    // Proxies are destroyed first, while the list and the device references are still held.
    proxies.clear();
    list->Destroy();
    for (CpiDevice* device : devices) {
        device->RemoveRef();
    }
    return result;
}

int ControlPoint(int aArgc, char** aArgv)
{
    const std::string mode = aArgv[1];
    InitParams* params = QuietParams();
    uint32_t count = 0;
    // The second argument is the run time for events-cp but the device count for devices-cp, whose
    // duration comes from the optional third argument and defaults to 6.
    uint32_t secs = (uint32_t)atoi(aArgv[2]);
    if (mode == "devices-cp") {
        count = (uint32_t)atoi(aArgv[2]);
        secs = aArgc > 3 ? (uint32_t)atoi(aArgv[3]) : 6;
        params->SetSubscriptionDuration(secs);
        // At least 4096, and twice the expected count beyond that: 100 devices give 4096, 3000
        // give 6000.
        params->SetCpMaxListedDevices(std::max<uint32_t>(count * 2, 4096));
    }
    Env& env = Library::Initialise(params);
    std::string result;
    try {
        Library::StartCp(kLoopbackSubnet);
        result = mode == "events-cp" ? EventsCp(*env.CpStack(), secs) : DevicesCp(*env.CpStack(), count, secs);
    }
    catch (Exception& aException) {
        // Turning the exception into a result lets Library::Close and the final "failed:" line
        // happen on this path too.
        result = std::string("exception ") + aException.Message();
    }
    Library::Close();
    if (!result.empty()) {
        printf("failed: %s\n", result.c_str());
        return 1;
    }
    printf("ok\n");
    return 0;
}

} // namespace

int main(int aArgc, char** aArgv)
{
    // Exit code 2 means a wrong command line, 1 a control-point run that failed.
    if (aArgc < 3) {
        fprintf(stderr, "usage: %s events-device|events-cp SECONDS | devices-host COUNT SECONDS | "
                        "devices-cp COUNT SUBSCRIPTION_SECS\n", aArgv[0]);
        return 2;
    }
    const std::string mode = aArgv[1];
    if (mode == "events-device") {
        return EventsDevice((uint32_t)atoi(aArgv[2]));
    }
    // The second number is required here; without it the call falls through to the error at the
    // end. ControlPoint checks its own optional argument instead.
    if (mode == "devices-host" && aArgc > 3) {
        return DevicesHost((uint32_t)atoi(aArgv[2]), (uint32_t)atoi(aArgv[3]));
    }
    if (mode == "events-cp" || mode == "devices-cp") {
        return ControlPoint(aArgc, aArgv);
    }
    fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
