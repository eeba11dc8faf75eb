/*
 * Builds the drives and station settings for the two kinds of round. The main round pairs
 * RoundDrives with SetRoundSettings, and its simulated twin uses the same pair, so their outcomes
 * can be compared; the fault round pairs FaultRoundGadgets with SetFaultRoundSettings. Both
 * settings functions start from one shared base and then add their own values.
 */
#include "round/round_plan.h"

#include "kxlib/vendor_commands.h"
#include "support/sample_flash_part.h"

namespace kx::kernel_test {

namespace {

// What both rounds' stations share: the items enabled and counted, serial numbers and UIDs
// counted up, the sample flash part with its SPI flash, the disk label.
void SetStationSettings(Station& station, std::span<const int> items) {
  SettingBlockRecord& s = station.SettingBlock;
  // Cleared first so that only the listed items stay enabled. The count below is the list's
  // length, so an id listed twice would be enabled once but counted twice.
  s.TestItemEnable.fill(0);
  for (int id : items) s.TestItemEnable[static_cast<size_t>(id)] = 1;
  s.CheckedItemCount = static_cast<uint32_t>(items.size());
  s.SNAutoInc = 1;
  s.UIDAutoInc = 1;
  FlashParamRecord& flash = station.FlashParam;
  testing::SetSampleFlashPart(flash);
  flash.EnSPI = 1;
  s.DiskLabel = "KXSSD";
  s.OUI = "0A1B2C";
}

}  // namespace

std::vector<GadgetDrive> RoundDrives() {
  std::vector<GadgetDrive> drives(2);
  drives[0].kind = GadgetKind::Bridge;
  drives[0].sectors = kRoundSectors;
  drives[0].serial = "SIMROUND0001";
  drives[1].kind = GadgetKind::MakerUsb;
  drives[1].sectors = kProductSectors;
  drives[1].serial = "SIMROUND0002";
  // The same constant goes into the station's flash parameters in SetRoundSettings, so drive and
  // station agree on the block size.
  for (GadgetDrive& d : drives) d.pagesPerBlock = kRoundPagesPerBlock;
  return drives;
}

void SetRoundSettings(Station& station, RunRecords& records, ConsoleControls& controls) {
  SetStationSettings(station, kRoundItems);
  FlashParamRecord& flash = station.FlashParam;
  // Must follow SetStationSettings, which loads the sample part into this record; the block size
  // also appears in InfoWord, so change both together.
  flash.PagesPerBlock = kRoundPagesPerBlock;
  flash.InfoWord = 0x0009;  // 8 sectors per page, 128 pages per block, 1 die
  SettingBlockRecord& s = station.SettingBlock;
  s.ModelNum = "KXSTAT  KX STATION USB";
  s.FirmwareVer = "1.00";
  s.VendorName = "KXSTAT";
  s.ProductName = "KX STATION USB";
  s.ManufStr = "Kestrix Station";
  s.ProdStr = "KX STATION USB";
  s.VendorID = "3A5D";
  s.ProductID = "0702";
  s.SNLength = 12;  // both images need serial numbers of 12 characters at least
  s.SetMaxLBAValue = kProductSectors;
  s.LBACapacity = static_cast<uint32_t>(kProductSectors);
  s.CheckMaxTemperatureValue = 70;
  s.SnCheckPattern = 1;  // the product's serial numbers begin "KX"
  s.SnCheckValue = "KX";
  s.SnCheckMask = "##";
  controls.SataBinChk = true;
  controls.UsbBinChk = true;
  records.APGlobal.UsbBinName = "SYS_TEST_U.bin";  // the stand-in USB image
}

std::vector<RigGadget> FaultRoundGadgets() {
  constexpr uint8_t kAtaStandby = 0xE2;
  std::vector<RigGadget> gadgets;
  for (const FaultCase& c : kFaultCases) {
    RigGadget g;
    g.drive.kind = GadgetKind::Bridge;
    g.drive.sectors = kRoundSectors;
    // The size is read before the push, so the first serial is KXFAULT00001, 12 characters long; a
    // tenth case would make it 13.
    g.drive.serial = "KXFAULT0000" + std::to_string(gadgets.size() + 1);
    switch (c.fault) {
      case DriveFault::None:
        break;
      case DriveFault::Unbound:
        // Only the stall is arranged here; the gadget is unbound later, while it holds this
        // command.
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
  // Unlike the main round, this one keeps the sample part's own geometry.
  SetStationSettings(station, kFaultRoundItems);
  SettingBlockRecord& s = station.SettingBlock;
  s.ModelNum = "KX STATION SSD 50G";
  s.FirmwareVer = "KXS2.00";
}

}  // namespace kx::kernel_test
