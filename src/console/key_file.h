// The key file "KeyFile.dat": the encryption string of the settings, hidden among random bytes
// and scrambled, written beside the program for a program outside the station (the station never
// reads it back). Its layout is fixed because that program reads it:
//
//   128 bytes; byte 20 + 2 x j (j = 0..23) holds byte j of the string field, scrambled with j;
//   every other byte i holds a random byte scrambled with i.
//   String field: the string's first 24 bytes, zero-filled after it.
//   Scramble K(value, index) = (rotl8(value ^ kKeyMask[index mod 16], index mod 7 + 1) + index)
//   mod 256; its inverse: value = rotr8((byte - index) mod 256, index mod 7 + 1) ^ kKeyMask[...].
//
// The random bytes come from the system's random source (never a generator seeded with the
// time); the file is replaced whole and only its owner may read it (0600). The string itself
// never goes to the debug channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/pages_context.h"
#include "platform/random_source.h"
#include "run/ui_port.h"

namespace kx::console {

inline constexpr std::string_view kKeyFileName = "KeyFile.dat";
inline constexpr size_t kKeyFileSize = 128;
inline constexpr size_t kKeyStringBytes = 24;
inline constexpr size_t kKeyStringAt = 20;  // byte j of the string at 20 + 2 x j

inline constexpr std::array<uint8_t, 16> kKeyMask = {
    0x5A, 0xC3, 0x17, 0x8E, 0x2D, 0xF0, 0x69, 0xB4, 0x3C, 0xA7, 0x71, 0xE2, 0x0F, 0x96, 0x4B, 0xD8};

using KeyFileBytes = std::array<uint8_t, kKeyFileSize>;

uint8_t KeyScramble(uint8_t value, size_t index);
uint8_t KeyUnscramble(uint8_t byte, size_t index);

// The file's bytes from the string (its first 24 bytes count) and 128 random bytes (those at the
// string's positions are not used).
KeyFileBytes BuildKeyFile(std::string_view encryption,
                          std::span<const uint8_t, kKeyFileSize> random);

// The string field a key file holds, up to its first zero byte; nullopt for anything but 128
// bytes.
std::optional<std::string> ReadKeyFile(std::span<const uint8_t> file);

// The "KeyFiles" button: writes the key file of `encryption` into `programFolder` (ending in a
// separator) and tells the operator. True when written. Nothing is written when the random
// source fails or the file cannot be replaced; the operator is told so.
bool BnKeyFileClick(std::string_view encryption, const std::string& programFolder,
                    platform::RandomSource& random, UiPort& ui);
// The button on the Device Setting page: the string of LeEncryption.
bool BnKeyFileClick(PagesContext& pages, platform::RandomSource& random = platform::SystemRandom());

}  // namespace kx::console
