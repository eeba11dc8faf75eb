// Key files of any content: the reader takes only 128 bytes, never reads past them, and what it
// reads is what a file built from that string holds at the string's positions, whatever the
// fillers.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "console/key_file.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx::console;
  const std::span<const uint8_t> file(data, size);
  const std::optional<std::string> text = ReadKeyFile(file);
  if (size != kKeyFileSize) {
    Require(!text.has_value());
    return 0;
  }
  Require(text.has_value() && text->size() <= kKeyStringBytes);
  Require(text->find('\0') == std::string::npos);

  // The fillers the file holds, unscrambled: a file built from them and the string read agrees
  // with the input everywhere but the string positions after the string's end.
  std::array<uint8_t, kKeyFileSize> fillers{};
  for (size_t i = 0; i < kKeyFileSize; ++i) fillers[i] = KeyUnscramble(data[i], i);
  const KeyFileBytes built = BuildKeyFile(*text, fillers);
  for (size_t i = 0; i < kKeyFileSize; ++i) {
    const bool stringByte =
        i >= kKeyStringAt && i < kKeyStringAt + 2 * kKeyStringBytes && (i - kKeyStringAt) % 2 == 0;
    if (!stringByte || (i - kKeyStringAt) / 2 < text->size()) Require(built[i] == data[i]);
  }
  Require(ReadKeyFile(built) == text);
  return 0;
}
