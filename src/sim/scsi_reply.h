// How a simulated device answers a SCSI command: GOOD, or CHECK CONDITION with sense data.
#pragma once

#include <cstdint>

#include "platform/device_io.h"

namespace kx::sim {

struct SenseCode {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
};

// The sense codes the simulated devices use.
namespace sense {
constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};     // ILLEGAL REQUEST, invalid command
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};      // ILLEGAL REQUEST, invalid field in CDB
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};     // ILLEGAL REQUEST, LBA out of range
constexpr SenseCode kAtaInfoAvailable{0x01, 0x00, 0x1D};  // RECOVERED ERROR, ATA info available
constexpr SenseCode kAtaAborted{0x0B, 0x00, 0x00};        // ABORTED COMMAND (ATA error)
constexpr SenseCode kUnrecoveredReadError{0x03, 0x11, 0x00};  // MEDIUM ERROR
constexpr SenseCode kWriteError{0x03, 0x0C, 0x00};            // MEDIUM ERROR
}  // namespace sense

platform::PassThroughResult ScsiGood(uint32_t transferred);
platform::PassThroughResult OutcomeOnly(platform::CallOutcome outcome);
// CHECK CONDITION with fixed-format (0x70) sense.
platform::PassThroughResult CheckCondition(SenseCode code);

// The ATA registers a SAT device returns in the ATA Status Return sense descriptor.
struct AtaReturn {
  platform::AtaRegisters registers;  // Error in Features, Status in Command
  bool extend = false;               // the high-order bytes are returned (EXTEND)
};
// CHECK CONDITION with descriptor-format (0x72) sense carrying the ATA registers.
platform::PassThroughResult AtaStatusSense(SenseCode code, const AtaReturn& registers);

}  // namespace kx::sim
