/*
 * Builds byte images that carry the header fields of program and system firmware files around
 * plain filler, and writes them into a folder. Both builders work in the same order: fill the
 * whole image with a pattern, clear the header area, put the fields in, and seal the byte sum
 * last, because a byte changed after the seal would break the sum. The list functions pair
 * finished images with file names. WriteStandInImages does the disk work for either kind and stops
 * at the first failure.
 */
#include "sim/stand_in_images.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "sim/controller.h"
#include "sim/drive_data.h"

namespace kx::sim {

namespace {

constexpr size_t kConfigBlockEnd = 2048;
constexpr uint8_t kSumMarker = 0xA5;

// System firmware header page.
constexpr size_t kIdentifyAt = 80;
constexpr size_t kFirmwareMagicAt = 768;
constexpr size_t kFirmwareVersionAt = 774;
constexpr size_t kFirmwareVersionBytes = 17;
constexpr size_t kControllerIdAt = 812;
constexpr size_t kUsbTagAt = 816;
constexpr size_t kFirmwareConfigAt = 1280;
constexpr size_t kFirmwareConfigEnd = 4096;
constexpr size_t kImageCodeAt = 1308;
constexpr size_t kUsbImageBytes = 32 * 1024;

// Text longer than `width` is cut and shorter text is followed by zeros, so a field that is filled
// completely has no terminator. The caller keeps `at + width` within the image.
void PutField(std::vector<uint8_t>& image, size_t at, size_t width, std::string_view text) {
  for (size_t i = 0; i < width; ++i)
    image[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

void FillPattern(std::vector<uint8_t>& image) {
  // The product alone repeats every 256 bytes; adding the block number shifts each block by one.
  // Byte 0 is 0, and byte 256 is 7936 + 1, which the cast cuts to 1.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
}

// The byte at size - 2 becomes 0xA5 and the last byte makes every other byte sum to 0.
void SealByteSum(std::vector<uint8_t>& image) {
  image[image.size() - 2] = kSumMarker;
  // The sum leaves out the marker and the last byte, so the image needs at least two bytes. A sum
  // of 0x30 gives a last byte of 0xD0; a sum of 0 gives 0x100, which the cast cuts to 0.
  uint8_t sum = 0;
  for (size_t i = 0; i + 2 < image.size(); ++i) sum = static_cast<uint8_t>(sum + image[i]);
  image.back() = static_cast<uint8_t>(0x100 - sum);
}

// A USB string descriptor: length 2 + 2 x characters, type 3, the characters as 16-bit units.
void PutStringDescriptor(std::vector<uint8_t>& image, size_t at, std::string_view text) {
  // The length must fit one byte, which allows at most 126 characters. "Kestrix" has 7, so its
  // descriptor takes 2 + 14 = 16 bytes, 158..173 in the image.
  image[at] = static_cast<uint8_t>(2 + 2 * text.size());
  image[at + 1] = 0x03;
  for (size_t i = 0; i < text.size(); ++i) {
    image[at + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
    image[at + 3 + 2 * i] = 0;
  }
}

// The USB image's identity block: vendor and product ids, names and string descriptors.
void PutUsbIdentity(std::vector<uint8_t>& image) {
  std::fill(image.begin() + 100, image.begin() + 284, 0);
  // Both ids are stored low byte first.
  image[100] = 0x5C;  // vendor id 0x3A5C
  image[101] = 0x3A;
  image[102] = 0x01;  // product id 0x0701
  image[103] = 0x07;
  PutField(image, 118, 8, "KESTRIX ");
  PutField(image, 126, 16, "KX USB SSD      ");
  PutStringDescriptor(image, 158, "Kestrix");
  PutStringDescriptor(image, 192, "KX USB SSD");
  PutStringDescriptor(image, 242, "000000000000");
}

}  // namespace

std::vector<uint8_t> BuildStandInProgramImage(std::string_view magic, std::string_view version,
                                              std::string_view flashCode) {
  std::vector<uint8_t> image(kProgramImageBytes);
  FillPattern(image);
  // The header fields and the configuration block area (from 1280) start as zeros.
  std::fill(image.begin() + kProgramMagicAt, image.begin() + kConfigBlockEnd, 0);
  const std::string name = "KX stand-in program " + std::string(magic);
  PutField(image, 0, 64, name);
  PutField(image, kProgramMagicAt, 4, magic);
  PutField(image, kProgramVersionAt, kProgramVersionBytes, version);
  PutField(image, kProgramFlashCodeAt, kProgramFlashCodeBytes, flashCode);
  SealByteSum(image);
  return image;
}

std::vector<StandInImage> StandInProgramImages(std::string_view flashCode) {
  return {
      {"GDP.bin", BuildStandInProgramImage("GDP_", "GD2401", flashCode)},
      {"GDP_OLD.bin", BuildStandInProgramImage("GDP_", "GD2312", flashCode)},
      {"satatest.bin", BuildStandInProgramImage("TST_", "ST2401", flashCode)},
  };
}

bool WriteStandInProgramImages(const std::filesystem::path& folder, std::string& error,
                               std::string_view flashCode, std::span<const std::string> withheld) {
  std::vector<StandInImage> images = StandInProgramImages(flashCode);
  // Names must match exactly. Withholding only skips the write: a file of that name already in the
  // folder stays there.
  std::erase_if(
      images, [&](const StandInImage& i) { return std::ranges::count(withheld, i.fileName) != 0; });
  return WriteStandInImages(folder, images, error);
}

std::string StandInUsbVersion(std::string_view sataVersion) {
  // The default "02110101012400001" becomes "U01" + "021" + "10101012400001", 20 characters, and
  // is cut to the 17 of the field: "U0102110101012400". A version shorter than three characters is
  // taken as it is.
  std::string version = "U01" + std::string(sataVersion.substr(0, 3));
  if (sataVersion.size() > 3) version += sataVersion.substr(3);
  version.resize(std::min(version.size(), kFirmwareVersionBytes));
  return version;
}

std::vector<uint8_t> BuildStandInFirmwareImage(const StandInFirmwareHeader& header) {
  // The two bytes beyond the configuration area keep the seal out of it, even when `header.bytes`
  // asks for less.
  std::vector<uint8_t> image(std::max(header.bytes, kFirmwareConfigEnd + 2));
  // The pattern can produce the first letter of the magic: byte 19200, which is 768 into page 18,
  // would be 75, or 'K'.
  FillPattern(image);
  // The filler of every later page is moved off the magic: no page but the first is a header.
  for (size_t page = 1024; page + kFirmwareMagicAt < image.size(); page += 1024)
    image[page + kFirmwareMagicAt] = 0;
  std::fill(image.begin(), image.begin() + kFirmwareConfigEnd, 0);
  PutField(image, 0, 64,
           header.usb ? "KX stand-in system firmware USB" : "KX stand-in system firmware SATA");
  if (header.usb) {
    PutUsbIdentity(image);
  } else {
    DriveIdentity identity;
    identity.model = "KX STAND-IN SSD";
    identity.serial = "";
    identity.firmware = header.revision;
    // The firmware revision sits 46 bytes into IDENTIFY data, which puts it at 80 + 46 = 126 in
    // the image.
    const SectorBytes identify = BuildIdentifyData(identity, 0);
    std::copy(identify.begin(), identify.end(), image.begin() + kIdentifyAt);
  }
  PutField(image, kFirmwareMagicAt, 4, "KXSS");
  PutField(image, kFirmwareVersionAt, kFirmwareVersionBytes, header.version);
  // At most three characters go into the four-byte field, so its last byte is always zero.
  PutField(image, kControllerIdAt, 4, header.controllerId.substr(0, 3));
  if (header.usb) PutField(image, kUsbTagAt, 4, header.usbTag);
  std::fill(image.begin() + kFirmwareConfigAt, image.begin() + kFirmwareConfigEnd, 0);
  if (!header.usb) {
    image[kImageCodeAt] = header.imageCode[0];
    image[kImageCodeAt + 1] = header.imageCode[1];
  }
  SealByteSum(image);
  return image;
}

std::vector<StandInImage> StandInFirmwareImages(std::string_view sataName,
                                                std::string_view usbName) {
  StandInFirmwareHeader sata;
  StandInFirmwareHeader usb;
  usb.usb = true;
  usb.bytes = kUsbImageBytes;
  usb.version = StandInUsbVersion(sata.version);
  // Each image is built once and listed under two names, so both files of a pair hold the same
  // bytes.
  const auto sataImage = BuildStandInFirmwareImage(sata);
  const auto usbImage = BuildStandInFirmwareImage(usb);
  return {
      {std::string(sataName), sataImage},
      {std::string(usbName), usbImage},
      {"SYS_S.bin", sataImage},
      {"SYS_U.bin", usbImage},
  };
}

bool WriteStandInImages(const std::filesystem::path& folder,
                        const std::vector<StandInImage>& images, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error code is tested and not the return value, which is also false when the folder already
  // exists.
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  for (const StandInImage& image : images) {
    const std::filesystem::path path = folder / image.fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.bytes.data()),
              static_cast<std::streamsize>(image.bytes.size()));
    // This catches a failed open as well, since writing to a stream that did not open leaves it in
    // a failed state. Files written before the failure stay in the folder.
    if (!out.good()) {
      error = "cannot write " + path.string();
      return false;
    }
  }
  return true;
}

}  // namespace kx::sim
