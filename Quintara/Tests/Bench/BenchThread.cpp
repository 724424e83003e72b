/*
 * Compares the library's queue and mutex with their standard-library counterparts. The queue
 * benchmarks share one template in which the benchmark thread produces and a second thread
 * consumes until a stop value arrives. The mutex benchmarks time a lock and unlock pair, once on a
 * single thread and once with four threads competing for the same mutex.
 */
#include <Quintara/Thread.h>
#include <Quintara/Env.h>
#include <Quintara/Fifo.h>
#include <Quintara/Functor.h>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Quintara;

namespace {

const int kBatch = 1000;
// Must lie outside the values HandOff sends, 0 to kBatch - 1, or the consumer would stop early.
const int kStop = -1;

void DiscardLog(const char*) {}

void EnsureEnv()
{
    if (gEnv == nullptr) {
        (void)Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    }
}

// The usual standard-library bounded queue, for comparison.
class StdBoundedQueue
{
public:
    explicit StdBoundedQueue(size_t aCapacity) : iCapacity(aCapacity) {}
    void Write(int aValue)
    {
        std::unique_lock<std::mutex> lock(iLock);
        // The condition is tested again after each wakeup, so a spurious one does no harm. A
        // capacity of 0 would block every Write forever, as size() < 0 cannot hold.
        iNotFull.wait(lock, [this] { return iItems.size() < iCapacity; });
        iItems.push_back(aValue);
        // Unlocking before the notify lets the woken thread take the lock without first waiting
        // for this one to release it.
        lock.unlock();
        iNotEmpty.notify_one();
    }
    int Read()
    {
        std::unique_lock<std::mutex> lock(iLock);
        iNotEmpty.wait(lock, [this] { return !iItems.empty(); });
        const int value = iItems.front();
        iItems.pop_front();
        lock.unlock();
        iNotFull.notify_one();
        return value;
    }
private:
    const size_t iCapacity;
    std::mutex iLock;
    std::condition_variable iNotFull;
    std::condition_variable iNotEmpty;
    std::deque<int> iItems;
};

// Works with any queue that has blocking Write(int) and Read() and returns values in the order
// written.
template <class Queue>
void HandOff(benchmark::State& aState, Queue& aQueue)
{
    int64_t received = 0;
    std::thread consumer([&] {
        while (aQueue.Read() != kStop) {
            received++;
        }
    });
    for (auto _ : aState) {
        for (int i = 0; i < kBatch; i++) {
            aQueue.Write(i);
        }
    }
    // Written after all data, so the consumer has counted every earlier value when it sees the
    // stop. Only after the join may received be read here, because the consumer updates it without
    // a lock.
    aQueue.Write(kStop);
    consumer.join();
    aState.SetItemsProcessed(received);
}

void BM_FifoHandOff(benchmark::State& aState)
{
    EnsureEnv();
    Fifo<int> fifo(static_cast<uint32_t>(aState.range(0)));
    HandOff(aState, fifo);
}

void BM_StdQueueHandOff(benchmark::State& aState)
{
    StdBoundedQueue queue(static_cast<size_t>(aState.range(0)));
    HandOff(aState, queue);
}

void BM_MutexLockUnlock(benchmark::State& aState)
{
    EnsureEnv();
    Mutex mutex("BNCH");
    for (auto _ : aState) {
        mutex.Wait();
        mutex.Signal();
    }
    aState.SetItemsProcessed(aState.iterations());
}

void BM_StdMutexLockUnlock(benchmark::State& aState)
{
    std::mutex mutex;
    for (auto _ : aState) {
        mutex.lock();
        mutex.unlock();
        benchmark::ClobberMemory();
    }
    aState.SetItemsProcessed(aState.iterations());
}

void BM_AutoMutexContended(benchmark::State& aState)
{
    EnsureEnv();
    // Static, so that all benchmark threads running this function contend for one mutex instead of
    // each locking its own.
    static Mutex mutex("CONT");
    for (auto _ : aState) {
        AutoMutex a(mutex);
        benchmark::ClobberMemory();
    }
    aState.SetItemsProcessed(aState.iterations());
}

void BM_StdMutexContended(benchmark::State& aState)
{
    static std::mutex mutex;
    for (auto _ : aState) {
        std::lock_guard<std::mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
    aState.SetItemsProcessed(aState.iterations());
}

} // namespace

// The same capacities for both queues, so each pair is a like-for-like hand-off.
BENCHMARK(BM_FifoHandOff)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();
BENCHMARK(BM_StdQueueHandOff)->Arg(1)->Arg(16)->Arg(256)->UseRealTime();
BENCHMARK(BM_MutexLockUnlock);
BENCHMARK(BM_StdMutexLockUnlock);
BENCHMARK(BM_AutoMutexContended)->Threads(4)->UseRealTime();
BENCHMARK(BM_StdMutexContended)->Threads(4)->UseRealTime();
