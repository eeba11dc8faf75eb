// Pass-through access to a drive by its device path: the one way the station reaches a drive.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kx::platform {

enum class DataDirection : uint8_t { None, In, Out };

// What happened to one pass-through call. Callers map it to the result codes their callers
// expect; nothing here decides what a status means for a given command.
enum class CallOutcome : uint8_t {
  Done,        // the command reached the device and completed; see scsiStatus and sense
  OpenFailed,  // the device path could not be opened
  CallFailed,  // the pass-through call itself failed (host or driver error, device gone)
  TimedOut,    // the command did not complete within its time-out
  Cancelled,   // the calling thread's stop token was triggered while the call was out
};

constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;

struct PassThroughResult {
  CallOutcome outcome = CallOutcome::CallFailed;
  uint8_t scsiStatus = kScsiStatusGood;  // SAM status byte, meaningful when outcome is Done
  uint8_t senseLength = 0;               // valid bytes of sense
  std::array<uint8_t, 32> sense{};
  uint32_t transferred = 0;  // bytes actually moved in the data phase
  int systemError = 0;       // errno (or the backend's own code) when the call failed

  bool Completed() const { return outcome == CallOutcome::Done; }
  bool Good() const { return outcome == CallOutcome::Done && scsiStatus == kScsiStatusGood; }
  // Sense key / ASC / ASCQ from fixed (0x70/0x71) or descriptor (0x72/0x73) sense.
  uint8_t SenseKey() const;
  uint8_t Asc() const;
  uint8_t Ascq() const;
  // SAT's recovered error "ATA pass-through information available" (sense key 1, 00/1D): the
  // answer to an ATA PASS-THROUGH with CK_COND set, not a failure.
  bool AtaInformationAvailable() const {
    return SenseKey() == 0x01 && Asc() == 0x00 && Ascq() == 0x1D;
  }
};

struct ScsiCommand {
  std::span<const uint8_t> cdb;  // 6..16 bytes
  DataDirection direction = DataDirection::None;
  std::span<uint8_t> data;  // filled on In, sent (never written) on Out, empty on None
  uint32_t timeoutMs = 10'000;
};

// The eight IDE registers in task-file order. On return Features holds Error and Command
// holds Status.
struct AtaRegisters {
  uint8_t features = 0;
  uint8_t sectorCount = 0;
  uint8_t lbaLow = 0;
  uint8_t lbaMid = 0;
  uint8_t lbaHigh = 0;
  uint8_t device = 0;
  uint8_t command = 0;
  uint8_t reserved = 0;
  uint8_t& error() { return features; }
  uint8_t& status() { return command; }
};

struct AtaCommand {
  AtaRegisters current;   // in: the command; out: the returned registers
  AtaRegisters previous;  // high-order bytes of a 48-bit command
  bool ext48 = false;
  bool dma = false;
  DataDirection direction = DataDirection::None;
  std::span<uint8_t> data;
  uint32_t timeoutMs = 10'000;
};

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // One SCSI command on the device. Opens and closes the device around the call.
  virtual PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) = 0;
  // One ATA command on the device; the returned registers are written back into command.
  virtual PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) = 0;
};

}  // namespace kx::platform
