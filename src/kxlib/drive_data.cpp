#include "kxlib/drive_data.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstring>
#include <memory>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/vendor_commands.h"
#include "kxlib/vendor_packet.h"
#include "platform/platform.h"

namespace kx {

namespace {

// --- 16-bit little-endian words ---

uint16_t FromLe16(uint16_t v) {
  if constexpr (std::endian::native == std::endian::big) v = static_cast<uint16_t>(v << 8 | v >> 8);
  return v;
}

uint16_t LoadWord(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return FromLe16(v);
}

void StoreWord(uint8_t* p, uint16_t v) {
  v = FromLe16(v);  // the swap is its own inverse
  std::memcpy(p, &v, sizeof v);
}

// The LBA pattern of any transfer is a window of one whole cycle of the 16-bit counter (word i
// of the cycle holds i), starting at the transfer's first word and wrapping at the end. Fill
// and verify copy from and compare with that cycle, so they run at memcpy / memcmp speed.
constexpr size_t kCounterCycleBytes = 65536 * 2;

std::span<const uint8_t> CounterCycle() {
  static const std::unique_ptr<uint8_t[]> cycle = [] {
    auto bytes = std::make_unique<uint8_t[]>(kCounterCycleBytes);
    for (size_t i = 0; i < kCounterCycleBytes / 2; ++i) StoreWord(&bytes[2 * i], uint16_t(i));
    return bytes;
  }();
  return {cycle.get(), kCounterCycleBytes};
}

// Calls piece(cycle part, offset in the data) for the consecutive parts of the cycle that the
// words of data starting at counter value first line up with; stops when piece returns false.
template <typename Piece>
void ForCyclePieces(size_t wordBytes, uint16_t first, Piece&& piece) {
  const auto cycle = CounterCycle();
  size_t from = size_t{first} * 2;
  for (size_t done = 0; done < wordBytes; from = 0) {
    const size_t n = std::min(wordBytes - done, kCounterCycleBytes - from);
    if (!piece(cycle.subspan(from, n), done)) return;
    done += n;
  }
}

// The index of the first differing word of two byte ranges of equal length, or nullopt.
std::optional<size_t> FirstDifferingWord(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return std::nullopt;
  return static_cast<size_t>(std::ranges::mismatch(a, b).in1 - a.begin()) / 2;
}

void FillCounter(std::span<uint8_t> data, uint16_t first) {
  ForCyclePieces(data.size() & ~size_t{1}, first, [&](std::span<const uint8_t> part, size_t at) {
    std::memcpy(data.data() + at, part.data(), part.size());
    return true;
  });
}

std::optional<size_t> FindCounterMismatch(std::span<const uint8_t> data, uint16_t first) {
  std::optional<size_t> found;
  ForCyclePieces(data.size() & ~size_t{1}, first, [&](std::span<const uint8_t> part, size_t at) {
    if (const auto word = FirstDifferingWord(data.subspan(at, part.size()), part))
      found = at / 2 + *word;
    return !found;
  });
  return found;
}

// Every word equals value when the first one does and each word equals the one before it.
std::optional<size_t> FindRepeatMismatch(std::span<const uint8_t> data, uint16_t value) {
  const size_t wordBytes = data.size() & ~size_t{1};
  if (wordBytes == 0) return std::nullopt;
  if (LoadWord(data.data()) != value) return 0;
  const auto shifted =
      FirstDifferingWord(data.subspan(2, wordBytes - 2), data.first(wordBytes - 2));
  if (!shifted) return std::nullopt;
  return *shifted + 1;  // word k+1 differs from word k, which still equals value
}

uint16_t CounterWord(uint16_t first, size_t i) {
  return static_cast<uint16_t>(first + i);
}

uint16_t PatternStart(uint32_t lba) {
  return static_cast<uint16_t>(lba << 8);  // (L x 256) mod 65,536
}

// --- sector tests ---

// The part of the buffer one transfer of count sectors uses (all of it when it is shorter: the
// transfer then fails in the builder without sending).
std::span<uint8_t> TransferBytes(std::span<uint8_t> buffer, uint16_t count) {
  return buffer.first(std::min(buffer.size(), size_t{count} * kSectorSize));
}

bool Ok(VcResult result) {
  return result == VcResult::Success;
}

// Kind 3 at the first word that differs from the LBA pattern; true when none does.
bool CheckPattern(std::span<uint8_t> buffer, std::span<const uint8_t> data, uint32_t lba) {
  const auto index = FindLbaPatternMismatch(data, lba);
  if (!index) return true;
  RWErrorRecord{RWErrorRecord::kMiscompare, lba, CounterWord(PatternStart(lba), *index),
                LoadWord(data.data() + 2 * *index), static_cast<uint32_t>(*index)}
      .Store(buffer);
  return false;
}

// --- identity block ---

// A settings or caller text as the page takes it: up to its first zero byte, at most limit
// characters.
std::string_view TextOf(std::string_view text, size_t limit) {
  return text.substr(0, std::min(text.find('\0'), limit));
}

// The hexadecimal digit at position i of text; 0 for a position past the end or a character
// that is not a digit.
uint8_t DigitAt(std::string_view text, size_t i) {
  return i < text.size() ? HexDigitValue(text[i]).value_or(0) : 0;
}

// The number that the leading hexadecimal digits of text spell (at most four); 0 without any.
uint16_t HexNumber(std::string_view text) {
  uint16_t value = 0;
  for (size_t i = 0; i < std::min<size_t>(text.size(), 4); ++i) {
    const auto digit = HexDigitValue(text[i]);
    if (!digit) break;
    value = static_cast<uint16_t>(value << 4 | *digit);
  }
  return value;
}

// Spaces, then the text in ATA string order: character k goes to byte k+1 when k is even and
// to byte k-1 when k is odd (the fields have even widths).
void PutAtaString(std::span<uint8_t> field, std::string_view text) {
  std::ranges::fill(field, ' ');
  text = TextOf(text, field.size());
  for (size_t k = 0; k < text.size(); ++k) field[k ^ 1] = static_cast<uint8_t>(text[k]);
}

// Spaces, then the text from the field's start.
void PutPaddedText(std::span<uint8_t> field, std::string_view text) {
  std::ranges::fill(field, ' ');
  text = TextOf(text, field.size());
  std::ranges::copy(text, field.begin());
}

// Hexadecimal digit k (0..15, the most significant first) of the WWN: a nine-character unique id
// follows "5" and the six digits of the OUI setting; any other text gives its own first 16.
uint8_t WwnDigit(std::string_view wwn, std::string_view oui, size_t k) {
  constexpr size_t kUniqueIdLength = 9;
  constexpr size_t kOuiDigits = 6;
  if (wwn.size() != kUniqueIdLength) return DigitAt(wwn, k);
  if (k == 0) return 5;  // NAA 5: IEEE registered
  if (k <= kOuiDigits) return DigitAt(oui, k - 1);
  return DigitAt(wwn, k - 1 - kOuiDigits);
}

uint8_t PortSataSpeed(int port) {
  const PortDeviceRecord* record = FindPort(port);
  return record != nullptr ? record->SataSpeed : 0;
}

// IDENTIFY data offsets (bytes of the 512-byte block, words where named so).
constexpr size_t kSerialField = 20, kSerialWidth = 20;
constexpr size_t kFirmwareField = 46, kFirmwareWidth = 8;
constexpr size_t kModelField = 54, kModelWidth = 40;
constexpr size_t kWwnWord = 108;
constexpr size_t kSataCapabilitiesLow = 76 * 2;   // word 76 low byte
constexpr size_t kSataFeaturesHigh = 78 * 2 + 1;  // word 78 high byte; bit 0 = device sleep
constexpr size_t kResetResultsHigh = 93 * 2 + 1;  // word 93 high byte
constexpr uint8_t kUdma5ResetResults = 0x20;

void CustomizeSataIdentity(int port, std::span<uint8_t> identify, std::string_view serialNumber,
                           std::string_view wwn, const SettingBlockRecord& settings,
                           std::span<const std::string, kIdentifyWords> overrides) {
  PutAtaString(identify.subspan(kSerialField, kSerialWidth), serialNumber);
  PutAtaString(identify.subspan(kFirmwareField, kFirmwareWidth), settings.FirmwareVer);
  PutAtaString(identify.subspan(kModelField, kModelWidth), settings.ModelNum);

  wwn = TextOf(wwn, std::string_view::npos);
  const std::string_view oui = TextOf(settings.OUI, std::string_view::npos);
  for (size_t j = 0; j < 4; ++j) {
    uint16_t word = 0;
    for (size_t k = 4 * j; k < 4 * j + 4; ++k)
      word = static_cast<uint16_t>(word << 4 | WwnDigit(wwn, oui, k));
    StoreWord(&identify[2 * (kWwnWord + j)], word);
  }

  for (size_t n = 0; n < kIdentifyWords; ++n) {
    const std::string_view entry = TextOf(overrides[n], std::string_view::npos);
    if (!entry.empty() && entry[0] == 'Z') StoreWord(&identify[2 * n], HexNumber(entry.substr(1)));
  }

  if (settings.IDE_UDMA5) identify[kResetResultsHigh] = kUdma5ResetResults;

  // The speed limit s sets bits 1..s of the low nibble (1: Gen1, 2: +Gen2, 3: +Gen3); the
  // settings keep it at 0..3, and anything larger counts as 3.
  const uint8_t speed = PortSataSpeed(port);
  const unsigned limit = std::min<unsigned>(settings.LimitSATASpeed, 3);
  identify[kSataCapabilitiesLow] =
      limit ? static_cast<uint8_t>((speed & 0xF0) | ((1u << (limit + 1)) - 2)) : speed;

  if (settings.EnDeviceSleep)
    identify[kSataFeaturesHigh] |= 0x01;
  else
    identify[kSataFeaturesHigh] &= 0xFE;
}

// USB image header page offsets.
constexpr size_t kUsbVendorId = 100, kUsbProductId = 102;
constexpr size_t kUsbFlagsByte = 111;
constexpr size_t kUsbVendorName = 118, kUsbVendorNameWidth = 8;
constexpr size_t kUsbProductName = 126, kUsbProductNameWidth = 16;

struct StringDescriptorSlot {
  size_t offset;      // the length byte; the characters start 2 bytes further
  size_t blankUnits;  // character units set to a space before it is written
  size_t maxChars;
};
constexpr StringDescriptorSlot kManufacturerSlot{158, 8, 16};
constexpr StringDescriptorSlot kProductSlot{192, 12, 24};
constexpr StringDescriptorSlot kSerialSlot{242, 20, 20};

void BlankStringDescriptor(std::span<uint8_t> page, const StringDescriptorSlot& slot) {
  for (size_t k = 0; k < slot.blankUnits; ++k) StoreWord(&page[slot.offset + 2 + 2 * k], ' ');
}

// Its length byte and its characters as 16-bit units; the type byte stays as the image has it.
void PutStringDescriptor(std::span<uint8_t> page, const StringDescriptorSlot& slot,
                         std::string_view text) {
  text = TextOf(text, slot.maxChars);
  page[slot.offset] = static_cast<uint8_t>(2 + 2 * text.size());
  for (size_t k = 0; k < text.size(); ++k)
    StoreWord(&page[slot.offset + 2 + 2 * k], static_cast<uint8_t>(text[k]));
}

void CustomizeUsbIdentity(std::span<uint8_t> page, std::string_view serialNumber,
                          const SettingBlockRecord& settings) {
  StoreWord(&page[kUsbVendorId], HexNumber(TextOf(settings.VendorID, std::string_view::npos)));
  StoreWord(&page[kUsbProductId], HexNumber(TextOf(settings.ProductID, std::string_view::npos)));
  PutPaddedText(page.subspan(kUsbVendorName, kUsbVendorNameWidth), settings.VendorName);
  PutPaddedText(page.subspan(kUsbProductName, kUsbProductNameWidth), settings.ProductName);

  for (const auto* slot : {&kManufacturerSlot, &kProductSlot, &kSerialSlot})
    BlankStringDescriptor(page, *slot);
  page[kUsbFlagsByte] &= 0x7F;

  PutStringDescriptor(page, kManufacturerSlot, settings.ManufStr);
  PutStringDescriptor(page, kProductSlot, settings.ProdStr);
  PutStringDescriptor(page, kSerialSlot, serialNumber);
}

// A name field as text: up to its first zero byte, without the blanks that pad it.
std::string FieldText(std::span<const uint8_t> field) {
  std::string text(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string DescriptorText(std::span<const uint8_t> page, const StringDescriptorSlot& slot) {
  const size_t chars =
      std::min<size_t>(page[slot.offset] < 2 ? 0 : (page[slot.offset] - 2) / 2, slot.maxChars);
  std::string text;
  for (size_t k = 0; k < chars; ++k) text += static_cast<char>(page[slot.offset + 2 + 2 * k]);
  return text;
}

}  // namespace

UsbIdentityText ReadUsbIdentity(std::span<const uint8_t> page) {
  if (page.size() < kUsbIdentityPageBytes) return {};
  return {FieldText(page.subspan(kUsbVendorName, kUsbVendorNameWidth)),
          FieldText(page.subspan(kUsbProductName, kUsbProductNameWidth)),
          DescriptorText(page, kSerialSlot)};
}

// --- RWErrorRecord ---

RWErrorRecord RWErrorRecord::From(std::span<const uint8_t> buffer) {
  RWErrorRecord r;
  if (buffer.size() < kSize) return r;
  std::array<uint32_t, 5> words;
  std::memcpy(words.data(), buffer.data(), kSize);
  return {words[0], words[1], words[2], words[3], words[4]};
}

void RWErrorRecord::Store(std::span<uint8_t> buffer) const {
  if (buffer.size() < kSize) return;
  const std::array<uint32_t, 5> words = {Kind, Lba, Expected, Actual, WordIndex};
  std::memcpy(buffer.data(), words.data(), kSize);
}

// --- LBA test pattern ---

void FillLbaPattern(std::span<uint8_t> data, uint32_t lba) {
  FillCounter(data, PatternStart(lba));
}

std::optional<size_t> FindLbaPatternMismatch(std::span<const uint8_t> data, uint32_t lba) {
  return FindCounterMismatch(data, PatternStart(lba));
}

std::optional<size_t> FindValueMismatch(std::span<const uint8_t> data, uint16_t value) {
  return FindRepeatMismatch(data, value);
}

// --- Identity block ---

bool CustomizeIdentifyData(int port, std::span<uint8_t> page, bool sataImage,
                           std::string_view serialNumber, std::string_view wwn) {
  const PortRunContext* context = FindRunContext(port);
  if (context == nullptr) return false;
  const SettingBlockRecord& settings = context->Settings;
  const std::span<const std::string, kIdentifyWords> overrides = context->IdentifyOverride;
  if (sataImage) {
    if (page.size() < kSataIdentityPageBytes) return false;
    CustomizeSataIdentity(port, page.subspan(kIdentifyInPage, 512), serialNumber, wwn, settings,
                          overrides);
  } else {
    if (page.size() < kUsbIdentityPageBytes) return false;
    CustomizeUsbIdentity(page, serialNumber, settings);
  }
  return true;
}

// --- Capacity ---

bool VA_IdentifyDevice(int port, std::span<uint8_t> buffer, uint8_t sectorCount) {
  return Ok(VC_STD_IdentifyDevice(port, sectorCount, buffer));
}

uint32_t GetIdentifyCapacity(int port) {
  std::array<uint8_t, kSectorSize> identify{};
  if (!VA_IdentifyDevice(port, identify, 1)) return 0;
  const uint32_t lba28 = uint32_t{LoadWord(&identify[122])} << 16 | LoadWord(&identify[120]);
  if (lba28 != 0x0FFFFFFF) return lba28;
  uint64_t lba48 = 0;
  for (size_t word = 4; word-- > 0;) lba48 = lba48 << 16 | LoadWord(&identify[200 + 2 * word]);
  if (lba48 > 0xFFFFFFFF) {
    // Over 2 TiB: the low 32 bits would be a smaller drive that a capacity check could pass and
    // a format would fill. The largest count shows it, as READ CAPACITY(10) does for such a drive.
    DebugPrint("GetIdentifyCapacity: %" PRIu64
               " sectors do not fit 32 bits, taken as 4294967295\r\n",
               lba48);
    return 0xFFFFFFFF;
  }
  return lba48 == 0xFFFFFFFF ? 0 : static_cast<uint32_t>(lba48);
}

namespace {

std::optional<uint32_t> ReadLastLba(int port) {
  std::array<uint8_t, kSectorSize> reply{};
  if (!Ok(VC_STD_ReadCapacity(port, 1, reply))) return std::nullopt;
  return uint32_t{reply[0]} << 24 | uint32_t{reply[1]} << 16 | uint32_t{reply[2]} << 8 | reply[3];
}

}  // namespace

uint32_t GetReadCapacity(int port) {
  return ReadLastLba(port).value_or(0);
}

uint32_t GetDriveCapacity(int port) {
  if (!IsUsbCommandPath(port)) return GetIdentifyCapacity(port);
  const auto lastLba = ReadLastLba(port);
  if (!lastLba) return 0;
  return *lastLba == UINT32_MAX ? *lastLba : *lastLba + 1;
}

// --- Sector tests ---

bool WriteReadVerifyPattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount,
                            uint32_t lba) {
  const auto data = TransferBytes(buffer, sectorCount);
  FillLbaPattern(data, lba);
  if (!Ok(VC_STD_WriteSectors(port, sectorCount, lba, buffer))) return false;
  std::ranges::fill(data, 0);
  if (!Ok(VC_STD_FlushCache(port))) return false;
  // Lets the drive settle between the flush and the read back; a stop request ends the wait and
  // the read after it.
  platform::TheSleeper().SleepMs(10);
  if (!Ok(VC_STD_ReadSectors(port, sectorCount, lba, buffer))) return false;
  return CheckPattern(buffer, data, lba);
}

bool ReadVerifyPattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba) {
  const auto data = TransferBytes(buffer, sectorCount);
  std::ranges::fill(data, 0);
  if (!Ok(VC_STD_ReadSectors(port, sectorCount, lba, buffer))) return false;
  return CheckPattern(buffer, data, lba);
}

bool ReadVerifyValue(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba,
                     uint16_t value) {
  const auto data = TransferBytes(buffer, sectorCount);
  std::ranges::fill(data, 0);
  if (!Ok(VC_STD_ReadSectors(port, sectorCount, lba, buffer))) return false;
  const auto index = FindValueMismatch(data, value);
  if (!index) return true;
  const auto i = static_cast<uint32_t>(*index);
  RWErrorRecord{RWErrorRecord::kMiscompare, lba + i, value, LoadWord(data.data() + 2 * i), i}.Store(
      buffer);
  return false;
}

bool WriteZeroSectors(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba) {
  std::ranges::fill(TransferBytes(buffer, sectorCount), 0);
  return Ok(VC_STD_WriteSectors(port, sectorCount, lba, buffer));
}

bool WritePattern(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba) {
  FillLbaPattern(TransferBytes(buffer, sectorCount), lba);
  return Ok(VC_STD_WriteSectors(port, sectorCount, lba, buffer));
}

// --- One-command wrappers ---

bool VA_WriteSectors(int port, std::span<uint8_t> buffer, uint16_t sectorCount, uint32_t lba) {
  return Ok(VC_STD_WriteSectors(port, sectorCount, lba, buffer));
}

bool VA_SATA_ReadCmd(int port, std::span<uint8_t> buffer, uint32_t sectorCount, bool ext48,
                     uint8_t lbaLow) {
  return Ok(VC_SATA_ReadCmd(port, buffer, sectorCount, ext48, lbaLow));
}

bool VA_ReadEraseCount(int port, std::span<uint8_t> buffer, uint32_t sectors, uint8_t selector,
                       uint8_t ceIndex) {
  return Ok(VC_ReadEraseCount(port, selector, ceIndex, 0, buffer, sectors));
}

bool VA_ReadLaterBadList(int port, std::span<uint8_t> buffer, uint32_t sectors, uint8_t selector,
                         uint8_t bankIndex) {
  return Ok(VC_ReadLaterBadList(port, selector, bankIndex, 0, buffer, sectors));
}

}  // namespace kx
