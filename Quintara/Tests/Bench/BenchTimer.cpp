#include <Quintara/Timer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

using namespace Quintara;

namespace {

const uint32_t kPending = 10000;
const uint32_t kFarMs = 1000000; // pending timers are due between 1000 s and 2000 s from now

void DiscardLog(const char*) {}

// A library context with a timer manager and kPending timers of its own.
class TimerBench
{
public:
    TimerBench()
        : iEnv(Env::CreateMinimal(MakeFunctorMsg(&DiscardLog)))
        , iManager(new TimerManager(*iEnv, 60))
        , iDone("BDON", 0)
        , iRandom(1)
    {
        for (uint32_t i = 0; i < kPending; i++) {
            iTimers.emplace_back(new Timer(*iManager, MakeFunctor(*this, &TimerBench::Fired), "Bench"));
        }
    }
    ~TimerBench()
    {
        iTimers.clear();
        delete iManager;
        delete iEnv;
        gEnv = nullptr;
    }
    uint32_t FarFuture() { return Time::Now(*iEnv) + kFarMs + iRandom() % kFarMs; }
    void ArmAllFar()
    {
        for (auto& timer : iTimers) {
            timer->FireAt(FarFuture());
        }
    }
    void Fired()
    {
        if (--iOutstanding == 0) {
            iDone.Signal();
        }
    }
    Env* iEnv;
    TimerManager* iManager;
    std::vector<std::unique_ptr<Timer>> iTimers;
    std::atomic<uint32_t> iOutstanding{0};
    Semaphore iDone;
    std::minstd_rand iRandom;
};

} // namespace

// Re-arms one of 10,000 pending timers at a random later time (linear insertion).
static void BM_TimerAddWith10000Pending(benchmark::State& aState)
{
    TimerBench bench;
    bench.ArmAllFar();
    uint32_t i = 0;
    for (auto _ : aState) {
        bench.iTimers[i]->FireAt(bench.FarFuture());
        i = (i + 1) % kPending;
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_TimerAddWith10000Pending);

// Cancels all 10,000 pending timers from a foreign thread (each takes the callback lock).
static void BM_TimerCancel10000Pending(benchmark::State& aState)
{
    TimerBench bench;
    for (auto _ : aState) {
        bench.ArmAllFar();
        const auto start = std::chrono::steady_clock::now();
        for (auto& timer : bench.iTimers) {
            timer->Cancel();
        }
        const auto end = std::chrono::steady_clock::now();
        aState.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kPending);
}
BENCHMARK(BM_TimerCancel10000Pending)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arms 10,000 timers due now and waits until the manager thread has run every callback.
// More than 1000 callbacks without a pause trip the runaway guard, whose reports are part
// of the cost measured.
static void BM_TimerFire10000(benchmark::State& aState)
{
    TimerBench bench;
    for (auto _ : aState) {
        bench.iOutstanding = kPending;
        const uint32_t now = Time::Now(*bench.iEnv);
        for (auto& timer : bench.iTimers) {
            timer->FireAt(now);
        }
        bench.iDone.Wait();
    }
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kPending);
}
BENCHMARK(BM_TimerFire10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
