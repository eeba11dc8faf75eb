// Operations on a drive's user data and identity, composed from the standard commands: the
// identity block of the system firmware image's header page, the drive's capacity, the LBA test
// pattern with its write, read and verify, the zero-value check, and thin yes/no wrappers of
// single commands.
//
// A failed sector test leaves an RWErrorRecord at the start of the caller's buffer; the caller
// copies it into the port's error detail. Nothing here retries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// Five 32-bit words (host order) at the start of the data buffer after a failed sector test.
// Kinds 1 and 2 are written by the sector I/O builders and set only Kind and Lba.
struct RWErrorRecord {
  static constexpr uint32_t kWriteFailed = 1;
  static constexpr uint32_t kReadFailed = 2;
  static constexpr uint32_t kMiscompare = 3;
  static constexpr size_t kSize = 5 * sizeof(uint32_t);

  uint32_t Kind = 0;
  uint32_t Lba = 0;        // the transfer's first LBA (the value check adds the word index)
  uint32_t Expected = 0;   // kind 3: the expected 16-bit word
  uint32_t Actual = 0;     // kind 3: the word read back
  uint32_t WordIndex = 0;  // kind 3: the first differing 16-bit word of the transfer

  // Reads the record from the buffer's start (all zero when the buffer is shorter).
  static RWErrorRecord From(std::span<const uint8_t> buffer);
  // Writes it there when the buffer holds it.
  void Store(std::span<uint8_t> buffer) const;
  bool operator==(const RWErrorRecord&) const = default;
};

// --- LBA test pattern ---
// For a transfer starting at LBA L, 16-bit word i (little-endian) holds (L x 256 + i) mod 65,536:
// each sector carries the low byte of its own LBA in its high byte and the word's position in
// the sector in its low byte. Both functions cover every whole word of the span.
void FillLbaPattern(std::span<uint8_t> data, uint32_t lba);
// Index of the first word that differs from the pattern, or nullopt.
std::optional<size_t> FindLbaPatternMismatch(std::span<const uint8_t> data, uint32_t lba);
// Index of the first word that differs from value, or nullopt.
std::optional<size_t> FindValueMismatch(std::span<const uint8_t> data, uint16_t value);

// --- Identity block of the system firmware header page ---
// SATA image: the IDENTIFY DEVICE data from byte 80. USB image: ids, names and string
// descriptors (offsets below). The page must hold the block (kSataIdentityPageBytes or
// kUsbIdentityPageBytes); a shorter page is left alone and false comes back.
constexpr size_t kIdentifyInPage = 80;
constexpr size_t kSataIdentityPageBytes = kIdentifyInPage + 512;
constexpr size_t kUsbIdentityPageBytes = 284;

// Writes the drive's identity into the header page, from the port's run context: its settings
// and its 256 IDENTIFY word overrides ("Z" + hexadecimal digits); PortDevice.SataSpeed gives
// the SATA capabilities byte. False, with the page untouched, for an invalid port.
bool CustomizeIdentifyData(int port, std::span<uint8_t> page, bool sataImage,
                           std::string_view serialNumber, std::string_view wwn);

// The USB identity that a USB image's header page holds, and so the configuration of a
// controller booted from one, as texts: the vendor name (8) and product name (16) fields without
// their blank padding, and the serial number string descriptor's characters (the low bytes of
// its 16-bit units, as many as its length byte counts, at most 20). All empty for a page shorter
// than kUsbIdentityPageBytes.
struct UsbIdentityText {
  std::string VendorName;
  std::string ProductName;
  std::string SerialNumber;
};
UsbIdentityText ReadUsbIdentity(std::span<const uint8_t> page);

// --- Capacity ---
bool VA_IdentifyDevice(int port, std::span<uint8_t> buffer, uint8_t sectorCount);
// Sectors from IDENTIFY: words 60..61 unless they are 0x0FFFFFFF, else words 100..103 (0 when
// they are 0xFFFFFFFF); a count beyond 32 bits gives 0xFFFFFFFF with a debug line, never its low
// 32 bits. 0 when IDENTIFY fails.
uint32_t GetIdentifyCapacity(int port);
// READ CAPACITY(10)'s first four bytes: the drive's last LBA, not its sector count. 0 when the
// command fails.
uint32_t GetReadCapacity(int port);
// The drive's sector count: on a USB-command-path port READ CAPACITY's last LBA + 1 (0 when the
// command fails; 0xFFFFFFFF stays, a drive too large for READ CAPACITY(10)), else
// GetIdentifyCapacity.
// Every caller takes it as the count: the last LBA as it stands would leave the last sector out
// of the erase of all data and the host-side tests and fail the capacity checks of a drive of
// the product's size.
uint32_t GetDriveCapacity(int port);

// --- Sector tests: true = the drive passed (the callers' 1), false = the record tells why ---
// The buffer must hold sectorCount x 512 bytes (else the transfer fails, nothing is sent).
bool WriteReadVerifyPattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount,
                            uint32_t lba);
bool ReadVerifyPattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba);
bool ReadVerifyValue(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba,
                     uint16_t value);
bool WriteZeroSectors(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba);
bool WritePattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba);

// --- One-command wrappers: true when the builder returns Success ---
bool VA_WriteSectors(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba);
// The vendor read of the loader-mode exit check.
bool VA_SATA_ReadCmd(int port, std::span<uint8_t> buffer, uint32_t sectorCount, bool ext48,
                     uint8_t lbaLow);
bool VA_ReadEraseCount(int port, std::span<uint8_t> buffer, uint32_t sectors, uint8_t selector,
                       uint8_t ceIndex);
bool VA_ReadLaterBadList(int port, std::span<uint8_t> buffer, uint32_t sectors, uint8_t selector,
                         uint8_t bankIndex);

}  // namespace kx
