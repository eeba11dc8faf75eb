// Which station port holds which drive. The port refresh walks the USB hubs and lists the USB
// disks, carries the walk into the live port records, matches every occupied hub port to the
// disk that hangs on it (by the instance id of the disk's USB device), chooses each drive's
// command path, reads what must survive a round (kept erase counts and SMART data), asks the
// operator for the serial number, PPID and WWN of newly plugged drives, redraws the panels and
// decides whether START may be pressed. It is driven from the main thread; what sends commands
// to the drives or waits on them runs on a thread of its own while the main thread waits for it
// without blocking (AwaitOffMainThread), and the operator's prompts stay on the main thread.
//
// The live record of a port (RunRecords::PortStatusTable) is kept while the walk still sees a
// device on that hub port, and cleared as soon as the port is seen empty. A port's route is
// replaced whole (Station::SetRoute); a port whose worker is active is left alone altogether
// (record, route, disk), so a refresh never changes anything under a running worker, and its
// disk is not given to another port.
//
// Re-entry: the input box is modal and runs a nested event loop, so the re-scan timer, device
// notices and the Refresh button can call the refresh again while one is running (or while
// WaitPortsReady pauses). Such a call does not run inside the running one: it is remembered, and
// once the outermost refresh (or WaitPortsReady) has ended the re-scan timer is armed so that it
// runs then. The refresh also returns at once, as the station always did, while a per-port prompt
// of an enabled kind is open (without the shared scanner buffers); it then arms the re-scan timer
// to try again, so a device change is never lost.
//
// Decisions of this implementation:
// - The refresh walks the hubs and lists the disks once: the keep-or-clear step and the matching
//   use the same walk (MatchPortDevices, called on its own, makes its own walk).
// - The station's named port mutex is a recursive mutex in RunRecords: one program instance runs
//   at a time, and only the main thread takes it.
// - A disk path that does not fit the record's 260-character field is not used (the port shows a
//   device that is not a usable drive): a cut path would name another device.
// - Before the refresh sends commands to a port it gives the port's run context fresh copies of
//   the station's records (Station::BeginPortRun, EndPortRun), so a pre-read uses the current
//   flash geometry and transfer mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_events.h"
#include "run/ap_global.h"
#include "run/input_box.h"
#include "run/main_thread_mailbox.h"
#include "run/one_shot_timer.h"
#include "run/port_record.h"
#include "run/station_events.h"
#include "run/ui_port.h"

namespace kx {

constexpr uint32_t kRescanAfterArrivalMs = 1500;
constexpr uint32_t kRescanAfterRemovalMs = 200;
constexpr uint32_t kRescanRetryMs = 1500;  // a refresh that could not run now
constexpr int kReadyPasses = 7;
constexpr uint32_t kReadyPauseMs = 3000;
constexpr size_t kRefreshBufferBytes = 131'072;

class PortRefresh {
 public:
  // The re-scan timer (the main window's timer 51) is the refresh's own from now on. The input
  // box asks through ui.
  PortRefresh(StationEvents& events, UiPort& ui, OneShotTimer& rescanTimer);
  ~PortRefresh();
  PortRefresh(const PortRefresh&) = delete;
  PortRefresh& operator=(const PortRefresh&) = delete;

  // Zeroes the port scan table, walks the hubs into it (HubPortCount) and lists the disks into
  // APGlobal.DiskInterface; the number of disks, 0 when the listing failed. Off the main thread
  // (the refresh runs it there).
  uint32_t ScanPorts();
  // Chooses the command path of a matched drive from its bridge kind and redraws the caption.
  // Main thread; the drive is asked off it.
  void SelectDevicePath(int port);
  // One matching pass on a fresh walk; the number of ports that now hold a usable drive (also
  // in ConnectedDrives). Main thread; the walk and the drives' commands run off it.
  uint32_t MatchPortDevices();
  // Before a round: vendor mode on for the selected drives, then matching passes until the
  // count of the last refresh answers (at most 7, 3 s apart). The drive work runs on a thread
  // of its own while the main thread serves its events. Main thread.
  void WaitPortsReady();
  // The port refresh. Main thread; the walk, the matching and the pre-reads run on a thread of
  // their own meanwhile, the prompts between them on the main thread, in the same order.
  void EnumUSBDevice();
  // Whether the refresh (or WaitPortsReady) runs now.
  bool Running() const { return depth_ > 0; }
  InputBox& Prompts() { return prompts_; }
  // A device arrival or removal (on the main thread): arms the re-scan timer.
  void WMDeviceChange(const platform::DeviceEvent& event);
  void RefreshBtnClick();
  // The re-scan timer fired.
  void OnRescanTimer();

  // Starts the platform's device notices; each reaches WMDeviceChange on the main thread.
  bool StartDeviceEvents();
  void StopDeviceEvents();

 private:
  class Busy;
  bool PromptOpenGuard() const;
  void ArmRescan(uint32_t ms);
  void KeepOrClear();
  // The matching of a walk; the words for the caption of the matched drives' command paths
  // are noted in captionWords_ (shown by the main thread afterwards).
  // active: the ports whose worker runs, as the main thread saw them before the matching.
  using ActivePorts = std::array<bool, kPortCount>;
  static ActivePorts ActiveWorkers();
  uint32_t MatchScannedPorts(uint32_t diskCount, const ActivePorts& active);
  bool MatchPort(int port, uint32_t diskCount);
  std::string_view ChooseDevicePath(int port);
  void ShowCaptionWords();
  void PreRead(int port, bool askSerialNumber);
  void PreReadAndPrompt(int port);
  // A per-port prompt of one kind: its open flag set while it runs, the port's slot cleared,
  // then the shared scanner buffer taken without a dialog (bar-code input mode 1) or the input
  // box asked.
  struct PerPortPrompt {
    uint32_t APGlobalRecord::*open;
    std::array<std::string, kPortCount> APGlobalRecord::*slot;
    std::string APGlobalRecord::*shared;
    std::string PortRecord::*field;
    size_t fieldSize;
    size_t slotSize;
    InputBoxMode mode;
  };
  void AskPerPort(int port, const PerPortPrompt& kind);
  void AskSerialNumber(int port);
  void AskPpid(int port);
  void AskWwn(int port);
  void AdvancePrompt();
  void FinishRefresh();

  StationEvents& view_;
  UiPort& ui_;
  InputBox prompts_;
  OneShotTimer& timer_;
  std::vector<std::string_view> captionWords_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kRefreshBufferBytes);
  int depth_ = 0;         // refreshes and WaitPortsReady on the stack
  bool pending_ = false;  // a refresh was asked for while one ran
  std::unique_ptr<MainThreadMailbox<platform::DeviceEvent>> events_;
};

}  // namespace kx
