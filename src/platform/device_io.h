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
  OpenFailed,  // the device path could not be opened (no such device, or it is busy)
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
  uint32_t transferred = 0;  // bytes moved in the data phase of a command the device completed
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

// The data phase of a command: at most one of the two spans is non-empty. Data in is written
// by the device; data out is only read.
struct DataPhase {
  std::span<uint8_t> in;
  std::span<const uint8_t> out;

  static DataPhase In(std::span<uint8_t> buffer) { return {buffer, {}}; }
  static DataPhase Out(std::span<const uint8_t> buffer) { return {{}, buffer}; }
  // None when both are empty (a command without data), also for a zero-length buffer.
  DataDirection Direction() const {
    if (!in.empty()) return DataDirection::In;
    if (!out.empty()) return DataDirection::Out;
    return DataDirection::None;
  }
  size_t Size() const { return in.empty() ? out.size() : in.size(); }
  // Both directions at once: no command moves data both ways, so a backend refuses it.
  bool Valid() const { return in.empty() || out.empty(); }
};

struct ScsiCommand {
  std::span<const uint8_t> cdb;  // 6..16 bytes
  DataPhase data;
  uint32_t timeoutMs = 10'000;
};

// The eight registers of the IDE register block, in task-file order. On return Features holds
// Error and Command holds Status.
struct AtaTaskFile {
  uint8_t Features = 0;  // on return: Error
  uint8_t SectorCount = 0;
  uint8_t LbaLow = 0;
  uint8_t LbaMid = 0;
  uint8_t LbaHigh = 0;
  uint8_t Device = 0;
  uint8_t Command = 0;  // on return: Status
  uint8_t Reserved = 0;

  uint8_t Error() const { return Features; }
  uint8_t Status() const { return Command; }
  void SetOutcome(uint8_t status, uint8_t error) {
    Command = status;
    Features = error;
  }
};
static_assert(sizeof(AtaTaskFile) == 8);

constexpr uint8_t kAtaStatusErr = 0x01;
constexpr uint8_t kAtaErrorAbort = 0x04;
constexpr uint8_t kAtaErrorUnc = 0x40;

// The registers of one ATA command: the current task file and, for a 48-bit command, the
// previous one holding the high-order bytes. The 16-bit views join a previous byte (high) with
// its current partner (low); the LBA views read the 28- or 48-bit address.
struct AtaRegisters {
  AtaTaskFile current;
  AtaTaskFile previous;

  uint16_t Features16() const { return Join(previous.Features, current.Features); }
  uint16_t SectorCount16() const { return Join(previous.SectorCount, current.SectorCount); }
  uint16_t LbaLow16() const { return Join(previous.LbaLow, current.LbaLow); }
  uint16_t LbaMid16() const { return Join(previous.LbaMid, current.LbaMid); }
  uint16_t LbaHigh16() const { return Join(previous.LbaHigh, current.LbaHigh); }
  // Bits 0..23 from the current LBA bytes, 24..47 from the previous ones.
  uint64_t Lba48() const;
  // Bits 0..23 from the current LBA bytes, 24..27 from the low nibble of Device.
  uint32_t Lba28() const;

  void SetFeatures16(uint16_t value) { Split(value, previous.Features, current.Features); }
  void SetSectorCount16(uint16_t value) { Split(value, previous.SectorCount, current.SectorCount); }
  void SetLba48(uint64_t lba);
  void SetLba28(uint32_t lba);  // keeps the high nibble of Device

 private:
  static uint16_t Join(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }
  static void Split(uint16_t value, uint8_t& high, uint8_t& low) {
    high = static_cast<uint8_t>(value >> 8);
    low = static_cast<uint8_t>(value);
  }
};

// A 28-bit command uses the current registers alone; a 48-bit one also the previous ones.
enum class AtaAddressing : uint8_t { Lba28, Lba48 };
// How the command's data moves; a command without data has neither.
enum class AtaDataMode : uint8_t { Pio, Dma };

struct AtaCommand {
  AtaRegisters registers;  // in: the command; out: the returned registers
  AtaAddressing addressing = AtaAddressing::Lba28;
  AtaDataMode mode = AtaDataMode::Pio;
  DataPhase data;
  uint32_t timeoutMs = 10'000;
  // Out: the device's answer could not carry the returned high-order bytes of a 48-bit
  // command (fixed-format sense says they are not zero), so registers.previous does not hold
  // them.
  bool highOrderLost = false;

  bool Ext48() const { return addressing == AtaAddressing::Lba48; }
};

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // One SCSI command on the device. Opens the device for the call (shared with other users)
  // and closes it after.
  virtual PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) = 0;
  // One ATA command on the device; the returned registers are written back into command. The
  // device is opened exclusively for the call: while anything else holds it open the call
  // ends at once with OpenFailed.
  virtual PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) = 0;
};

}  // namespace kx::platform
