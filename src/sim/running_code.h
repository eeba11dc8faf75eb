// The code that runs in the controller besides its own: the loader, the drive's firmware, or a
// program started from program RAM (the diagnostic program or the test program). The running
// code decides what the sub-opcodes outside the controller's own range 0x80..0x8B mean; the
// controller dispatches them to it (see controller.h for when which code runs).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "sim/page_buffer.h"
#include "sim/vendor_call.h"

namespace kx::sim {

enum class RunningKind : uint8_t {
  OwnCodeOnly,        // nothing besides the controller's own code: 0x00..0x7F are refused
  Loader,             // loader mode
  Firmware,           // the drive's own firmware
  DiagnosticProgram,  // started from program RAM with the magic "GDP_"
  TestProgram,        // started from program RAM with the magic "TST_"
};

// Erase-count tables are kept per chip-enable index 0..15 (banks x dies).
constexpr uint8_t kMaxChipEnableIndex = 15;

// What the drive keeps whatever code runs: written by the diagnostic program, read back by the
// firmware, never lost until the drive is unplugged.
struct DriveStore {
  // Erase-count tables written by the diagnostic program, by (channel, chip-enable index).
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> eraseCounts;
  std::vector<uint8_t> smartInfo;  // the last SMART block written by the diagnostic program
  std::vector<uint8_t> spi;        // the SPI flash (0xFF = erased); sized on first use
};

// What a running code reaches inside the drive.
struct CodeEnvironment {
  PageBuffer& buffer;  // and through it the flash array
  DriveStore& store;
  std::function<std::vector<uint8_t>(uint8_t channel, uint8_t chipEnable)> flashId;
};

class RunningCode {
 public:
  virtual ~RunningCode() = default;
  virtual RunningKind Kind() const = 0;
  // The sub-opcode as this code knows it; nullopt when it does not.
  virtual std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const = 0;
  // Carries out a packet whose data phase has arrived (a data-in phase already cleared). False:
  // refused.
  virtual bool Execute(VendorCall& call) = 0;
};

}  // namespace kx::sim
