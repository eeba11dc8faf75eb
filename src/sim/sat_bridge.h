// The USB-to-SATA bridge in front of a SATA drive: the shared mass-storage commands, SAT ATA
// PASS-THROUGH(12) 0xA1 and (16) 0x85 to the drive, and the bridge's own command FF 04 32.
//
// What the bridge does where nothing outside fixes it:
// - Pass-through: the protocol field must fit the ATA command (non-data 3; PIO in 4 / out 5;
//   DMA 6 in the direction of T_DIR, UDMA in 10 / out 11) and the SCSI data direction must fit
//   the protocol; otherwise ILLEGAL REQUEST, invalid field, and the drive sees nothing. An ATA
//   command the drive does not know goes through and is aborted by the drive.
// - The data length comes from T_LENGTH/BYT_BLOK (3: the SCSI buffer's length), bounded by the
//   SCSI buffer. With the EXTEND bit clear the high-order register bytes of a (16) block are
//   ignored, as SAT says.
// - An ATA error gives CHECK CONDITION, ABORTED COMMAND, with the returned registers in an ATA
//   Status Return descriptor; success gives GOOD, or with CK_COND set CHECK CONDITION, RECOVERED
//   ERROR, 00/1D ("ATA pass-through information available") with the registers. The descriptor
//   carries the high-order registers (EXTEND set) only for a (16) block with EXTEND set, and
//   zeros in their place otherwise, as libata's translation does: a 48-bit command sent without
//   EXTEND loses the upper bytes of what it returns.
// - FF 04 32 <value> (no data) is kept as the bridge setting and answered GOOD by every bridge;
//   any other FF block is an invalid command for a bridge.
// - READ(10)/WRITE(10) reach the user area directly (never the vendor framing), up to the
//   drive's current maximum LBA.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/device_io.h"
#include "sim/ata_device.h"
#include "sim/mass_storage.h"

namespace kx::sim {

struct BridgeState {
  std::vector<uint8_t> command32Values;  // every FF 04 32 value received, in order
};

platform::PassThroughResult BridgeScsi(ScsiCall& call, const InquiryIdentity& identity,
                                       BridgeState& bridge, AtaDevice& ata, UserArea& userArea);

// The ATA registers a pass-through block carries (the previous ones only with EXTEND); false
// when the block is not a well-formed 0xA1/0x85 block.
bool AtaRegistersOfSatBlock(std::span<const uint8_t> cdb, platform::AtaRegisters& registers);

}  // namespace kx::sim
