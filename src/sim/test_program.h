// The test program ("satatest.bin") as the simulated controller runs it once a jump has started
// it from program RAM: the status poll 0x00 and the sub-opcodes 0x21..0x25.
//
// What the program does where nothing outside fixes it:
// - 0x00 answers the status of the DRAM diagnostic, echoed, as the diagnostic program does
//   (program_task.h); the DRAM diagnostic is done with 21, or `dram.finalStatus` (a failure such
//   as 25, 26 or 27), after `dram.busyPolls` busy polls.
// - 0x21 (flash diagnostic; kind = byte 3, argument = bytes 4..5) answers one sector without an
//   echo: 01 <code> when a fault of `flashDiagnosticFaults` picks the call, otherwise all zeros
//   (byte 0 other than 1 means passed). Calls are kept in FlashDiagnostics().
// - 0x22 answers `resultList`, zero-padded.
// - 0x23 / 0x24 read and write the program's bus-test memory: 32 KB at 0xB0084000 for each mode
//   0..7 (byte 3), zero at the program's start; a range that does not lie inside the window or
//   another mode is refused. A `memoryFaults` entry flips bits of one 16-bit word (little-endian,
//   counted from the window's start) in what a read answers; the stored word stays right.
// - 0x25 (one sector out; start = bytes 4..7, length = bytes 8..11) starts the DRAM diagnostic;
//   calls are kept in DramDiagnostics().
// - Faults with `times` 0 pick every matching call; otherwise they are used up call by call,
//   counted from the program's start (every start arms them afresh).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/program_task.h"
#include "sim/running_code.h"

namespace kx::sim {

constexpr uint32_t kTestMemoryBase = 0xB0084000;
constexpr uint32_t kTestMemoryBytes = 32 * 1024;
constexpr uint8_t kTestMemoryModes = 8;
constexpr uint8_t kDramDiagnosticDone = 21;

struct FlashDiagnosticFault {
  uint8_t kind = 1;
  uint8_t code = 1;                  // reply byte 1
  std::optional<uint16_t> argument;  // only this argument; nullopt: any
  uint32_t times = 0;                // 0: every matching call
};

struct TestMemoryFault {
  uint8_t mode = 0;
  uint32_t wordIndex = 0;  // 0 .. 16,383
  uint16_t xorMask = 0x0001;
  uint32_t times = 0;  // 0: every read
};

struct TestProgramConfig {
  std::vector<FlashDiagnosticFault> flashDiagnosticFaults;
  std::vector<TestMemoryFault> memoryFaults;
  std::vector<uint8_t> resultList;  // 0x22 reply
  TaskBehaviour dram;
};

struct FlashDiagnosticCall {
  uint8_t kind = 0;
  uint16_t argument = 0;
  bool operator==(const FlashDiagnosticCall&) const = default;
};

struct DramDiagnosticCall {
  uint32_t start = 0;
  uint32_t length = 0;
};

class TestProgram final : public RunningCode {
 public:
  TestProgram(const TestProgramConfig& config, const CodeEnvironment& env);

  RunningKind Kind() const override { return RunningKind::TestProgram; }
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const override;
  bool Execute(VendorCall& call) override;

  const std::vector<FlashDiagnosticCall>& FlashDiagnostics() const { return flashCalls_; }
  const std::vector<DramDiagnosticCall>& DramDiagnostics() const { return dramCalls_; }

 private:
  template <class Fault>
  struct Armed {
    Fault fault;
    uint32_t used = 0;
  };
  void FlashDiagnostic(VendorCall& call);
  // The memory of a mode where a range lies; empty when the range is outside the window.
  std::span<uint8_t> Memory(uint8_t mode, uint32_t address, size_t bytes);

  CodeEnvironment env_;
  const TestProgramConfig& config_;
  ProgramTask task_;
  std::vector<Armed<FlashDiagnosticFault>> flashFaults_;
  std::vector<Armed<TestMemoryFault>> memoryFaults_;
  std::vector<std::vector<uint8_t>> memory_;  // by mode, allocated on first use
  std::vector<FlashDiagnosticCall> flashCalls_;
  std::vector<DramDiagnosticCall> dramCalls_;
};

}  // namespace kx::sim
