#include "round/round_plan.h"

#include "kxlib/vendor_commands.h"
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

std::vector<RigGadget> FaultRoundGadgets() {
  constexpr uint8_t kAtaStandby = 0xE2;
  std::vector<RigGadget> gadgets;
  for (const FaultCase& c : kFaultCases) {
    RigGadget g;
    g.drive.kind = GadgetKind::Bridge;
    g.drive.sectors = kRoundSectors;
    g.drive.serial = "KXFAULT0000" + std::to_string(gadgets.size() + 1);
    switch (c.fault) {
      case DriveFault::None:
        break;
      case DriveFault::Unbound:
        g.drive.stall = sim::OnSubOpcode(subop::kGdpWriteSpi);
        break;
      case DriveFault::Held:
        g.drive.stall = sim::OnAtaCommand(kAtaStandby);
        break;
      case DriveFault::Refused:
        g.drive.productId = kQuirkBridgeProductId;
        g.quirk = "t";
        break;
    }
    gadgets.push_back(g);
  }
  return gadgets;
}

void SetFaultRoundSettings(Station& station) {
  SetRoundSettings(station);
  SettingBlockRecord& s = station.SettingBlock;
  s.TestItemEnable.fill(0);
  for (int id : kFaultRoundItems) s.TestItemEnable[static_cast<size_t>(id)] = 1;
  s.CheckedItemCount = static_cast<uint32_t>(std::size(kFaultRoundItems));
}

}  // namespace kx::kernel_test
