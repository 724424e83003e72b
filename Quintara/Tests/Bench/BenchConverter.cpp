/*
 * Measures base64 encoding and decoding throughput on 1 MiB of pseudo-random bytes. Both
 * benchmarks get their input from FillRandom and count bytes on the unencoded side, so their rates
 * can be compared directly.
 */
#include <Quintara/Converter.h>
#include <Quintara/Buffer.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <benchmark/benchmark.h>

#include <random>
#include <stdint.h>

using namespace Quintara;

static const uint32_t kBase64InputBytes = 1024 * 1024; // 1 MiB

namespace {

using Test::CountingWriter;

void FillRandom(Bwh& aBuffer, uint32_t aBytes)
{
    // The fixed seed gives every run the same input bytes.
    std::mt19937 rng(42);
    aBuffer.Grow(aBytes);
    aBuffer.SetBytes(0);
    for (uint32_t i = 0; i < aBytes; i++) {
        aBuffer.Append((uint8_t)(rng() & 0xff));
    }
}

void BM_ConverterToBase64(benchmark::State& aState)
{
    Bwh input;
    FillRandom(input, kBase64InputBytes);
    CountingWriter writer;
    for (auto _ : aState) {
        Converter::ToBase64(writer, input);
        benchmark::DoNotOptimize(writer.iBytes);
    }
    aState.SetBytesProcessed((int64_t)aState.iterations() * kBase64InputBytes);
}
BENCHMARK(BM_ConverterToBase64);

// Bytes per second of decoded output (1 MiB per iteration).
void BM_ConverterFromBase64(benchmark::State& aState)
{
    Bwh input;
    FillRandom(input, kBase64InputBytes);
    // One growth step holds the whole padded text: 1048576 / 3 * 4 + 4 = 349525 * 4 + 4 = 1398104.
    WriterBwh encoded(kBase64InputBytes / 3 * 4 + 4);
    Converter::ToBase64(encoded, input);
    Bwh work(encoded.Buffer().Bytes());
    for (auto _ : aState) {
        // FromBase64 decodes in place, so each iteration needs a fresh encoded copy; making it is
        // kept off the clock.
        aState.PauseTiming();
        work.Replace(encoded.Buffer());
        aState.ResumeTiming();
        Converter::FromBase64(work);
        benchmark::DoNotOptimize(work.Ptr());
    }
    aState.SetBytesProcessed((int64_t)aState.iterations() * kBase64InputBytes);
}
BENCHMARK(BM_ConverterFromBase64);

} // namespace
