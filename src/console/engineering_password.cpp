#include "console/engineering_password.h"

#include "platform/password_hash.h"
#include "platform/profile_ini.h"

namespace kx::console {

std::string_view DefaultEngineeringPasswordHash() {
  // The password every station has had, as a salted hash: the program holds no password text.
  return "$argon2id$v=19$m=65536,t=2,p=1$RHftrif5CMWM0RGJtuwqyQ$"
         "Qi80Izo47gwzsv27OQUY2I5YeRGcQLuYqR6HYSemN5g";
}

bool EngineeringPassword::Check(std::string_view typed) const {
  platform::ProfileIni ini(path_);
  std::string hash = ini.ReadString(kPasswordSection, kPasswordKey, "");
  if (hash.empty()) {
    // No setting yet: the default's hash becomes the station's setting (checked even when the
    // file cannot be written).
    hash = std::string(DefaultEngineeringPasswordHash());
    ini.WriteString(kPasswordSection, kPasswordKey, hash);
  }
  return platform::VerifyPassword(hash, typed);
}

bool EngineeringPassword::Change(std::string_view password) const {
  const auto hash = platform::HashPassword(password);
  if (!hash) return false;
  platform::ProfileIni ini(path_);
  return ini.WriteString(kPasswordSection, kPasswordKey, *hash);
}

}  // namespace kx::console
