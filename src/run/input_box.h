// The input box: the modal prompt in which the operator types or scans a drive's serial number,
// its WWN (or UID) or its customer part id, or a serial number and a part id together, for one
// port or for the shared scanner buffers. It asks through UiPort (one input per field) and
// stores what the operator confirms into the port's live record and its bar-code slot in
// APGlobal, or into the shared scanner buffers with BarCodeInputMode 1.
//
// Decisions of this implementation:
// - UiPort's input box has one field: the serial number and part id mode asks twice, the part
//   id after the serial number (a cancelled first field stores nothing and asks no more).
// - Texts longer than their slots are cut to the slot's width (39, 17, 23 characters), as the
//   box's fields would refuse more.
// - The serial-number test and the exchange with the MES client (EnNORPAWWN) are not made here.
#pragma once

#include <string>

#include "run/ui_port.h"

namespace kx {

// What the input box asks for (its mode).
enum class InputBoxMode : int {
  SerialNumber = 1,
  WWN = 2,
  PPID = 3,
  SerialNumberAndPPID = 4,
};
constexpr int kNoInputBoxPort = -1;  // the shared scanner buffers

// The caption and the first and second field labels of a mode for the port.
std::string InputBoxCaption(InputBoxMode mode, int port);
inline constexpr std::string_view kSerialNumberLabel = "Serial Number";
inline constexpr std::string_view kWwnLabel = "WWN or UID";
inline constexpr std::string_view kPpidLabel = "Customer P/N(PPID)";

class InputBox {
 public:
  explicit InputBox(UiPort& ui) : ui_(ui) {}

  // Shows the box modally for the port (kNoInputBoxPort: the shared buffers) and stores what
  // the operator confirmed. Main thread.
  void Ask(int port, InputBoxMode mode);
  bool Visible() const { return visible_; }

 private:
  UiPort& ui_;
  bool visible_ = false;
};

}  // namespace kx
