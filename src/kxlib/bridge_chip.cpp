#include "kxlib/bridge_chip.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>

#include "kxlib/station.h"
#include "kxlib/vendor_commands.h"

namespace kx {

namespace {

constexpr size_t kChipIdOffset = 36;  // start of the vendor-specific area of the INQUIRY reply
constexpr BridgeType kBridgeWhenUnchecked = 7;

// One row of the bridge-chip list: ids compared at reply bytes offset..offset+size-1.
struct ChipRow {
  size_t offset;
  std::initializer_list<std::string_view> ids;
  BridgeType type;
};

using namespace std::string_view_literals;

// Tried in this order; the first match wins.
const std::array<ChipRow, 14> kChipRows = {{
    {kChipIdOffset, {"k701"}, 1},
    {kChipIdOffset, {"k702"}, 9},
    {kChipIdOffset, {"k703"}, 4},
    {kChipIdOffset, {"k704"}, 7},
    {kChipIdOffset, {"k705"}, 8},
    {kChipIdOffset, {"k706"}, 11},
    {kChipIdOffset, {"k707"}, 12},
    {kChipIdOffset, {"k708"}, 12},
    {kChipIdOffset, {"k709"}, 13},
    {kChipIdOffset, {"\x3C\x91\x5A\x22"sv}, 14},
    {kChipIdOffset + 1, {"B91", "B92", "B93", "B94"}, 13},
    {kChipIdOffset, {"k710"}, 13},
    {kChipIdOffset, {"k711"}, 13},
    // The maker's own USB controllers. The family has one further four-character id that is
    // not known here; it is to be added with the ids of the chips the station actually uses.
    {kChipIdOffset, {"k712", "R10X", "k11x", "R11X"}, kBridgeUsbCommandPath},
}};

BridgeType LookUpChipId(std::span<const uint8_t, kInquiryLength> reply) {
  for (const ChipRow& row : kChipRows) {
    for (std::string_view id : row.ids) {
      const auto field = reply.subspan(row.offset, id.size());
      if (std::equal(field.begin(), field.end(), id.begin(),
                     [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
        return row.type;
    }
  }
  return kBridgeUnknown;
}

}  // namespace

BridgeType GetBridgeChipType(int port) {
  // Cleared first: a port that sends nothing (or a short answer) must not show stale bytes as
  // a chip id.
  std::array<uint8_t, kInquiryLength> reply{};
  BridgeType type = kBridgeUnknown;
  if (VC_STD_Inquiry(port, reply) == VcResult::Success) type = LookUpChipId(reply);
  if (TheStation().DeviceOptions.EnNoCheckBridge != 0 && type != kBridgeUsbCommandPath)
    type = kBridgeWhenUnchecked;
  return type;
}

bool IsSupportedBridgeType(BridgeType type) {
  switch (type) {
    case 1:
    case 4:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
    case 13:
    case 14:
      return true;
    default:
      return false;
  }
}

bool VC_BridgeCmd32(int port, uint8_t value) {
  const std::array<uint8_t, 12> cdb = {0xFF, 0x04, 0x32, value, 0, 0, 0, 0, 0, 0, 0, 0};
  return SendPortCommand(port, kDataOut, cdb, {}, false) == 1;
}

}  // namespace kx
