#include "round/round_plan.h"

#include "support/sample_flash_part.h"

namespace kx::kernel_test {

std::vector<GadgetDrive> RoundDrives() {
  std::vector<GadgetDrive> drives(2);
  drives[0].kind = GadgetKind::Bridge;
  drives[0].serial = "KXROUND00001";
  drives[1].kind = GadgetKind::MakerUsb;
  drives[1].serial = "KXROUND00002";
  for (GadgetDrive& d : drives) d.sectors = kRoundSectors;
  return drives;
}

void SetRoundSettings(Station& station) {
  SettingBlockRecord& s = station.SettingBlock;
  for (int id : kRoundItems) s.TestItemEnable[static_cast<size_t>(id)] = 1;
  s.CheckedItemCount = static_cast<uint32_t>(std::size(kRoundItems));
  s.SNAutoInc = 1;
  s.UIDAutoInc = 1;
  FlashParamRecord& flash = station.FlashParam;
  testing::SetSampleFlashPart(flash);
  flash.EnSPI = 1;
  s.DiskLabel = "KXSSD";
  s.ModelNum = "KX STATION SSD 50G";
  s.FirmwareVer = "KXS2.00";
  s.OUI = "0A1B2C";
}

}  // namespace kx::kernel_test
