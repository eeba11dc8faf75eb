// A fake clock, a captured debug channel, a captured console and (optionally) a device backend
// installed for the life of a test. A test that sends no command installs no device backend:
// a command it sends all the same ends the test loudly.
#pragma once

#include "platform/platform.h"
#include "platform/testing/capture_console.h"
#include "platform/testing/capture_debug_sink.h"
#include "platform/testing/fake_clock.h"

namespace kx::platform {

struct TestPlatform {
  FakeClock clock;
  CaptureDebugSink debug;
  CaptureConsole console;
  ScopedPlatform scope;
  explicit TestPlatform(DeviceIo* io = nullptr) : scope(With(io)) {}

  // These test doubles with the given device backend (for a ScopedPlatform of a device made
  // after the platform, such as one that runs on its fake clock).
  Backends With(DeviceIo* io) {
    return {.io = io, .clock = &clock, .sleeper = &clock, .debug = &debug, .console = &console};
  }
};

}  // namespace kx::platform
