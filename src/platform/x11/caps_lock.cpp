/*
 * Opens a display connection of its own for each call, reads or sets the Caps Lock state through
 * XKB and closes the connection on return. Turning the lock off reads the state first, so a lock
 * that is already off gets no request.
 */
#include "platform/x11/caps_lock.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <memory>

namespace kx::platform {
namespace {

// Xlib's own error handler ends the process; a refused request here is only a failed result.
int IgnoreXError(Display*, XErrorEvent*) {
  return 0;
}

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// The display with the keyboard extension, or null.
DisplayPtr OpenWithXkb(const std::string& name) {
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = 0;
  DisplayPtr d(XkbOpenDisplay(name.empty() ? nullptr : name.c_str(), nullptr, nullptr, &major,
                              &minor, &reason));
  return d;
}

std::optional<bool> Locked(Display* d) {
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return (state.locked_mods & LockMask) != 0;
}

bool Lock(Display* d, bool on) {
  // The handler belongs to the whole process, not to this connection, so the earlier one is put
  // back below.
  const auto previous = XSetErrorHandler(IgnoreXError);
  // The mask limits the change to Caps Lock; other locked modifiers such as Num Lock keep their
  // state.
  const bool sent = XkbLockModifiers(d, XkbUseCoreKbd, LockMask, on ? LockMask : 0) != 0;
  // Requests are buffered and their errors arrive later; this waits for them while the ignoring
  // handler is still set.
  XSync(d, False);
  XSetErrorHandler(previous);
  // Sending proves nothing, so the state is read back; a failed read is nullopt, which equals
  // neither true nor false.
  return sent && Locked(d) == on;
}

}  // namespace

CapsLockResult TurnCapsLockOff(const std::string& display) {
  const DisplayPtr d = OpenWithXkb(display);
  if (!d) return CapsLockResult::NoDisplay;
  const std::optional<bool> on = Locked(d.get());
  if (!on) return CapsLockResult::Failed;
  if (!*on) return CapsLockResult::WasOff;
  return Lock(d.get(), false) ? CapsLockResult::TurnedOff : CapsLockResult::Failed;
}

std::optional<bool> CapsLockOn(const std::string& display) {
  const DisplayPtr d = OpenWithXkb(display);
  if (!d) return std::nullopt;
  return Locked(d.get());
}

bool SetCapsLock(const std::string& display, bool on) {
  const DisplayPtr d = OpenWithXkb(display);
  return d && Lock(d.get(), on);
}

}  // namespace kx::platform
