// A simulated drive as a USB mass-storage function: the bulk-only transport that takes one
// command block wrapper (CBW) from the bulk-out pipe, moves the command's data and answers with
// a command status wrapper (CSW) on the bulk-in pipe, and the sense a USB mass-storage device
// keeps between a failed command and the host's REQUEST SENSE. Nothing here touches a device:
// the pipes and the drive are given, so the protocol is tested without a kernel.
//
// What the function does where the host and the device disagree or nothing fixes it:
// - A CBW that is not 31 bytes, lacks the signature, names a LUN other than 0 or a command block
//   length outside 1..16 is dropped unanswered (the host recovers with a reset). A data length
//   above kBotMaxTransfer is answered with a phase error, its data not moved.
// - Data out is received whole before the drive sees the command (as a USB device buffers it).
//   A transfer that ends early (a short packet) gives the drive only what came.
// - Data in: the bytes the drive answered (never more than the host asked for) go out; a data
//   phase shorter than asked whose length is a whole number of packets (none included) ends
//   with a zero-length packet, so the host does not wait for more.
// - The residue is what the host asked for less what moved: for data in the bytes sent, for
//   data out the bytes the drive took (none when the command failed).
// - A reset of the function (the host resets the port or sends a mass-storage reset; the pipes
//   count them) while a command is out drops the command: neither its data nor its CSW goes
//   out, or the host would take a late answer for the next command's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/device_io.h"

namespace kx::sim {

constexpr size_t kCbwBytes = 31;
constexpr size_t kCswBytes = 13;
constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC", little-endian
constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
// The largest data phase the function takes: what usb-storage sends at most (2,048 sectors on
// SuperSpeed), twice the station's largest transfer.
constexpr uint32_t kBotMaxTransfer = 1 << 20;

enum class CswStatus : uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

struct CommandBlockWrapper {
  uint32_t tag = 0;
  uint32_t dataLength = 0;
  platform::DataDirection direction = platform::DataDirection::None;  // None when no data
  std::vector<uint8_t> cdb;                                           // 1..16 bytes
};

// The CBW in these bytes, or nullopt when they are not a valid and meaningful one.
std::optional<CommandBlockWrapper> ParseCbw(std::span<const uint8_t> bytes);
std::array<uint8_t, kCswBytes> BuildCsw(uint32_t tag, uint32_t residue, CswStatus status);

// Whether a data-in phase of `sent` bytes where the host asked for `asked` needs a zero-length
// packet to end it.
bool NeedsZeroLengthPacket(uint32_t sent, uint32_t asked, uint16_t packetSize);

// The function's two bulk pipes.
class BulkPipes {
 public:
  enum class Io : uint8_t { Done, Reset, Failed };  // Reset: interrupted by a function reset
  virtual ~BulkPipes() = default;
  // One transfer from the host: up to buffer.size() bytes, fewer when a short packet ends it.
  virtual Io Receive(std::span<uint8_t> buffer, size_t& received) = 0;
  // Sends the bytes; an empty span sends a zero-length packet.
  virtual Io Send(std::span<const uint8_t> data) = 0;
  virtual uint16_t PacketSize() const = 0;
  // How many resets the function has had; a change while a command is out drops it.
  virtual uint64_t Resets() const = 0;
};

// Where the commands go: the drive's SCSI front end.
using ScsiExecutor = std::function<platform::PassThroughResult(const platform::ScsiCommand&)>;

// The drive's front end with the sense a USB mass-storage device keeps: the sense of a failed
// command stays until the host's REQUEST SENSE (0x03) takes it or the next command begins, and
// REQUEST SENSE answers it (or NO SENSE) in the allocation length. A call the drive could not
// carry out (failed, timed out) counts as a failed command with HARDWARE ERROR, internal target
// failure (04/44/00); a cancelled call stays cancelled (the function was reset).
class SenseKeeper {
 public:
  explicit SenseKeeper(ScsiExecutor drive) : drive_(std::move(drive)) {}
  platform::PassThroughResult Execute(const platform::ScsiCommand& command);

 private:
  ScsiExecutor drive_;
  std::array<uint8_t, 32> sense_{};
  uint8_t senseLength_ = 0;
};

enum class BotOutcome : uint8_t {
  Answered,    // the CSW went out
  InvalidCbw,  // dropped unanswered
  Dropped,     // a reset came while the command was out
  PipeFailed,  // a pipe failed for another reason
};

struct ServedCommand {
  BotOutcome outcome = BotOutcome::PipeFailed;
  std::optional<CommandBlockWrapper> cbw;
  platform::PassThroughResult result;  // the drive's answer, when it was asked
  CswStatus status = CswStatus::Passed;
  uint32_t moved = 0;  // data bytes that moved
};

// Takes one command from the pipes to its CSW. `buffer` is the function's data buffer, reused.
ServedCommand ServeCommand(BulkPipes& pipes, SenseKeeper& drive, std::vector<uint8_t>& buffer);

}  // namespace kx::sim
