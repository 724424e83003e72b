#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_BENCH_BENCHCALLER
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_BENCH_BENCHCALLER

// The action caller and the serial-latency run the control-point benchmarks share: Set(Value)
// -> Result made as a proxy makes it (CpiService, Invocation, the device's InvokeAction),
// each call waited for on a semaphore and its Result checked against its Value.

#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <stdio.h>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace Quintara {
namespace Net {
namespace CpBench {

// Calls before the measurement, so that the first connections and pages are not counted.
const uint32_t kWarmUpCalls = 200;
const uint32_t kCallTimeoutMs = 10000;

// One application thread's calls, one at a time.
class Caller
{
public:
    Caller(CpiService& aService, const Action& aAction, const char* aSemaphoreName)
        : iService(aService)
        , iAction(aAction)
        , iDone(aSemaphoreName, 0)
        , iExpected(0)
        , iFailed(false)
    {
    }
    // False when the call failed, answered another value or did not complete in time.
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
            // The completion refers to this object.
            iDone.Wait();
            iError = "no completion within " + std::to_string(kCallTimeoutMs) + " ms";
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

// Warm-up calls, then serial calls for aSeconds. Prints aName_calls, aName_mean_us and
// aName_p99_us; the mean also in aMeanUs. Empty, or what failed.
inline std::string Serial(const char* aName, Caller& aCaller, uint32_t aSeconds, double& aMeanUs)
{
    typedef std::chrono::steady_clock Clock;
    for (uint32_t i = 0; i < kWarmUpCalls; i++) {
        if (!aCaller.Call((int32_t)i)) {
            return std::string(aName) + " warm-up call: " + aCaller.LastError();
        }
    }
    std::vector<double> latencies;
    latencies.reserve(1000000);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(aSeconds);
    for (int32_t value = -1; Clock::now() < end; value--) {
        const Clock::time_point start = Clock::now();
        if (!aCaller.Call(value)) {
            return std::string(aName) + " call: " + aCaller.LastError();
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (latencies.empty()) {
        return std::string(aName) + ": no call completed";
    }
    double total = 0;
    for (double latency : latencies) {
        total += latency;
    }
    std::sort(latencies.begin(), latencies.end());
    const size_t p99 = std::min(latencies.size() - 1, (size_t)(latencies.size() * 0.99));
    aMeanUs = total / latencies.size();
    printf("%s_calls %zu\n", aName, latencies.size());
    printf("%s_mean_us %.1f\n", aName, aMeanUs);
    printf("%s_p99_us %.1f\n", aName, latencies[p99]);
    return "";
}

} // namespace CpBench
} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_BENCH_BENCHCALLER
