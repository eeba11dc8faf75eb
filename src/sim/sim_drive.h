// One simulated drive: a front end (USB-to-SATA bridge with a SATA drive behind it, or the
// maker's own USB device), the flash controller, its flash array and the user area; plus the
// drive's fault plan and command log. Which code runs in the controller (firmware, loader,
// diagnostic or test program) and how control moves between them is the controller's rule
// (controller.h); a drive plugged in starts at power-on.
//
// Threads: every call and every state access takes the drive's own lock, so SCSI calls to one
// drive are serialised while different drives run in parallel. A call takes no time of its own
// (only a Delay fault waits, through the platform's Sleeper). A call made after its thread's stop
// token was triggered returns Cancelled at once and never reaches the drive. Once the drive is
// unplugged (Detach) every call fails (CallFailed), a stalled one included.
//
// Opening: a call holds the drive open while it is out, as the Linux backend holds the node.
// SCSI calls share it; an ATA call opens it exclusively, so it gets OpenFailed at once while any
// other call is out on the drive, and any call made while an ATA call is out gets OpenFailed
// (the drive is busy; nothing is logged, as for a path with no drive).
//
// ATA calls (DeviceIo::Ata) go straight to the SATA drive of a bridge drive, registers in and
// out (the previous registers only for a 48-bit call); the maker's USB device has no ATA side
// and answers every ATA call with Status ERR, Error ABRT.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/device_io.h"
#include "sim/ata_device.h"
#include "sim/command_log.h"
#include "sim/controller.h"
#include "sim/drive_data.h"
#include "sim/fault_plan.h"
#include "sim/flash_array.h"
#include "sim/mass_storage.h"
#include "sim/sat_bridge.h"
#include "sim/user_area.h"

namespace kx::sim {

enum class FrontEndKind : uint8_t {
  SataBridge,  // USB-to-SATA bridge: SAT pass-through, vendor packets framed in sector I/O
  MakerUsb,    // the maker's own USB device: 12-byte FF 04 vendor command blocks
};

struct SimDriveConfig {
  FrontEndKind frontEnd = FrontEndKind::SataBridge;
  InquiryIdentity inquiry;             // vendor, product, revision, chip id at INQUIRY bytes 36..39
  DriveIdentity identity;              // IDENTIFY strings
  uint64_t userSectors = 250'069'680;  // native maximum LBA + 1 (1 .. 2^48)
  FlashGeometry flash;
  ControllerConfig controller;
  SmartState smart;
};

// A 4-byte chip id from text ("k704"); a shorter text is padded with zero bytes.
std::array<uint8_t, 4> ChipId(std::string_view text);
// The chip id a drive of this front end answers when its configuration names none.
std::array<uint8_t, 4> FrontEndChipId(FrontEndKind frontEnd);

// Everything a drive stores; reached under the drive's lock through SimDrive::WithState.
struct SimDriveState {
  explicit SimDriveState(const SimDriveConfig& config);
  SimDriveState(const SimDriveState&) = delete;
  SimDriveState& operator=(const SimDriveState&) = delete;

  UserArea userArea;
  FlashArray flash;
  Controller controller;
  SmartState smart;
  AtaDevice ata;  // reachable only through a bridge
  BridgeState bridge;
};

class SimDrive {
 public:
  // Throws std::invalid_argument for a configuration out of range.
  explicit SimDrive(const SimDriveConfig& config);

  // The configuration as plugged, the front end's chip id filled in where it named none.
  const SimDriveConfig& Config() const { return config_; }

  platform::PassThroughResult Scsi(const platform::ScsiCommand& command);
  platform::PassThroughResult Ata(platform::AtaCommand& command);

  void AddFault(const FaultRule& rule);
  void ClearFaults();
  int StalledCalls() const;
  // Blocks until at least `count` calls are stalled (lets a test cancel a call that is out).
  void WaitForStalledCalls(int count) const;

  std::vector<LoggedCall> LoggedCalls() const;
  void ClearLog();
  void SetLogEnabled(bool on);

  // Runs fn(SimDriveState&) under the drive's lock and returns its result.
  template <class Fn>
  decltype(auto) WithState(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return fn(*state_);
  }

  // Shorthands for what tests look at most.
  bool VendorMode();
  void SetVendorMode(bool on);
  uint8_t Register(uint32_t address);
  RunningKind Running();  // which code runs besides the controller's own (controller.h)
  std::vector<uint8_t> ReadFlashPage(const FlashPageAddress& address);
  std::vector<uint8_t> ReadUserSectors(uint64_t lba, uint32_t count);
  void WriteUserSectors(uint64_t lba, std::span<const uint8_t> data);
  void AddUserAreaFault(const UserAreaFault& fault);

  // The drive was unplugged: later calls fail and stalled calls end.
  void Detach();
  bool Detached() const { return detached_.load(); }

 private:
  // Holds the drive open for one call (see Opening above); Held() is false when the open was
  // refused.
  enum class Access : uint8_t { Shared, Exclusive };
  class OpenHandle {
   public:
    OpenHandle(SimDrive& drive, Access access);
    ~OpenHandle();
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    bool Held() const { return held_; }

   private:
    SimDrive& drive_;
    bool exclusive_;
    bool held_ = false;
  };

  // A fault's own result, or nullopt when the call goes on (after a Delay).
  std::optional<platform::PassThroughResult> ApplyFault(const FaultRule& fault,
                                                        std::unique_lock<std::mutex>& lock);
  platform::PassThroughResult Stall();
  // Adds the entry with what every call has: index, direction, data length and bytes, time-out.
  void Log(LoggedCall entry, const CallTraits& traits, const platform::DataPhase& data,
           uint32_t timeoutMs);
  void NoteFault(uint64_t index, FaultKind kind);
  // A reply that should have echoed went out without it, as the fault plan asked.
  void NoteEchoDropped(const CallTraits& traits);

  const SimDriveConfig config_;
  mutable std::mutex mutex_;
  std::unique_ptr<SimDriveState> state_;
  FaultPlan faults_;
  CommandLog log_;
  uint64_t nextCall_ = 0;

  std::mutex openMutex_;
  int openCalls_ = 0;
  bool openExclusive_ = false;

  std::atomic<bool> detached_{false};
  mutable std::mutex stallMutex_;
  mutable std::condition_variable stallChanged_;
  int stalled_ = 0;
};

}  // namespace kx::sim
