// The USB mass-storage commands that both front ends answer the same way: TEST UNIT READY,
// INQUIRY, READ CAPACITY(10), READ(10) and WRITE(10).
//
// Command blocks longer than the command's own length are accepted (the station sends 12-byte
// blocks with trailing zeros); shorter ones are refused (ILLEGAL REQUEST, invalid field).
// - INQUIRY (standard data only; EVPD is refused): 96 bytes, of which the allocation length
//   (bytes 3..4) and the buffer take what fits: peripheral type 0, SPC-4, the vendor (8), product
//   (16) and revision (4) texts blank-padded, and the chip id at bytes 36..39.
// - READ CAPACITY(10): the last accessible LBA (0xFFFFFFFF when larger) and 512, big-endian, in
//   the first 8 bytes; the rest of the buffer is left as it was.
// - READ(10)/WRITE(10): the data buffer must hold count x 512 bytes and go the command's way
//   (else invalid field); a range past the last accessible LBA gives LBA OUT OF RANGE; count 0
//   moves nothing; a user-area fault (user_area.h) gives MEDIUM ERROR, unrecovered read error
//   (03/11/00) or write error (03/0C/00).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/device_io.h"
#include "sim/user_area.h"

namespace kx::sim {

// One SCSI command as a front end receives it.
struct ScsiCall {
  std::span<const uint8_t> cdb;
  platform::DataPhase data;
  bool omitEcho = false;     // fault plan: a vendor reply without its echo
  bool echoOmitted = false;  // out
};

struct InquiryIdentity {
  std::string vendor = "KESTRIX";
  std::string product = "KX USB SSD";
  std::string revision = "1.00";
  // INQUIRY bytes 36..39: the id of the chip that answers INQUIRY. Unset, a drive takes its front
  // end's own (SimDrive): a bridge's ("k704") or the maker's USB controller's ("R10X").
  std::optional<std::array<uint8_t, 4>> chipId;
};

// The answer to a shared command, or nullopt when the opcode is not one of them.
std::optional<platform::PassThroughResult> MassStorageCommand(const ScsiCall& call,
                                                              const InquiryIdentity& identity,
                                                              UserArea& userArea,
                                                              uint64_t accessibleSectors);

}  // namespace kx::sim
