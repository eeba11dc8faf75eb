// A plausible flash part for tests that load programs into a drive: 4 channels, 2 banks of 2
// dies, 8,192 blocks of 128 pages of 16 sectors.
#pragma once

#include "kxlib/flash_param.h"

namespace kx::testing {

inline void SetSampleFlashPart(FlashParamRecord& flash) {
  flash.InfoWord = 0x0289;
  flash.TotalBlocks = 8192;
  flash.PagesPerBlock = 128;
  flash.Dies = 2;
  flash.SectorsPerPage = 16;
  flash.Channels = 4;
  flash.Banks = 2;
  flash.CeCount = 2;
  flash.EccMode = 2;
  flash.ResPercentage = 68;
  flash.DefPercentage = 3;
}

}  // namespace kx::testing
