/*
 * Binds the entries of the step table to the station's own functions, so that workers and the
 * round call drive work through replaceable entries instead of by name. Most lambdas pass their
 * arguments straight on; the others bridge a difference in result type, integer type or argument
 * list. The table is built once and then shared by its callers. The lambdas capture nothing: what
 * a step works on comes in through its arguments or is looked up by port.
 */
#include "run/production_steps.h"

#include <vector>

#include "kxlib/disk_layout.h"
#include "kxlib/fat32_format.h"
#include "kxlib/station.h"
#include "production/drive_state.h"
#include "production/drive_tables.h"
#include "production/erase_and_limits.h"
#include "production/firmware_download.h"
#include "production/firmware_upload.h"
#include "production/flash_tests.h"
#include "production/preformat.h"
#include "production/program_image.h"
#include "production/rdt_check.h"
#include "production/rdt_log.h"
#include "production/system_tables.h"
#include "run/disk_image.h"
#include "run/host_rw_tests.h"

namespace kx {

namespace {

using Buffer = ProductionSteps::Buffer;

// A new field of ProductionSteps needs its assignment here: calling an empty std::function throws
// std::bad_function_call, which PortWorkerThread does not catch.
ProductionSteps MakeDefaultSteps() {
  ProductionSteps s;
  s.DumpRDTResult = [](int port, const std::string& programFolder) {
    DumpRDTResult(port, programFolder);
  };
  // The serial goes through by reference because the check may replace it; the worker passes a
  // copy and stores it back in the port record when it differs.
  s.CheckRDTResult = [](int port, Buffer buffer, std::string& serial, uint8_t mode,
                        std::string& recorded) {
    return CheckRDTResult(port, buffer, serial, mode, recorded);
  };
  s.FlashModuleTest = [](int port, Buffer buffer, uint32_t address) {
    return FlashModuleTest(port, buffer, address);
  };
  s.RebuildBadBlock = [](int port, Buffer buffer, uint32_t address, bool updateA2B) {
    return RebuildBadBlock(port, buffer, address, updateA2B);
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
  s.DownloadFirmware = [](int port, Buffer buffer, const std::string& serial, uint32_t address,
                          const std::string& wwn, const std::string& defectTableFile,
                          uint32_t fwVersion, const FirmwareFileList& files) {
    // Only an answer of exactly 1 is a success. A plain conversion to bool would turn other
    // nonzero answers into passes.
    return DownloadFirmware(port, buffer, serial, address, wwn, defectTableFile,
                            static_cast<int>(fwVersion), files) == 1;
  };
  s.UploadFirmware = [](int port, Buffer buffer, const FirmwareFileList& files) {
    return UploadFirmware(port, buffer, files);
  };
  s.RWTest = [](int port, Buffer buffer) { return RWTest(port, buffer); };
  s.CheckTables = [](int port, Buffer buffer) { return CheckTables(port, buffer); };
  s.ReportLaterBad = [](int port, Buffer buffer, LaterBadTotals& totals) {
    // A counter table of the port's channels x 8 banks x 7 counters, cleared.
    const PortRunContext* context = FindRunContext(port);
    // A port without a run context counts as 0 channels, which leaves the counter table empty;
    // with 4 channels it holds 4 x 8 x 7 = 224 counters.
    const size_t channels = context != nullptr ? context->Flash.Channels : 0;
    std::vector<int32_t> counters(channels * kLaterBadBanks * kLaterBadCounters, 0);
    // Cleared here so that no total from an earlier call survives; the worker fails the table
    // check when any of totals 1..4 is nonzero.
    totals.fill(0);
    ReportLaterBad(port, buffer, counters, totals, nullptr);
  };
  s.SetMaxLBA = [](int port, Buffer buffer, uint64_t count) {
    return SetMaxLBA(port, buffer, count);
  };
  s.WriteDefaultMBR = [](const std::string& path) { return WriteDefaultMBR(path); };
  s.CreateSinglePartition = [](const std::string& path, int port) {
    return CreateSinglePartition(path, port);
  };
  s.GetDriveLetterOfDisk = [](const std::string& path, std::string& letter) {
    return GetDriveLetterOfDisk(path, letter);
  };
  s.VolumeAccessible = [](const std::string& letter, std::string& why) {
    return VolumeAccessible(letter, why);
  };
  s.FormatDiskFAT32 = [](const std::string& path, const std::string& label, int port) {
    // The formatter's bool becomes the 1 or 0 of the disk steps, since the worker compares this
    // answer with 0.
    return FormatDiskFAT32(path, label, port) ? 1 : 0;
  };
  s.FlushGhostImg = [](const std::string& path, const std::string& image) {
    return FlushGhostImg(path, image);
  };
  s.CheckImgPattern = [](const std::string& path) { return CheckImgPattern(path) ? 1 : 0; };
  s.CheckTemperature = [](int port, Buffer buffer, uint8_t maximum, int8_t& temperature) {
    // Starts at 0 so that the caller gets 0 degrees if the check leaves it untouched.
    uint8_t degrees = 0;
    const bool ok = CheckTemperature(port, buffer, maximum, degrees);
    // Handed back even when the check fails, because the worker records the temperature before it
    // judges the item. The cast reads the byte as signed: 0xFB becomes -5.
    temperature = static_cast<int8_t>(degrees);
    return ok;
  };
  s.EraseAllData = [](int port) { return EraseAllData(port); };
  s.RWTestPercentageWithProgress = [](int port, Buffer buffer, uint32_t cycles, bool writeOnly,
                                      uint32_t percentage) {
    return RWTestPercentageWithProgress(port, buffer, cycles, writeOnly, percentage);
  };
  s.RTestCompareWithZeroValue = [](int port, Buffer buffer, uint32_t percent) {
    return RTestCompareWithZeroValue(port, buffer, percent);
  };
  // One limit serves all ports, so the round sets it before any worker starts; 4 connected drives
  // give 4 x 5 = 20.
  s.SetFormatRetryLimit = [](uint32_t limit) { FormatRetryLimit = limit; };
  s.GetDefectTable = [](int port, Buffer buffer, const std::string& path, uint32_t version) {
    return GetDefectTable(port, buffer, path, static_cast<int>(version));
  };
  s.PutDefectTable = [](int port, Buffer buffer, const std::string& path, uint32_t version,
                        const FirmwareFileList& files) {
    return PutDefectTable(port, buffer, path, static_cast<int>(version), files);
  };
  s.GetLaterTable = [](int port, Buffer buffer, const std::string& path, uint32_t version) {
    return GetLaterTable(port, buffer, path, static_cast<int>(version));
  };
  s.PutLaterTable = [](int port, Buffer buffer, const std::string& path) {
    return PutLaterTable(port, buffer, path);
  };
  s.LoadAndRunGDP = [](int port, Buffer buffer, uint8_t options, uint32_t address) {
    return LoadAndRunGDP(port, buffer, options, address);
  };
  s.HasNtfsPartition = [](int port) { return HasNtfsPartition(port); };
  return s;
}

}  // namespace

const ProductionSteps& DefaultProductionSteps() {
  // Built on the first call; C++ guarantees that threads arriving together still build it only
  // once. The reference stays valid until the program's static objects are destroyed. To replace
  // single steps, copy the table and change the copy.
  static const ProductionSteps steps = MakeDefaultSteps();
  return steps;
}

}  // namespace kx
