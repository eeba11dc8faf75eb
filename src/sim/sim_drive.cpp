/*
 * Takes SCSI and ATA calls as the platform would send them and answers them from the simulated
 * drive's state. A call opens the drive, takes the state lock, gets an index, is logged, meets the
 * fault rules and only then reaches the front end. `openMutex_` guards the open counts, `mutex_`
 * the state, log and faults, and `stallMutex_` the stalled calls. A stalled call gives up `mutex_`
 * while it waits, so other threads can still inspect or detach the drive.
 */
#include "sim/sim_drive.h"

#include <algorithm>
#include <stdexcept>
#include <stop_token>

#include "platform/platform.h"
#include "platform/stop.h"
#include "sim/byte_order.h"
#include "sim/scsi_reply.h"
#include "sim/usb_device.h"

namespace kx::sim {

using platform::AtaRegisters;
using platform::AtaTaskFile;
using platform::CallOutcome;
using platform::DataDirection;
using platform::DataPhase;
using platform::PassThroughResult;

namespace {

bool IsVendorTransfer(const AtaTaskFile& r) {
  switch (r.Command) {
    case 0x88:
    case 0x86:
    case 0x8F:
    case 0x8A:
    case 0x30:
    case 0x20:
      // Some of these are ordinary ATA commands too, such as 0x20 READ SECTORS, so only the
      // special LBA mid and high values make the transfer a vendor one.
      return r.LbaMid == kVendorLbaMid && r.LbaHigh == kVendorLbaHigh;
  }
  return false;
}

// The vendor sub-opcode an ATA transfer carries: packet byte 2 for a packet sector, else the
// LBA low byte of the data phase.
std::optional<uint8_t> SubOpcodeOf(const AtaTaskFile& r, const DataPhase& data) {
  if (!IsVendorTransfer(r)) return std::nullopt;
  // A packet sector too short to hold byte 2 has no sub-opcode.
  if (data.Direction() == DataDirection::Out && r.LbaLow == kPacketSectorLbaLow)
    return data.out.size() > 2 ? std::optional<uint8_t>(data.out[2]) : std::nullopt;
  return r.LbaLow;
}

// The block and page a vendor packet names (bytes 5..8, big-endian).
FlashPageMatch FlashPageOf(std::span<const uint8_t> packet) {
  // Bytes 00 20 00 03 name block 32, page 3.
  return {static_cast<uint32_t>(Be16(packet, 5)), static_cast<uint32_t>(Be16(packet, 7))};
}

// The packet's flash page when the transfer is a packet sector on the SATA command path (a
// vendor write with LBA low 0xFF).
std::optional<FlashPageMatch> PacketSectorPage(const AtaTaskFile& r, const DataPhase& data) {
  if (!IsVendorTransfer(r) || data.Direction() != DataDirection::Out ||
      r.LbaLow != kPacketSectorLbaLow)
    return std::nullopt;
  return FlashPageOf(data.out);
}

}  // namespace

std::array<uint8_t, 4> ChipId(std::string_view text) {
  // A text shorter than four characters leaves zeros at the end; a longer one is cut.
  std::array<uint8_t, 4> id{};
  std::copy_n(text.begin(), std::min(text.size(), id.size()), id.begin());
  return id;
}

std::array<uint8_t, 4> FrontEndChipId(FrontEndKind frontEnd) {
  return ChipId(frontEnd == FrontEndKind::MakerUsb ? "R10X" : "k704");
}

namespace {

SimDriveConfig WithChipId(SimDriveConfig config) {
  // An identifier set in the configuration wins over the front end's default.
  if (!config.inquiry.chipId) config.inquiry.chipId = FrontEndChipId(config.frontEnd);
  return config;
}

}  // namespace

// The controller is built with the flash, and the ATA device with the SMART data, user area and
// controller. Members are built in the order of their declaration, so the class must declare those
// before the objects that use them. The front end also decides which boot file counts, the last
// for MakerUsb and the first otherwise.
SimDriveState::SimDriveState(const SimDriveConfig& config)
    : userArea(config.userSectors),
      flash(config.flash),
      controller(config.controller, flash,
                 config.frontEnd == FrontEndKind::MakerUsb ? BootFile::Last : BootFile::First),
      smart(config.smart),
      ata(config.identity, smart, userArea, controller) {}

SimDrive::SimDrive(const SimDriveConfig& config) : config_(WithChipId(config)) {
  // The upper limit is what a 48-bit LBA can address. The check comes before the state is built,
  // so a bad size creates nothing.
  if (config.userSectors < 1 || config.userSectors > (uint64_t{1} << 48))
    throw std::invalid_argument("user area size out of range");
  state_ = std::make_unique<SimDriveState>(config_);
}

SimDrive::OpenHandle::OpenHandle(SimDrive& drive, Access access)
    : drive_(drive), exclusive_(access == Access::Exclusive) {
  std::lock_guard lock(drive_.openMutex_);
  // Shared handles may coexist, while an exclusive one needs the drive to itself: with two SCSI
  // calls open an ATA call is refused, and during an ATA call so is everything else. A refused
  // handle changes no count.
  if (drive_.openExclusive_ || (exclusive_ && drive_.openCalls_ > 0)) return;
  ++drive_.openCalls_;
  drive_.openExclusive_ = exclusive_;
  held_ = true;
}

SimDrive::OpenHandle::~OpenHandle() {
  // A refused handle was never counted, so it must not lower the count.
  if (!held_) return;
  std::lock_guard lock(drive_.openMutex_);
  --drive_.openCalls_;
  if (exclusive_) drive_.openExclusive_ = false;
}

void SimDrive::AddFault(const FaultRule& rule) {
  std::lock_guard lock(mutex_);
  faults_.Add(rule);
}

void SimDrive::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.Clear();
}

