// Stand-in images for tests and the sample station: files with the layout the station reads from
// the program images ("GDP.bin", "GDP_OLD.bin", "satatest.bin") and from the system firmware
// images (the SATA image named after the flash code, its USB variant, "SYS_S.bin" and
// "SYS_U.bin"), whose code is no code at all.
//
// A program image is 131,072 bytes: a short text naming it at byte 0, the magic ("GDP_" or
// "TST_") at 768, the six-character version at 772, the four-character flash code at 800, zeros
// from 1280 (where the loader writes the configuration block), a filler pattern elsewhere. The
// simulated controller starts the matching program when it jumps to such an image.
//
// A system firmware image (`firmwareBytes` long) has its header page at byte 0: a short text at
// 0; the identity block (SATA image: IDENTIFY DEVICE data from byte 80, built like the simulated
// drive's own with no capacity; USB image: ids, names and string descriptors from byte 100);
// "KXSS" at 768; the 17-character version at 774 (its first three characters the SATA image's
// version number, 777..779 the USB image's); the controller id at 812; the USB image's tag at
// 816; zeros from 1280 to 4096 (the configuration block the download fills in) but for the
// SATA image's image code at 1308. The rest is a filler pattern that never reads "KXSS".
//
// Every image ends so that the byte at size - 2 is 0xA5 and every byte but that one adds up to 0
// modulo 256 (the last byte makes it so).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx::sim {

constexpr size_t kProgramImageBytes = 131072;
constexpr size_t kProgramVersionAt = 772;
constexpr size_t kProgramVersionBytes = 6;
constexpr size_t kProgramFlashCodeAt = 800;
constexpr size_t kProgramFlashCodeBytes = 4;

struct StandInImage {
  std::string fileName;
  std::vector<uint8_t> bytes;
};

// One image; a version or flash code longer than its field is cut, a shorter one zero-padded.
std::vector<uint8_t> BuildStandInProgramImage(std::string_view magic, std::string_view version,
                                              std::string_view flashCode);
// The flash code the stand-in program images carry unless told otherwise.
inline constexpr std::string_view kStandInProgramFlashCode = "08CB";
// "GDP.bin", "GDP_OLD.bin" and "satatest.bin", all with the flash code `flashCode`.
std::vector<StandInImage> StandInProgramImages(
    std::string_view flashCode = kStandInProgramFlashCode);
// Writes the images into `folder` (created when missing), but those named in `withheld`. False
// with a message in `error` when a file cannot be written.
bool WriteStandInProgramImages(const std::filesystem::path& folder, std::string& error,
                               std::string_view flashCode = kStandInProgramFlashCode,
                               std::span<const std::string> withheld = {});

// The header values of a stand-in system firmware image.
struct StandInFirmwareHeader {
  bool usb = false;
  size_t bytes = 64 * 1024;
  std::string revision = "KX1.021";  // IDENTIFY firmware revision (SATA) at 126
  std::string version = "02110101012400001";
  std::string controllerId = "T72";
  std::string usbTag = "U021";
  std::array<uint8_t, 2> imageCode{0x21, 0x07};
};

// The USB image's version text: the SATA image's with its version number moved to 777..779.
std::string StandInUsbVersion(std::string_view sataVersion);
std::vector<uint8_t> BuildStandInFirmwareImage(const StandInFirmwareHeader& header);
// The SATA image under `sataName`, the USB image under `usbName` (32 KB), and the same pair as
// "SYS_S.bin" and "SYS_U.bin" for default-firmware mode.
std::vector<StandInImage> StandInFirmwareImages(std::string_view sataName,
                                                std::string_view usbName);
// Writes images into `folder` (created when missing). False with a message in `error` when a
// file cannot be written.
bool WriteStandInImages(const std::filesystem::path& folder,
                        const std::vector<StandInImage>& images, std::string& error);

}  // namespace kx::sim
