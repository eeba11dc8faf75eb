// Which chip sits in front of a port's drive: a USB-to-SATA bridge (SATA command path) or one
// of the maker's own USB controllers (USB command path). The port matching asks, then chooses
// the port's command path.
#pragma once

#include <cstdint>

#include "kxlib/vendor_packet.h"

namespace kx {

// The chip id of the port's INQUIRY reply (bytes 36..39) looked up in the bridge-chip list;
// 0 for an unknown id or a failed INQUIRY. With EnNoCheckBridge set, everything but 10 becomes
// 7. The INQUIRY only goes out on a USB-command-path port, so the caller gives the port a route
// with UsbCmdPath 1 before asking.
BridgeType GetBridgeChipType(int port);

// True for the bridges the station drives on the SATA command path: 1, 4, 7, 8, 9, 11..14.
bool IsSupportedBridgeType(BridgeType type);

// Command 0x32 to the bridge chip itself, as a raw 12-byte block (never wrapped) without data.
bool VC_BridgeCmd32(int port, uint8_t value);

}  // namespace kx
