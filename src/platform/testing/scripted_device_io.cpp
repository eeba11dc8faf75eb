/*
 * Turns each SCSI or ATA call into a record of what was sent, picks a reply and shapes it into a
 * result. Both entry points build their record first, then pass through NextReply, which logs it
 * and chooses the reply, and Answer, which moves the clock and fills the caller's buffer. One
 * mutex guards the script and the log, and is free while a responder runs or a reply is applied.
 */
#include "platform/testing/scripted_device_io.h"

#include <algorithm>

namespace kx::platform {

void ScriptedDeviceIo::Push(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void ScriptedDeviceIo::SetResponder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

void ScriptedDeviceIo::SetDefault(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

void ScriptedDeviceIo::ClearReplies() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  // Must go back together with the queue, or the count of pending replies would wrap and newly
  // pushed replies would be passed over.
  next_ = 0;
}

size_t ScriptedDeviceIo::PendingReplies() const {
  std::lock_guard lock(mutex_);
  // Used replies stay in the queue below next_: three pushed and one used leave 2.
  return queue_.size() - next_;
}

std::vector<RecordedCall> ScriptedDeviceIo::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

size_t ScriptedDeviceIo::CallCount() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

RecordedCall ScriptedDeviceIo::Last() const {
  std::lock_guard lock(mutex_);
  return calls_.empty() ? RecordedCall{} : calls_.back();
}

void ScriptedDeviceIo::ClearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

ScriptedReply ScriptedDeviceIo::NextReply(const RecordedCall& call) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Logged before a reply is chosen, so a responder that looks at the log finds the current call
    // as its last entry.
    calls_.push_back(call);
    if (next_ < queue_.size()) return queue_[next_++];
    responder = responder_;
  }
  // The responder runs unlocked so it may look at Calls() itself.
  if (responder) {
    if (auto reply = responder(call)) return *reply;
  }
  std::lock_guard lock(mutex_);
  return default_;
}

PassThroughResult ScriptedDeviceIo::Answer(const ScriptedReply& reply, std::span<uint8_t> dataIn,
                                           size_t size) {
  // Happens whatever the outcome, so a scripted failure can take time too.
  if (clock_ && reply.durationMs) clock_->Advance(reply.durationMs);
  PassThroughResult r;
  r.outcome = reply.outcome;
  r.scsiStatus = reply.scsiStatus;
  r.systemError = reply.systemError;
  r.senseLength = static_cast<uint8_t>(std::min(reply.sense.size(), r.sense.size()));
  std::copy_n(reply.sense.begin(), r.senseLength, r.sense.begin());
  const bool done = reply.outcome == CallOutcome::Done;
  if (done) {
    std::copy_n(reply.dataIn.begin(), std::min(reply.dataIn.size(), dataIn.size()), dataIn.begin());
  }
  // A scripted count is returned as it stands, even if it differs from the bytes copied. Without
  // one, a Done call reports the whole buffer: 4 scripted bytes for a 512-byte buffer still give
  // 512.
  r.transferred = reply.transferred.value_or(done ? static_cast<uint32_t>(size) : 0);
  return r;
}

namespace {
RecordedCall Record(RecordedCall::Kind kind, std::string_view path, const DataPhase& data,
                    uint32_t timeoutMs) {
  RecordedCall call;
  call.kind = kind;
  call.devicePath = std::string(path);
  call.direction = data.Direction();
  call.dataLength = data.Size();
  // The bytes are copied because the record outlives the call and the caller's buffer may not.
  call.dataOut.assign(data.out.begin(), data.out.end());
  call.timeoutMs = timeoutMs;
  return call;
}
}  // namespace

PassThroughResult ScriptedDeviceIo::Scsi(std::string_view devicePath, const ScsiCommand& command) {
  RecordedCall call = Record(RecordedCall::Kind::Scsi, devicePath, command.data, command.timeoutMs);
  call.cdb.assign(command.cdb.begin(), command.cdb.end());
  const ScriptedReply reply = NextReply(call);
  return Answer(reply, command.data.in, command.data.Size());
}

PassThroughResult ScriptedDeviceIo::Ata(std::string_view devicePath, AtaCommand& command) {
  RecordedCall call = Record(RecordedCall::Kind::Ata, devicePath, command.data, command.timeoutMs);
  // Must be taken before the reply is applied, since the returned registers overwrite the sent
  // ones in the command.
  call.registers = command.registers;
  call.addressing = command.addressing;
  call.mode = command.mode;
  const ScriptedReply reply = NextReply(call);
  PassThroughResult r = Answer(reply, command.data.in, command.data.Size());
  command.highOrderLost = false;
  if (r.outcome == CallOutcome::Done) {
    if (reply.ataReturn) {
      command.registers.current = reply.ataReturn->current;
      // A 28-bit command keeps its previous registers as sent, and its lost flag stays false
      // whatever the reply says.
      if (command.Ext48()) {
        command.registers.previous = reply.ataReturn->previous;
        command.highOrderLost = reply.highOrderLost;
      }
    } else {
      command.registers.current.SetOutcome(0x50, 0);  // DRDY | DSC
    }
  }
  return r;
}

}  // namespace kx::platform
