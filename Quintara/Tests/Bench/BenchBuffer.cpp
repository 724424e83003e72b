#include <Quintara/Buffer.h>

#include <benchmark/benchmark.h>

#include <string.h>

using namespace Quintara;

// Appends a chunk of the given size to a 64 KiB Bws until it is full, then starts over.
static void BM_BwsAppend(benchmark::State& aState)
{
    const uint32_t chunkBytes = static_cast<uint32_t>(aState.range(0));
    Bwh chunk(chunkBytes, chunkBytes);
    chunk.Fill('a');
    Bws<65536>* buf = new Bws<65536>();
    for (auto _ : aState) {
        if (chunkBytes > buf->MaxBytes() - buf->Bytes()) {
            buf->SetBytes(0);
        }
        buf->Append(chunk);
        benchmark::DoNotOptimize(buf->Ptr());
    }
    delete buf;
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * chunkBytes);
}
BENCHMARK(BM_BwsAppend)->Arg(1)->Arg(16)->Arg(256)->Arg(4096);

// Appends single bytes, the pattern of writers that emit one character at a time.
static void BM_BwsAppendByte(benchmark::State& aState)
{
    Bws<4096> buf;
    for (auto _ : aState) {
        if (buf.Bytes() == buf.MaxBytes()) {
            buf.SetBytes(0);
        }
        buf.Append(static_cast<uint8_t>('x'));
        benchmark::DoNotOptimize(buf.Ptr());
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_BwsAppendByte);

// Two equal buffers in different storage: the comparison reads every byte.
static void BM_BrxEquals(benchmark::State& aState)
{
    const uint32_t bytes = static_cast<uint32_t>(aState.range(0));
    Bwh a(bytes, bytes);
    Bwh b(bytes, bytes);
    a.Fill('k');
    b.Fill('k');
    const Brx& x = a;
    const Brx& y = b;
    for (auto _ : aState) {
        benchmark::DoNotOptimize(x.Equals(y));
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * bytes);
}
BENCHMARK(BM_BrxEquals)->Arg(8)->Arg(64)->Arg(1024)->Arg(65536);

// The ordering of buffer-keyed maps over keys that share a long prefix.
static void BM_BrxLess(benchmark::State& aState)
{
    const uint32_t bytes = static_cast<uint32_t>(aState.range(0));
    Bwh a(bytes, bytes);
    Bwh b(bytes, bytes);
    a.Fill('k');
    b.Fill('k');
    b.At(bytes - 1) = 'l';
    BrxLess less;
    for (auto _ : aState) {
        benchmark::DoNotOptimize(less(a, b));
    }
    aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * bytes);
}
BENCHMARK(BM_BrxLess)->Arg(8)->Arg(64)->Arg(1024);