std::vector<LoggedCall> SimDrive::LoggedCalls() const {
  std::lock_guard lock(mutex_);
  return log_.Entries();
}

void SimDrive::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.Clear();
}

void SimDrive::SetLogEnabled(bool on) {
  std::lock_guard lock(mutex_);
  log_.SetEnabled(on);
}

// Expects the caller to hold `mutex_`. Only outgoing bytes go to the log, since the call is logged
// before it runs and a data-in buffer has no answer yet.
void SimDrive::Log(LoggedCall entry, const CallTraits& traits, const DataPhase& data,
                   uint32_t timeoutMs) {
  entry.index = traits.index;
  entry.direction = data.Direction();
  entry.dataLength = static_cast<uint32_t>(data.Size());
  entry.timeoutMs = timeoutMs;
  log_.Add(std::move(entry), data.out);
}

// Called after the device has run and reported the echo as left out, so the log shows this fault
// only where it took effect.
void SimDrive::NoteEchoDropped(const CallTraits& traits) {
  faults_.EchoDropped(traits);
  NoteFault(traits.index, FaultKind::MissingEcho);
}

void SimDrive::NoteFault(uint64_t index, FaultKind kind) {
  // The entry may be absent, for instance with logging off; then nothing is marked.
  if (LoggedCall* entry = log_.Find(index)) entry->fault = kind;
}

int SimDrive::StalledCalls() const {
  std::lock_guard lock(stallMutex_);
  return stalled_;
}

void SimDrive::WaitForStalledCalls(int count) const {
  std::unique_lock lock(stallMutex_);
  // Returns at once when enough calls are stalled already, and otherwise waits without a time
  // limit.
  stallChanged_.wait(lock, [&] { return stalled_ >= count; });
}

void SimDrive::Detach() {
  {
    // The flag is set under the mutex although it can be read without it. Otherwise a stalled call
    // could test it, miss the notification and then sleep on.
    std::lock_guard lock(stallMutex_);
    detached_ = true;
  }
  stallChanged_.notify_all();
}

// Holds the calling thread until its stop token fires or the drive is detached. The caller must
// have released `mutex_`, or all other calls would hang too.
PassThroughResult SimDrive::Stall() {
  bool stopped = false;
  // Declared after `stopped`, so it is gone (and any running callback finished) before it is.
  std::stop_callback onStop(platform::CurrentStopToken(), [&] {
    {
      std::lock_guard lock(stallMutex_);
      stopped = true;
    }
    stallChanged_.notify_all();
  });
  // Locked only after the callback is registered: if a stop was already requested, the callback
  // runs inside that registration and takes this same mutex. Being declared later, the lock is
  // also released before the callback object is destroyed, which may wait for a callback still
  // running.
  std::unique_lock lock(stallMutex_);
  ++stalled_;
  // Wakes WaitForStalledCalls, which shares this condition variable with the stalled calls.
  stallChanged_.notify_all();
  stallChanged_.wait(lock, [&] { return stopped || detached_.load(); });
  --stalled_;
  // A stop takes precedence when both have happened.
  return OutcomeOnly(stopped ? CallOutcome::Cancelled : CallOutcome::CallFailed);
}

