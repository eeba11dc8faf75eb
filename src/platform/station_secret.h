// Secret settings stored protected under the station's own key.
//
// Protected form: "ENC2:" followed by the hexadecimal digits of a random 24-byte nonce and of
// the XChaCha20-Poly1305 (IETF) ciphertext with its 16-byte tag. The setting's name is
// authenticated with the value, so a value copied under another name does not read. A value
// that does not read (another station's key, a damaged value) is refused whole: nothing of it
// is guessed.
//
// Any value of the form "ENC" digits ":" is protected by some build of the station; only the
// "ENC2:" form can be read here, every other one (the older "ENC1:" among them) is unreadable
// rather than taken as clear text. Any other value is the clear text of an older file.
//
// The station key file holds the 256-bit key as 64 hexadecimal digits and a line end. It is
// made on first need from random bytes, readable and writable by its owner only from its first
// byte, and never replaced: values protected with it would be lost.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kx::platform {

using StationKey = std::array<uint8_t, 32>;
constexpr size_t kSecretNonceSize = 24;
constexpr std::string_view kProtectedPrefix = "ENC2:";  // the form this build writes and reads

// "ENC" digits ":" at the start.
bool IsProtectedForm(std::string_view value);

// Nothing only when the crypto library cannot start.
std::optional<std::string> ProtectSecret(std::string_view clear, std::string_view name,
                                         const StationKey& key);
// With a chosen nonce, for known-answer tests; a real value always takes a fresh random one.
std::string ProtectSecretWithNonce(std::string_view clear, std::string_view name,
                                   const StationKey& key,
                                   std::span<const uint8_t, kSecretNonceSize> nonce);
// The clear text of an "ENC2:" value; nothing when it is of another form or does not read with
// this key and name.
std::optional<std::string> RevealSecret(std::string_view stored, std::string_view name,
                                        const StationKey& key);

enum class StationKeyStatus : uint8_t {
  Ok,
  Missing,  // no key file
  Damaged,  // the key file holds no key (not 64 hexadecimal digits, not a regular file)
  Failed,   // the key file cannot be read, or no key can be made
};

struct StationKeyResult {
  StationKeyStatus status = StationKeyStatus::Missing;
  StationKey key{};
  std::string message;  // why there is no key, with the path
  bool Ok() const { return status == StationKeyStatus::Ok; }
};

StationKeyResult ReadStationKey(const std::string& path);
// The key, made (with its folder) when no key file exists. A key file that exists but holds no
// key is never replaced.
StationKeyResult StationKeyForSave(const std::string& path);

}  // namespace kx::platform
