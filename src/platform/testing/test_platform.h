// A fake clock, a captured debug channel and (optionally) a device backend installed for the
// life of a test.
#pragma once

#include "platform/platform.h"
#include "platform/testing/capture_debug_sink.h"
#include "platform/testing/fake_clock.h"

namespace kx::platform {

struct TestPlatform {
  FakeClock clock;
  CaptureDebugSink debug;
  ScopedPlatform scope;
  explicit TestPlatform(DeviceIo* io = nullptr) : scope(Backends{io, &clock, &clock, &debug}) {}
};

}  // namespace kx::platform
