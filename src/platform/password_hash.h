// Salted password hashes for the station's own passwords (libsodium's argon2id string form,
// "$argon2id$..."): the setting keeps the hash, never the password.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx::platform {

// Interactive limits: a check takes a fraction of a second on a station PC. Nothing when the
// crypto library cannot start or the hash cannot be made.
std::optional<std::string> HashPassword(std::string_view password);
// True only when `hash` is a hash string of this form made from `password`.
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace kx::platform
