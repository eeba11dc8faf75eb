#include "run/production_steps.h"

#include "kxlib/debug_print.h"
#include "kxlib/disk_layout.h"
#include "kxlib/fat32_format.h"
#include "production/drive_state.h"
#include "production/flash_tests.h"
#include "production/preformat.h"
#include "production/program_image.h"
#include "production/rdt_check.h"
#include "production/rdt_log.h"
#include "run/disk_image.h"
#include "run/host_rw_tests.h"

namespace kx {

namespace {

using Buffer = ProductionSteps::Buffer;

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
  // SEAMS until the firmware steps come: rebuild, download, upload, tables, maximum LBA,
  // temperature, erase of all data, the table files of table mode and the NTFS check.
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

  // Built in.
  s.DumpRDTResult = [](int port, const std::string& programFolder) {
    DumpRDTResult(port, programFolder);
  };
  s.CheckRDTResult = [](int port, Buffer buffer, std::string& serial, uint8_t mode,
                        std::string& recorded) {
    return CheckRDTResult(port, buffer, serial, mode, recorded);
  };
  s.FlashModuleTest = [](int port, Buffer buffer, uint32_t address) {
    return FlashModuleTest(port, buffer, address);
  };
  s.BusInterfaceTest = [](int port, Buffer buffer, uint32_t address) {
    return BusInterfaceTest(port, buffer, address);
  };
  s.FlashInterfaceTest = [](int port, Buffer buffer, uint8_t& result, uint8_t& reply,
                            uint32_t address) {
    return FlashInterfaceTest(port, buffer, result, reply, address);
  };
  s.DramTest = [](int port, Buffer buffer, uint32_t address, uint8_t& code) {
    return DramTest(port, buffer, address, code);
  };
  s.EraseBlocks = [](int port, Buffer buffer, uint32_t address) {
    return EraseBlocks(port, buffer, address);
  };
  s.CheckLoaderBlock = [](int port, Buffer buffer, uint32_t address) {
    return CheckLoaderBlock(port, buffer, address);
  };
  s.Preformat = [](int port, Buffer buffer, bool erase, bool laterBad, bool repairUsed,
                   uint32_t address) {
    return Preformat(port, buffer, erase, laterBad, repairUsed, address);
  };
  s.WriteDefaultMBR = [](const std::string& path) { return WriteDefaultMBR(path); };
  s.CreateSinglePartition = [](const std::string& path, int port) {
    return CreateSinglePartition(path, port);
  };
  s.GetDriveLetterOfDisk = [](const std::string& path, std::string& letter) {
    return GetDriveLetterOfDisk(path, letter);
  };
  s.FormatDiskFAT32 = [](const std::string& path, const std::string& label, int port) {
    return FormatDiskFAT32(path, label, port) ? 1 : 0;
  };
  s.SetFormatRetryLimit = [](uint32_t limit) { FormatRetryLimit = limit; };
  s.FlushGhostImg = [](const std::string& path, const std::string& image) {
    return FlushGhostImg(path, image);
  };
  s.CheckImgPattern = [](const std::string& path) { return CheckImgPattern(path) ? 1 : 0; };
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
