/*
 * Seals secrets as text with XChaCha20-Poly1305 and looks after the station key they are sealed
 * with. ProtectSecret draws a random nonce, and ProtectSecretWithNonce writes prefix, nonce and
 * sealed bytes as one string, which RevealSecret takes apart again, given the same key and name.
 * The key comes from ReadStationKey, or from StationKeyForSave, which makes one only when the key
 * file is missing. Key file and sealed values share the ToHex and FromHex pair.
 */
#include "platform/station_secret.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/file_replace.h"
#include "platform/regular_file.h"

namespace kx::platform {

namespace {

constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr size_t kKeyFileMax = 4096;  // a key file is 65 bytes; anything far bigger is no key

static_assert(kSecretNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(std::tuple_size_v<StationKey> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string ToHex(std::span<const uint8_t> bytes) {
  // sodium_bin2hex also writes a terminating zero: 2 bytes need 5 characters here, and pop_back
  // leaves the 4 digits.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// Exactly `hex` as bytes: an even number of hexadecimal digits and nothing else.
std::optional<std::vector<uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(hex.size() / 2);
  if (bytes.empty()) return bytes;  // the library takes no null buffer
  size_t length = 0;
  const char* end = nullptr;
  // With a null ignore list the decoder stops at the first other character and may still report
  // success, so length and end are checked too: "12zz" gives 1 byte, not 2.
  if (sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, &end) !=
          0 ||
      length != bytes.size() || end != hex.data() + hex.size())
    return std::nullopt;
  return bytes;
}

StationKeyResult NoKey(StationKeyStatus status, std::string message) {
  StationKeyResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

}  // namespace

// Looks only at the shape: "ENC12:" passes with i at 5, "ENC:" fails because i stays at 3. True
// does not mean RevealSecret can open the value; that needs kProtectedPrefix exactly.
bool IsProtectedForm(std::string_view value) {
  if (!value.starts_with("ENC")) return false;
  size_t i = 3;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  return i > 3 && i < value.size() && value[i] == ':';
}

// The name is authenticated but not stored, so a value moved under another name does not open. A
// nonce must not serve twice with one key: two texts sealed that way would share a key stream.
std::string ProtectSecretWithNonce(std::string_view clear, std::string_view name,
                                   const StationKey& key,
                                   std::span<const uint8_t, kSecretNonceSize> nonce) {
  SodiumReady();  // picks the fastest code; the portable one works without it
  std::vector<uint8_t> sealed(clear.size() + kTagSize);
  unsigned long long sealed_size = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      sealed.data(), &sealed_size, reinterpret_cast<const unsigned char*>(clear.data()),
      clear.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr,
      nonce.data(), key.data());
  sealed.resize(static_cast<size_t>(sealed_size));
  // A 5-byte text gives 21 sealed bytes; with the 24-byte nonce that is 45 bytes, or 90 digits
  // after the prefix.
  return std::string(kProtectedPrefix) + ToHex(nonce) + ToHex(sealed);
}

std::optional<std::string> ProtectSecret(std::string_view clear, std::string_view name,
                                         const StationKey& key) {
  if (!SodiumReady()) return std::nullopt;
  std::array<uint8_t, kSecretNonceSize> nonce;
  randombytes_buf(nonce.data(), nonce.size());
  return ProtectSecretWithNonce(clear, name, key, nonce);
}

std::optional<std::string> RevealSecret(std::string_view stored, std::string_view name,
                                        const StationKey& key) {
  if (!stored.starts_with(kProtectedPrefix) || !SodiumReady()) return std::nullopt;
  const auto bytes = FromHex(stored.substr(kProtectedPrefix.size()));
  // Nonce and tag alone are 40 bytes, the size for an empty secret; with fewer, the size
  // subtractions below could wrap.
  if (!bytes || bytes->size() < kSecretNonceSize + kTagSize) return std::nullopt;
  const uint8_t* nonce = bytes->data();
  const uint8_t* sealed = nonce + kSecretNonceSize;
  const size_t sealed_size = bytes->size() - kSecretNonceSize;
  std::string clear(sealed_size - kTagSize, '\0');
  unsigned long long clear_size = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(clear.data()), &clear_size, nullptr, sealed, sealed_size,
          reinterpret_cast<const unsigned char*>(name.data()), name.size(), nonce, key.data()) != 0)
    return std::nullopt;
  clear.resize(static_cast<size_t>(clear_size));
  return clear;
}

StationKeyResult ReadStationKey(const std::string& path) {
  FileReadResult file = ReadRegularFile(path, kKeyFileMax);
  switch (file.status) {
    case FileReadStatus::Read:
      break;
    case FileReadStatus::Missing:
      return NoKey(StationKeyStatus::Missing, "no station key at " + path);
    case FileReadStatus::Refused:
      // Damaged, not Missing, so StationKeyForSave does not go on to make a new key.
      return NoKey(StationKeyStatus::Damaged, file.message);
    case FileReadStatus::Failed:
      return NoKey(StationKeyStatus::Failed, file.message);
  }
  std::string_view text = file.content;
  // StationKeyForSave ends the 64 digits with a line feed; left in, it would make 65 characters,
  // which FromHex refuses as odd.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  const auto bytes = FromHex(text);
  StationKeyResult result;
  if (!bytes || bytes->size() != result.key.size())
    return NoKey(StationKeyStatus::Damaged,
                 "station key " + path + " is not 64 hexadecimal digits");
  std::copy(bytes->begin(), bytes->end(), result.key.begin());
  sodium_memzero(file.content.data(), file.content.size());
  result.status = StationKeyStatus::Ok;
  return result;
}

StationKeyResult StationKeyForSave(const std::string& path) {
  StationKeyResult existing = ReadStationKey(path);
  // A damaged or unreadable key file is handed back as such: a new key could not open what the old
  // one sealed.
  if (existing.status != StationKeyStatus::Missing) return existing;
  if (!SodiumReady()) return NoKey(StationKeyStatus::Failed, "the crypto library cannot start");

  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), error);

  StationKeyResult made;
  crypto_aead_xchacha20poly1305_ietf_keygen(made.key.data());
  std::string text = ToHex(made.key) + "\n";
  const FileWriteResult written = CreateFileWhole(path, text, 0600);
  sodium_memzero(text.data(), text.size());
  // Another process made the key meanwhile: that one is the station's key.
  if (!written && written.error == EEXIST) return ReadStationKey(path);
  if (!written) return NoKey(StationKeyStatus::Failed, written.message);
  made.status = StationKeyStatus::Ok;
  return made;
}

}  // namespace kx::platform
