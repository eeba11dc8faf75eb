#include "sim/usb_device.h"

#include <algorithm>

#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::DataDirection;
using platform::PassThroughResult;

namespace {

constexpr size_t kUsbBlockBytes = 12;

PassThroughResult VendorBlock(ScsiCall& call, Controller& controller) {
  if (call.cdb.size() < kUsbBlockBytes || call.cdb[1] != 0x04)
    return CheckCondition(sense::kInvalidField);
  const auto spec = controller.Describe(call.cdb[2]);
  if (!spec) return CheckCondition(sense::kInvalidField);
  const bool hasData = spec->data != DataDirection::None;
  if (hasData && call.direction != spec->data) return CheckCondition(sense::kInvalidField);
  VendorCall vc;
  std::copy_n(call.cdb.begin(), kUsbBlockBytes, vc.packet.begin());
  vc.path = CommandPath::Usb;
  if (hasData) vc.data = call.data;
  if (!controller.Execute(vc)) return CheckCondition(sense::kInvalidField);
  return ScsiGood(static_cast<uint32_t>(vc.data.size()));
}

bool IsSmartBlock(const ScsiCall& call) {
  return call.cdb.size() == kUsbBlockBytes && call.direction == DataDirection::In &&
         !call.data.empty() &&
         std::all_of(call.cdb.begin(), call.cdb.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

PassThroughResult UsbDeviceScsi(ScsiCall& call, const InquiryIdentity& identity,
                                Controller& controller, const SmartState& smart,
                                UserArea& userArea) {
  if (call.cdb[0] == 0xFF) return VendorBlock(call, controller);
  if (IsSmartBlock(call)) {
    const SectorBytes block = BuildSmartData(smart);
    const size_t n = std::min(block.size(), call.data.size());
    std::copy_n(block.begin(), n, call.data.begin());
    return ScsiGood(static_cast<uint32_t>(n));
  }
  if (auto r = MassStorageCommand(call, identity, userArea, userArea.SectorCount())) return *r;
  return CheckCondition(sense::kInvalidOpcode);
}

}  // namespace kx::sim
