// The diagnostic program ("GDP.bin") as the simulated controller runs it once a jump has started
// it from program RAM: the sub-opcodes 0x00..0x10 that the station sends it.
//
// What the program does where nothing outside fixes it:
// - 0x01..0x04 and 0x0A start task kind 1..5 with the option byte of packet byte 3 (kept in
//   Started()). A task changes no flash content; kind 5 (SPI erase) erases the SPI flash to 0xFF.
//   Done codes: kind 1 → 14, 2 → 12, 3 → 10, 4 → 18, 5 → 23; `tasks[kind]` sets how many polls
//   a kind stays busy and, for a failure, another final status (see program_task.h).
// - 0x00 answers the task status, echoed (E5 <status> on the SATA command path).
// - 0x05 answers `flashInfo`, or when that is empty a block built from the drive: bytes 0..4 the
//   flash id of channel 0, CE 0; byte 7 the channel count; bytes 8 and 9 the chip-enable count
//   (banks and chip enables); bytes 10..17 the bank map (bank b on CE b); from byte 512 (a read
//   of two sectors) the pair-page map, one byte per page of a block, as `pairPageMap` gives it
//   (the drive's flash type decides it; the program does not compute it). The rest is zero.
// - 0x06 answers `resultBlock`, 0x07 the loader block list `loaderBlocks` as 16-bit
//   little-endian values from byte 0, then 0xFFFF when there is room; both zero-padded.
// - 0x08 keeps its data as the erase-count table of (channel = byte 3, chip-enable index =
//   byte 4) in the drive, where the firmware answers it from (firmware.h); a channel outside the
//   geometry or an index above 15 is refused.
// - 0x09 (raw page) answers one channel's page as its codewords (sim/raw_codewords.h: data,
//   spare and parity bytes, the parity count by the ECC mode in byte 9) and 0xFF after them;
//   the all-channels form and the buffer offset are not supported (refused / ignored).
// - 0x0D reads pages through the controller buffer exactly as the system read 0x89.
// - 0x0C writes min(length = bytes 7..10, data) bytes into the SPI flash at bytes 3..6 (refused
//   past `spiBytes`); 0x0E keeps its data as the drive's SMART information block; 0x0F answers
//   `spiState` at byte 0 on both paths (no echo): 0xA5 for a drive with SPI flash; any other
//   state (0xA7) is a drive without one, whose SPI erase task ends with status 0 and whose SPI
//   writes are refused; 0x10 answers the flash parameter page: "ONFI"
//   at bytes 0..3 and the device model at bytes 44..63 (blank-padded) when `onfiModel` is set,
//   else zeros.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/program_task.h"
#include "sim/running_code.h"

namespace kx::sim {

constexpr uint8_t kSpiPresent = 0xA5;

struct DiagnosticProgramConfig {
  std::array<TaskBehaviour, 6> tasks{};  // by task kind 1..5 (0 unused)
  std::vector<uint8_t> flashInfo;        // 0x05 reply; empty: built from the drive
  std::vector<uint8_t> pairPageMap;      // 0x05 reply from byte 512, one byte per page
  std::vector<uint8_t> resultBlock;      // 0x06 reply
  std::vector<uint16_t> loaderBlocks{8, 9, 10, 11};
  uint8_t spiState = 0xA5;  // 0xA5: the drive has SPI flash
  std::optional<std::string> onfiModel;
  uint32_t spiBytes = 256 * 1024;
};

struct TaskStart {
  uint8_t kind = 0;
  uint8_t option = 0;
};

class DiagnosticProgram final : public RunningCode {
 public:
  DiagnosticProgram(const DiagnosticProgramConfig& config, const CodeEnvironment& env)
      : config_(config), env_(env) {}

  RunningKind Kind() const override { return RunningKind::DiagnosticProgram; }
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const override;
  bool Execute(VendorCall& call) override;

  const std::vector<TaskStart>& Started() const { return started_; }

 private:
  bool HasSpi() const { return config_.spiState == kSpiPresent; }
  void StartTask(uint8_t kind, uint8_t option);
  void FlashInfo(std::span<uint8_t> out) const;
  bool ReadRawPage(const VendorCall& call);
  bool WriteSpi(const VendorCall& call);
  void OnfiPage(std::span<uint8_t> out) const;

  const DiagnosticProgramConfig& config_;
  CodeEnvironment env_;
  ProgramTask task_;
  std::vector<TaskStart> started_;
};

}  // namespace kx::sim
