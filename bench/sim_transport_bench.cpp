// 64 KB WRITE(10) and READ(10) through DeviceIo to a simulated drive, beside plain memcpy of the
// same size in the same run. The simulated transport must keep at least a quarter of memcpy's
// throughput, so host-side tests are never limited by the simulation; the program fails when it
// does not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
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

void BM_Memcpy(benchmark::State& state) {
  // Plain memcpy between two 64 KB buffers: the strictest baseline, both stay in cache.
  std::vector<uint8_t> from(kTransferBytes, 0x5A), to(kTransferBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kTransferBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransferBytes);
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_SimWrite10);
BENCHMARK(BM_SimRead10);

}  // namespace

int main(int argc, char** argv) {
  return kx::bench::RunAndCheckThroughput(
      argc, argv, {{"BM_SimWrite10", "BM_Memcpy"}, {"BM_SimRead10", "BM_Memcpy"}}, 0.25,
      "the simulated transport");
}
