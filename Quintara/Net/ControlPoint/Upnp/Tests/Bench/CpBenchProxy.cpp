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

#include <Quintara/Net/ControlPoint/Upnp/Tests/Bench/BenchCaller.h>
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

// Takes the library's log messages and drops them.
void Quiet(const char* /*aText*/) {}

uint32_t Loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

// Returns an empty string on success, otherwise the text of the failure. The mean handed back
// through meanUs is not used here.
std::string Serial(CpiService& aService, const Action& aAction, uint32_t aSeconds)
{
    CpBench::Caller caller(aService, aAction, "CBPD");
    double meanUs = 0;
    return CpBench::Serial("serial", caller, aSeconds, meanUs);
}

// Runs aThreads threads, each with a Caller of its own on the shared service and action. Returns
// the first failure, or an empty string once the figures are printed; a failed run prints none of
// them.
std::string Aggregate(CpiService& aService, const Action& aAction, uint32_t aSeconds, uint32_t aThreads)
{
    std::atomic<uint64_t> calls{0};
    std::atomic<bool> failed{false};
    std::string error;
    std::vector<std::thread> threads;
    const Clock::time_point start = Clock::now();
    // One deadline for all threads, fixed before the first starts, so a thread that starts late
    // has less time rather than lengthening the run.
    const Clock::time_point end = start + std::chrono::seconds(aSeconds);
    for (uint32_t t = 0; t < aThreads; t++) {
        threads.emplace_back([&, t] {
            CpBench::Caller caller(aService, aAction, "CBPD");
            // Each thread counts from its own million (thread 2 from 2000000), so threads send
            // different values until one has made a million calls, and a result that reached the
            // wrong thread would not match.
            for (int32_t value = (int32_t)(t * 1000000); Clock::now() < end && !failed; value++) {
                if (!caller.Call(value)) {
                    // exchange returns the previous value, so only the first thread to fail writes
                    // error. It is read after the joins and needs no lock.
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
    // Taken after the joins: calls still in flight at the deadline are counted, and so is the time
    // they needed.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("aggregate_threads %u\n", aThreads);
    printf("aggregate_calls %llu\n", (unsigned long long)calls.load());
    printf("aggregate_per_s %.0f\n", calls.load() / seconds);
    return "";
}

// Fetches and parses the description, builds the device and service from it, then runs the phases.
// An empty result means success.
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
    // Never deleted here: from this point every way out gives up the device's reference with
    // RemoveRef instead.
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
    // The concurrent phase runs only after a serial phase without failure, and reuses its service
    // and action.
    if (result.empty() && aThreads > 0) {
        result = Aggregate(*service, action, aSeconds, aThreads);
    }
    // The service was built on the peer's device, so it goes before the device reference does.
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
    // With THREADS 0 the serial phase still needs one invoker thread, hence the minimum of 1.
    params->SetNumActionInvokerThreads(std::max(threads, 1u));
    // Sized from the thread count with some to spare: 8 threads give 20 invocations, 0 or 1 give
    // 6.
    params->SetNumInvocations(std::max(threads, 1u) * 2 + 4);
    Env& env = Library::Initialise(params);
    std::string result;
    try {
        // Inside the try, so that an exception from the start or the run becomes a "failed" line
        // and Close is still reached.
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
    // Flushed before Close, so the figures are already out should the shutdown hang or abort.
    fflush(stdout);
    Library::Close();
    return result.empty() ? 0 : 1;
}
