// What each drive of a round is given before its worker starts: its serial number, WWN and PPID,
// and the counters advanced for the next drive. Main thread, between START's checks and the
// workers' start.
//
// Serial numbers. `SerialNum` of the settings is always the next number of the station's
// sequence; the window shows it, and the settings file keeps it. With SNErrReuse the numbers of
// drives whose download failed are kept (ReuseSN) and handed out first, one per drive, in their
// order; once they are used up the sequence continues. Numbers are handed out and advanced only
// when "Auto Increase" is checked, the round is not a rebuild round, the download item is on and
// serial numbers are not scanned (EnBarCode); otherwise every drive takes `SerialNum` as the
// operator set it. So no number of the sequence or of the kept list goes to two drives.
//
// Only a number the station handed out goes back to the kept list: a scanned one, or one a
// drive reported of itself, never does (another drive could carry it already).
//
// A drive whose number is scanned but whose slot is empty is not given the counter's number
// (MissingScan): the round does not start it.
//
// The UID advances after each drive with its "Auto Increase" box (not in a rebuild round, only
// with the download item, and with scanned WWNs only when those are not scanned as well).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kxlib/port_device.h"
#include "kxlib/setting_block.h"
#include "platform/clock.h"
#include "run/ap_global.h"
#include "run/port_record.h"

namespace kx {

// Why a drive is not tested in bar-code mode (our own texts).
inline constexpr std::string_view kNoScannedSerialText = "no scanned SN";
inline constexpr std::string_view kNoScannedWwnText = "no scanned WWN";

// The serial number and WWN that EnBrenvikSnToWWN builds from a drive's serial number on the
// given date (modes 0..3; nullopt for any other mode: no change). Modes 2 and 3 also shorten the
// serial number by its first two characters (to at most 20). The WWN is cut to 17 characters.
struct SerialAndWwn {
  std::string serial;
  std::string wwn;
};
std::optional<SerialAndWwn> WwnFromSerial(uint8_t mode, std::string_view serial,
                                          const platform::LocalTime& date);

class IdentityHandout {
 public:
  // rebuild: a rebuild-only round.
  IdentityHandout(SettingBlockRecord& settings, APGlobalRecord& global, bool rebuild);

  // Fills the drive's serial number, WWN and PPID from the counters and its bar-code slots, and
  // advances the counters for the next drive.
  void HandOut(int port, PortRecord& record, const platform::LocalTime& today);

  // Why the drive cannot be given its numbers: with scanned serial numbers (EnBarCode, not in
  // the firmware-update mode) a drive whose slot is empty has none, as the counter does not
  // advance then and would give every such drive the same number; likewise a WWN that is
  // scanned too (EnBarCodeWWN) and does not advance. Empty: it can.
  std::string_view MissingScan(int port) const;

  // At the round's end, with SNErrReuse: the new kept list is the numbers handed out this round
  // to the drives whose download failed (in port order), then the kept numbers not handed out;
  // at most 50 (the oldest are dropped beyond).
  void KeepFailedDownloads(std::span<const int> failedPorts);

 private:
  // The next kept number, else the sequence's (advancing it).
  std::string NextSerialNumber();

  SettingBlockRecord& s_;
  APGlobalRecord& g_;
  bool serialAdvances_;
  bool uidAdvances_;
  std::array<std::string, kPortCount> handedOut_;
};

}  // namespace kx
