// The LBA test pattern's fill and verify over 64 KB blocks (one 128-sector transfer), beside
// memset and memcmp of the same bytes in the same run. The pattern work must keep at least a
// third of their throughput, so it never limits a drive's read/write test; the program fails
// when it does not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kxlib/drive_data.h"
#include "throughput_check.h"

namespace {

constexpr size_t kBlockBytes = 64 * 1024;
constexpr uint32_t kBlockSectors = kBlockBytes / 512;

void SetThroughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
}

void BM_Memset(benchmark::State& state) {
  std::vector<uint8_t> block(kBlockBytes);
  uint8_t value = 0;
  for (auto _ : state) {
    std::memset(block.data(), value++, kBlockBytes);
    benchmark::ClobberMemory();
  }
  SetThroughput(state);
}

void BM_LbaPatternFill(benchmark::State& state) {
  std::vector<uint8_t> block(kBlockBytes);
  uint32_t lba = 0;
  for (auto _ : state) {
    kx::FillLbaPattern(block, lba);
    lba += kBlockSectors;
    benchmark::ClobberMemory();
  }
  SetThroughput(state);
}

void BM_Memcmp(benchmark::State& state) {
  const std::vector<uint8_t> expected(kBlockBytes, 0x5A);
  std::vector<uint8_t> block = expected;
  for (auto _ : state) {
    benchmark::DoNotOptimize(block.data());
    int r = std::memcmp(block.data(), expected.data(), kBlockBytes);
    benchmark::DoNotOptimize(r);
  }
  SetThroughput(state);
}

void BM_LbaPatternVerify(benchmark::State& state) {
  std::vector<uint8_t> block(kBlockBytes);
  kx::FillLbaPattern(block, 0x1000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(block.data());
    auto r = kx::FindLbaPatternMismatch(block, 0x1000);
    benchmark::DoNotOptimize(r);
    if (r) state.SkipWithError("the pattern does not verify");
  }
  SetThroughput(state);
}

BENCHMARK(BM_Memset);
BENCHMARK(BM_LbaPatternFill);
BENCHMARK(BM_Memcmp);
BENCHMARK(BM_LbaPatternVerify);

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunAndCheckThroughput(
      argc, argv, {{"BM_LbaPatternFill", "BM_Memset"}, {"BM_LbaPatternVerify", "BM_Memcmp"}},
      1.0 / 3, "the LBA pattern work");
}
