// The fault round of kernel_round: a production round on the station's Linux backends against
// four gadgets, a healthy drive and one drive per fault of the round plan (kFaultCases): one
// whose gadget is unbound while it holds the download's SPI write, one that holds STANDBY until
// the host's time-out resets its port, and one whose ids carry usb-storage's `t` quirk, so the
// kernel refuses ATA pass-through itself. The whole round has a bound on its wall time: a round
// still running after it ends the program with a failure. Each drive's record and log row are
// checked against the plan and printed as the fault table; the error reports in the log folder
// with them.
#pragma once

#include <gtest/gtest.h>

namespace kx::kernel_test {

// The environment that runs the fault round (after the round of kernel_round.cpp).
::testing::Environment* NewFaultRoundEnvironment();

}  // namespace kx::kernel_test
