// One-byte switches of the device library beside the settings block (the station holds them). The
// settings load, the window and the round write them between rounds; workers only read them,
// except the running number of the program dumps, which every worker advances.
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

}  // namespace kx
