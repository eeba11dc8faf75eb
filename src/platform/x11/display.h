// Whether an X11 display can be opened: the program asks before its toolkit connects, whose own
// failure to connect ends the process.
#pragma once

#include <string>

namespace kx::platform {

// True when the X display named `display` (empty: $DISPLAY) accepts a connection.
bool X11DisplayOpens(const std::string& display = {});

}  // namespace kx::platform
