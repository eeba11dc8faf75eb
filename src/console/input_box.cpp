/*
 * Stores what the operator confirms in the input box in the run records, asking the MES client
 * first when a serial number needs a WWN. Show sets mode, port and layout; Ok then goes by the
 * mode and either stores at once or starts an exchange, which comes back through MesDone. The
 * store methods pick the shared buffers or a port by the bar-code input mode or the port number,
 * and fill a port's slot only after its live record took the text. waiting_ holds off OK and
 * Cancel during an exchange; starting_ and syncReply_ catch an answer that arrives before Start
 * has returned.
 */
#include "console/input_box.h"

#include <QList>
#include <QString>
#include <utility>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

// Modes as given to Show and InputBoxLayoutFor. With any other value the layout stays unknown, and
// Ok closes the box without storing anything.
constexpr int kModeSerialNumber = 1;
constexpr int kModeWwn = 2;
constexpr int kModePpid = 3;
constexpr int kModeSerialAndPpid = 4;
constexpr size_t kSerialFormLength = 12;

constexpr std::string_view kSerialLabel = "Serial Number";
constexpr std::string_view kWwnLabel = "WWN or UID";
constexpr std::string_view kPpidLabel = "Customer P/N(PPID)";

bool ValidPort(int port) {
  return port >= 0 && port < static_cast<int>(kPortCount);
}

// Writes one text of the port's live record through the port's write path; a port whose
// worker runs keeps its record (and the box its slot), with a debug line.
bool WriteRecord(int port, std::string PortRecord::*field, const std::string& text, size_t size) {
  const bool written = TheRunRecords().WritePort(
      port, [&](PortRecord& record) { SetBoundedText(record.*field, text, size); });
  if (!written)
    DebugPrint("######### - port %d is running; its record is left as it is\r\n", port + 1);
  return written;
}

// Read anew at each use, not kept from Show, so a store follows the input mode in force when the
// operator confirms.
const SettingBlockRecord& Settings() {
  return TheStation().SettingBlock;
}

// Ports count from 0 inside and from 1 for the operator: stem "Please Input the SN" with port 0
// gives "Please Input the SN(Port1)".
std::string Caption(std::string_view stem, int port, bool perPort) {
  std::string caption(stem);
  if (perPort) caption += "(Port" + std::to_string(port + 1) + ")";
  return caption;
}

// The rebuilt reply as the operator is shown it: without the blank before its first word, and
// cut short when it is long.
std::string ShownReply(std::string_view answer) {
  if (!answer.empty() && answer.front() == ' ') answer.remove_prefix(1);
  if (answer.size() <= kMesShownReplyMax) return std::string(answer);
  return std::string(answer.substr(0, kMesShownReplyMax)) + "...";
}

}  // namespace

InputBoxLayout InputBoxLayoutFor(int mode, int port, uint8_t barCodeInputMode) {
  InputBoxLayout l;
  const bool perPort = barCodeInputMode != 1;
  switch (mode) {
    case kModeSerialNumber:
      l.caption = Caption("Please Input the SN", port, perPort);
      l.label1 = kSerialLabel;
      l.maxLength1 = kSerialNumberInputMax;
      break;
    case kModeWwn:
      // Names the port in input mode 1 too, because Ok stores a typed WWN for the port in every
      // input mode.
      l.caption = Caption("Please Input the WWN or UID", port, true);
      l.label1 = kWwnLabel;
      l.maxLength1 = kWwnInputMax;
      break;
    case kModePpid:
      l.caption = Caption("Please Input the PPID", port, perPort);
      l.label1 = kPpidLabel;
      l.maxLength1 = kPpidInputMax;
      break;
    case kModeSerialAndPpid:
      l.caption = Caption("Please Input the SN and PPID", port, perPort);
      l.label1 = kSerialLabel;
      l.maxLength1 = kSerialNumberInputMax;
      l.secondVisible = true;
      l.label2 = kPpidLabel;
      l.maxLength2 = kPpidInputMax;
      break;
    default:
      return l;
  }
  l.known = true;
  // One field needs less room: the buttons move up from 140 to 80 and the height shrinks from 188
  // to 160.
  if (!l.secondVisible) {
    l.buttonsTop = kInputBoxButtonsTopShort;
    l.height = kInputBoxShortHeight;
  }
  return l;
}

// "3K7X2ABCDEFG" passes: 12 characters, digit, upper-case letter, and '2' at index 4. The 48-byte
// limit refuses long input before it is decoded, and the length test comes before the indexing, so
// short or empty text is never indexed.
bool SerialNumberFormOk(std::string_view s) {
  // Counted in characters, not bytes (the text is UTF-8): the free places take any character.
  if (s.size() > kSerialFormLength * 4) return false;
  const QList<uint> c = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUcs4();
  return c.size() == static_cast<qsizetype>(kSerialFormLength) && c[0] >= '0' && c[0] <= '9' &&
         c[1] >= 'A' && c[1] <= 'Z' && c[4] == '2';
}

