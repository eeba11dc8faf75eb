/*
 * Asks the operator for a serial number, WWN or PPID and stores the answer. Ask builds the
 * caption, opens one query or two, and passes each answer to Store with a table entry that says
 * where that kind belongs. Without a port the answer goes to the shared scanner buffer, with one
 * to the port's record and bar-code slot. The visible flag is up for the whole of Ask, the storing
 * included.
 */
#include "run/input_box.h"

#include <array>
#include <optional>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "run/main_thread.h"
#include "run/run_records.h"

namespace kx {

namespace {

// Clears the flag on every way out of the scope, also by an exception. It sets false instead of
// the former value, so a guard nested in another on the same flag would clear it too early.
class VisibleWhile {
 public:
  explicit VisibleWhile(bool& visible) : visible_(visible) { visible_ = true; }
  ~VisibleWhile() { visible_ = false; }
  VisibleWhile(const VisibleWhile&) = delete;
  VisibleWhile& operator=(const VisibleWhile&) = delete;

 private:
  bool& visible_;
};

// Where one kind of value goes: the shared scanner buffer (with the flag raised while it is
// written), or the port's record field and its bar-code slot.
struct Slots {
  const char* name;                // in the debug line
  uint32_t APGlobalRecord::*open;  // nullptr: the kind has no shared buffer
  std::string APGlobalRecord::*shared;
  std::string PortRecord::*field;
  std::array<std::string, kPortCount> APGlobalRecord::*slot;
  // The limit handed to SetBoundedText for each of the kind's destinations.
  size_t size;
};

// Pointers to members let one Store serve every kind; a new kind needs only its own entry.
constexpr Slots kSerialNumberSlots = {"SN",
                                      &APGlobalRecord::SNPromptOpen,
                                      &APGlobalRecord::BarcodeSN,
                                      &PortRecord::SerialNumber,
                                      &APGlobalRecord::PortBarcodeSN,
                                      APGlobalRecord::TextSize::SerialNumber};
constexpr Slots kPpidSlots = {"PPID",
                              &APGlobalRecord::PPIDPromptOpen,
                              &APGlobalRecord::BarcodePPID,
                              &PortRecord::PPID,
                              &APGlobalRecord::PortBarcodePPID,
                              APGlobalRecord::TextSize::PPID};
// Both shared members are null together: Store tests only the flag's pointer before it uses the
// two.
constexpr Slots kWwnSlots = {"WWN",
                             nullptr,
                             nullptr,
                             &PortRecord::WWN,
                             &APGlobalRecord::PortBarcodeWWN,
                             APGlobalRecord::TextSize::WWN};

void Store(const Slots& kind, int port, const std::string& text) {
  RunRecords& run = TheRunRecords();
  APGlobalRecord& g = run.APGlobal;
  if (port == kNoInputBoxPort) {
    if (kind.open == nullptr) return;  // a WWN always belongs to a port
    // Raised before the buffer changes and lowered after it, so the flag covers the whole write;
    // keep this order.
    g.*kind.open = 1;
    DebugPrint("######### - %s is %s", kind.name, text.c_str());
    SetBoundedText(g.*kind.shared, text, kind.size);
    g.*kind.open = 0;
    return;
  }
  const auto i = static_cast<size_t>(port);
  DebugPrint("######### - %s is %s", kind.name, text.c_str());
  // Through the port's write path: a port whose worker runs keeps its record and slot.
  if (!run.WritePort(port, [&](PortRecord& r) { SetBoundedText(r.*kind.field, text, kind.size); }))
    return;
  // Reached only when the record took the text, so a refused write leaves record and slot both as
  // they were.
  SetBoundedText((g.*kind.slot)[i], text, kind.size);
}

}  // namespace

std::string InputBoxCaption(InputBoxMode mode, int port) {
  std::string caption;
  switch (mode) {
    case InputBoxMode::SerialNumber:
      caption = "Please Input the SN";
      break;
    case InputBoxMode::WWN:
      caption = "Please Input the WWN or UID";
      break;
    case InputBoxMode::PPID:
      caption = "Please Input the PPID";
      break;
    case InputBoxMode::SerialNumberAndPPID:
      caption = "Please Input the SN and PPID";
      break;
  }
  // The number shown counts from 1: port 2 gives "Please Input the SN(Port3)". A WWN caption names
  // a port in every case, as its answer is stored only for one.
  if (port != kNoInputBoxPort || mode == InputBoxMode::WWN)
    caption += "(Port" + std::to_string(port + 1) + ")";
  return caption;
}

void InputBox::Ask(int port, InputBoxMode mode) {
  AssertMainThread("InputBox::Ask");
  // Must be a named object: an unnamed one would end at once and drop the flag before the query
  // opens.
  VisibleWhile shown(visible_);
  const std::string caption = InputBoxCaption(mode, port);
  switch (mode) {
    case InputBoxMode::SerialNumber:
      // Tests whether there is an answer, not whether it has characters: no answer changes
      // nothing, while an empty text would be stored.
      if (auto text = ui_.Input(caption, kSerialNumberLabel, {}, false))
        Store(kSerialNumberSlots, port, *text);
      break;
    case InputBoxMode::WWN:
      if (auto text = ui_.Input(caption, kWwnLabel, {}, false)) Store(kWwnSlots, port, *text);
      break;
    case InputBoxMode::PPID:
      if (auto text = ui_.Input(caption, kPpidLabel, {}, false)) Store(kPpidSlots, port, *text);
      break;
    case InputBoxMode::SerialNumberAndPPID: {
      // Both answers are in hand before either is stored, so cancelling the second query also
      // drops the first and no half pair is left.
      const auto serial = ui_.Input(caption, kSerialNumberLabel, {}, false);
      if (!serial) break;
      const auto ppid = ui_.Input(caption, kPpidLabel, {}, false);
      if (!ppid) break;
      Store(kSerialNumberSlots, port, *serial);
      Store(kPpidSlots, port, *ppid);
      break;
    }
  }
}

}  // namespace kx
