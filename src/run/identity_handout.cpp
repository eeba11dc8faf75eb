/*
 * Gives each drive of a round its serial number, WWN and PPID and moves the station's counters on.
 * The constructor settles once which counters advance; HandOut then fills one port's record at a
 * time and remembers the sequence or kept number it gave. KeepFailedDownloads needs that memory,
 * so the same object has to live from the first hand-out to the round's end. Settings and global
 * record are held by reference and changed in place.
 */
#include "run/identity_handout.h"

#include <cctype>
#include <vector>

#include "kxlib/text_format.h"
#include "production/serial_number.h"
#include "run/result_log.h"

namespace kx {

namespace {

constexpr size_t kWwnChars = PortRecord::TextSize::WWN - 1;  // 17
constexpr size_t kShortSerialMax = 20;

// The decimal value of the leading digits of characters from..to (1-based, inclusive) of the
// text; characters past its end are absent; 0 when they do not begin with a digit.
uint32_t Number(std::string_view text, size_t from, size_t to) {
  // Stops at the first character that is no digit: characters 1 to 4 of "12A4" give 12.
  uint32_t value = 0;
  for (size_t at = from - 1; at < to && at < text.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) break;
    value = value * 10 + static_cast<uint32_t>(text[at] - '0');
  }
  return value;
}

std::string_view Last(std::string_view text, size_t n) {
  // A text shorter than n comes back whole; without the min the start would wrap below zero and
  // substr would throw.
  return text.substr(text.size() - std::min(n, text.size()));
}

}  // namespace

std::optional<SerialAndWwn> WwnFromSerial(uint8_t mode, std::string_view serial,
                                          const platform::LocalTime& date) {
  SerialAndWwn out{std::string(serial), {}};
  const auto years = static_cast<unsigned>(date.year - 2010);
  const auto month = static_cast<unsigned>(date.month);
  switch (mode) {
    case 0: {
      // The printed value of A - 10 is that of the 32-bit result, as the station always had it.
      const auto a = static_cast<unsigned>(Number(serial, 10, 11) - 10);
      // With "13", "05", "24" and "00123" at characters 10 to 20, A - 10 is 3, the month 5, the
      // day 24 and 123 is 007b in hex: "03524007b".
      AppendFormat(out.wwn, "0%x%x%2.2u%4.4x", a, Number(serial, 12, 13), Number(serial, 14, 15),
                   Number(serial, 16, 20));
      break;
    }
    case 1: {
      // A serial shorter than 7 characters is used whole. In 2024, on 5 March, an ending of
      // "0001234" gives year e, month 3, day 05 and 04d2: "0e30504d2".
      const std::string_view e = Last(serial, 7);
      AppendFormat(out.wwn, "0%x%x%2.2d%4.4x", years, month, date.day, Number(e, 1, e.size()));
      break;
    }
    case 2:
    case 3: {
      out.serial = std::string(serial.substr(std::min<size_t>(2, serial.size())));
      out.serial.resize(std::min(out.serial.size(), kShortSerialMax));
      // Taken from the shortened serial, not the given one. Mode 2 puts a fixed 0 before its three
      // characters, so both modes fill four places: "AB12345678" ends in 0678 in mode 2 and in
      // 5678 in mode 3.
      const std::string tail(Last(out.serial, mode == 2 ? 3 : 4));
      AppendFormat(out.wwn, mode == 2 ? "0%x%x%2.2d0%s" : "0%x%x%2.2d%s", years, month, date.day,
                   tail.c_str());
      break;
    }
    default:
      return std::nullopt;
  }
  out.wwn.resize(std::min(out.wwn.size(), kWwnChars));
  return out;
}

IdentityHandout::IdentityHandout(SettingBlockRecord& settings, APGlobalRecord& global, bool rebuild)
    : s_(settings), g_(global) {
  // Decided here for the whole round; a later change of these switches does not alter which
  // counters advance.
  const bool forNewDrives = !rebuild && settings.TestItemEnable[kDownloadItem] != 0;
  serialAdvances_ = forNewDrives && settings.SNAutoInc != 0 && settings.EnBarCode == 0;
  uidAdvances_ = forNewDrives && settings.UIDAutoInc != 0 &&
                 !(settings.EnBarCode != 0 && settings.EnBarCodeWWN != 0);
  if (settings.SNErrReuse != 0) g_.SavedSerialNum = s_.SerialNum;
}

