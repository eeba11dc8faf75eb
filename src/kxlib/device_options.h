// One-byte switches of the device library beside the settings block. The settings load, the
// window and the round write them between rounds; workers only read them, except TransferMode,
// which the download and upload of several workers switch (every writer stores the same value).
#pragma once

#include <atomic>
#include <cstdint>

namespace kx {

struct DeviceOptionsRecord {
  std::atomic<uint8_t> IDE_UDMA5{0};      // copy of the setting, for the IDENTIFY customisation
  std::atomic<uint8_t> DumpDebugFile{0};  // raw dumping on
  std::atomic<uint8_t> EnSaveDefectTable{0};
  std::atomic<uint8_t> CheckFlashMask{31};  // copy: ID byte n compared when bit n is set
  std::atomic<uint8_t> ForcePioTransfer{0};
  std::atomic<uint8_t> EnableWorkOrder{0};
  std::atomic<uint8_t> EnNoCheckBridge{0};
  std::atomic<uint8_t> SataBusMode{2};  // requested vendor transfer mode: 2 DMA, 1 PIO
  std::atomic<uint8_t> DownloadWithoutPreformat{0};
  std::atomic<uint32_t> ProgramDumpIndex{0};
  std::atomic<uint8_t> EnBatchMode{0};
  std::atomic<uint8_t> BatchStopOnError{0};
  std::atomic<uint8_t> EnGodMode{0};
};

extern DeviceOptionsRecord DeviceOptions;

// The vendor command transfer mode on the SATA command path (2 UDMA, 1 PIO, other: plain
// READ/WRITE SECTORS). One value for all ports; 2 when the station starts.
extern std::atomic<uint8_t> TransferMode;

// Back to the start-up values (test fixtures).
void ResetDeviceOptions();

}  // namespace kx