InputBoxCore::InputBoxCore(UiPort& ui, MesTransport& mes) : ui_(ui), mes_(mes) {}

void InputBoxCore::Show(int mode, int port) {
  mode_ = mode;
  port_ = port;
  waiting_ = false;
  const InputBoxLayout next = InputBoxLayoutFor(mode, port, Settings().BarCodeInputMode);
  // An unknown mode keeps the layout of the previous showing, although mode_ and port_ have
  // already changed.
  if (next.known) layout_ = next;
}

void InputBoxCore::StoreSerialNumber(std::string_view text) {
  RunRecords& run = TheRunRecords();
  APGlobalRecord& g = run.APGlobal;
  const std::string s(text);
  if (Settings().BarCodeInputMode == 1) {
    // The flag stays 1 while the buffer is emptied and refilled, and returns to 0 only once the
    // new text is in place.
    g.SNPromptOpen = 1;
    g.BarcodeSN.clear();
    g.BarcodeWWN.clear();  // a WWN belongs to the number it was given for
    DebugPrint("######### - SN is %s\r\n", s.c_str());
    SetBoundedText(g.BarcodeSN, s, APGlobalRecord::TextSize::SerialNumber);
    g.SNPromptOpen = 0;
    return;
  }
  if (!ValidPort(port_)) return;
  const auto i = static_cast<size_t>(port_);
  DebugPrint("######### - SN is %s\r\n", s.c_str());
  // The record goes first: if the port refuses the write, the slot keeps its old text too and the
  // two do not drift apart.
  if (!WriteRecord(port_, &PortRecord::SerialNumber, s, PortRecord::TextSize::SerialNumber)) return;
  SetBoundedText(g.PortBarcodeSN[i], s, APGlobalRecord::TextSize::SerialNumber);
}

// Works as StoreSerialNumber does, with a prompt flag of its own, and leaves serial number and WWN
// alone, so mode 4 can call both in turn.
void InputBoxCore::StorePpid(std::string_view text) {
  RunRecords& run = TheRunRecords();
  APGlobalRecord& g = run.APGlobal;
  const std::string s(text);
  if (Settings().BarCodeInputMode == 1) {
    g.PPIDPromptOpen = 1;
    g.BarcodePPID.clear();
    DebugPrint("######### - PPID is %s\r\n", s.c_str());
    SetBoundedText(g.BarcodePPID, s, APGlobalRecord::TextSize::PPID);
    g.PPIDPromptOpen = 0;
    return;
  }
  if (!ValidPort(port_)) return;
  const auto i = static_cast<size_t>(port_);
  DebugPrint("######### - PPID is %s\r\n", s.c_str());
  if (!WriteRecord(port_, &PortRecord::PPID, s, PortRecord::TextSize::PPID)) return;
  SetBoundedText(g.PortBarcodePPID[i], s, APGlobalRecord::TextSize::PPID);
}

// Goes by the port argument, not by the input mode: a port outside the range, such as the -1 from
// MesDone, means the shared buffer.
void InputBoxCore::StoreWwn(int port, std::string_view text) {
  RunRecords& run = TheRunRecords();
  APGlobalRecord& g = run.APGlobal;
  const std::string s(text);
  DebugPrint("######### - WWN is %s\r\n", s.c_str());
  if (!ValidPort(port)) {
    g.BarcodeWWN.clear();
    SetBoundedText(g.BarcodeWWN, s, APGlobalRecord::TextSize::WWN);
    return;
  }
  const auto i = static_cast<size_t>(port);
  if (!WriteRecord(port, &PortRecord::WWN, s, PortRecord::TextSize::WWN)) return;
  SetBoundedText(g.PortBarcodeWWN[i], s, APGlobalRecord::TextSize::WWN);
}

// Takes back an earlier number as well as the one just scanned, so a rejected scan cannot leave
// the previous drive's number in its place. A port that refuses the write keeps both record and
// slot.
void InputBoxCore::DropSerialNumber() {
  RunRecords& run = TheRunRecords();
  APGlobalRecord& g = run.APGlobal;
  if (Settings().BarCodeInputMode == 1) {
    g.BarcodeSN.clear();
    g.BarcodeWWN.clear();
    return;
  }
  if (!ValidPort(port_)) return;
  const auto i = static_cast<size_t>(port_);
  if (WriteRecord(port_, &PortRecord::SerialNumber, "", PortRecord::TextSize::SerialNumber))
    g.PortBarcodeSN[i].clear();
}

