/*
 * Turns one drive description into the forms its users need: USB ids and strings, the
 * configuration of the simulated drive, and a command line that the gadget program parses back.
 * Empty or zero fields stand for a default; they are left off the command line and resolved by the
 * same functions on both sides, so the gadget's drive and the checks' own drive come out equal.
 * The product id has no option, because it belongs to the USB device and not to the simulated
 * drive.
 */
#include "gadget/gadget_drive.h"

#include <charconv>

#include "support/sample_flash_part.h"

namespace kx::kernel_test {

namespace {

constexpr uint16_t kMakerVendorId = 0x4B58;
constexpr uint16_t kBridgeProductId = 0x3330;
constexpr uint16_t kMakerUsbProductId = 0x5530;
// Widened before the shift, since 2^32 does not fit in 32 bits.
constexpr uint64_t kMaxSectors = uint64_t{1} << 32;
constexpr uint32_t kMaxPagesPerBlock = 65'536;  // what the simulated flash takes

// The number must run to the very end of the text: in base 16 "28" gives 40, while "28h", "0x28",
// " 28" and an empty text are refused, as is a number too large for T. After a refusal the value
// may still have changed, as with "28h".
template <class T>
bool ParseNumber(const std::string& text, T& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// to_chars writes no terminator, so the string is cut at the returned end. 0xEC gives "ec",
// without a prefix, which ParseNumber reads back in base 16.
std::string Hex(unsigned value) {
  char text[8];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, end);
}

}  // namespace

UsbIdentity UsbIdentityOf(const GadgetDrive& drive) {
  UsbIdentity id;
  id.vendorId = kMakerVendorId;
  id.manufacturer = "Kestrix";
  if (drive.kind == GadgetKind::Bridge) {
    id.productId = kBridgeProductId;
    id.product = "KX USB-SATA Bridge";
  } else {
    id.productId = kMakerUsbProductId;
    id.product = "KX USB SSD";
  }
  // Replaces the number only; the product string stays that of the kind.
  if (drive.productId != 0) id.productId = drive.productId;
  return id;
}

sim::SimDriveConfig DriveConfigOf(const GadgetDrive& drive) {
  sim::SimDriveConfig config;
  const bool bridge = drive.kind == GadgetKind::Bridge;
  config.frontEnd = bridge ? sim::FrontEndKind::SataBridge : sim::FrontEndKind::MakerUsb;
  config.inquiry.chipId = sim::ChipId(drive.chip.empty() ? (bridge ? "k704" : "R10X") : drive.chip);
  config.userSectors = drive.sectors;
  if (!drive.serial.empty()) config.identity.serial = drive.serial;
  testing::SetSampleDriveFlash(config);
  // Must follow the sample flash, which would otherwise overwrite the drive's own count.
  if (drive.pagesPerBlock != 0) config.flash.pagesPerBlock = drive.pagesPerBlock;
  return config;
}

std::vector<std::string> GadgetArguments(const GadgetDrive& drive) {
  std::vector<std::string> args = {"--kind", drive.kind == GadgetKind::Bridge ? "bridge" : "usb",
                                   "--sectors", std::to_string(drive.sectors)};
  if (!drive.chip.empty()) args.insert(args.end(), {"--chip", drive.chip});
  if (!drive.serial.empty()) args.insert(args.end(), {"--serial", drive.serial});
  if (drive.pagesPerBlock != 0)
    args.insert(args.end(), {"--pages-per-block", std::to_string(drive.pagesPerBlock)});
  // The option carries one condition, so the first one set is passed on, in the order ATA command,
  // sub-opcode, CDB opcode.
  if (const auto& m = drive.stall) {
    std::string what = m->ataCommand  ? "ata=" + Hex(*m->ataCommand)
                       : m->subOpcode ? "sub=" + Hex(*m->subOpcode)
                                      : "op=" + Hex(m->cdbOpcode.value_or(0));
    args.insert(args.end(), {"--stall", what});
  }
  return args;
}

std::optional<GadgetDrive> ParseGadgetArguments(const std::vector<std::string>& args,
                                                std::vector<std::string>& rest,
                                                std::string& error) {
  GadgetDrive drive;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    const bool ours = option == "--kind" || option == "--chip" || option == "--sectors" ||
                      option == "--serial" || option == "--pages-per-block" || option == "--stall";
    if (!ours) {
      // The value of a foreign option is not known to be one here: it comes round as the next
      // unknown word, so "--log f" reaches rest as two entries in their order.
      rest.push_back(option);
      continue;
    }
    if (i + 1 >= args.size()) {
      error = option + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (option == "--kind") {
      if (value != "bridge" && value != "usb") {
        error = "--kind is bridge or usb, not " + value;
        return std::nullopt;
      }
      drive.kind = value == "bridge" ? GadgetKind::Bridge : GadgetKind::MakerUsb;
    } else if (option == "--chip") {
      if (value.size() != 4) {
        error = "--chip takes four characters";
        return std::nullopt;
      }
      drive.chip = value;
    } else if (option == "--sectors") {
      if (!ParseNumber(value, drive.sectors, 10) || drive.sectors < 1 ||
          drive.sectors > kMaxSectors) {
        error = "--sectors takes 1 .. 2^32";
        return std::nullopt;
      }
    } else if (option == "--serial") {
      drive.serial = value;
    } else if (option == "--pages-per-block") {
      if (!ParseNumber(value, drive.pagesPerBlock, 10) || drive.pagesPerBlock < 1 ||
          drive.pagesPerBlock > kMaxPagesPerBlock) {
        error = "--pages-per-block takes 1 .. 65536";
        return std::nullopt;
      }
    } else {
      // "ata=EC" splits into "ata" and 0xEC. The number is read into a wider type, so "op=128"
      // (0x128 = 296) fails the range check before the cast could cut it to 0x28. A value without
      // '=' is refused by the first test.
      const size_t eq = value.find('=');
      unsigned byte = 0;
      const std::string kind = value.substr(0, eq);
      if (eq == std::string::npos || !ParseNumber(value.substr(eq + 1), byte, 16) || byte > 0xFF ||
          (kind != "ata" && kind != "sub" && kind != "op")) {
        error = "--stall takes ata=XX, sub=XX or op=XX (hex)";
        return std::nullopt;
      }
      const auto b = static_cast<uint8_t>(byte);
      drive.stall = kind == "ata"   ? sim::OnAtaCommand(b)
                    : kind == "sub" ? sim::OnSubOpcode(b)
                                    : sim::OnCdbOpcode(b);
    }
  }
  return drive;
}

}  // namespace kx::kernel_test
