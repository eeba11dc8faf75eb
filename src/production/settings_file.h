// The settings file "KXMPTOOL.ini": loading it into the settings block, the device options, the
// identity overrides and the firmware settings kept in the flash parameters, and saving the
// saved keys back into the loaded text. One table describes every key (section, form, width,
// default, where it is held, when it is saved and in which order); load and save walk it.
//
// The encryption string is a secret: a save writes it protected ("ENC1:" followed by the hex
// of a random 12-byte nonce and of the text enciphered with ChaCha20 under the station key), a
// load takes a protected value or the clear text of an older file, and it goes to no debug line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kxlib/flash_param.h"
#include "kxlib/setting_block.h"
#include "production/ini_text.h"

namespace kx {

// Files that belong to the station rather than to a settings file.
struct StationFiles {
  // Present on a station whose settings files must not carry the encryption string.
  std::string pc_ini = "/etc/kxstation/pc.ini";
  // 64 hexadecimal digits: the 256-bit key that protects the encryption string. The first save
  // that needs it makes one from random bytes, readable and writable by its owner only.
  std::string station_key = "/etc/kxstation/station.key";
};

// Loads the file into `text` and reads every key into its place (a missing file or key gives
// the defaults). Also writes the station's DeviceOptions and IdentifyOverride. Returns whether the
// file was read.
bool LoadToolIni(const std::string& path, IniText& text, SettingBlockRecord& settings,
                 FlashParamRecord& flash, const StationFiles& station = {});

// Writes the saved keys into `text` (the text of the last load, so every other line stays) and
// writes the text to `path`. Returns whether the file was written.
bool SaveToolIni(const std::string& path, IniText& text, const SettingBlockRecord& settings,
                 const FlashParamRecord& flash, const StationFiles& station = {});

// The protected form of a secret text, and back. Reveal takes a protected value with the right
// key, or any value without the "ENC1:" prefix as the clear text of an older file; nothing when
// a protected value does not decipher to printable text.
using StationKey = std::array<uint8_t, 32>;
std::string ProtectSecret(std::string_view clear, const StationKey& key,
                          const std::array<uint8_t, 12>& nonce);
std::optional<std::string> RevealSecret(std::string_view stored, const StationKey* key);

}  // namespace kx
