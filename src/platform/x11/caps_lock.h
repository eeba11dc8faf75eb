// Caps Lock on an X11 display, through the X keyboard extension (XKB). Bar code scanners type
// their codes as keys, so a Caps Lock left on turns the letters they send into the other case.
//
// Only for a program whose windows are on that display (Qt's "xcb" platform): under Wayland the
// compositor keeps the keyboard's lock state to itself and no client may change it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx::platform {

enum class CapsLockResult : uint8_t {
  WasOff,     // nothing to do
  TurnedOff,  // it was on and is off now
  NoDisplay,  // the display cannot be opened
  Failed,     // no keyboard extension, or the server refused the change
};

// Turns Caps Lock off on the X display named `display` (empty: $DISPLAY); a lock that is off
// stays off (it is never toggled blindly).
CapsLockResult TurnCapsLockOff(const std::string& display = {});

// Whether Caps Lock is on, and setting it: nullopt / false without a display or XKB.
std::optional<bool> CapsLockOn(const std::string& display = {});
bool SetCapsLock(const std::string& display, bool on);

}  // namespace kx::platform
