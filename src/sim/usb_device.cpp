/*
 * Passes a command block through a fixed chain of checks, and the first one that applies answers
 * it: vendor block, loader-exit read, INQUIRY under a changed identity, all-zero block with data
 * in, then the common mass storage commands. The all-zero check has to precede the common
 * commands, which would take that block for TEST UNIT READY. The controller's current state
 * decides which identity INQUIRY shows.
 */
#include "sim/usb_device.h"

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sat_bridge.h"
#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::DataDirection;
using platform::PassThroughResult;

namespace {

constexpr size_t kUsbBlockBytes = 12;

// Describe is asked before Execute because a VendorCall carries only a bare span, with no
// direction to check.
PassThroughResult VendorBlock(ScsiCall& call, Controller& controller) {
  // The length test comes first, as it makes bytes 1 and 2 and the 12-byte copy below readable.
  if (call.cdb.size() < kUsbBlockBytes || call.cdb[1] != 0x04)
    return CheckCondition(sense::kInvalidField);
  const auto spec = controller.Describe(call.cdb[2]);
  if (!spec) return CheckCondition(sense::kInvalidField);
  const bool hasData = spec->data != DataDirection::None;
  if (hasData && call.data.Direction() != spec->data) return CheckCondition(sense::kInvalidField);
  VendorCall vc;
  // Packet bytes 12..16 keep the zeros they were initialised with.
  std::copy_n(call.cdb.begin(), kUsbBlockBytes, vc.packet.begin());
  vc.path = CommandPath::Usb;
  // The controller takes its data phase as one buffer both ways; data going out is copied so
  // the caller's bytes are only ever read.
  std::vector<uint8_t> outCopy;
  if (hasData && spec->data == DataDirection::Out) {
    // The copy is declared outside this branch because `vc.data` points into it until Execute has
    // returned.
    outCopy.assign(call.data.out.begin(), call.data.out.end());
    vc.data = outCopy;
  } else if (hasData) {
    vc.data = call.data.in;
  }
  if (!controller.Execute(vc)) return CheckCondition(sense::kInvalidField);
  return ScsiGood(static_cast<uint32_t>(vc.data.size()));
}

// The loader-exit read in a pass-through block: a vendor-marked read with LBA low 0xFF.
bool IsLoaderExitRead(const ScsiCall& call) {
  platform::AtaRegisters registers;
  if (call.data.in.size() < kSectorBytes || !AtaRegistersOfSatBlock(call.cdb, registers))
    return false;
  const platform::AtaTaskFile& r = registers.current;
  // The sector count is not compared; the size of the caller's buffer stands for it above.
  return (r.Command == 0x86 || r.Command == 0x8A || r.Command == 0x20) &&
         r.LbaLow == kPacketSectorLbaLow && r.LbaMid == kVendorLbaMid &&
         r.LbaHigh == kVendorLbaHigh;
}

// In loader mode INQUIRY names the loader: its text split into vendor (8) and product (16).
InquiryIdentity InquiryAsLoader(const InquiryIdentity& identity, const std::string& text) {
  InquiryIdentity loader = identity;
  loader.vendor = text.substr(0, std::min<size_t>(text.size(), 8));
  // The length test is needed because substr throws when its start lies past the end. "ABCDEFGHIJ"
  // gives vendor "ABCDEFGH" and product "IJ".
  loader.product = text.size() > 8 ? text.substr(8, 16) : std::string();
  return loader;
}

// The downloaded firmware's names: the USB image's vendor (8) and product (16) name fields.
constexpr size_t kImageVendorNameAt = 118;
constexpr size_t kImageVendorNameBytes = 8;
constexpr size_t kImageProductNameAt = 126;
constexpr size_t kImageProductNameBytes = 16;

InquiryIdentity InquiryAsBooted(const InquiryIdentity& identity, const BootImage& boot) {
  const auto text = [&](size_t at, size_t bytes) {
    // The header page must hold at least 142 bytes (126 + 16). Fields are taken at full width,
    // padding included.
    return std::string(boot.configPage.begin() + static_cast<ptrdiff_t>(at),
                       boot.configPage.begin() + static_cast<ptrdiff_t>(at + bytes));
  };
  InquiryIdentity booted = identity;
  booted.vendor = text(kImageVendorNameAt, kImageVendorNameBytes);
  booted.product = text(kImageProductNameAt, kImageProductNameBytes);
  return booted;
}

bool IsSmartBlock(const ScsiCall& call) {
  return call.cdb.size() == kUsbBlockBytes && !call.data.in.empty() &&
         std::all_of(call.cdb.begin(), call.cdb.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

PassThroughResult UsbDeviceScsi(ScsiCall& call, const InquiryIdentity& identity,
                                Controller& controller, const SmartState& smart,
                                UserArea& userArea) {
  if (call.cdb[0] == 0xFF) return VendorBlock(call, controller);
  if (IsLoaderExitRead(call)) {
    if (!controller.LoaderExitRead(call.data.in, call.omitEcho))
      return CheckCondition(sense::kInvalidField);
    call.echoOmitted = call.omitEcho;
    return ScsiGood(static_cast<uint32_t>(call.data.in.size()));
  }
  if (call.cdb[0] == 0x12) {
    // Loader mode is asked first, so it wins over a booted image. With neither, INQUIRY falls
    // through to the common commands below with the configured identity.
    if (controller.AnswersAsLoader())
      return *MassStorageCommand(call,
                                 InquiryAsLoader(identity, controller.Config().loader.usbText),
                                 userArea, userArea.SectorCount());
    if (const BootImage* boot = controller.Booted())
      return *MassStorageCommand(call, InquiryAsBooted(identity, *boot), userArea,
                                 userArea.SectorCount());
  }
  if (IsSmartBlock(call)) {
    const SectorBytes block = BuildSmartData(smart);
    // A 100-byte buffer gets the first 100 bytes; in a 1,024-byte one only the first 512 are
    // written.
    const size_t n = std::min(block.size(), call.data.in.size());
    std::copy_n(block.begin(), n, call.data.in.begin());
    return ScsiGood(static_cast<uint32_t>(n));
  }
  // An empty result means the command was not recognised, which is how other pass-through blocks
  // end as an invalid opcode.
  if (auto r = MassStorageCommand(call, identity, userArea, userArea.SectorCount())) return *r;
  return CheckCondition(sense::kInvalidOpcode);
}

}  // namespace kx::sim
