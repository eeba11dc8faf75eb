// The production steps a worker runs, one entry per step, each called as the station's own
// function is: the port index first and the worker's work buffer second (a step leaves its
// result block or report data at the start of the buffer; the worker keeps it as the error
// detail). DefaultProductionSteps() binds the station's functions; tests and the simulated
// station's demo may put their own table in (a step that talks to a simulated drive, or one that
// fails on purpose).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "production/system_image.h"

namespace kx {

// The seven totals of the later-bad report; the table check looks at totals 1..4.
using LaterBadTotals = std::array<int32_t, 7>;

struct ProductionSteps {
  using Buffer = std::span<uint8_t>;

  // --- Pre-checks ---
  // The RDT log dump (writes the port's RDT log tree under the program's folder; its outcome is
  // not looked at).
  std::function<void(int port, const std::string& programFolder)> DumpRDTResult;
  // 1 when the RDT (mode 0) or LTS mark passes, else the failure's code; `serial` is the
  // port's serial number (the check may replace it), `recorded` gets the burn-in's serial number.
  std::function<uint32_t(int port, Buffer, std::string& serial, uint8_t mode,
                         std::string& recorded)>
      CheckRDTResult;

  // --- Items ---
  std::function<bool(int port, Buffer, uint32_t address)> FlashModuleTest;
  std::function<bool(int port, Buffer, uint32_t address, bool updateA2B)> RebuildBadBlock;
  std::function<bool(int port, Buffer, uint32_t address)> BusInterfaceTest;
  std::function<bool(int port, Buffer, uint8_t& result, uint8_t& reply, uint32_t address)>
      FlashInterfaceTest;
  // `code`: the self-test status it ended with (25 first DRAM, 26 second, 27 both).
  std::function<bool(int port, Buffer, uint32_t address, uint8_t& code)> DramTest;
  std::function<int(int port, Buffer, uint32_t address)> EraseBlocks;
  std::function<bool(int port, Buffer, uint32_t address)> CheckLoaderBlock;
  std::function<bool(int port, Buffer, bool erase, bool laterBad, bool repairUsed,
                     uint32_t address)>
      Preformat;
  // `files`: the firmware files START listed for the round.
  std::function<bool(int port, Buffer, const std::string& serial, uint32_t address,
                     const std::string& wwn, const std::string& defectTableFile, uint32_t fwVersion,
                     const FirmwareFileList& files)>
      DownloadFirmware;
  std::function<bool(int port, Buffer, const FirmwareFileList& files)> UploadFirmware;
  std::function<bool(int port, Buffer)> RWTest;
  std::function<bool(int port, Buffer)> CheckTables;
  std::function<void(int port, Buffer, LaterBadTotals& totals)> ReportLaterBad;
  std::function<bool(int port, Buffer, uint64_t maxLba)> SetMaxLBA;
  // Disk format: 1 success, 0 failure, as the disk layout and formatter answer.
  std::function<int(const std::string& devicePath)> WriteDefaultMBR;
  std::function<int(const std::string& devicePath, int port)> CreateSinglePartition;
  std::function<int(const std::string& devicePath, std::string& letter)> GetDriveLetterOfDisk;
  // 1 when the program may open the volume now; 0 not yet, the reason in `why`.
  std::function<int(const std::string& letter, std::string& why)> VolumeAccessible;
  std::function<int(const std::string& devicePath, const std::string& label, int port)>
      FormatDiskFAT32;
  // Image copy: nonzero success.
  std::function<int(const std::string& devicePath, const std::string& imagePath)> FlushGhostImg;
  std::function<int(const std::string& devicePath)> CheckImgPattern;
  // `temperature`: the drive's, in degrees (0 when it cannot be read).
  std::function<bool(int port, Buffer, uint8_t maxTemperature, int8_t& temperature)>
      CheckTemperature;
  std::function<bool(int port)> EraseAllData;
  // The host-side read/write tests.
  std::function<bool(int port, Buffer, uint32_t cycles, bool writeOnly, uint32_t percentage)>
      RWTestPercentageWithProgress;
  std::function<bool(int port, Buffer, uint32_t percentage)> RTestCompareWithZeroValue;

  // --- The round ---
  // FormatRetryLimit of the FAT32 formatter: the round sets it to the drive count x 5.
  std::function<void(uint32_t limit)> SetFormatRetryLimit;
  // Table mode: the defect and later-bad tables of one drive to and from text files (`version`:
  // the firmware version number), and the diagnostic program run after a defect table put.
  std::function<bool(int port, Buffer, const std::string& path, uint32_t version)> GetDefectTable;
  std::function<bool(int port, Buffer, const std::string& path, uint32_t version,
                     const FirmwareFileList& files)>
      PutDefectTable;
  std::function<bool(int port, Buffer, const std::string& path, uint32_t version)> GetLaterTable;
  std::function<bool(int port, Buffer, const std::string& path)> PutLaterTable;
  std::function<int(int port, Buffer, uint8_t optionBits, uint32_t address)> LoadAndRunGDP;

  // --- START ---
  // Whether the drive holds an NTFS partition (START refuses to initialise it then).
  std::function<bool(int port)> HasNtfsPartition;
};

// The station's steps, with the seams described above for those not built in yet.
const ProductionSteps& DefaultProductionSteps();

}  // namespace kx
