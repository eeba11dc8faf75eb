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
#include "run/input_box.h"
#include "run/job_support.h"
#include "run/port_refresh.h"
#include "run/run_records.h"
#include "run/station_events.h"
#include "run/testing/no_file_dialogs.h"
#include "run/testing/run_to_end.h"
#include "run_test_support.h"
#include "sim/sim_station.h"

namespace kx::testing {

class FakeView final : public StationEvents {
 public:
  void PortProgressed(int, const PortProgress&) override {}
  void YieldChanged() override {}
  void RefreshDone() override {}
  void RoundStarted() override {}
  void RoundEnded() override {}
  void WaitPanelShown(bool) override {}
  void ElapsedTimeShown(uint64_t) override {}
  void DriveChecksShown(bool) override {}
  void SerialNumbersShown(std::string_view, std::string_view) override {}
  void BatchRoundShown(std::string_view) override {}
  void BatchPanelColourShown(uint32_t) override {}
  void WindowLocked(bool) override {}
  bool TakeFormParameters() override { return true; }
  void ApplyFlashChoice() override {}
  void ShowFormParameters() override {}
  bool ReadControls(ConsoleControls&) override { return true; }
  void CloseRequested() override {}
  void QuitRequested() override {}
  bool CaptureForegroundWindow(QImage&) override { return false; }
  void StartEnabled(bool enabled) override { startEnabled = enabled; }
  bool StartVisibleAndEnabled() const override { return startEnabled; }
  void FocusStart() override { ++focused; }
  void PortCleared(int port) override { cleared.insert(port); }
  void SafeRemoveColourShown(SafeRemoveColour colour) override { safeRemove = colour; }
  void PanelsChanged() override { ++redraws; }
  void CaptionShown(std::string_view word) override {
    if (!word.empty()) captionWord = word;
  }
  bool FlashAutoDetectEnabled() const override { return flashAutoDetectEnabled; }
  bool PortChecked(int port) const override { return !unchecked.contains(port); }
  void AutoStartEnabled() override { ++autoStarts; }
  // The main window's input box, when a test gives one (else the refresh asks through UiPort).
  bool ShowInputBox(int port, InputBoxMode mode) override {
    if (!inputBox) return false;
    boxVisible = true;
    const bool shown = inputBox(port, mode);
    boxVisible = false;
    return shown;
  }
  bool InputBoxVisible() const override { return boxVisible; }

  bool startEnabled = true;
  int focused = 0;
  std::set<int> cleared;
  std::optional<SafeRemoveColour> safeRemove;
  int redraws = 0;
  std::string captionWord;
  bool flashAutoDetectEnabled = true;
  std::set<int> unchecked;
  int autoStarts = 0;
  std::function<bool(int port, InputBoxMode mode)> inputBox;
  bool boxVisible = false;
};

// The operator at the input box and the message boxes: each input box shown is noted as its
// port and mode (read back from its caption) and answered by `answer` (nullopt: cancelled);
// every message is noted as "caption: text".
class FakePrompts final : public NoFileDialogs {
 public:
  struct Asked {
    int port;
    InputBoxMode mode;
    bool operator==(const Asked&) const = default;
  };
  std::optional<std::string> Input(std::string_view caption, std::string_view prompt,
                                   std::string_view, bool) override {
    const Asked a = Decode(caption, prompt);
    // The serial number and part id box asks its second field under the same caption.
    if (!(a.mode == InputBoxMode::SerialNumberAndPPID && prompt == kPpidLabel)) asked.push_back(a);
    if (!answer) return std::nullopt;
    return answer(a.port, a.mode == InputBoxMode::SerialNumberAndPPID && prompt == kPpidLabel
                              ? InputBoxMode::PPID
                              : a.mode);
  }
  Answer Ask(std::string_view text, std::string_view caption, Icon, Buttons) override {
    warnings.push_back(std::string(caption) + ": " + std::string(text));
    return Answer::Ok;
  }

  std::vector<Asked> asked;
  std::function<std::optional<std::string>(int, InputBoxMode)> answer;
  std::vector<std::string> warnings;

 private:
  static Asked Decode(std::string_view caption, std::string_view prompt) {
    for (InputBoxMode mode : {InputBoxMode::SerialNumber, InputBoxMode::WWN, InputBoxMode::PPID,
                              InputBoxMode::SerialNumberAndPPID}) {
      for (int port = kNoInputBoxPort; port < kPortCount; ++port)
        if (InputBoxCaption(mode, port) == caption) return {port, mode};
    }
    ADD_FAILURE() << "unknown input box: " << caption << " / " << prompt;
    return {kNoInputBoxPort, InputBoxMode::SerialNumber};
  }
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
  // Fires the pending timer (then runs afterFire); false when none is armed.
  bool Fire() {
    if (!armedMs) return false;
    armedMs.reset();
    fire_();
    if (afterFire) afterFire();
    return true;
  }

  std::optional<uint32_t> armedMs;
  int arms = 0;
  std::function<void()> afterFire;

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
    timer.afterFire = [this] { Settle(); };
  }

  // Serves the event loop until the refresh job the re-scan timer or the button started has
  // ended (nothing inside a running job: the refresh is then only remembered).
  void Settle() {
    ServeEventsUntil([this] { return !refresh.RefreshJob().Running(); });
  }
  // The Refresh button, its refresh run to its end.
  void RefreshBtnClick() {
    refresh.RefreshBtnClick();
    Settle();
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
