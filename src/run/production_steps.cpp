#include "run/production_steps.h"

#include "kxlib/debug_print.h"
#include "production/drive_state.h"
#include "production/program_image.h"
#include "run/host_rw_tests.h"

namespace kx {

namespace {

// A step not built into the station yet: says so on the debug channel and answers `result`.
template <class Result>
auto NotBuiltYet(const char* step, Result result) {
  return [step, result](auto&&...) {
    DebugPrint("%s: not built into the station yet\r\n", step);
    return result;
  };
}

ProductionSteps MakeDefaultSteps() {
  ProductionSteps s;
  // SEAMS until the flash tests, pre-format and RDT check come (they are on their way).
  s.DumpRDTResult = [](int) { DebugPrint("RDT log dump: not built into the station yet\r\n"); };
  s.CheckRDTResult = NotBuiltYet("Check RDT Result", uint32_t{64});
  s.FlashModuleTest = NotBuiltYet("Flash Module Test", false);
  s.BusInterfaceTest = NotBuiltYet("Bus Interface Test", false);
  s.FlashInterfaceTest = NotBuiltYet("Flash Interface Test", false);
  s.DramTest = NotBuiltYet("Dram Test", false);
  s.EraseBlocks = NotBuiltYet("EraseBlocks", 0);
  s.CheckLoaderBlock = NotBuiltYet("Check Loader Block", false);
  s.Preformat = NotBuiltYet("Preformat", false);
  // SEAMS until the firmware steps come: download, upload, tables, maximum LBA, temperature,
  // erase of all data.
  s.RebuildBadBlock = NotBuiltYet("Rebuild Bad Block", false);
  s.DownloadFirmware = NotBuiltYet("Download", false);
  s.UploadFirmware = NotBuiltYet("Upload", false);
  s.CheckTables = NotBuiltYet("Check Tables", false);
  s.ReportLaterBad = [](int, ProductionSteps::Buffer, LaterBadTotals&) {
    DebugPrint("Later-bad report: not built into the station yet\r\n");
  };
  s.SetMaxLBA = NotBuiltYet("Set Max LBA", false);
  s.CheckTemperature = NotBuiltYet("Check Temperature", false);
  s.EraseAllData = NotBuiltYet("EraseAllData", false);
  s.GetDefectTable = NotBuiltYet("Get Def. Table", false);
  s.PutDefectTable = NotBuiltYet("Put Def. Table", false);
  s.GetLaterTable = NotBuiltYet("Get Later Table", false);
  s.PutLaterTable = NotBuiltYet("Put Later Table", false);
  s.HasNtfsPartition = NotBuiltYet("NTFS partition check", false);
  // SEAMS until the disk layout and the FAT32 formatter come.
  s.WriteDefaultMBR = NotBuiltYet("Default MBR", 0);
  s.CreateSinglePartition = NotBuiltYet("Single partition", 0);
  s.GetDriveLetterOfDisk = NotBuiltYet("Drive volume", 0);
  s.FormatDiskFAT32 = NotBuiltYet("FAT32 format", 0);
  s.SetFormatRetryLimit = [](uint32_t) {};  // the formatter keeps its own until it comes
  // SEAMS until the disk image copy comes.
  s.FlushGhostImg = NotBuiltYet("Image copy", 0);
  s.CheckImgPattern = NotBuiltYet("Image check", 0);

  // Built in.
  s.RWTest = [](int port, ProductionSteps::Buffer buffer) { return RWTest(port, buffer); };
  s.RWTestPercentageWithProgress = [](int port, ProductionSteps::Buffer buffer, uint32_t cycles,
                                      bool writeOnly, uint32_t percentage) {
    return RWTestPercentageWithProgress(port, buffer, cycles, writeOnly, percentage);
  };
  s.RTestCompareWithZeroValue = [](int port, ProductionSteps::Buffer buffer, uint32_t percent) {
    return RTestCompareWithZeroValue(port, buffer, percent);
  };
  s.LoadAndRunGDP = [](int port, ProductionSteps::Buffer buffer, uint8_t options,
                       uint32_t address) { return LoadAndRunGDP(port, buffer, options, address); };
  return s;
}

}  // namespace

const ProductionSteps& DefaultProductionSteps() {
  static const ProductionSteps steps = MakeDefaultSteps();
  return steps;
}

}  // namespace kx
