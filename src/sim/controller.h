// The flash controller in vendor mode: its own code, which answers the system sub-opcodes
// 0x80..0x8B on either command path whatever else runs, and the code that runs besides it
// (running_code.h: loader, firmware, diagnostic program, test program), which answers the
// sub-opcodes 0x00..0x7F as it defines them.
//
// Which code runs — the rule for how control moves between them:
// - At power-on (when the drive is plugged) the drive's firmware runs, or the loader when
//   `loader.startInLoaderMode` is set. Each time the firmware starts it boots from the loader
//   blocks (`diagnostic.loaderBlocks`): what a download wrote there is the firmware that runs,
//   its header page the configuration page and its identity (loader_blocks.h).
// - 0x82 (jump to program RAM) starts the program whose magic is at program-RAM byte 768: "GDP_"
//   the diagnostic program, "TST_" the test program, each from a fresh start (no task, its own
//   memory cleared); the loader or firmware stops. Other content starts nothing: the jump is
//   answered and whatever ran goes on running.
// - 0x83 keeps its mode byte (LastEnableMode) and then, by mode:
//   - 10 (into loader mode): the loader runs; a running program or the firmware stops. The
//     controller restarts and its USB device re-enumerates: the station sees the drive's
//     removal and then its arrival (sim_station.h); the drive keeps its path and instance.
//   - 1 (firmware mode): outside loader mode the firmware runs again and a running program
//     stops: this is the one way control returns from a program (the diagnostic program after a
//     download, a table step or a test) to the drive's firmware, which boots afresh. Every step
//     that reads the firmware's tables therefore leaves loader mode first (WaitLeaveLoaderMode
//     sends this mode); nothing else brings the firmware back. In loader mode
//     the loader hands over to the firmware after `loader.leaveAfterChecks` more loader checks
//     (0: at once; nullopt: never).
//   - 11 (before loading a program or downloading): a running program or the firmware stops and
//     only the controller's own code answers until a jump; in loader mode the loader stays.
//   - any other mode changes nothing.
// - Nothing else moves control: vendor mode on or off and the ATA commands leave the running
//   code as it is; an unplugged drive is gone, and one plugged again starts at power-on.
//
// Loader mode: while the loader runs, IDENTIFY answers `loader.sataModel` as its model text and
// the maker's USB device answers INQUIRY with `loader.usbText` at bytes 8..31 (vendor and
// product identification, blank-padded). The drive answers the same way while neither the
// loader nor the firmware runs (a program, or only the controller's own code): only the
// firmware answers as the drive, so a step that waits for the drive to leave loader mode sends
// 0x83 mode 1 after a program ran, and the firmware comes back. A loader check is an IDENTIFY,
// an INQUIRY of the maker's USB device, or the loader-exit read; each one counts towards leaving,
// and the check that finds the count used up already sees the firmware. The loader-exit read
// (one sector in, LBA mid/high 0x34/0x12, LBA low 0xFF; behind the bridge only with vendor mode
// on) answers E5 'K' 'X' (the echo droppable by the fault plan) whenever the loader does not run,
// and is refused while it does.
//
// The controller's own code, where nothing outside fixes it:
// - A sub-opcode no running code knows (0x81, anything outside 0x80..0x8B that the running code
//   does not define) is refused; so is a data phase in the wrong direction and an address
//   outside the array, the memory map or the controller buffer. A refused command changes
//   nothing.
// - Replies: the data-in phase is cleared first, then the reply is written from byte 0. Of the
//   system commands only the register read echoes: on the SATA command path its reply is
//   E5 <value>, on the USB command path <value>.
// - 0x80 answers the configured controller information block (512 bytes at most, zero-padded).
// - Registers are bytes at 32-bit addresses; one never written reads the configured preset or,
//   without one, `unsetRegisterValue` (0x00 by default).
// - Memory kind 3 is the only kind: the 4 KB configuration page at address 0 and program RAM at
//   0x40000000 (`programRamBytes`, 256 KB by default), both zero at power-on. An access that does
//   not lie wholly inside one of them is refused.
// - 0x88 answers the flash id of the chip at (channel, CE): the configured id, or the id set for
//   that chip; a channel or CE outside the geometry has no chip and answers zeros.
// - Page commands go through the controller buffer (page_buffer.h). A page read loads the page
//   into the buffer at the packet's buffer offset (bytes 12..15) and returns the buffer from that
//   offset; with channel = channel count it loads every channel's page, channel c at offset + c
//   slots. A page write stores its data in the buffer at the offset and then programs, for each
//   bit n of the page mask (byte 16), the slot at plane base + n slots: into channel n when the
//   packet addresses all channels, into the addressed channel for bit 0 when it addresses one.
//   The plane base is 0 for an even block and 8 slots (sectors per page x 4,096 bytes) for an
//   odd one.
// - On the USB command path only packet bytes 0..11 arrive: the buffer offset is 0 and there is
//   no page mask. A write there programs the slots its own data carries: slot n of the data
//   into channel n (all channels) or slot 0 into the addressed channel.
// - 0x8B erases one block on one channel, or on every channel when the channel byte equals the
//   channel count.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_io.h"
#include "sim/diagnostic_program.h"
#include "sim/firmware.h"
#include "sim/flash_array.h"
#include "sim/page_buffer.h"
#include "sim/running_code.h"
#include "sim/test_program.h"
#include "sim/vendor_call.h"

