/*
 * Runs one production round on the Linux backends against USB gadgets and keeps what later checks
 * compare. The constructor empties the folder, sets up the station and wraps its pre-format step;
 * StartGadgets brings the drives up, Refresh records the port of each gadget, and Start runs the
 * items. The wrapped pre-format looks its gadget up in the ports Refresh stored, so Refresh must
 * come before Start. SafeRemoval clears the window's messages, so those of Start must be copied
 * before it.
 */
#include "round/gadget_round.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/linux_backends.h"
#include "run/one_shot_timer.h"
#include "run/port_refresh.h"
#include "run/production_console.h"
#include "run/safe_removal.h"
#include "run/testing/rig_station.h"
#include "run/testing/station_rig.h"

namespace kx::kernel_test {

namespace fs = std::filesystem;

long long SecondsSince(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

std::string FileText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string GadgetProgram() {
  const char* program = std::getenv("KX_GADGET_PROGRAM");
  return program ? std::string(program)
                 : (fs::read_symlink("/proc/self/exe").parent_path() / "kx_usb_gadget").string();
}

void PrintLog(const char* title, const std::string& log) {
  std::printf("---- %s\n", title);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::printf("  %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Matches plain substrings anywhere in a line, so a change to the wording of the gadget's log can
// silently empty this extract.
std::string FunctionEvents(const std::string& log) {
  std::string lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("event ") != std::string::npos || line.find("stalled") != std::string::npos ||
        line.find("dropped") != std::string::npos || line.find("reset") != std::string::npos)
      lines += "    " + line + "\n";
  return lines;
}

std::string LastLines(const std::string& log, size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  std::string text;
  // The comparison guards the unsigned subtraction, which would wrap for a short log: 50 lines
  // with a count of 20 start at index 30, 5 lines start at 0.
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    text += "    " + lines[i] + "\n";
  return text;
}

// The thread starts in the initializer list and uses mutex_, ended_ and done_ at once, so thread_
// must stay the last member declared.
RoundBound::RoundBound(std::string round, std::chrono::seconds limit,
                       std::function<void()> onExpiry)
    : thread_([this, round = std::move(round), limit, onExpiry = std::move(onExpiry)] {
        std::unique_lock lock(mutex_);
        // The predicate is also tested before the first wait, so a round that ended before the
        // thread got here is not missed. After an expiry the mutex stays held, so a destructor
        // that comes too late blocks until the process exits.
        if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
        std::printf("FAILED: %s still runs after %lld s\n", round.c_str(),
                    static_cast<long long>(limit.count()));
        onExpiry();
        // _exit flushes no stdio buffers, so without this call the failure text could be lost.
        std::fflush(nullptr);
        ::_exit(1);
      }) {}

RoundBound::~RoundBound() {
  {
    // Setting done_ under the mutex keeps the notification from falling between the thread's test
    // and its wait, which would hold up the join until the limit.
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  ended_.notify_all();
  thread_.join();
}

struct LinuxBackends {
  LinuxBackends() { platform::InstallLinuxBackends(); }
};

// In the order they are made; they go in the reverse order.
struct GadgetRound::Parts {
  LinuxBackends backends;  // before anything that may reach the platform
  std::string folder;
  std::string stationFolder;
  ScopedStation station;
  ScopedRunRecords records;
  GadgetRig gadgets;
  ProductionSteps steps = DefaultProductionSteps();
  testing::RecordingWindow window;
  QtOneShotTimer rescan;
  PortRefresh refresh{window, window, rescan};
  ProductionConsole console{refresh, window, window, steps};
};

GadgetRound::GadgetRound(const std::string& folder, uint64_t userSectors)
    : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.folder = folder;
  p.stationFolder = folder + "/station";
  fs::remove_all(folder);
  fs::create_directories(p.stationFolder);
  testing::SetUpRigStation(*p.station, *p.records, p.stationFolder, userSectors);
  testing::UseStandInImages(*p.station, *p.records, p.stationFolder);
  // Copied first because the lambda replaces this member; calling it through p.steps would recurse
  // without end.
  const auto preformat = p.steps.Preformat;
  p.steps.Preformat = [this, preformat](int port, ProductionSteps::Buffer buffer, bool erase,
                                        bool laterBad, bool repairUsed, uint32_t address) {
    if (!preformat(port, buffer, erase, laterBad, repairUsed, address)) return false;
    // The ports are known only after Refresh; before it this gives -1 and the step fails, as it
    // does for a port without a gadget.
    const int gadget = GadgetOfPort(port);
    return gadget >= 0 && parts_->gadgets.PlantPreformat(static_cast<size_t>(gadget));
  };
  ProductionConsole& console = p.console;
  // The trailing slash is needed because the paths below are joined by plain concatenation: folder
  // /tmp/r gives /tmp/r/station/log/.
  console.Paths.ProgramFolder = p.stationFolder + "/";
  console.Paths.LogDir = console.Paths.ProgramFolder + "log/";
  console.Paths.IniPath = console.Paths.ProgramFolder + "KXMPTOOL.ini";
  console.Paths.PlugInCountPath = console.Paths.ProgramFolder + "KXPlugInCount.log";
  console.ChooseDailyLogFile();
}

GadgetRound::~GadgetRound() = default;

bool GadgetRound::StartGadgets(const std::vector<RigGadget>& gadgets, std::string& error) {
  return parts_->gadgets.Start(gadgets, GadgetProgram(), parts_->folder, error);
}

Station& GadgetRound::TheStation() {
  return *parts_->station;
}
RunRecords& GadgetRound::Records() {
  return *parts_->records;
}
GadgetRig& GadgetRound::Gadgets() {
  return parts_->gadgets;
}
ProductionSteps& GadgetRound::Steps() {
  return parts_->steps;
}
ConsoleControls& GadgetRound::Controls() {
  return parts_->console.Controls;
}

void GadgetRound::Refresh() {
  Parts& p = *parts_;
  testing::RunToEnd(p.refresh.EnumUSBDevice());
  const RunRecords& records = *p.records;
  hubPorts_ = records.HubPortCount;
  matched_ = records.MatchedDeviceCount;
  ports_.clear();
  usbDevices_.clear();
  sgNodes_.clear();
  scan_.clear();
  live_.clear();
  for (size_t i = 0; i < p.gadgets.Count(); ++i) {
    usbDevices_.push_back(p.gadgets.UsbDevice(i));
    sgNodes_.push_back(p.gadgets.SgNode(i));
    // Searches downwards, so the highest matching port wins: if PortsToVisit gives 8, ports 7 to 0
    // are tried and -1 means no match. A gadget without a USB device starts at -1, so its empty
    // name cannot match an empty record.
    int port = usbDevices_[i].empty() ? -1 : PortsToVisit(records.HubPortCount) - 1;
    while (port >= 0 &&
           records.PortStatusTable[static_cast<size_t>(port)].DeviceId != usbDevices_[i])
      --port;
    ports_.push_back(port);
    const auto at = static_cast<size_t>(port);
    scan_.push_back(port >= 0 ? records.PortScanTable[at] : PortRecord{});
    live_.push_back(port >= 0 ? records.PortStatusTable[at] : PortRecord{});
  }
}

std::vector<int> GadgetRound::SelectedDrives() const {
  return parts_->console.SelectedDrives();
}

int GadgetRound::GadgetOfPort(int port) const {
  // Gadgets that were not found are stored as -1, so without the second test a port of -1 would
  // match one of them.
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i] == port && port >= 0) return static_cast<int>(i);
  return -1;
}

void GadgetRound::Start() {
  testing::RunToEnd(parts_->console.ExecuteBtnClick());
}

const std::vector<std::string>& GadgetRound::Messages() const {
  return parts_->window.messages;
}

std::string GadgetRound::LogText() const {
  return FileText(parts_->console.Log.LogFileName);
}

std::string GadgetRound::LogDir() const {
  return parts_->console.Paths.LogDir;
}

std::vector<std::string> GadgetRound::SafeRemoval(uint32_t& matchedAfter) {
  Parts& p = *parts_;
  p.window.messages.clear();
  kx::SafeRemoval removal(p.refresh, p.window, p.window);
  testing::RunToEnd(removal.SafeRmBtnClick());
  matchedAfter = p.records->MatchedDeviceCount;
  return p.window.messages;
}

}  // namespace kx::kernel_test
