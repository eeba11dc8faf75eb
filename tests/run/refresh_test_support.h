// A simulated station set up as the platform (drives, USB topology, device notices, ejector) on
// the fake clock, with fakes of the main window, the input box and the re-scan timer, for the
// port refresh and the safe removal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/port_refresh.h"
#include "run/run_records.h"
#include "run_test_support.h"
#include "sim/sim_station.h"

namespace kx::testing {

class FakeView final : public PortRefreshView {
 public:
  void SetStartEnabled(bool enabled) override { startEnabled = enabled; }
  bool StartVisibleAndEnabled() const override { return startEnabled; }
  void FocusStart() override { ++focused; }
  void ClearPortTexts(int port) override { cleared.insert(port); }
  void SetSafeRemoveColour(SafeRemoveColour colour) override { safeRemove = colour; }
  void RedrawPanels() override { ++redraws; }
  void ShowCaption(std::string_view word) override {
    if (!word.empty()) captionWord = word;
  }
  bool FlashAutoDetectEnabled() const override { return flashAutoDetectEnabled; }
  bool PortChecked(int port) const override { return !unchecked.contains(port); }
  void EnableAutoStart() override { ++autoStarts; }
  void ShowWarning(std::string_view text, std::string_view caption) override {
    warnings.push_back(std::string(caption) + ": " + std::string(text));
  }

  bool startEnabled = true;
  int focused = 0;
  std::set<int> cleared;
  std::optional<SafeRemoveColour> safeRemove;
  int redraws = 0;
  std::string captionWord;
  bool flashAutoDetectEnabled = true;
  std::set<int> unchecked;
  int autoStarts = 0;
  std::vector<std::string> warnings;
};

// The input box: each Ask is noted and answered by `answer` (while "visible").
class FakePrompts final : public OperatorPrompts {
 public:
  struct Asked {
    int port;
    InputBoxMode mode;
    bool operator==(const Asked&) const = default;
  };
  void Ask(int port, InputBoxMode mode) override {
    asked.push_back({port, mode});
    visible = true;
    if (answer) answer(port, mode);
    visible = false;
  }
  bool Visible() const override { return visible; }

  std::vector<Asked> asked;
  std::function<void(int, InputBoxMode)> answer;
  bool visible = false;
};

// The re-scan timer: notes what it is armed with; the test fires it.
class FakeTimer final : public OneShotTimer {
 public:
  void Arm(uint32_t ms, std::function<void()> fire) override {
    armedMs = ms;
    fire_ = std::move(fire);
    ++arms;
  }
  void Kill() override { armedMs.reset(); }
  // Fires the pending timer; false when none is armed.
  bool Fire() {
    if (!armedMs) return false;
    armedMs.reset();
    fire_();
    return true;
  }

  std::optional<uint32_t> armedMs;
  int arms = 0;

 private:
  std::function<void()> fire_;
};

// The station's USB topology with changes a test scripts on top: instance ids of chosen ports,
// extra or changed disks, a failing disk listing.
class ScriptedTopology final : public platform::UsbTopology {
 public:
  explicit ScriptedTopology(platform::UsbTopology& inner) : inner_(inner) {}

  std::vector<platform::UsbRootHub> RootHubs() override { return inner_.RootHubs(); }
  std::optional<int> HubPortCount(std::string_view hub) override {
    return inner_.HubPortCount(hub);
  }
  platform::UsbPortInfo PortAt(std::string_view hub, int port) override {
    platform::UsbPortInfo info = inner_.PortAt(hub, port);
    const auto it = instanceIds.find(info.instanceId);
    if (it != instanceIds.end()) info.instanceId = it->second;
    return info;
  }
  std::optional<std::vector<platform::UsbDisk>> Disks() override {
    if (failListing) return std::nullopt;
    auto disks = inner_.Disks();
    if (disks && editDisks) editDisks(*disks);
    return disks;
  }
  std::optional<platform::StorageDeviceNumber> StorageNumber(std::string_view path) override {
    return inner_.StorageNumber(path);
  }

  std::map<std::string, std::string> instanceIds;  // the station's id -> the one reported
  std::function<void(std::vector<platform::UsbDisk>&)> editDisks;
  bool failListing = false;

 private:
  platform::UsbTopology& inner_;
};

class RefreshFixture : public ::testing::Test {
 protected:
  RefreshFixture() {
    CoreApp();
    run->BinFilesOk = 1;
  }

  platform::Backends Backends() {
    platform::Backends b = platform.With(&station);
    b.usb = &topology;
    b.events = &station;
    b.ejector = &station;
    return b;
  }

  // Plugs a drive on the root hub's port (1-based) with its chip id; returns it.
  std::shared_ptr<sim::SimDrive> PlugDrive(int hubPort, const char* chipId = "k704",
                                           sim::HubId hub = -1) {
    sim::SimDriveConfig config;
    config.userSectors = 4'194'304;  // 2 GB
    config.inquiry.chipId = sim::ChipId(chipId);
    if (std::string_view(chipId) == "R10X") config.frontEnd = sim::FrontEndKind::MakerUsb;
    return station.Plug(hub < 0 ? root : hub, hubPort, config);
  }
  PortRecord& Live(int port) { return run->PortStatusTable[static_cast<size_t>(port)]; }
  int RefreshesRun() const {
    const auto lines = platform.debug.Lines();
    return static_cast<int>(std::ranges::count(lines, std::string("EnumUSBDevice 1 \r\n")));
  }

  ScopedStation st;
  ScopedRunRecords run;
  platform::TestPlatform platform;
  sim::SimStation station;
  ScriptedTopology topology{station};
  platform::ScopedPlatform scope{Backends()};
  sim::HubId root = station.AddRootHub(8);
  FakeView view;
  FakePrompts prompts;
  FakeTimer timer;
  PortRefresh refresh{view, prompts, timer};
};

}  // namespace kx::testing
