// A simulated station described in a text file: its hubs, the drives on their ports, each
// drive's kind and planned faults. The program builds the simulated station from one when it is
// asked to run without real drives.
//
// Format: one statement a line, words separated by blanks; "#" starts a comment to the end of
// the line; blank lines are ignored. Names are letters, digits, "_" and "-" (at most 32).
//
//   hub NAME PORTS [usb 1.1|2.0|3.0]      a root hub with PORTS ports (1..15)
//   hub NAME PORTS on HUB PORT            an external hub on a port of a hub named before
//   drive HUB PORT [KIND] [OPTION VALUE]...
//       KIND: bridge (a SATA drive behind a USB-to-SATA bridge; the default) or usb (the
//       maker's own USB device). Options: sectors N (the user area, 1..2^48 sectors),
//       serial TEXT (the drive's IDENTIFY serial number, at most 20 characters).
//   fault HUB PORT KIND [ON VALUE] [times N] [delay MS]
//       a planned fault of the drive on that port (declared before). KIND: failed, timeout,
//       check, echo, stall, delay. ON: opcode (a SCSI block's opcode), ata (an ATA command),
//       sub (a vendor sub-opcode) or call (the drive's call index), with a number (0x.. for
//       hexadecimal). times N: how many calls it hits (0: every one; default 1). delay MS: how
//       long a delay fault waits (1..600,000).
//   missing FILE
//       a program file the station was not given: its stand-in ("GDP.bin", "GDP_OLD.bin" or
//       "satatest.bin") is not written into the program folder, so the station starts as one
//       whose folder lacks it.
//
// Bounds: at most 50 drives, 32 hubs, 200 faults, 64 KiB of text and 256 characters a line.
// A statement out of these bounds, or naming a hub or port that does not exist or is taken,
// is an error naming the line. The description is checked whole: every drive must get a
// station port of its own (1..50) as the station's hub walk numbers them, which also refuses a
// hub chained deeper than five hubs below its root hub and a drive on a USB 1.1 root hub.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/sim_drive.h"
#include "sim/sim_station.h"

namespace kx::sim {

inline constexpr size_t kDescriptionMaxDrives = 50;
inline constexpr size_t kDescriptionMaxHubs = 32;
inline constexpr size_t kDescriptionMaxFaults = 200;
inline constexpr size_t kDescriptionMaxBytes = 65'536;
inline constexpr size_t kDescriptionMaxLine = 256;
inline constexpr int kDescriptionMaxHubPorts = 15;
inline constexpr int kDescriptionMaxHubTiers = 5;  // external hubs chained below a root hub

struct HubDescription {
  std::string name;
  int ports = 0;
  uint16_t usbVersion = kUsb20;  // a root hub's
  std::string parent;            // empty: a root hub
  int parentPort = 0;
};

struct DriveDescription {
  std::string hub;
  int port = 0;
  FrontEndKind kind = FrontEndKind::SataBridge;
  uint64_t userSectors = 0;  // 0: the configuration's own
  std::string serial;        // empty: the configuration's own
  std::vector<FaultRule> faults;
};

struct StationDescription {
  std::vector<HubDescription> hubs;
  std::vector<DriveDescription> drives;      // in the order the file names them
  std::vector<std::string> missingPrograms;  // stand-in program images not written
};

// The description in `text`; nullopt with "line N: why" (or why, for the whole text) in `error`.
std::optional<StationDescription> ParseStationDescription(std::string_view text,
                                                          std::string& error);
// The description in the file at `path` (a regular file of at most kDescriptionMaxBytes);
// nullopt with the file's name and why in `error`.
std::optional<StationDescription> LoadStationDescription(const std::string& path,
                                                         std::string& error);

// Adds the hubs to `station` and plugs the drives, each built from `base` with its kind,
// sectors and serial number (edited by `edit` when given, before the description's own values)
// and given its faults (a drive that names no serial number gets "SIMDRIVE" and 1000 + its
// index in the description). Returns the drives in the description's order. Throws
// std::invalid_argument when the station refuses a hub or drive (a port already taken there).
std::vector<std::shared_ptr<SimDrive>> BuildStation(
    const StationDescription& description, SimStation& station, const SimDriveConfig& base,
    const std::function<void(SimDriveConfig&)>& edit = {});

}  // namespace kx::sim
