/*
 * Serves one host command per call over a bulk-only USB pipe pair. ServeCommand receives a
 * wrapper, has ParseCbw check it, takes in data going out, runs the command through the
 * SenseKeeper, sends data coming in, then the status. The reset count read at the start is
 * compared again after the drive answers and before the status goes out. The SenseKeeper holds
 * state across commands, so one instance must serve a drive's consecutive commands.
 */
#include "sim/bulk_only.h"

#include <algorithm>

#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::CallOutcome;
using platform::DataDirection;
using platform::PassThroughResult;

namespace {

constexpr uint8_t kRequestSense = 0x03;
constexpr SenseCode kInternalTargetFailure{0x04, 0x44, 0x00};
constexpr size_t kFixedSenseBytes = 18;

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  // Each byte is widened before its shift, so a top byte of 0x80 or more does not shift into the
  // sign bit of an int. The caller guarantees four bytes at the offset.
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

void PutLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<CommandBlockWrapper> ParseCbw(std::span<const uint8_t> bytes) {
  // The size test comes first because the reads below index without bounds checks.
  if (bytes.size() != kCbwBytes || Le32(bytes, 0) != kCbwSignature) return std::nullopt;
  const uint8_t flags = bytes[12], lun = bytes[13], length = bytes[14];
  // The low seven flag bits must be zero too, and the length is compared as a whole byte, so a set
  // high bit in it also rejects the wrapper.
  if ((flags & 0x7F) != 0 || lun != 0 || length < 1 || length > 16) return std::nullopt;
  CommandBlockWrapper cbw;
  cbw.tag = Le32(bytes, 4);
  cbw.dataLength = Le32(bytes, 8);
  if (cbw.dataLength > 0) cbw.direction = (flags & 0x80) ? DataDirection::In : DataDirection::Out;
  cbw.cdb.assign(bytes.begin() + 15, bytes.begin() + 15 + length);
  return cbw;
}

std::array<uint8_t, kCswBytes> BuildCsw(uint32_t tag, uint32_t residue, CswStatus status) {
  std::array<uint8_t, kCswBytes> csw{};
  PutLe32(csw, 0, kCswSignature);
  PutLe32(csw, 4, tag);
  PutLe32(csw, 8, residue);
  csw[12] = static_cast<uint8_t>(status);
  return csw;
}

bool NeedsZeroLengthPacket(uint32_t sent, uint32_t asked, uint16_t packetSize) {
  // With 512-byte packets, 1,024 bytes sent of 4,096 asked need the extra packet; 1,000 bytes end
  // in a short packet and 4,096 fill the request, so neither does.
  return sent < asked && packetSize > 0 && sent % packetSize == 0;
}

PassThroughResult SenseKeeper::Execute(const platform::ScsiCommand& command) {
  // REQUEST SENSE is answered here and does not reach the drive.
  if (!command.cdb.empty() && command.cdb[0] == kRequestSense) {
    std::array<uint8_t, 32> reply{};
    // The drive's sense length is the drive's word: never more than the sense it kept.
    size_t length = std::min<size_t>(senseLength_, sense_.size());
    if (length == 0) {  // NO SENSE
      reply[0] = 0x70;
      // The length byte counts what follows byte 7: 18 - 8 = 10.
      reply[7] = kFixedSenseBytes - 8;
      length = kFixedSenseBytes;
    } else {
      reply = sense_;
    }
    // The sense is spent even if the host's allocation length cuts the reply short.
    senseLength_ = 0;
    const size_t allocation = command.cdb.size() > 4 ? command.cdb[4] : 0;
    const std::span<uint8_t> in = command.data.in;
    const size_t n = std::min({length, allocation, in.size()});
    std::copy_n(reply.begin(), n, in.begin());
    return ScsiGood(static_cast<uint32_t>(n));
  }
  senseLength_ = 0;
  PassThroughResult r = drive_(command);
  // This must precede the Completed test, or a cancelled call would be turned into a hardware
  // error.
  if (r.outcome == CallOutcome::Cancelled) return r;
  if (!r.Completed()) r = CheckCondition(kInternalTargetFailure);
  if (r.scsiStatus != platform::kScsiStatusGood) {
    // A failure without sense gets some, so the following REQUEST SENSE does not report that
    // nothing went wrong.
    if (r.senseLength == 0) r = CheckCondition(kInternalTargetFailure);
    sense_ = r.sense;
    senseLength_ = r.senseLength;
  }
  return r;
}

ServedCommand ServeCommand(BulkPipes& pipes, SenseKeeper& drive, std::vector<uint8_t>& buffer) {
  ServedCommand served;
  const uint64_t resets = pipes.Resets();
  auto pipeOutcome = [](BulkPipes::Io io) {
    return io == BulkPipes::Io::Reset ? BotOutcome::Dropped : BotOutcome::PipeFailed;
  };

  // A CBW is one short packet; a larger buffer shows a longer transfer for what it is.
  std::array<uint8_t, 1024> packet{};
  size_t received = 0;
  if (auto io = pipes.Receive(packet, received); io != BulkPipes::Io::Done) {
    served.outcome = pipeOutcome(io);
    return served;
  }
  served.cbw = ParseCbw(std::span<const uint8_t>(packet.data(), received));
  if (!served.cbw) {
    served.outcome = BotOutcome::InvalidCbw;
    return served;
  }
  const CommandBlockWrapper& cbw = *served.cbw;
  auto answer = [&](CswStatus status, uint32_t moved) {
    served.status = status;
    served.moved = moved;
    // A reset may have come during the data phase, after the earlier check.
    if (pipes.Resets() != resets) {
      served.outcome = BotOutcome::Dropped;
      return served;
    }
    const auto csw = BuildCsw(cbw.tag, cbw.dataLength - moved, status);
    const auto io = pipes.Send(csw);
    served.outcome = io == BulkPipes::Io::Done ? BotOutcome::Answered : pipeOutcome(io);
    return served;
  };
  // Checked before the buffer is sized, so the host's number cannot force a huge allocation.
  if (cbw.dataLength > kBotMaxTransfer) return answer(CswStatus::PhaseError, 0);

  // Zeroing removes the previous command's bytes from the reused buffer.
  buffer.assign(cbw.dataLength, 0);
  size_t got = 0;
  if (cbw.direction == DataDirection::Out) {
    while (got < buffer.size()) {
      size_t n = 0;
      const auto io = pipes.Receive(std::span<uint8_t>(buffer).subspan(got), n);
      if (io != BulkPipes::Io::Done) {
        served.outcome = pipeOutcome(io);
        return served;
      }
      got += n;
      // With 512-byte packets, a receive of 600 bytes leaves 88 over and ends the phase; 512 bytes
      // of a larger request keep the loop going.
      if (n == 0 || n % pipes.PacketSize() != 0) break;  // a short packet ends the transfer
    }
  }

  platform::ScsiCommand command;
  command.cdb = cbw.cdb;
  command.data = cbw.direction == DataDirection::Out
                     ? platform::DataPhase::Out(std::span<const uint8_t>(buffer).first(got))
                     : platform::DataPhase::In(buffer);
  served.result = drive.Execute(command);
  if (served.result.outcome == CallOutcome::Cancelled || pipes.Resets() != resets) {
    served.outcome = BotOutcome::Dropped;
    return served;
  }
  const CswStatus status = served.result.Good() ? CswStatus::Passed : CswStatus::Failed;
  // The clamp keeps the residue from wrapping below zero: 36 bytes moved of 512 asked leave 476.
  const uint32_t moved = static_cast<uint32_t>(std::min<size_t>(
      served.result.transferred, cbw.direction == DataDirection::Out ? got : buffer.size()));

  if (cbw.direction == DataDirection::In) {
    // No data at all goes out as one zero-length packet.
    auto io = pipes.Send(std::span<const uint8_t>(buffer).first(moved));
    // With nothing moved, the Send above was already the zero-length packet, and a second would be
    // taken for the next phase.
    if (io == BulkPipes::Io::Done && moved > 0 &&
        NeedsZeroLengthPacket(moved, cbw.dataLength, pipes.PacketSize()))
      io = pipes.Send({});
    if (io != BulkPipes::Io::Done) {
      served.outcome = pipeOutcome(io);
      return served;
    }
  }
  return answer(status, moved);
}

}  // namespace kx::sim
