// The settings file "KXMPTOOL.ini": loading it into the settings block, the device options, the
// identity overrides and the firmware settings kept in the flash parameters, and saving the
// saved keys back into the loaded text. One table describes every key (section, form, width,
// default, where it is held, when it is saved and in which order); load and save walk it.
//
// The encryption string is a secret (platform/station_secret.h): a save writes it protected
// under the station key, a load takes a protected value or the clear text of an older file, and
// it goes to no debug line. A protected value that does not read (no station key, another
// station's key, a damaged value, an older build's form) is an error the load returns: the
// member is left empty, never the built-in default, and a save keeps that line as it stands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kxlib/flash_param.h"
#include "kxlib/setting_block.h"
#include "platform/regular_file.h"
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

struct ToolIniLoad {
  // Read: the file's keys were read. Missing, Refused (not a regular file of at most 16 MB) or
  // Failed: every key has its default.
  platform::FileReadStatus file = platform::FileReadStatus::Missing;
  // The protected encryption string could not be read: the member is empty.
  bool secret_unreadable = false;
  // What is wrong with a file that was read, each with the file's name: the whole file (empty,
  // binary, none of the station's sections, cut mid-line; every key then has its default) or a
  // value out of its key's range (named with the range; the value is stored as before). A
  // negative number is out of range for every key; a key with a range of its own takes only a
  // number in it (TimeOut 0..35791 minutes, LimitSATASpeed 0..3, Channel and Bank 1..8).
  std::vector<std::string> problems;
  // A file that was read without those problems may still lack keys the station writes into
  // every file it saves (their defaults apply). lacking_sections: it lacks whole sections of
  // them (it was cut short at a line end, or is no whole settings file), named with the file's
  // name; lacking_keys, when it holds every such section: the first keys it lacks (cut within
  // its last section, or written by an older tool). Empty when nothing is lacking.
  std::string lacking_sections;
  std::string lacking_keys;
  explicit operator bool() const {
    return file == platform::FileReadStatus::Read && !secret_unreadable && problems.empty();
  }
};

struct ToolIniSave {
  // The file was replaced whole; false: it is as it was before the save.
  bool written = false;
  // False when the encryption string is not in the file as the record holds it: no station key
  // could be had to protect it, or the file holds a protected value this station cannot read
  // (that line is kept). Every other key was still written.
  bool secret_saved = true;
  explicit operator bool() const { return written && secret_saved; }
};

// Loads the file into `text` and reads every key into its place (a missing file or key gives
// the defaults). Also writes the station's DeviceOptions and IdentifyOverride.
ToolIniLoad LoadToolIni(const std::string& path, IniText& text, SettingBlockRecord& settings,
                        FlashParamRecord& flash, const StationFiles& station = {});

// Writes the saved keys into `text` (the text of the last load, so every other line stays) and
// replaces the file at `path` with the text.
ToolIniSave SaveToolIni(const std::string& path, IniText& text, const SettingBlockRecord& settings,
                        const FlashParamRecord& flash, const StationFiles& station = {});

// What the key table says of each key, in the table's order (for tests that walk every key).
struct ToolIniKeyInfo {
  std::string_view section;
  std::string_view key;  // the identity overrides: the prefix of their 256 keys
  enum class Kind : uint8_t { Number, Text, Secret, IdentifyWords } kind = Kind::Number;
  int64_t number_default = 0;
  std::string_view text_default;
  size_t width = 0;  // texts: field size with its NUL
  bool saved = false;
};
std::vector<ToolIniKeyInfo> ToolIniKeyList();

}  // namespace kx
