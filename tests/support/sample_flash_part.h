// The flash of the simulated drives that run programs in tests, and the flash part that matches
// it: 4 channels of 4 chip enables, 64 blocks of 64 pages of 4 KiB; the part has 4 banks on 2
// chip enables per package. The part also holds what applying a part without low-page mode sets
// besides its geometry: the page map (page k at entry k) and the loader-block signatures that the
// download writes into the information page, which a drive's firmware looks for when it boots
// from its loader blocks.
#pragma once

#include "kxlib/config_page.h"
#include "kxlib/flash_param.h"
#include "sim/sim_drive.h"

namespace kx::testing {

inline void SetSampleDriveFlash(sim::SimDriveConfig& config) {
  config.flash.channels = 4;
  config.flash.chipEnables = 4;
  config.flash.blocks = 64;
  config.flash.pagesPerBlock = 64;
  config.flash.sectorsPerPage = 8;
  config.controller.flashId = {0x2C, 0x84, 0x64, 0x54, 0xA9, 0x00, 0x00, 0x00};
}

inline void SetSampleFlashPart(FlashParamRecord& flash) {
  flash.TotalBlocks = 64;
  flash.PagesPerBlock = 64;
  flash.SectorsPerPage = 8;
  flash.BlocksPerPlane = 32;
  flash.Dies = 1;
  flash.Channels = 4;
  flash.Banks = 4;
  flash.CeCount = 2;
  flash.EccMode = 2;
  flash.PageModeHigh = 1;
  flash.InfoWord = 0x0001;  // 8 sectors per page, 64 pages per block, 1 die
  flash.BankMap = {0, 1, 2, 3, 4, 5, 6, 7};
  flash.FlashId = {0x2C, 0x84, 0x64, 0x54, 0xA9};
  for (size_t k = 0; k < flash.PageMap.size(); ++k) flash.PageMap[k] = static_cast<uint16_t>(k);
  SetFixedFieldText(flash.LdbkBlocksSignature, kLdbkBlocksV51);
  SetFixedFieldText(flash.LdbkConfigSignature, kLdbkConfigV51);
  flash.LdbkVersionFlags = {0, 0};
}

}  // namespace kx::testing
