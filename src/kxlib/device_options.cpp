/*
 * Defines the shared option switches and returns them to their initial values; each store is
 * atomic only by itself, so a reader during a reset can see old and new values mixed.
 */
#include "kxlib/device_options.h"

namespace kx {

DeviceOptionsRecord DeviceOptions;
std::atomic<uint8_t> TransferMode{2};

void ResetDeviceOptions() {
  DeviceOptions.IDE_UDMA5 = 0;
  DeviceOptions.DumpDebugFile = 0;
  DeviceOptions.EnSaveDefectTable = 0;
  // 31 is binary 11111, so ID bytes 0 to 4 are compared.
  DeviceOptions.CheckFlashMask = 31;
  DeviceOptions.ForcePioTransfer = 0;
  DeviceOptions.EnableWorkOrder = 0;
  DeviceOptions.EnNoCheckBridge = 0;
  DeviceOptions.SataBusMode = 2;
  DeviceOptions.DownloadWithoutPreformat = 0;
  DeviceOptions.ProgramDumpIndex = 0;
  DeviceOptions.EnBatchMode = 0;
  DeviceOptions.BatchStopOnError = 0;
  DeviceOptions.EnGodMode = 0;
  TransferMode = 2;
}

}  // namespace kx
