// The SATA drive behind the USB bridge: the ATA commands the station sends, and the vendor
// framing of sector I/O that carries vendor packets to the controller while vendor mode is on.
//
// Vendor mode: SET FEATURES with feature 0xDC and the count byte 'K' (0x4B) switches it on, 'X'
// (0x58) off; another count with 0xDC is aborted. Any other SET FEATURES subcommand is accepted
// and changes nothing. Vendor mode is off at power-on.
//
// Vendor framing (vendor mode on): a transfer command whose LBA mid/high bytes are 0x34/0x12 goes
// to the controller, with any of the three command pairs 0x88/0x86 (UDMA), 0x8F/0x8A (PIO) and
// 0x30/0x20 (plain WRITE/READ SECTORS). A write with LBA low 0xFF is the packet sector: its
// first bytes must be FF E5 <sub-opcode>. A packet whose sub-opcode has no data phase is carried
// out at once; otherwise it waits for the data phase, a transfer in the sub-opcode's direction
// with LBA low = the sub-opcode. A new packet replaces a waiting one; a data phase that does not
// match the waiting packet is aborted, and either way the waiting packet is dropped.
// A read with LBA low 0xFF is the loader-exit read, answered by the controller (controller.h).
// With vendor mode off, 0x20/0x30 are ordinary sector reads and writes at their LBA (as a real
// drive would do), and 0x86/0x88/0x8A/0x8F are aborted; but while the loader runs the framing
// is on whatever the vendor mode, since the loader only ever talks the vendor protocol (a drive
// that powers up in loader mode can so be told to leave it before anything switched vendor
// mode on).
//
// Other rules the sim chooses:
// - A data command moves count x 512 bytes (count 0 = 256, or 65,536 for 48-bit commands);
//   IDENTIFY and SMART READ DATA move one sector. A data buffer shorter than that, or a data
//   direction other than the command's, aborts the command before anything happens.
// - IDENTIFY and READ CAPACITY report the current maximum: SET MAX ADDRESS (EXT) lowers or
//   raises it up to the native maximum (above: IDNF) and must directly follow READ NATIVE MAX
//   ADDRESS (EXT) of the same size (else aborted). The volatile bit is ignored; the value
//   holds until the drive is unplugged. A 28-bit READ NATIVE MAX answers at most 0x0FFFFFFF.
// - Sector I/O past the current maximum ends with IDNF; a user-area fault (user_area.h) ends a
//   read with UNC (0x40) and a write with ABRT.
// - SMART READ DATA needs LBA mid/high 0x4F/0xC2; other SMART subcommands are aborted.
// - Logs: 16 pages of 512 bytes per log address, zero until written; only the host-specific
//   logs 0x80..0x9F can be written.
// - FLUSH CACHE and STANDBY have no effect but are counted; STANDBY sets a standby flag that the
//   next other command clears.
// - IDENTIFY is a loader check of the controller: in loader mode its model text is the loader's.
//   While a firmware booted from the loader blocks runs, IDENTIFY answers its downloaded data
//   (loader_blocks.h) with the current capacity.
// - Status after success 0x50 (DRDY, DSC); after an error 0x51 with Error ABRT (0x04), IDNF
//   (0x10) or UNC (0x40). The returned registers are the command's own (a 48-bit command's
//   previous registers too), except where a command returns a value: READ NATIVE MAX (EXT)
//   returns the native maximum LBA, the 48-bit form with bits 24..47 in the previous LBA
//   registers, as a drive does.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "platform/device_io.h"
#include "sim/controller.h"
#include "sim/drive_data.h"
#include "sim/user_area.h"

namespace kx::sim {

// How an ATA command moves its data; the SAT front end checks its protocol field against it.
enum class AtaTransfer : uint8_t { Unknown, NonData, PioIn, PioOut, DmaIn, DmaOut };

constexpr uint8_t kAtaStatusGood = 0x50;
constexpr uint8_t kAtaStatusError = 0x51;
constexpr uint8_t kAtaErrorAbort = 0x04;
constexpr uint8_t kAtaErrorIdNotFound = 0x10;
constexpr uint8_t kAtaErrorUncorrectable = 0x40;
constexpr uint8_t kVendorLbaMid = 0x34;
constexpr uint8_t kVendorLbaHigh = 0x12;
constexpr uint8_t kPacketSectorLbaLow = 0xFF;

struct AtaCall {
  // In: the command; out: the returned registers. The previous registers are zero unless the
  // command came with its high-order bytes.
  platform::AtaRegisters registers;
  platform::DataPhase data;
  bool omitEcho = false;     // fault plan: a vendor reply without its echo
  bool echoOmitted = false;  // out
  uint32_t transferred = 0;  // out
};

class AtaDevice {
 public:
  AtaDevice(const DriveIdentity& identity, const SmartState& smart, UserArea& userArea,
            Controller& controller);

  static AtaTransfer TransferOf(uint8_t command);
  // Carries out the command and leaves the returned registers (Status, Error) in the call.
  void Execute(AtaCall& call);

  bool VendorMode() const { return vendorMode_; }
  void SetVendorMode(bool on) { vendorMode_ = on; }
  uint64_t NativeMaxLba() const { return userArea_.SectorCount() - 1; }
  uint64_t MaxLba() const { return maxLba_; }
  uint64_t AccessibleSectors() const { return maxLba_ + 1; }
  bool InStandby() const { return standby_; }
  uint32_t FlushCount() const { return flushes_; }
  uint32_t StandbyCount() const { return standbys_; }
  const DriveIdentity& Identity() const { return identity_; }

 private:
  // Each returns the Error register value: 0 for success.
  uint8_t Dispatch(AtaCall& call);
  uint8_t SectorIo(AtaCall& call, platform::AtaAddressing addressing);
  uint8_t Vendor(AtaCall& call);
  uint8_t Log(AtaCall& call);
  uint8_t SetFeatures(const AtaCall& call);
  uint8_t ReadNativeMax(AtaCall& call, platform::AtaAddressing addressing);
  uint8_t SetMax(const AtaCall& call, platform::AtaAddressing addressing);
  uint8_t ReplyBlock(AtaCall& call, const SectorBytes& block);

  DriveIdentity identity_;
  const SmartState& smart_;  // the drive's, shared with its USB front end
  UserArea& userArea_;
  Controller& controller_;
  bool vendorMode_ = false;
  uint64_t maxLba_;
  bool standby_ = false;
  uint32_t flushes_ = 0;
  uint32_t standbys_ = 0;
  uint8_t lastCommand_ = 0;
  std::optional<SectorBytes> pendingPacket_;
  std::map<uint32_t, SectorBytes> logPages_;  // key: log address << 16 | page
};

}  // namespace kx::sim
