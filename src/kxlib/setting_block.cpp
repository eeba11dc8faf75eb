/*
 * Holds the settings and identity override records and puts them back to their defaults.
 */
#include "kxlib/setting_block.h"

namespace kx {

SettingBlockRecord SettingBlock;
std::array<std::string, kIdentifyWords> IdentifyOverride;

void ResetSettingBlock() {
  SettingBlock = SettingBlockRecord{};
}

void ResetIdentifyOverride() {
  IdentifyOverride.fill(std::string());
}

}  // namespace kx
