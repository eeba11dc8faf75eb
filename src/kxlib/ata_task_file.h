// The ATA registers of one command, as the device library names them: the platform's register
// block (Features/Error, SectorCount, LbaLow, LbaMid, LbaHigh, Device, Command/Status,
// Reserved), with the previous/current pair and its 16- and 48-bit views for 48-bit commands.
#pragma once

#include "platform/device_io.h"

namespace kx {

using platform::AtaRegisters;
using platform::AtaTaskFile;
using platform::kAtaErrorAbort;
using platform::kAtaErrorUnc;
using platform::kAtaStatusErr;

}  // namespace kx
