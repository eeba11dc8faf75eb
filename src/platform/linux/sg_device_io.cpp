#include "platform/linux/sg_device_io.h"

namespace kx::platform::linux_backend {

// Placeholder until the SG_IO backend lands: every call fails to open.
PassThroughResult SgDeviceIo::Scsi(std::string_view, const ScsiCommand&) {
  PassThroughResult r;
  r.outcome = CallOutcome::OpenFailed;
  return r;
}

PassThroughResult SgDeviceIo::Ata(std::string_view, AtaCommand&) {
  PassThroughResult r;
  r.outcome = CallOutcome::OpenFailed;
  return r;
}

}  // namespace kx::platform::linux_backend
