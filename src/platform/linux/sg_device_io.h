// DeviceIo on Linux: SG_IO on /dev/sg* and /dev/sd* nodes.
#pragma once

#include "platform/device_io.h"

namespace kx::platform::linux_backend {

class SgDeviceIo final : public DeviceIo {
 public:
  PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) override;
  PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) override;
};

}  // namespace kx::platform::linux_backend
