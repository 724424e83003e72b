// The kelvo control point of scripts/bench-cp: action calls made as a proxy makes them
// (CpiService, Invocation, the invocation manager, InvocationUpnp), each waited for on a
// semaphore. Not a unit test.
//
//   CpBenchProxy DESCRIPTION_URL SECONDS [THREADS]
//
// Fetches the description of the bench device, then for SECONDS calls Set(Value) ->
// Result one call after another (serial latency: mean and p99), and when THREADS is not 0
// for another SECONDS from THREADS application threads at once, with as many invoker
// threads (actions per second). Every Result is checked against its Value. Prints one
// "name value" line per figure, then "ok" or "failed: ...".

#include <Quintara/Net/ControlPoint/Upnp/Tests/Peer/PeerDeviceUpnp.h>

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

typedef std::chrono::steady_clock Clock;

// Calls before the measurement, so that the first connections and pages are not counted.
const uint32_t kWarmUpCalls = 200;
const uint32_t kCallTimeoutMs = 10000;

void Quiet(const char* /*aText*/) {}

uint32_t Loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

// One application thread's calls, one at a time.
class Caller
{
public:
    Caller(CpiService& aService, const Action& aAction)
        : iService(aService)
        , iAction(aAction)
        , iDone("CBPD", 0)
        , iExpected(0)
        , iFailed(false)
    {
    }
    // False when the call failed or answered another value.
    bool Call(int32_t aValue)
    {
        iExpected = aValue;
        iFailed = false;
        FunctorAsync functor = MakeFunctorAsync(*this, &Caller::Completed);
        Invocation* invocation = iService.Invocation(iAction, functor);
        invocation->AddInput(new ArgumentInt(*iAction.InputParameters()[0], aValue));
        invocation->AddOutput(new ArgumentInt(*iAction.OutputParameters()[0]));
        iService.Device().InvokeAction(*invocation);
        try {
            iDone.Wait(kCallTimeoutMs);
        }
        catch (Timeout&) {
            fprintf(stderr, "no completion within %u ms\n", kCallTimeoutMs);
            // The completion refers to this object.
            iDone.Wait();
            return false;
        }
        return !iFailed;
    }
    const std::string& LastError() const { return iError; }
private:
    void Completed(IAsync& aAsync)
    {
        Invocation& invocation = static_cast<Invocation&>(aAsync);
        Quintara::Error::ELevel level;
        uint32_t code;
        const char* description;
        if (invocation.Error(level, code, description)) {
            iFailed = true;
            iError = std::string(Quintara::Error::LevelName(level)) + " " + std::to_string(code) + " " + description;
        }
        else if (static_cast<const ArgumentInt*>(invocation.OutputArguments()[0])->Value() != iExpected) {
            iFailed = true;
            iError = "Result differs from Value";
        }
        iDone.Signal();
    }
private:
    CpiService& iService;
    const Action& iAction;
    Semaphore iDone;
    int32_t iExpected;
    bool iFailed;
    std::string iError;
};

std::string Serial(CpiService& aService, const Action& aAction, uint32_t aSeconds)
{
    Caller caller(aService, aAction);
    for (uint32_t i = 0; i < kWarmUpCalls; i++) {
        if (!caller.Call((int32_t)i)) {
            return "warm-up call: " + caller.LastError();
        }
    }
    std::vector<double> latencies;
    latencies.reserve(100000);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(aSeconds);
    for (int32_t value = -1; Clock::now() < end; value--) {
        const Clock::time_point start = Clock::now();
        if (!caller.Call(value)) {
            return "serial call: " + caller.LastError();
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (latencies.empty()) {
        return "no serial call completed";
    }
    double total = 0;
    for (double latency : latencies) {
        total += latency;
    }
    std::sort(latencies.begin(), latencies.end());
    const size_t p99 = std::min(latencies.size() - 1, (size_t)(latencies.size() * 0.99));
    printf("serial_calls %zu\n", latencies.size());
    printf("serial_mean_us %.1f\n", total / latencies.size());
    printf("serial_p99_us %.1f\n", latencies[p99]);
    return "";
}

std::string Aggregate(CpiService& aService, const Action& aAction, uint32_t aSeconds, uint32_t aThreads)
{
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> failed{false};
    std::string error;
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(aSeconds);
    for (uint32_t t = 0; t < aThreads; t++) {
        threads.emplace_back([&, t] {
            Caller caller(aService, aAction);
            for (int32_t value = (int32_t)(t * 1000000); Clock::now() < end && !failed; value++) {
                if (!caller.Call(value)) {
                    if (!failed.exchange(true)) {
                        error = "concurrent call: " + caller.LastError();
                    }
                    return;
                }
                calls++;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        return error;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("aggregate_threads %u\n", aThreads);
    printf("aggregate_calls %llu\n", (unsigned long long)calls.load());
    printf("aggregate_per_s %.0f\n", calls.load() / seconds);
    return "";
}

std::string Run(CpStack& aStack, const char* aUrl, uint32_t aSeconds, uint32_t aThreads)
{
    Bwh xml;
    std::string error;
    if (!CpPeer::PeerDeviceUpnp::FetchDescription(aStack, Brn(aUrl), xml, error)) {
        return "description: " + error;
    }
    Brh udn;
    try {
        DeviceXmlDocument document(xml);
        udn.Set(document.Root()->Udn());
    }
    catch (Exception& aException) {
        return std::string("description: ") + aException.Message();
    }
    CpPeer::PeerDeviceUpnp* peer = new CpPeer::PeerDeviceUpnp(aStack, udn, Brn(aUrl));
    try {
        peer->SetDescription(xml);
    }
    catch (Exception& aException) {
        peer->Device().RemoveRef();
        return std::string("description: ") + aException.Message();
    }
    CpiService* service = new CpiService("kelvo-org", "Bench", 1, peer->Device());
    Action action("Set");
    action.AddInputParameter(new ParameterInt("Value", INT32_MIN, INT32_MAX, 1));
    action.AddOutputParameter(new ParameterInt("Result", INT32_MIN, INT32_MAX, 1));
    std::string result = Serial(*service, action, aSeconds);
    if (result.empty() && aThreads > 0) {
        result = Aggregate(*service, action, aSeconds, aThreads);
    }
    service->Destroy();
    peer->Device().RemoveRef();
    return result;
}

} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc < 3) {
        fprintf(stderr, "usage: %s DESCRIPTION_URL SECONDS [THREADS]\n", aArgv[0]);
        return 2;
    }
    const uint32_t seconds = (uint32_t)atoi(aArgv[2]);
    const uint32_t threads = (aArgc > 3) ? (uint32_t)atoi(aArgv[3]) : 0;
    InitParams* params = InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    params->SetDnsProbeHost("localhost");
    params->SetLogOutput(MakeFunctorMsg(&Quiet));
    params->SetNumActionInvokerThreads(std::max(threads, 1u));
    params->SetNumInvocations(std::max(threads, 1u) * 2 + 4);
    Env& env = Library::Initialise(params);
    std::string result;
    try {
        Library::StartCp(Loopback());
        result = Run(*env.CpStack(), aArgv[1], seconds, threads);
    }
    catch (Exception& aException) {
        result = std::string(aException.Message()) + " at " + aException.File() + ":" + std::to_string(aException.Line());
    }
    if (result.empty()) {
        printf("ok\n");
    }
    else {
        printf("failed: %s\n", result.c_str());
    }
    fflush(stdout);
    Library::Close();
    return result.empty() ? 0 : 1;
}