std::string IdentityHandout::NextSerialNumber() {
  // The count is checked against the array's size as well, so a count that is too large cannot
  // index past the list. A kept number leaves SerialNum where it is.
  if (s_.SNErrReuse != 0 && g_.ReuseSNNext < g_.ReuseSNCount && g_.ReuseSNNext < g_.ReuseSN.size())
    return g_.ReuseSN[g_.ReuseSNNext++];
  // Copied before the increment: the drive gets the current number and the settings hold the next
  // one.
  std::string serial = s_.SerialNum;
  if (s_.SNDecimal != 0)
    IncSerialNumberDec(s_.SerialNum);
  else
    IncSerialNumberHex(s_.SerialNum);
  if (s_.SNErrReuse != 0) g_.SavedSerialNum = s_.SerialNum;
  return serial;
}

void IdentityHandout::HandOut(int port, PortRecord& record, const platform::LocalTime& today) {
  const auto i = static_cast<size_t>(port);
  using Size = PortRecord::TextSize;
  // Cleared first, so a port that gets a scanned or fixed number now leaves no earlier number for
  // KeepFailedDownloads to pick up.
  handedOut_[i].clear();
  const std::string& barcodeSN = g_.PortBarcodeSN[i];
  if ((s_.EnBarCode != 0 && !barcodeSN.empty()) || s_.EnUpdateFirmwareMode != 0) {
    // The scanned number, or in the firmware-update mode the drive's own (the refresh put it
    // into the slot).
    SetBoundedText(record.SerialNumber, barcodeSN, Size::SerialNumber);
  } else if (serialAdvances_) {
    handedOut_[i] = NextSerialNumber();
    SetBoundedText(record.SerialNumber, handedOut_[i], Size::SerialNumber);
  } else {
    // Not advancing: the number as the operator set it, the same for every drive; it is no
    // number of the sequence and never goes back to the kept list.
    SetBoundedText(record.SerialNumber, s_.SerialNum, Size::SerialNumber);
  }

  // The UID is the default; a scanned WWN then replaces it when either switch allows that. The
  // counter below moves whether or not this drive kept the UID.
  SetBoundedText(record.WWN, s_.UID, Size::WWN);
  const std::string& barcodeWWN = g_.PortBarcodeWWN[i];
  if (!barcodeWWN.empty() && (s_.EnBarCodeWWN != 0 || s_.EnNORPAWWN != 0))
    SetBoundedText(record.WWN, barcodeWWN, Size::WWN);
  if (uidAdvances_) {
    if (s_.UIDDecimal != 0)
      IncSerialNumberDec(s_.UID);
    else
      IncSerialNumberHex(s_.UID);
  }

  if (s_.EnPPID != 0 && !g_.PortBarcodePPID[i].empty())
    SetBoundedText(record.PPID, g_.PortBarcodePPID[i], Size::PPID);

  // Comes last because it builds on the serial number chosen above and replaces both fields. The
  // remembered number stays unshortened, so the kept list holds numbers as the sequence gave them.
  if (s_.EnBrenvikSnToWWN != 0) {
    if (const auto built = WwnFromSerial(s_.BrenvikSnToWWNMode, record.SerialNumber, today)) {
      SetBoundedText(record.SerialNumber, built->serial, Size::SerialNumber);
      SetBoundedText(record.WWN, built->wwn, Size::WWN);
    }
  }
}

std::string_view IdentityHandout::MissingScan(int port) const {
  if (s_.EnBarCode == 0 || s_.EnUpdateFirmwareMode != 0) return {};
  const auto i = static_cast<size_t>(port);
  if (g_.PortBarcodeSN[i].empty()) return kNoScannedSerialText;
  if (s_.EnBarCodeWWN != 0 && g_.PortBarcodeWWN[i].empty()) return kNoScannedWwnText;
  return {};
}

void IdentityHandout::KeepFailedDownloads(std::span<const int> failedPorts) {
  if (s_.SNErrReuse == 0) return;
  // Collected apart because the old list is still being read. With A, B and C kept, A and B handed
  // out and B's download failed, the new list is B, C.
  std::vector<std::string> kept;
  for (int port : failedPorts)
    if (!handedOut_[static_cast<size_t>(port)].empty())
      kept.push_back(handedOut_[static_cast<size_t>(port)]);
  for (uint32_t k = g_.ReuseSNNext; k < g_.ReuseSNCount && k < g_.ReuseSN.size(); ++k)
    kept.push_back(g_.ReuseSN[k]);
  if (kept.size() > g_.ReuseSN.size()) kept.resize(g_.ReuseSN.size());
  // Goes over the whole array, so slots behind the new count are emptied too.
  for (size_t k = 0; k < g_.ReuseSN.size(); ++k)
    SetBoundedText(g_.ReuseSN[k], k < kept.size() ? kept[k] : std::string(),
                   APGlobalRecord::TextSize::SerialNumber);
  g_.ReuseSNCount = static_cast<uint32_t>(kept.size());
  g_.ReuseSNNext = 0;
}

}  // namespace kx
