/*
 * Reads what the detail window shows of one port: the drive's identity page and the table of its
 * flash ids. ReadDetailPage takes the USB or the ATA way by the port's route and shows a fail text
 * when the drive does not answer. ReadFlashIdPage first brings the drive into loader mode if
 * needed, so unlike the identity read it changes the drive's state. The helpers cut text out of
 * raw replies and keep within the bytes they are given.
 */
#include "console/detail_window.h"

#include <algorithm>
#include <cstdio>

#include "kxlib/debug_print.h"
#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_ops.h"
#include "platform/platform.h"
#include "production/drive_state.h"
#include "production/flash_tests.h"
#include "production/system_tables.h"

namespace kx::console {
namespace {

// Byte offsets into the configuration page. For the manufacturer, product and serial strings the
// offset is that of the descriptor's length byte, two bytes before the first character.
constexpr size_t kConfigBytes = 4'096;
constexpr size_t kVendorNameAt = 118, kVendorNameWidth = 8;
constexpr size_t kProductNameAt = 126, kProductNameWidth = 16;
constexpr size_t kManufacturerAt = 158, kManufacturerChars = 16;
constexpr size_t kProductStringAt = 192, kProductStringChars = 24;
constexpr size_t kSerialAt = 242, kSerialChars = 20;
constexpr size_t kFwInfoAt = 768, kFwInfoWidth = 64;
constexpr size_t kIdTableChannels = 7, kIdTableBanks = 8;
// The id read's channel and chip-enable bytes address at most this many.
constexpr uint32_t kMaxIdChannels = 8, kMaxIdBanks = 16;

// Characters up to the first zero byte, at most `width`, never past the page.
std::string TextAt(std::span<const uint8_t> page, size_t at, size_t width) {
  std::string text;
  for (size_t i = at; i < std::min(page.size(), at + width) && page[i] != 0; ++i)
    text += static_cast<char>(page[i]);
  return text;
}

std::string Hex2(uint8_t high, uint8_t low) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X", high, low);
  return text;
}

// Takes bytes `from` up to but not including `to`. ATA identify text holds the two characters of
// each word swapped, so "XK" in the reply reads "KX".
std::string SwappedText(std::span<const uint8_t> identify, size_t from, size_t to) {
  std::vector<uint8_t> bytes(identify.begin() + from, identify.begin() + to);
  SwapBytePairs(bytes);
  return std::string(bytes.begin(), bytes.end());
}

void Fail(DetailPage& page) {
  page.serialNumber = page.fwVersion = page.modelNumber = page.capacity = kFailText;
}

std::string CapacityText(int port) {
  // 2,048 sectors of 512 bytes make one MB, so 65,536 gives "32 MB"; a remainder is dropped.
  return std::to_string(GetDriveCapacity(port) / 2'048) + " MB";
}

}  // namespace

// A USB string descriptor's length byte counts itself, the type byte and two bytes per character:
// 42 gives (42 - 2) / 2 = 20 characters. A length below 2 counts as empty, since the subtraction
// would wrap. Only the low byte of each character is kept.
std::string DescriptorChars(std::span<const uint8_t> page, size_t at, size_t limit) {
  if (at >= page.size()) return {};
  const size_t length = page[at];
  const size_t count = std::min(length >= 2 ? (length - 2) / 2 : size_t{0}, limit);
  std::string text;
  for (size_t i = 0; i < count && at + 2 + 2 * i < page.size(); ++i)
    text += static_cast<char>(page[at + 2 + 2 * i]);
  return text;
}

void TakeUsbIdentity(std::span<const uint8_t> config, DetailPage& page) {
  // The firmware text ends last, at 768 + 64 = 832, so this one check covers every offset below. A
  // shorter page leaves the fields as they were.
  if (config.size() < kFwInfoAt + kFwInfoWidth) return;
  page.vendorName = TextAt(config, kVendorNameAt, kVendorNameWidth);
  page.productName = TextAt(config, kProductNameAt, kProductNameWidth);
  page.manufacturerString = DescriptorChars(config, kManufacturerAt, kManufacturerChars);
  page.productString = DescriptorChars(config, kProductStringAt, kProductStringChars);
  page.serialNumber = DescriptorChars(config, kSerialAt, kSerialChars);
  page.fwInfo = TextAt(config, kFwInfoAt, kFwInfoWidth);
  // The ids are stored low byte first: 0x34 at 100 and 0x12 at 101 give "1234".
  page.vid = Hex2(config[101], config[100]);
  page.pid = Hex2(config[103], config[102]);
}

DetailPage ReadDetailPage(int port) {
  DetailPage page;
  std::vector<uint8_t> buffer(kConfigBytes);
  const auto route = PortRouteOf(port);
  if (route->UsbCmdPath == 1) {
    // Only the result of the inquiry counts here; none of its reply is shown.
    if (VC_STD_Inquiry(port, std::span(buffer).first(512)) != VcResult::Success) {
      Fail(page);
      return page;
    }
    page.loaderMode = IsLoaderDevice(port);
    page.capacity = CapacityText(port);
    // The configuration page itself stays in the buffer for its USB identity.
    if (!page.loaderMode && ReadConfigUsbIdentity(port, buffer)) TakeUsbIdentity(buffer, page);
    return page;
  }
  if (!VA_IdentifyDevice(port, std::span(buffer).first(512), 1)) {
    Fail(page);
    return page;
  }
  // Taken before ReadSystemConfigPage is handed the same buffer. The ranges are ATA identify words
  // 10-19, 23-26 and 27-46.
  page.serialNumber = SwappedText(buffer, 20, 40);
  page.fwVersion = SwappedText(buffer, 46, 54);
  page.modelNumber = SwappedText(buffer, 54, 94);
  page.loaderMode = IsLoaderDevice(port);
  page.capacity = CapacityText(port);
  if (!page.loaderMode && ReadSystemConfigPage(port, buffer)) {
    // The firmware text comes from the port's run context and not from the buffer; without a
    // context it stays empty.
    const PortRunContext* context = FindRunContext(port);
    if (context != nullptr)
      page.fwInfo = TextAt(context->Flash.HeaderCopy, 0, context->Flash.HeaderCopy.size());
  }
  return page;
}

std::vector<std::string> FlashIdColumns(std::span<const uint8_t> reply) {
  std::vector<std::string> columns;
  for (size_t i = 0; i < std::min(reply.size(), kFlashIdBytes); ++i) {
    // Zero bytes are left out, so a column's place is not the byte's place: 0x11, 0x00, 0x22 gives
    // two columns.
    if (reply[i] == 0) continue;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", reply[i]);
    columns.push_back(text);
  }
  return columns;
}

std::vector<FlashIdRow> ReadFlashIdPage(int port) {
  std::vector<FlashIdRow> rows;
  DebugPrint("TabSheet2");
  if (!IsLoaderDevice(port)) {
    DebugPrint("bInstance: %d", port);
    SetVendorMode(port, true);
    EnableVendorCmd(port, kFlashIdVendorMode, 0);
    // Running out of polls is not an error by itself: the table read below then decides whether
    // there are rows.
    for (int poll = 0; poll < kLoaderPolls; ++poll) {
      if (IsLoaderDevice(port)) break;
      if (!platform::TheSleeper().SleepMs(kLoaderPollMs)) return rows;  // stopped
    }
  }
  std::vector<uint8_t> buffer(131'072);
  if (!GetFlashIdTable(port, buffer, 0)) return rows;
  // Copied out now because the id reads below reuse the start of the buffer.
  const uint32_t channels = buffer[kIdTableChannels];
  const uint32_t banks = buffer[kIdTableBanks];
  // The counts come from the drive, so they are checked before they drive the loops and are
  // narrowed to one byte each.
  if (channels > kMaxIdChannels || banks > kMaxIdBanks) {
    DebugPrint(
        "Flash ID: the table's %u channels and %u banks are past what the id read "
        "addresses\r\n",
        channels, banks);
    return rows;
  }
  uint32_t number = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t b = 0; b < banks; ++b) {
      // Cleared before each read so that bytes of the table or of the previous chip cannot show up
      // in this row.
      std::fill(buffer.begin(), buffer.begin() + 512, 0);
      if (!VA_ReadFlashId(port, static_cast<uint8_t>(c), static_cast<uint8_t>(b),
                          std::span(buffer).first(512), 1)) {
        DebugPrint("ERROR");
        continue;
      }
      // The number rises only for ids that were read. If bank 1 of three fails, banks 0 and 2
      // become rows 1 and 2, and the channel and bank fields still tell the real position.
      rows.push_back({++number, c, b, FlashIdColumns(std::span(buffer).first(kFlashIdBytes))});
    }
  }
  return rows;
}

}  // namespace kx::console