InputBoxCore::Reply InputBoxCore::Ok(std::string_view first, std::string_view second) {
  if (waiting_) return {Next::Waiting, false};
  const SettingBlockRecord& s = Settings();
  switch (mode_) {
    case kModeSerialNumber: {
      // Without EnNORPAWWN the text is stored as typed, with neither the form check nor an
      // exchange.
      if (s.EnNORPAWWN == 0) {
        StoreSerialNumber(first);
        return {Next::Close, false};
      }
      if (!SerialNumberFormOk(first)) {
        DropSerialNumber();
        return {Next::StayOpen, true};
      }
      const std::string serial(first);
      const int port = port_;
      // Both flags must be set before Start, which may call MesDone before it returns, for
      // instance when no client is found. MesDone clears waiting_; setting it afterwards would
      // leave the box waiting for an answer that has already come.
      waiting_ = true;
      starting_ = true;
      syncReply_.reset();
      // The callback carries its own copies of serial and port, so the result belongs to the
      // number that was sent even if the members change meanwhile.
      mes_.Start(MesRequest(serial, TheRunRecords().LocalIP),
                 [this, serial, port](MesOutcome outcome) { MesDone(serial, port, outcome); });
      starting_ = false;
      // An exchange that ended at once (no client) answers here rather than later.
      if (syncReply_) return *std::exchange(syncReply_, std::nullopt);
      return {Next::Waiting, false};
    }
    case kModeWwn:
      if (ValidPort(port_)) StoreWwn(port_, first);
      return {Next::Close, false};
    case kModePpid:
      StorePpid(first);
      return {Next::Close, false};
    // Both texts are stored directly; the form check and the exchange belong to mode 1 alone.
    case kModeSerialAndPpid:
      StoreSerialNumber(first);
      StorePpid(second);
      return {Next::Close, false};
    default:
      return {Next::Close, false};
  }
}

bool InputBoxCore::Cancel() {
  if (waiting_) return false;
  // Only a mode 1 box with EnNORPAWWN clears the number; in the other cases Cancel leaves the
  // stored texts as they were.
  if (mode_ == kModeSerialNumber && Settings().EnNORPAWWN != 0) DropSerialNumber();
  return true;
}

void InputBoxCore::Close() {
  if (waiting_) {
    mes_.Cancel();
    // Has to be cleared before the call to Cancel below, which otherwise returns at once and
    // leaves the number in place.
    waiting_ = false;
  }
  Cancel();
}

void InputBoxCore::MesDone(const std::string& serial, int port, MesOutcome outcome) {
  waiting_ = false;
  // Staying open with an emptied first field is the outcome unless MES accepted the number and
  // gave a valid WWN; only that branch changes the reply.
  Reply reply{Next::StayOpen, true};
  const MesReply& r = outcome.reply;
  switch (outcome.status) {
    case MesStatus::Answered:
      DebugPrint("######### - %s\r\n", r.answer.c_str());
      if (r.accepted && r.wwnValid) {
        DebugPrint("######### - %s, %d\r\n", r.answer.c_str(), static_cast<int>(r.okPosition));
        // The serial number and its WWN go together to the port the box was opened for.
        const int current = port_;
        // StoreSerialNumber reads its port from port_, so the port of the request is put in for
        // the two stores and the current one restored after them.
        port_ = port;
        StoreSerialNumber(serial);
        // Must follow StoreSerialNumber, which in input mode 1 empties the shared WWN buffer and
        // would wipe a WWN stored earlier.
        StoreWwn(Settings().BarCodeInputMode == 1 ? -1 : port, r.wwn);
        port_ = current;
        reply = {Next::Close, false};
      } else if (r.accepted) {
        DropSerialNumber();
        ui_.Message(std::string(kMesNoWwnText) + ShownReply(r.answer));
      } else {
        DropSerialNumber();
        ui_.Message(r.reason);
      }
      break;
    case MesStatus::NoLogFile:
      DropSerialNumber();
      // The station's text, then the file it looked for.
      ui_.Message(outcome.message.empty() ? "No log file!" : "No log file!\n" + outcome.message);
      break;
    case MesStatus::NotFound:
      DropSerialNumber();
      ui_.Error("Cannot find the MES client " + outcome.client + "!");
      break;
    case MesStatus::StartFailed:
      DropSerialNumber();
      ui_.Error("Cannot start the MES client " + outcome.client + "!");
      break;
    case MesStatus::LogRefused:
      DropSerialNumber();
      ui_.Error(outcome.message);
      break;
    case MesStatus::TimedOut:
      DropSerialNumber();
      ui_.Error("The MES client gave no answer in time and was ended; please scan again.");
      break;
  }
  // Inside Start the reply is left for Ok to return, and onMesReply is not called, so the box gets
  // one answer per exchange. With a missing client, Ok itself returns StayOpen with clearFirst
  // set.
  if (starting_)
    syncReply_ = reply;
  else if (onMesReply)
    onMesReply(reply);
}

}  // namespace kx::console
