// A simulated drive served as a USB device from inside the kernel's virtual machine: what the
// gadget program (usb_gadget.cpp) runs and what the checks compare it with. The same description
// gives the gadget its command line, the USB device its ids and strings, and the checks' own
// in-process drive its configuration, so both answer alike.
//
// Every drive has the flash of the sample flash part (support/sample_flash_part.h), with more
// pages per block where a drive asks for them.
//
// USB ids: every kind has the maker's vendor id 0x4B58, which no usb-storage quirk names (a
// quirk such as NO_ATA_1X would make the kernel refuse ATA pass-through itself); a drive may
// take another product id so that a quirk can be set for it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/sim_drive.h"

namespace kx::kernel_test {

enum class GadgetKind : uint8_t { Bridge, MakerUsb };

// A bridge drive's product id of its own, for a check that gives it a usb-storage quirk.
inline constexpr uint16_t kQuirkBridgeProductId = 0x3331;

struct UsbIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string manufacturer;
  std::string product;
};

struct GadgetDrive {
  GadgetKind kind = GadgetKind::Bridge;
  std::string chip;            // the chip id at INQUIRY bytes 36..39; empty: the kind's
  uint64_t sectors = 1 << 16;  // user area, 512-byte sectors (32 MiB)
  std::string serial;          // the USB serial-number string, also the IDENTIFY serial
  uint32_t pagesPerBlock = 0;  // 0: the sample part's 64
  uint16_t productId = 0;      // 0: the kind's
  // A command that never completes: the drive holds it until the function is reset or unbound.
  std::optional<sim::FaultMatch> stall;
};

UsbIdentity UsbIdentityOf(const GadgetDrive& drive);
sim::SimDriveConfig DriveConfigOf(const GadgetDrive& drive);

// The gadget program's options for the drive, and back: "--kind bridge|usb --chip k704
// --sectors N --serial S [--pages-per-block N] [--stall ata=EC|sub=87|op=28]". nullopt with a
// message in `error` for a malformed option; options not about the drive are left to the caller
// (`rest`).
std::vector<std::string> GadgetArguments(const GadgetDrive& drive);
std::optional<GadgetDrive> ParseGadgetArguments(const std::vector<std::string>& args,
                                                std::vector<std::string>& rest, std::string& error);

}  // namespace kx::kernel_test
