/*
 * Answers the SCSI blocks sent to the bridge. A pass-through block is decoded into ATA registers,
 * checked against its protocol and the caller's buffer, run on the drive and turned back into a
 * SCSI reply. The bridge's own command only adds to the bridge state, and other opcodes are tried
 * as mass-storage commands. The block must not be empty, because its first byte is read without a
 * check.
 */
#include "sim/sat_bridge.h"

#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::AtaRegisters;
using platform::AtaTaskFile;
using platform::DataDirection;
using platform::DataPhase;
using platform::PassThroughResult;

namespace {

constexpr uint8_t kSat12 = 0xA1;
constexpr uint8_t kSat16 = 0x85;
constexpr uint8_t kBridgeCommand = 0x32;

// The transfer a SAT protocol field announces, with T_DIR for the plain DMA protocol.
AtaTransfer TransferOfProtocol(uint8_t protocol, DataDirection tDir) {
  const bool dataIn = tDir == DataDirection::In;
  switch (protocol) {
    case 3:
      return AtaTransfer::NonData;
    case 4:
      return AtaTransfer::PioIn;
    case 5:
      return AtaTransfer::PioOut;
    case 6:
      // T_DIR matters only here; the other protocols fix their direction themselves.
      return dataIn ? AtaTransfer::DmaIn : AtaTransfer::DmaOut;
    case 10:
      return AtaTransfer::DmaIn;
    case 11:
      return AtaTransfer::DmaOut;
  }
  return AtaTransfer::Unknown;
}

DataDirection DirectionOf(AtaTransfer t) {
  switch (t) {
    case AtaTransfer::PioIn:
    case AtaTransfer::DmaIn:
      return DataDirection::In;
    case AtaTransfer::PioOut:
    case AtaTransfer::DmaOut:
      return DataDirection::Out;
    default:
      return DataDirection::None;
  }
}

// Bytes of the data phase from T_LENGTH and BYT_BLOK, bounded by the SCSI buffer.
size_t SatDataLength(uint8_t flags, const AtaRegisters& r, size_t buffer) {
  size_t n = 0;
  switch (flags & 0x03) {
    case 0:
      return 0;
    case 1:
      n = r.Features16();
      break;
    case 2:
      n = r.SectorCount16();
      break;
    case 3:
      return buffer;
  }
  // With BYT_BLOK set the count is in sectors, otherwise in bytes: a count of 8 means 8 sectors or
  // 8 bytes.
  if (flags & 0x04) n *= kSectorBytes;
  // The limit keeps the first(length) calls in PassThrough inside the caller's buffer.
  return std::min(n, buffer);
}

PassThroughResult PassThrough(ScsiCall& call, AtaDevice& ata) {
  AtaCall ac;
  // Comes first because success proves at least 12 bytes, which the reads of bytes 1 and 2 below
  // rely on.
  if (!AtaRegistersOfSatBlock(call.cdb, ac.registers)) return CheckCondition(sense::kInvalidField);
  const uint8_t flags = call.cdb[2];
  const bool ckCond = flags & 0x20;
  // The protocol is bits 1..4 of byte 1: 0x0D is protocol 6 with EXTEND set, which T_DIR then
  // makes DMA in or out.
  const AtaTransfer announced = TransferOfProtocol(
      (call.cdb[1] >> 1) & 0x0F, (flags & 0x08) ? DataDirection::In : DataDirection::Out);
  const AtaTransfer needed = AtaDevice::TransferOf(ac.registers.current.Command);
  // A command whose transfer type is unknown is let through with any known protocol, so that the
  // drive itself can abort it.
  if (announced == AtaTransfer::Unknown || (needed != AtaTransfer::Unknown && needed != announced))
    return CheckCondition(sense::kInvalidField);
  const DataDirection direction = DirectionOf(announced);
  // A non-data command skips this check: a buffer passed along is ignored and the drive gets no
  // data phase.
  if (direction != DataDirection::None && call.data.Direction() != direction)
    return CheckCondition(sense::kInvalidField);
  const size_t length = SatDataLength(flags, ac.registers, call.data.Size());
  if (direction == DataDirection::In) ac.data = DataPhase::In(call.data.in.first(length));
  if (direction == DataDirection::Out) ac.data = DataPhase::Out(call.data.out.first(length));
  ac.omitEcho = call.omitEcho;

  ata.Execute(ac);
  call.echoOmitted = ac.echoOmitted;
  // The high-order registers come back only for a block with the EXTEND bit, as they went in.
  const bool extend = call.cdb[0] == kSat16 && (call.cdb[1] & 1);
  const AtaReturn regs{ac.registers, extend};
  // The error bit is tested before CK_COND, so a failed command reports the abort either way, with
  // a transferred count of 0.
  if (ac.registers.current.Status() & 0x01) return AtaStatusSense(sense::kAtaAborted, regs);
  if (ckCond) {
    PassThroughResult r = AtaStatusSense(sense::kAtaInfoAvailable, regs);
    // AtaStatusSense starts from a count of 0, so the real count is put back for a command that
    // succeeded.
    r.transferred = ac.transferred;
    return r;
  }
  return ScsiGood(ac.transferred);
}

}  // namespace

bool AtaRegistersOfSatBlock(std::span<const uint8_t> cdb, AtaRegisters& r) {
  // Cleared first, so a rejected block leaves no old values and a block without EXTEND has zero
  // high-order registers.
  r = {};
  if (cdb.size() >= 12 && cdb[0] == kSat12) {
    r.current = {cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9], 0};
    return true;
  }
  if (cdb.size() >= 16 && cdb[0] == kSat16) {
    r.current = {cdb[4], cdb[6], cdb[8], cdb[10], cdb[12], cdb[13], cdb[14], 0};
    // The device and command bytes have no high-order half in the block, so both sets take the
    // same bytes 13 and 14.
    if (cdb[1] & 0x01) r.previous = {cdb[3], cdb[5], cdb[7], cdb[9], cdb[11], cdb[13], cdb[14], 0};
    return true;
  }
  return false;
}

PassThroughResult BridgeScsi(ScsiCall& call, const InquiryIdentity& identity, BridgeState& bridge,
                             AtaDevice& ata, UserArea& userArea) {
  const uint8_t opcode = call.cdb[0];
  if (opcode == kSat12 || opcode == kSat16) return PassThrough(call, ata);
  if (opcode == 0xFF) {
    if (call.cdb.size() < 4 || call.cdb[1] != 0x04 || call.cdb[2] != kBridgeCommand)
      return CheckCondition(sense::kInvalidOpcode);
    bridge.command32Values.push_back(call.cdb[3]);
    return ScsiGood(0);
  }
  // An empty result means the shared commands do not include this opcode. Passing the accessible
  // sectors on each call makes a changed maximum LBA count at once.
  if (auto r = MassStorageCommand(call, identity, userArea, ata.AccessibleSectors())) return *r;
  return CheckCondition(sense::kInvalidOpcode);
}

}  // namespace kx::sim
