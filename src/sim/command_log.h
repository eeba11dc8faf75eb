// A drive's log of the calls it received, byte for byte, so a test can assert what a step sent.
//
// Every call that reaches the drive is logged, also one that a fault hits (the fault is named in
// the entry); a call made after its thread's stop token was triggered never reaches the drive.
// The log keeps the newest 10,000 entries and at most 8 MB of data-out bytes; older entries are
// dropped first (counted in Dropped()), and their buffers are reused. Keeping data-out bytes is a
// second copy of every write (64 KB writes then run at about a fifth of memcpy's speed instead of
// above half), so logging can be switched off where only throughput matters (benchmarks).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/device_io.h"
#include "sim/fault_plan.h"

namespace kx::sim {

enum class CallKind : uint8_t { Scsi, Ata };

struct LoggedCall {
  uint64_t index = 0;  // the drive's call counter
  CallKind kind = CallKind::Scsi;
  std::vector<uint8_t> cdb;          // SCSI: the command block as received
  platform::AtaRegisters registers;  // ATA: the registers as received
  platform::AtaAddressing addressing = platform::AtaAddressing::Lba28;
  platform::AtaDataMode mode = platform::AtaDataMode::Pio;
  platform::DataDirection direction = platform::DataDirection::None;
  uint32_t dataLength = 0;       // size of the data buffer
  std::vector<uint8_t> dataOut;  // the data-out bytes
  uint32_t timeoutMs = 0;
  std::optional<FaultKind> fault;  // the fault that hit this call
};

class CommandLog {
 public:
  static constexpr size_t kMaxEntries = 10'000;
  static constexpr size_t kMaxDataBytes = 8u << 20;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }
  // The entry as stored (a fault is noted on it later), or null when logging is off. It stays
  // valid until the next Add or Clear.
  LoggedCall* Add(LoggedCall call, std::span<const uint8_t> dataOut = {});
  // The entry of a call still in the log, searched from the newest.
  LoggedCall* Find(uint64_t index);
  std::vector<LoggedCall> Entries() const { return {entries_.begin(), entries_.end()}; }
  void Clear();
  uint64_t Dropped() const { return dropped_; }

 private:
  bool enabled_ = true;
  std::deque<LoggedCall> entries_;
  size_t dataBytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace kx::sim