// A result ends the call; nullopt lets it go on to the device. The caller passes its held lock on
// `mutex_`, which must be held again whenever nullopt is returned.
std::optional<PassThroughResult> SimDrive::ApplyFault(const FaultRule& fault,
                                                      std::unique_lock<std::mutex>& lock) {
  switch (fault.kind) {
    case FaultKind::CallFailed:
      return OutcomeOnly(CallOutcome::CallFailed);
    case FaultKind::TimedOut:
      return OutcomeOnly(CallOutcome::TimedOut);
    case FaultKind::CheckCondition:
      return CheckCondition(fault.sense);
    case FaultKind::Stall:
      // Not locked again, because the call ends with the stall's result and touches no more state.
      lock.unlock();
      return Stall();
    case FaultKind::Delay: {
      // Other calls can run during the delay, so the state may have changed when the lock is taken
      // again; that is why `detached_` is tested once more.
      lock.unlock();
      const bool slept = platform::TheSleeper().SleepMs(fault.delayMs);
      lock.lock();
      if (!slept) return OutcomeOnly(CallOutcome::Cancelled);
      if (detached_) return OutcomeOnly(CallOutcome::CallFailed);
      return std::nullopt;
    }
    case FaultKind::MissingEcho:
      break;  // never taken here
  }
  return std::nullopt;
}

PassThroughResult SimDrive::Scsi(const platform::ScsiCommand& command) {
  // A call that ends here, or at the open, detach or data checks below, uses up no index, leaves
  // no log entry and meets no fault rule.
  if (platform::StopRequested()) return OutcomeOnly(CallOutcome::Cancelled);
  const OpenHandle open(*this, Access::Shared);
  if (!open.Held()) return OutcomeOnly(CallOutcome::OpenFailed);
  std::unique_lock lock(mutex_);
  if (detached_) return OutcomeOnly(CallOutcome::CallFailed);

  if (!command.data.Valid()) return OutcomeOnly(CallOutcome::CallFailed);
  const DataPhase& data = command.data;
  CallTraits traits;
  traits.index = nextCall_++;
  if (!command.cdb.empty()) {
    traits.cdbOpcode = command.cdb[0];
    AtaRegisters registers;
    if (AtaRegistersOfSatBlock(command.cdb, registers)) {
      traits.ataCommand = registers.current.Command;
      traits.subOpcode = SubOpcodeOf(registers.current, data);
      traits.flashPage = PacketSectorPage(registers.current, data);
    } else if (command.cdb[0] == 0xFF && command.cdb.size() > 2) {
      traits.subOpcode = command.cdb[2];
      traits.flashPage = FlashPageOf(command.cdb);
    }
  }
  // Logged before the faults apply, so a call that a fault ends is still recorded.
  if (log_.Enabled()) {
    LoggedCall entry;
    entry.kind = CallKind::Scsi;
    entry.cdb.assign(command.cdb.begin(), command.cdb.end());
    Log(std::move(entry), traits, data, command.timeoutMs);
  }
  if (auto fault = faults_.Take(traits)) {
    NoteFault(traits.index, fault->kind);
    if (auto result = ApplyFault(*fault, lock)) return *result;
  }
  // Tested only now, so an empty block is logged and can meet a fault like any other; the front
  // ends read its first byte.
  if (command.cdb.empty()) return CheckCondition(sense::kInvalidOpcode);

  ScsiCall call;
  call.cdb = command.cdb;
  call.data = data;
  // A missing echo is only requested here. The device decides whether there is an echo to leave
  // out and reports it in `echoOmitted`.
  call.omitEcho = faults_.WantsMissingEcho(traits);
  SimDriveState& s = *state_;
  const PassThroughResult result =
      config_.frontEnd == FrontEndKind::SataBridge
          ? BridgeScsi(call, config_.inquiry, s.bridge, s.ata, s.userArea)
          : UsbDeviceScsi(call, config_.inquiry, s.controller, s.smart, s.userArea);
  if (call.echoOmitted) NoteEchoDropped(traits);
  return result;
}