namespace kx::sim {

constexpr size_t kProgramMagicAt = 768;

struct LoaderConfig {
  bool startInLoaderMode = false;
  std::optional<uint32_t> leaveAfterChecks = 0;  // nullopt: never leaves
  std::string sataModel = "Kestrix KXR30X SATA SSD Loader Device";
  std::string usbText = "Generic QDL USB Loader ";  // vendor (8) + product (16)
};

struct ControllerConfig {
  std::vector<uint8_t> info{'K', 'X', 'R', '3', '0', 'X'};  // information block (0x80)
  std::vector<uint8_t> flashId{0xAD, 0xDE, 0x94, 0xEB, 0x74, 0x44, 0x00, 0x00};  // every chip
  uint32_t programRamBytes = 256 * 1024;
  std::map<uint32_t, uint8_t> registers;  // preset register values
  uint8_t unsetRegisterValue = 0x00;
  LoaderConfig loader;
  FirmwareConfig firmware;
  DiagnosticProgramConfig diagnostic;
  TestProgramConfig testProgram;
};

class Controller {
 public:
  // `bootFile`: which downloaded image its firmware boots (loader_blocks.h); the maker's USB
  // controller boots the USB image.
  Controller(const ControllerConfig& config, FlashArray& flash,
             BootFile bootFile = BootFile::First);
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const ControllerConfig& Config() const { return config_; }

  // The sub-opcode as the controller knows it now; nullopt when nothing running knows it.
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const;
  // Carries out a packet whose data phase has arrived (or that has none). False: refused.
  bool Execute(VendorCall& call);

  RunningKind Running() const;
  bool InLoaderMode() const { return Running() == RunningKind::Loader; }
  // What IDENTIFY and INQUIRY see: a loader check (below), true also while no firmware runs.
  bool AnswersAsLoader();
  // The IDENTIFY data of the downloaded firmware while it runs (loader_blocks.h); nullopt while
  // the factory firmware, the loader or a program runs.
  std::optional<SectorBytes> DownloadedIdentify() const;
  // What the running firmware booted from; null while the factory firmware, the loader or a
  // program runs.
  const BootImage* Booted() const;
  // The running code as its own class (to look at what it kept), or null when another runs.
  template <class Code>
  Code* RunningAs() {
    return dynamic_cast<Code*>(running_.get());
  }
  // A loader check (IDENTIFY, INQUIRY): counts towards leaving loader mode; true when the
  // loader still runs.
  bool LoaderCheck();
  // The loader-exit read: a loader check, then E5 'K' 'X' into data (without the echo when
  // omitEcho) unless the loader runs (false, data untouched).
  bool LoaderExitRead(std::span<uint8_t> data, bool omitEcho);

  uint8_t Register(uint32_t address) const;
  void SetRegister(uint32_t address, uint8_t value) { registers_[address] = value; }
  bool ReadMemory(uint8_t kind, uint32_t address, std::span<uint8_t> out) const;
  bool WriteMemory(uint8_t kind, uint32_t address, std::span<const uint8_t> in);
  std::vector<uint8_t> FlashId(uint8_t channel, uint8_t chipEnable) const;
  void SetFlashId(uint8_t channel, uint8_t chipEnable, std::span<const uint8_t> id);
  const DriveStore& Store() const { return store_; }

  std::optional<uint8_t> LastEnableMode() const { return enableMode_; }
  // How often 0x83 mode 10 restarted the controller (each one re-enumerates the drive).
  uint64_t LoaderRestarts() const { return loaderRestarts_; }
  uint32_t JumpCount() const { return jumpCount_; }

 private:
  struct MemorySpot {
    bool programRam = false;  // else the configuration page
    uint32_t offset = 0;
  };
  // Where a memory range lies; nullopt when it is not wholly inside one mapped area.
  std::optional<MemorySpot> Locate(uint8_t kind, uint32_t address, size_t bytes) const;
  bool WritePages(const VendorCall& call);
  bool EraseBlock(const VendorCall& call);
  void Run(RunningKind kind);
  void Jump();
  void EnableVendorCommands(uint8_t mode);

  ControllerConfig config_;
  FlashArray& flash_;
  BootFile bootFile_;
  PageBuffer buffer_;
  DriveStore store_;
  CodeEnvironment env_;
  std::unique_ptr<RunningCode> running_;
  std::optional<uint32_t> loaderChecksLeft_;  // set while the loader is leaving
  std::map<uint32_t, uint8_t> registers_;
  std::vector<uint8_t> configPage_;
  std::vector<uint8_t> programRam_;  // allocated on first use, so an idle drive stays small
  std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> flashIds_;
  std::optional<uint8_t> enableMode_;
  uint64_t loaderRestarts_ = 0;
  uint32_t jumpCount_ = 0;
};

}  // namespace kx::sim
