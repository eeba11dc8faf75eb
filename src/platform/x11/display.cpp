/*
 * Tries a display by connecting and closing at once; an empty name becomes null, meaning $DISPLAY.
 */
#include "platform/x11/display.h"

#include <X11/Xlib.h>

namespace kx::platform {

bool X11DisplayOpens(const std::string& display) {
  Display* opened = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (opened == nullptr) return false;
  XCloseDisplay(opened);
  return true;
}

}  // namespace kx::platform
