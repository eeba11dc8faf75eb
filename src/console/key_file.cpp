/*
 * Builds, reads and writes the scrambled key file. BnKeyFileClick draws 128 random bytes,
 * BuildKeyFile scrambles them and lays the string over every second byte from position 20, and the
 * result replaces the file on disk. ReadKeyFile reverses the string part through KeyUnscramble.
 */
#include "console/key_file.h"

#include "platform/file_replace.h"

namespace kx::console {

namespace {

constexpr mode_t kOwnerOnly = 0600;

// Runs from 1 to 7 (index 6 gives 7, index 7 gives 1 again), so neither shift in the rotate
// helpers is ever by 0 or 8.
unsigned Rotation(size_t index) {
  return static_cast<unsigned>(index % 7) + 1;
}

uint8_t RotateLeft(uint8_t value, unsigned bits) {
  return static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

uint8_t RotateRight(uint8_t value, unsigned bits) {
  return static_cast<uint8_t>((value >> bits) | (value << (8 - bits)));
}

}  // namespace

uint8_t KeyScramble(uint8_t value, size_t index) {
  const uint8_t masked = value ^ kKeyMask[index % kKeyMask.size()];
  return static_cast<uint8_t>(RotateLeft(masked, Rotation(index)) + index);
}

// Undoes the steps of KeyScramble in reverse order: subtract the index modulo 256, rotate back,
// then unmask. A change to one function needs its mirror in the other.
uint8_t KeyUnscramble(uint8_t byte, size_t index) {
  const auto rotated = static_cast<uint8_t>(byte - index);
  return RotateRight(rotated, Rotation(index)) ^ kKeyMask[index % kKeyMask.size()];
}

KeyFileBytes BuildKeyFile(std::string_view encryption,
                          std::span<const uint8_t, kKeyFileSize> random) {
  KeyFileBytes file{};
  // Covers all 128 positions, so it has to run before the string is laid over it.
  for (size_t i = 0; i < kKeyFileSize; ++i) file[i] = KeyScramble(random[i], i);
  for (size_t j = 0; j < kKeyStringBytes; ++j) {
    // Byte 3 lands at position 26 but is scrambled with index 3, not 26; the last one, 23, lands
    // at 66.
    const auto byte = j < encryption.size() ? static_cast<uint8_t>(encryption[j]) : uint8_t{0};
    file[kKeyStringAt + 2 * j] = KeyScramble(byte, j);
  }
  return file;
}

std::optional<std::string> ReadKeyFile(std::span<const uint8_t> file) {
  if (file.size() != kKeyFileSize) return std::nullopt;
  std::string text;
  for (size_t j = 0; j < kKeyStringBytes; ++j) {
    const uint8_t byte = KeyUnscramble(file[kKeyStringAt + 2 * j], j);
    // A string of 24 bytes or more has no zero byte in the field; there the loop bound ends the
    // text.
    if (byte == 0) break;
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

bool BnKeyFileClick(std::string_view encryption, const std::string& programFolder,
                    platform::RandomSource& random, UiPort& ui) {
  const std::string path = programFolder + std::string(kKeyFileName);
  std::array<uint8_t, kKeyFileSize> fillers{};
  bool written = random.Fill(fillers);
  if (written) {
    const KeyFileBytes file = BuildKeyFile(encryption, fillers);
    const std::string_view content(reinterpret_cast<const char*>(file.data()), file.size());
    written = platform::ReplaceFileWhole(path, content, kOwnerOnly).ok;
  }
  fillers.fill(0);
  if (!written) {
    ui.Error("Cannot create the key file (" + path + ")");
    return false;
  }
  ui.Message("Generate the key file (" + path + ") successfully");
  return true;
}

bool BnKeyFileClick(PagesContext& pages, platform::RandomSource& random) {
  return BnKeyFileClick(pages.Form.LeEncryption.text, pages.ProgramFolder, random, pages.Ui);
}

}  // namespace kx::console