PassThroughResult SimDrive::Ata(platform::AtaCommand& command) {
  if (platform::StopRequested()) return OutcomeOnly(CallOutcome::Cancelled);
  // Exclusive, unlike a SCSI call: any other call in progress, even a stalled one, makes this one
  // fail to open.
  const OpenHandle open(*this, Access::Exclusive);
  if (!open.Held()) return OutcomeOnly(CallOutcome::OpenFailed);
  std::unique_lock lock(mutex_);
  if (detached_) return OutcomeOnly(CallOutcome::CallFailed);
  if (!command.data.Valid()) return OutcomeOnly(CallOutcome::CallFailed);

  // Clears what an earlier use of the same command object may have left.
  command.highOrderLost = false;
  const DataPhase& data = command.data;
  CallTraits traits;
  traits.index = nextCall_++;
  traits.ataCommand = command.registers.current.Command;
  traits.subOpcode = SubOpcodeOf(command.registers.current, data);
  traits.flashPage = PacketSectorPage(command.registers.current, data);
  if (log_.Enabled()) {
    LoggedCall entry;
    entry.kind = CallKind::Ata;
    entry.registers = command.registers;
    entry.addressing = command.addressing;
    entry.mode = command.mode;
    Log(std::move(entry), traits, data, command.timeoutMs);
  }

  // The call itself succeeds; the failure shows only in the returned status and error registers.
  auto aborted = [&] {
    command.registers.current.SetOutcome(kAtaStatusError, kAtaErrorAbort);
    return OutcomeOnly(CallOutcome::Done);
  };
  if (auto fault = faults_.Take(traits)) {
    NoteFault(traits.index, fault->kind);
    // An ATA call has no sense data to return, so this fault becomes an aborted command.
    if (fault->kind == FaultKind::CheckCondition) return aborted();
    if (auto result = ApplyFault(*fault, lock)) return *result;
  }
  // Only the SATA bridge front end carries ATA calls to the drive; with another one the command is
  // aborted, though already logged.
  if (config_.frontEnd != FrontEndKind::SataBridge) return aborted();

  AtaCall call;
  call.registers.current = command.registers.current;
  // For a 28-bit command the device does not see the caller's high-order values.
  if (command.Ext48()) call.registers.previous = command.registers.previous;
  call.data = data;
  call.omitEcho = faults_.WantsMissingEcho(traits);
  state_->ata.Execute(call);
  if (call.echoOmitted) NoteEchoDropped(traits);
  // The high-order registers come back for a 48-bit command, as they went in.
  command.registers.current = call.registers.current;
  // After a 28-bit command the caller's high-order registers stay as they were sent.
  if (command.Ext48()) command.registers.previous = call.registers.previous;
  PassThroughResult result = OutcomeOnly(CallOutcome::Done);
  result.transferred = call.transferred;
  return result;
}

// This and the accessors below reach the state directly, so they make no log entry, use no call
// index and meet no fault rule.
bool SimDrive::VendorMode() {
  return WithState([](SimDriveState& s) { return s.ata.VendorMode(); });
}

void SimDrive::SetVendorMode(bool on) {
  WithState([on](SimDriveState& s) { s.ata.SetVendorMode(on); });
}

uint8_t SimDrive::Register(uint32_t address) {
  return WithState([address](SimDriveState& s) { return s.controller.Register(address); });
}

RunningKind SimDrive::Running() {
  return WithState([](SimDriveState& s) { return s.controller.Running(); });
}

std::vector<uint8_t> SimDrive::ReadFlashPage(const FlashPageAddress& address) {
  return WithState([&](SimDriveState& s) {
    std::vector<uint8_t> page(s.flash.Geometry().PageBytes());
    // An empty result means the read was refused, so it cannot be mistaken for a page of zeros.
    if (!s.flash.ReadPage(address, page)) page.clear();
    return page;
  });
}

std::vector<uint8_t> SimDrive::ReadUserSectors(uint64_t lba, uint32_t count) {
  return WithState([&](SimDriveState& s) {
    std::vector<uint8_t> out(size_t{count} * kSectorBytes);
    // A failed read gives an empty vector, not partly filled sectors.
    if (!s.userArea.Read(lba, out)) out.clear();
    return out;
  });
}

void SimDrive::WriteUserSectors(uint64_t lba, std::span<const uint8_t> data) {
  WithState([&](SimDriveState& s) { s.userArea.Write(lba, data); });
}

// Kept by the user area, apart from the call faults, so ClearFaults does not remove it.
void SimDrive::AddUserAreaFault(const UserAreaFault& fault) {
  WithState([&](SimDriveState& s) { s.userArea.AddFault(fault); });
}

}  // namespace kx::sim
