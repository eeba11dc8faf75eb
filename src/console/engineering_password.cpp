#include "console/engineering_password.h"

#include "platform/password_hash.h"
#include "platform/profile_ini.h"

namespace kx::console {

std::string_view DefaultEngineeringPassword() {
  return "pelmorx";
}

bool EngineeringPassword::Check(std::string_view typed) const {
  const platform::ProfileIni ini(path_);
  const std::string hash = ini.ReadString(kPasswordSection, kPasswordKey, "");
  if (!hash.empty()) return platform::VerifyPassword(hash, typed);
  // No setting yet: the default, kept as its hash from now on.
  if (!Change(DefaultEngineeringPassword())) {
    const auto fresh = platform::HashPassword(DefaultEngineeringPassword());
    return fresh && platform::VerifyPassword(*fresh, typed);
  }
  return Check(typed);
}

bool EngineeringPassword::Change(std::string_view password) const {
  const auto hash = platform::HashPassword(password);
  if (!hash) return false;
  platform::ProfileIni ini(path_);
  return ini.WriteString(kPasswordSection, kPasswordKey, *hash);
}

}  // namespace kx::console
