// The eight ATA registers of one command, in the order of the IDE register block.
#pragma once

#include <cstdint>

namespace kx {

struct AtaTaskFile {
  uint8_t Features = 0;  // on return: Error
  uint8_t SectorCount = 0;
  uint8_t LbaLow = 0;
  uint8_t LbaMid = 0;
  uint8_t LbaHigh = 0;
  uint8_t Device = 0;
  uint8_t Command = 0;  // on return: Status
  uint8_t Reserved = 0;

  uint8_t Error() const { return Features; }
  uint8_t Status() const { return Command; }
};
static_assert(sizeof(AtaTaskFile) == 8);

constexpr uint8_t kAtaStatusErr = 0x01;
constexpr uint8_t kAtaErrorUnc = 0x40;

}  // namespace kx
