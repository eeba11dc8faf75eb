// The platform's INI file class on any file: reads, then a write that must read back and keep
// the file readable.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_temp_dir.h"
#include "platform/profile_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = (FuzzTempDir("kx_profile_fuzz") / "a.ini").string();
  std::ofstream(path, std::ios::binary).write(input.data(), static_cast<std::streamsize>(size));

  // Names from the input's first line, split at its first blank.
  const std::string_view first = input.substr(0, input.find('\n'));
  const std::string section(first.substr(0, first.find(' ')));
  const std::string key(
      first.find(' ') == std::string_view::npos ? "Key" : first.substr(first.find(' ') + 1));
  kx::platform::ProfileIni ini(path);
  (void)ini.ReadString(section, key, "dflt");
  (void)ini.ReadInt(section, key, 7);
  (void)ini.WriteString(section, key, "v");

  // Plain names always round-trip, and a rewritten file leaves other keys readable.
  const std::string before = ini.ReadString("Other", "Keep", "none");
  if (!ini.WriteString("Fz", "Key", "value 1")) std::abort();
  if (ini.ReadString("fz", "KEY", "") != "value 1") std::abort();
  kx::platform::ProfileIni again(path);
  if (again.ReadString("Fz", "Key", "") != "value 1") std::abort();
  if (again.ReadString("Other", "Keep", "none") != before) std::abort();
  if (!again.EraseSection("Fz")) std::abort();
  return 0;
}
