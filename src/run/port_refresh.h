// Which station port holds which drive. The port refresh walks the USB hubs and lists the USB
// disks, carries the walk into the live port records, matches every occupied hub port to the
// disk that hangs on it (by the instance id of the disk's USB device), chooses each drive's
// command path, reads what must survive a round (kept erase counts and SMART data), asks the
// operator for the serial number, PPID and WWN of newly plugged drives, redraws the panels and
// decides whether START may be pressed. It is driven from the main thread as steps of a job
// (run/job.h): what sends commands to the drives or waits on them runs on a thread of its own
// (co_await OffMainThread) while the main thread serves its event loop, and the operator's
// prompts stay on the main thread. The refresh as the operator, the re-scan timer and the device
// notices ask for it runs as the refresh's own job (RefreshJob).
//
// The live record of a port (RunRecords::PortStatusTable) is kept while the walk still sees a
// device on that hub port, and cleared as soon as the port is seen empty. A port's route is
// replaced whole (Station::SetRoute); a port whose worker is active is left alone altogether
// (record, route, disk), so a refresh never changes anything under a running worker, and its
// disk is not given to another port.
//
// Re-entry: while a refresh (or WaitPortsReady) waits for its drive work or for the modal input
// box, the main loop serves the re-scan timer, device notices and the Refresh button, which can
// ask for the refresh again. Such a request does not run beside the running one: it is
// remembered, and once the running refresh (or WaitPortsReady) has ended the re-scan timer is
// armed so that it runs then. WaitPortsReady lets a running refresh end first. The refresh also
// returns at once, as the station always did, while a per-port prompt of an enabled kind is open
// (without the shared scanner buffers); it then arms the re-scan timer to try again, so a device
// change is never lost.
//
// Decisions of this implementation:
// - The refresh walks the hubs and lists the disks once: the keep-or-clear step and the matching
//   use the same walk (MatchPortDevices, called on its own, makes its own walk).
// - The station's named port mutex is a recursive mutex in RunRecords: one program instance runs
//   at a time. The refresh's drive work holds it while it writes the port table; the main thread
//   takes it only while no refresh runs, and no step holds it across a wait.
// - A cancelled refresh (its job's cancel: a close request) asks no further drive and opens no
//   further prompt; the ports it did not reach keep what they showed.
// - A disk path that does not fit the record's 260-character field is not used (the port shows a
//   device that is not a usable drive): a cut path would name another device.
// - Before the refresh sends commands to a port it gives the port's run context fresh copies of
//   the station's records (Station::BeginPortRun, EndPortRun), so a pre-read uses the current
//   flash geometry and transfer mode.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_events.h"
#include "run/ap_global.h"
#include "run/input_box.h"
#include "run/job.h"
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

// What keeps START off after a refresh (None: the refresh offers it): the program files not
// found at start-up, no drive matched, or another drive count than the expected one
// (ConnectDevNum, 0 for any). The refresh enables START by it; a station without a START button
// (the headless run) says it.
enum class StartOff : uint8_t { None, ProgramFiles, NoDrive, DriveCount };
StartOff StartOffAfterRefresh(uint8_t binFilesOk, uint32_t matched, uint32_t connectDevNum);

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
  // A step on the main thread; the drive is asked off it.
  Task<void> SelectDevicePath(int port);
  // One matching pass on a fresh walk; the number of ports that now hold a usable drive (also
  // in ConnectedDrives). A step on the main thread; the walk and the drives' commands run off it.
  Task<uint32_t> MatchPortDevices();
  // Before a round: vendor mode on for the selected drives, then matching passes until the
  // count of the last refresh answers (at most 7, 3 s apart). A step on the main thread (after
  // a running refresh has ended); the drive work runs on a thread of its own.
  Task<void> WaitPortsReady();
  // The port refresh as a step (of the refresh job, or of a job that refreshes the ports, such
  // as the safe removal); asked for while one runs, it is remembered and runs after it. Main
  // thread; the walk, the matching and the pre-reads run on a thread of their own meanwhile, the
  // prompts between them on the main thread, in the same order.
  Task<void> EnumUSBDevice();
  // Waits until no refresh (or WaitPortsReady) runs.
  Task<void> Idle();
  // Whether the refresh (or WaitPortsReady) runs now.
  bool Running() const { return running_; }
  // The port whose drive the refresh's (or WaitPortsReady's) drive work is asking now; -1 while
  // it asks none. Written by the drive work off the main thread, read anywhere.
  int DrivePort() const { return drivePort_.load(); }
  // The refresh as the Refresh button, the re-scan timer and the device notices start it.
  const Job& RefreshJob() const { return job_; }
  // Called (main thread) whenever the refresh job, or the refresh's work as a step of another
  // job (WaitPortsReady), starts or ends.
  void SetJobNotice(std::function<void()> changed);
  InputBox& Prompts() { return prompts_; }
  // A device arrival or removal (on the main thread): arms the re-scan timer.
  void WMDeviceChange(const platform::DeviceEvent& event);
  // Starts the refresh job (remembered for after the running one) and returns.
  void RefreshBtnClick();
  // The re-scan timer fired: starts the refresh job, unless START runs.
  void OnRescanTimer();

  // A close request: the re-scan timer is stopped and no refresh job starts any more (a running
  // one is cancelled by its owner).
  void StopForClose();
  // Drops a running refresh job at once, waiting for its drive work (its owner goes).
  void DropJob();

  // Starts the platform's device notices; each reaches WMDeviceChange on the main thread.
  bool StartDeviceEvents();
  void StopDeviceEvents();

 private:
  class Busy;
  // Starts the refresh job (focusStart: START gets the focus at its end when it may be pressed);
  // false when one runs (the refresh then runs after it).
  bool StartRefreshJob(bool focusStart);
  Task<void> RefreshSteps(bool focusStart);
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
  Task<void> PreReadAndPrompt(int port);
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
  // The input box: the window's own when there is one, else asked through UiPort.
  void AskInputBox(int port, InputBoxMode mode);
  bool InputBoxVisible() const;
  void AskSerialNumber(int port);
  void AskPpid(int port);
  void AskWwn(int port);
  void AdvancePrompt();

  StationEvents& view_;
  UiPort& ui_;
  InputBox prompts_;
  OneShotTimer& timer_;
  std::vector<std::string_view> captionWords_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kRefreshBufferBytes);
  std::atomic<int> drivePort_{-1};
  bool running_ = false;     // a refresh or WaitPortsReady runs
  bool pending_ = false;     // a refresh was asked for while one ran
  bool idleWaiter_ = false;  // a step waits on idle_ for the running one's end
  bool closing_ = false;
  bool stopped_ = false;  // a close request: no refresh job starts
  MainThreadEvent idle_;
  Job job_{"Port refresh"};
  std::function<void()> jobNotice_;
  std::unique_ptr<MainThreadMailbox<platform::DeviceEvent>> events_;
};

}  // namespace kx
