#include "platform/device_io.h"

namespace kx::platform {

namespace {
bool IsDescriptorSense(uint8_t code) {
  return (code & 0x7F) == 0x72 || (code & 0x7F) == 0x73;
}
}  // namespace

uint8_t PassThroughResult::SenseKey() const {
  if (senseLength < 3) return 0;
  if (IsDescriptorSense(sense[0])) return sense[1] & 0x0F;
  return sense[2] & 0x0F;
}

uint8_t PassThroughResult::Asc() const {
  if (senseLength >= 3 && IsDescriptorSense(sense[0])) return sense[2];
  return senseLength > 12 ? sense[12] : 0;
}

uint8_t PassThroughResult::Ascq() const {
  if (senseLength >= 4 && IsDescriptorSense(sense[0])) return sense[3];
  return senseLength > 13 ? sense[13] : 0;
}

}  // namespace kx::platform
