// A DeviceIo for wire tests: records every call with its bytes and answers each one from a
// script (queued replies, then a responder, then a default reply). It can move a FakeClock by
// a reply's duration so code that times a call sees the call take that long.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/testing/fake_clock.h"

namespace kx::platform {

struct RecordedCall {
  enum class Kind : uint8_t { Scsi, Ata };
  Kind kind = Kind::Scsi;
  std::string devicePath;
  std::vector<uint8_t> cdb;  // SCSI only
  DataDirection direction = DataDirection::None;
  size_t dataLength = 0;         // size of the data buffer handed over
  std::vector<uint8_t> dataOut;  // the bytes sent when direction is Out
  uint32_t timeoutMs = 0;
  // ATA only: the registers as sent, the addressing and the data mode.
  AtaRegisters registers;
  AtaAddressing addressing = AtaAddressing::Lba28;
  AtaDataMode mode = AtaDataMode::Pio;
};

struct ScriptedReply {
  CallOutcome outcome = CallOutcome::Done;
  uint8_t scsiStatus = kScsiStatusGood;
  std::vector<uint8_t> sense;  // up to 32 bytes are returned
  // Copied to the start of the data buffer on a data-in call (at most the buffer's size); the
  // rest of the buffer is left as it was.
  std::vector<uint8_t> dataIn;
  std::optional<uint32_t> transferred;  // default: the whole buffer when Done, else 0
  // Returned ATA registers (previous only for a 48-bit command). Default: the sent registers
  // with Error 0 and Status 0x50.
  std::optional<AtaRegisters> ataReturn;
  bool highOrderLost = false;  // returned with a 48-bit command's registers
  int systemError = 0;
  uint64_t durationMs = 0;  // the FakeClock (if any) advances by this during the call
};

class ScriptedDeviceIo final : public DeviceIo {
 public:
  using Responder = std::function<std::optional<ScriptedReply>(const RecordedCall&)>;

  explicit ScriptedDeviceIo(FakeClock* clock = nullptr) : clock_(clock) {}

  // Queued replies are used first, one per call, in order.
  void Push(ScriptedReply reply);
  // Asked when the queue is empty; returning nullopt falls back to the default reply.
  void SetResponder(Responder responder);
  void SetDefault(ScriptedReply reply);
  // Drops the queued replies that no call has used yet.
  void ClearReplies();
  size_t PendingReplies() const;

  std::vector<RecordedCall> Calls() const;
  size_t CallCount() const;
  RecordedCall Last() const;  // the last call (a default one when there was none)
  void ClearCalls();

  PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) override;
  PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) override;

 private:
  ScriptedReply NextReply(const RecordedCall& call);
  PassThroughResult Answer(const ScriptedReply& reply, std::span<uint8_t> dataIn, size_t size);

  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<ScriptedReply> queue_;
  size_t next_ = 0;
  Responder responder_;
  ScriptedReply default_;
  std::vector<RecordedCall> calls_;
};

}  // namespace kx::platform
