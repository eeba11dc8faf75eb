// The engineering password as a station setting: kept as a salted hash in the station's own
// settings file (section "Engineering", key "PasswordHash"), never in the clear. A station
// without the key uses the default password, whose hash is written on first use.
#pragma once

#include <string>
#include <string_view>

namespace kx::console {

inline constexpr std::string_view kPasswordSection = "Engineering";
inline constexpr std::string_view kPasswordKey = "PasswordHash";

class EngineeringPassword {
 public:
  // `path`: the station's settings file ("station.ini" beside the station key).
  explicit EngineeringPassword(std::string path) : path_(std::move(path)) {}
  // True when the typed text is the password. Never logs or keeps the text.
  bool Check(std::string_view typed) const;
  // A new password; false when its hash cannot be made or written.
  bool Change(std::string_view password) const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The salted hash of the password a new station starts with.
std::string_view DefaultEngineeringPasswordHash();

}  // namespace kx::console
