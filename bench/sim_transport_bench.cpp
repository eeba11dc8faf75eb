// 64 KB WRITE(10) and READ(10) through DeviceIo to a simulated drive, beside the machine's copy
// rate for the same 64 KB in the same run. The simulated transport must keep at least a quarter
// of that rate, so host-side tests are never limited by the simulation; the program fails when
// it does not.
//
// The copy rate is the faster of two: memcpy at its best over several sizes and alignments
// that make up the same 64 KB (the C library's copy serves some of them far slower than others
// on some CPUs, 15 times on one), and a plain copy loop of fixed-size blocks, which takes no such
// path. Both are printed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "sim/sim_station.h"
#include "throughput_check.h"

namespace {

using kx::platform::DataDirection;
using kx::platform::ScsiCommand;

constexpr size_t kTransferBytes = 64 * 1024;
constexpr uint16_t kTransferSectors = kTransferBytes / 512;
constexpr uint32_t kSpan = 16;  // transfers rotate over 1 MB of the drive

struct Rig {
  kx::sim::SimStation station;
  std::string path;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kTransferBytes, 0x5A);

  Rig() {
    const auto root = station.AddRootHub(1);
    auto drive = station.Plug(root, 1);
    drive->SetLogEnabled(false);  // measure the transport, not the test log
    path = station.DevicePath(root, 1);
  }
};

std::vector<uint8_t> Cdb10(uint8_t opcode, uint32_t lba) {
  return {opcode,
          0,
          uint8_t(lba >> 24),
          uint8_t(lba >> 16),
          uint8_t(lba >> 8),
          uint8_t(lba),
          0,
          uint8_t(kTransferSectors >> 8),
          uint8_t(kTransferSectors),
          0};
}

void SimTransfer(benchmark::State& state, uint8_t opcode, DataDirection direction) {
  Rig rig;
  std::vector<std::vector<uint8_t>> cdbs;
  for (uint32_t i = 0; i < kSpan; ++i) cdbs.push_back(Cdb10(opcode, i * kTransferSectors));
  // Every chunk exists before timing starts, so reads and writes move real data.
  for (uint32_t i = 0; i < kSpan; ++i) {
    ScsiCommand w;
    const auto cdb = Cdb10(0x2A, i * kTransferSectors);
    w.cdb = cdb;
    w.data = kx::platform::DataPhase::Out(rig.buffer);
    if (!rig.station.Scsi(rig.path, w).Good()) state.SkipWithError("setup write failed");
  }
  uint32_t i = 0;
  for (auto _ : state) {
    ScsiCommand c;
    c.cdb = cdbs[i++ % kSpan];
    c.data = direction == DataDirection::In ? kx::platform::DataPhase::In(rig.buffer)
                                            : kx::platform::DataPhase::Out(rig.buffer);
    auto r = rig.station.Scsi(rig.path, c);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (!r.Good()) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferBytes);
}

void BM_SimWrite10(benchmark::State& state) {
  SimTransfer(state, 0x2A, DataDirection::Out);
}
void BM_SimRead10(benchmark::State& state) {
  SimTransfer(state, 0x28, DataDirection::In);
}

constexpr size_t kPage = 4096;

// A 64 KB source and destination, each starting `offset` bytes past a page boundary; both stay
// in cache.
struct CopyBuffers {
  std::vector<uint8_t> fromStore = std::vector<uint8_t>(kTransferBytes + 2 * kPage, 0x5A);
  std::vector<uint8_t> toStore = std::vector<uint8_t>(kTransferBytes + 2 * kPage, 0);
  std::span<const uint8_t> from;
  std::span<uint8_t> to;

  CopyBuffers(size_t fromOffset, size_t toOffset)
      : from(PageStart(fromStore) + fromOffset, kTransferBytes),
        to(PageStart(toStore) + toOffset, kTransferBytes) {}
  static uint8_t* PageStart(std::vector<uint8_t>& store) {
    const auto at = reinterpret_cast<uintptr_t>(store.data());
    return store.data() + (kPage - at % kPage) % kPage;
  }
};

// memcpy of the 64 KB in copies of `chunk` bytes, source and destination at the given offsets
// from a page boundary.
void BM_Memcpy(benchmark::State& state) {
  const auto chunk = static_cast<size_t>(state.range(0));
  CopyBuffers b(static_cast<size_t>(state.range(1)), static_cast<size_t>(state.range(2)));
  for (auto _ : state) {
    for (size_t at = 0; at < kTransferBytes; at += chunk)
      std::memcpy(b.to.data() + at, b.from.data() + at, chunk);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferBytes);
}

// The 64 KB in blocks of 64 bytes: a copy of a known small size is a few register moves, and the
// barrier after each block keeps the compiler from turning the loop back into one memcpy.
void BM_CopyLoop(benchmark::State& state) {
  constexpr size_t kBlock = 64;
  CopyBuffers b(0, 0);
  for (auto _ : state) {
    for (size_t at = 0; at < kTransferBytes; at += kBlock) {
      std::memcpy(b.to.data() + at, b.from.data() + at, kBlock);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferBytes);
}

BENCHMARK(BM_Memcpy)
    ->ArgNames({"chunk", "from", "to"})
    ->ArgsProduct({{4096, 16384, int64_t{kTransferBytes}}, {0, 16}, {0, 2048 + 64}});
BENCHMARK(BM_CopyLoop);
BENCHMARK(BM_SimWrite10);
BENCHMARK(BM_SimRead10);

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunAndCheckThroughput(
      argc, argv,
      {{"BM_SimWrite10", "BM_Memcpy", "BM_CopyLoop"}, {"BM_SimRead10", "BM_Memcpy", "BM_CopyLoop"}},
      0.25, "the simulated transport");
}
