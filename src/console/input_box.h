// The input box's core: the operator types or scans a drive's serial number, WWN (or UID), part
// id (PPID), or a serial number and a part id, for one port (or, with bar-code input mode 1, for
// the shared scanner buffers). What the operator confirms goes into the port's live record and
// its bar-code slots (RunRecords), or into the shared scanner buffers.
//
// With EnNORPAWWN a serial number in mode 1 must match the factory's form (12 characters, a
// digit, an upper-case letter, the digit "2" fifth) and is sent to the MES client, whose answer
// gives the drive's WWN. Decisions of this implementation:
// - The serial number is stored only with the WWN that MES gave for it (after MES_OK), both to
//   the port the box was opened for. A number that failed the form, that MES refused, or that was
//   never checked because the exchange failed (no client, time-out, no reply file) is cleared
//   from the port's record and slot (or the shared buffer), and so is it on Cancel.
// - A reply with MES_OK whose WWN is not 16 hexadecimal digits standing alone (mes_reply.h) is
//   refused as MES_ERROR is: the reply is shown, nothing of it is stored, the box stays open for
//   a new scan.
// - Opened for the shared scanner buffers (no port), the MES WWN goes to the shared WWN buffer
//   beside the serial number, never to a port's record: the refresh hands both to the next drive.
// - While the exchange runs the box takes no other OK or Cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/mes_exchange.h"
#include "run/ui_port.h"

namespace kx::console {

inline constexpr int kInputBoxDesignHeight = 188;
inline constexpr int kInputBoxShortHeight = 160;
inline constexpr int kInputBoxButtonsTopLong = 140;
inline constexpr int kInputBoxButtonsTopShort = 80;
inline constexpr int kSerialNumberInputMax = 39;
inline constexpr int kWwnInputMax = 17;
inline constexpr int kPpidInputMax = 23;
// What the operator is shown for a reply with MES_OK but no usable WWN, before the reply itself
// (cut to kMesShownReplyMax characters).
inline constexpr std::string_view kMesNoWwnText =
    "The MES reply holds no WWN of 16 hexadecimal digits: ";
inline constexpr size_t kMesShownReplyMax = 200;

// What the box shows for a mode. A mode outside 1..4 shows nothing new (`known` false).
struct InputBoxLayout {
  bool known = false;
  std::string caption;
  std::string label1;
  int maxLength1 = 0;
  bool secondVisible = false;
  std::string label2;
  int maxLength2 = 0;
  int buttonsTop = kInputBoxButtonsTopLong;
  int height = kInputBoxDesignHeight;
};
// port: the 0-based port, or a negative value for the shared scanner buffers.
InputBoxLayout InputBoxLayoutFor(int mode, int port, uint8_t barCodeInputMode);

// The factory's serial-number form.
bool SerialNumberFormOk(std::string_view serial);

class InputBoxCore {
 public:
  // What the box does after an action.
  enum class Next : uint8_t {
    Close,     // the box closes (OK or Cancel)
    StayOpen,  // the box stays open
    Waiting,   // the MES exchange runs; OnMesDone follows
  };
  struct Reply {
    Next next = Next::Close;
    bool clearFirst = false;  // empty the first field for a new scan
  };

  InputBoxCore(UiPort& ui, MesTransport& mes);

  // Before each showing: the mode and the 0-based port (negative: shared scanner buffers).
  void Show(int mode, int port);
  const InputBoxLayout& Layout() const { return layout_; }
  int Mode() const { return mode_; }
  int Port() const { return port_; }
  bool Waiting() const { return waiting_; }

  // OK with the fields' texts.
  Reply Ok(std::string_view first, std::string_view second);
  // Cancel (button or close box); false while the exchange runs (the box stays).
  bool Cancel();
  // A close request: a running exchange is ended and the box closes as its Cancel, whatever it
  // was doing; nothing is stored for the port.
  void Close();
  // Called on the main thread when an exchange ends: what the box does then.
  std::function<void(Reply)> onMesReply;

 private:
  void StoreSerialNumber(std::string_view text);
  void StorePpid(std::string_view text);
  void StoreWwn(int port, std::string_view text);
  void DropSerialNumber();
  void MesDone(const std::string& serial, int port, MesOutcome outcome);

  UiPort& ui_;
  MesTransport& mes_;
  InputBoxLayout layout_;
  int mode_ = 0;
  int port_ = -1;
  bool waiting_ = false;
  bool starting_ = false;
  std::optional<Reply> syncReply_;
};

}  // namespace kx::console
