// The drive's own firmware and its loader, as far as the station talks to them through vendor
// packets: the firmware's table reads 0x00, 0x01 and 0x04, and the loader's 0x04.
//
// What the firmware does where nothing outside fixes it:
// - 0x00 (later-bad list; 64 sectors in; byte 3 selector, byte 4 bank index, bytes 12..15
//   offset): bytes 0..1 the entry count (16-bit little-endian), bytes 2..3 zero, then from byte 4
//   one 4-byte entry per `laterBad[bank]` entry: the block (16-bit little-endian), the kind and the
//   channel mask. The reply is that list from byte `offset` on, zero-padded.
// - 0x01 (erase-count table; byte 3 selector, byte 4 chip-enable index 0..15, bytes 12..15
//   offset): the reads carry no channel, so the reads of one chip-enable index take the channels
//   in turn: the n-th read of that index since the firmware started answers channel
//   n mod channel count. A one-sector read is a probe: it answers the table of the channel whose
//   turn it is and does not move the turn on. The table is the one the diagnostic program wrote
//   for that channel and index (diagnostic_program.h), zero-padded, or else a generated one:
//   byte 0 the index, byte 1 the channel, bytes 2..7 zero, then from byte 8 16-bit
//   little-endian counts, entry k = GeneratedEraseCount(index, channel, k). The reply is the
//   table from byte `offset` on. The selector is not interpreted.
// - 0x04 (loader-block pages; `FlashAddress` with channel 0xFF = every channel, another value
//   that channel alone): loads the page set into the controller buffer at the plane area that
//   holds the buffer offset (the offset rounded down to a multiple of 8 page slots), channel c at
//   c slots into it, and answers the buffer from the offset; so reads in chunks with advancing
//   offsets return one page set. A firmware booted from the loader blocks counts blocks as the
//   station halves them: block n is flash block 2n, or n itself when its configuration page has
//   the page-mode bit (byte 1301, bit 2) set. The factory firmware and the loader take the block
//   number as it stands.
// - The loader knows 0x04 only, with the same behaviour; everything else is refused in loader
//   mode.
//
// Booting: the firmware starts from the drive's loader blocks each time it is started (at power-on,
// when the loader hands over, when 0x83 mode 1 returns control from a program); loader_blocks.h
// says what it reads and what it then answers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/loader_blocks.h"
#include "sim/running_code.h"

namespace kx::sim {

struct LaterBadEntry {
  uint16_t block = 0;
  uint8_t kind = 0;  // 1 ECC over, 2 early bad, 3 program fail, 4 erase fail, 5 ECC fail
  uint8_t channelMask = 0;
};

struct FirmwareConfig {
  std::map<uint8_t, std::vector<LaterBadEntry>> laterBad;  // by bank index
};

// The erase count of entry k of a generated table: (channel + 1) x 1,000 + index x 100 + k mod 100.
uint16_t GeneratedEraseCount(uint8_t chipEnableIndex, uint8_t channel, uint32_t entry);

class Firmware final : public RunningCode {
 public:
  Firmware(const FirmwareConfig& config, const CodeEnvironment& env,
           std::optional<BootImage> boot = std::nullopt)
      : config_(config), env_(env), boot_(std::move(boot)) {}

  // What the firmware booted from; null for the factory firmware.
  const BootImage* Boot() const { return boot_ ? &*boot_ : nullptr; }

  RunningKind Kind() const override { return RunningKind::Firmware; }
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const override;
  bool Execute(VendorCall& call) override;

 private:
  void LaterBadList(VendorCall& call) const;
  bool EraseCountTable(VendorCall& call);

  // The flash block of a block number the station sent.
  uint32_t FlashBlock(uint32_t block) const;

  const FirmwareConfig& config_;
  CodeEnvironment env_;
  std::optional<BootImage> boot_;
  std::array<uint32_t, kMaxChipEnableIndex + 1> eraseCountReads_{};
};

class Loader final : public RunningCode {
 public:
  explicit Loader(const CodeEnvironment& env) : env_(env) {}

  RunningKind Kind() const override { return RunningKind::Loader; }
  std::optional<SubOpcodeSpec> Describe(uint8_t subOpcode) const override;
  bool Execute(VendorCall& call) override;

 private:
  CodeEnvironment env_;
};

}  // namespace kx::sim
