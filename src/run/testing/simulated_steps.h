// Stand-ins for the production steps, for tests and the simulated station's demo: the steps that
// run programs in a drive or change its flash want stand-in program images and a prepared flash,
// and a round test wants each step to pass or fail on the drive it chooses. Each stand-in sends
// one FLUSH CACHE to its port's drive, so the drive's fault plan and latency apply to it (a stall
// holds it until the watchdog or the abort stops the port), and passes unless it is told to fail
// on that port; a failing stand-in leaves "FAIL <step>" at the start of the work buffer. The
// host-side read/write tests and the quick read/write test stay the station's own (they run on
// the drive's user area) unless they are told to fail. The disk format's volume access check
// always passes and is not noted.
//
// Every step run is noted per port, in order, by its name (the member's name in
// ProductionSteps). Configure on the main thread before the round; the notes may be read after.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kxlib/port_device.h"
#include "run/production_steps.h"

namespace kx::testing {

class SimulatedSteps {
 public:
  SimulatedSteps();
  SimulatedSteps(const SimulatedSteps&) = delete;
  SimulatedSteps& operator=(const SimulatedSteps&) = delete;

  const ProductionSteps& Steps() const { return steps_; }

  // The named step fails on the port (every port with -1); ClearFailures makes every step pass.
  void Fail(const std::string& step, int port = -1);
  void ClearFailures() { failing_.clear(); }
  // What the DRAM test reports as its self-test code, the later-bad totals, the temperature.
  void SetDramCode(int port, uint8_t code) { dramCode_[static_cast<size_t>(port)] = code; }
  void SetLaterBadTotals(int port, const LaterBadTotals& totals) {
    laterBad_[static_cast<size_t>(port)] = totals;
  }
  // Runs on the worker's thread when the named step starts, before its command (after the hooks
  // added before it).
  void OnStep(const std::string& step, std::function<void(int port)> hook);
  // The stand-ins send no command (a step then costs nothing at all).
  void SetSilent(bool silent) { silent_ = silent; }

  std::vector<std::string> Calls(int port) const;
  void ClearCalls();
  // The serial numbers and WWNs the download was given, per port, and whether it passed.
  struct Download {
    std::string serial;
    std::string wwn;
    bool passed;
  };
  std::vector<Download> Downloads(int port) const;

 private:
  // Notes the call, runs its hook, sends the command; true when the step passes.
  bool Run(const char* step, int port, ProductionSteps::Buffer buffer = {});
  bool Fails(const std::string& step, int port) const;

  ProductionSteps steps_;
  std::set<std::pair<std::string, int>> failing_;
  std::multimap<std::string, std::function<void(int)>> hooks_;
  std::array<uint8_t, kPortCount> dramCode_{};
  std::array<LaterBadTotals, kPortCount> laterBad_{};
  bool silent_ = false;
  mutable std::mutex mutex_;
  std::array<std::vector<std::string>, kPortCount> calls_;
  std::array<std::vector<Download>, kPortCount> downloads_;
};

}  // namespace kx::testing
