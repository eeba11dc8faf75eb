// A production round on the station's Linux backends alone against simulated drives served as
// USB gadgets (kx_usb_gadget on dummy_hcd): the gadgets, a station with the rig's settings and
// the stand-in program and firmware images, the station's own steps, the port refresh (the
// station's own hub walk and disk listing find the gadgets and match them to their ports), START,
// the day's result log and safe removal. kernel_round runs two such rounds, one after the other:
// the round it compares with the simulated station, and the fault round.
//
// The simulated pre-format task writes no flash, so a gadget's drive plants what a passing
// pre-format leaves once the station's pre-format has passed, as the simulated station's rig
// does. A caller may wrap further steps (Steps()) before the refresh.
//
// Runs as root inside the kernel checks' virtual machine only, on real time: the steps' waits and
// the host-side tests' pauses are the station's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gadget/gadget_rig.h"
#include "kxlib/station.h"
#include "run/production_console.h"
#include "run/production_steps.h"
#include "run/run_records.h"

namespace kx::kernel_test {

using Clock = std::chrono::steady_clock;

long long SecondsSince(Clock::time_point since);

// The file's whole text ("" when it cannot be read).
std::string FileText(const std::string& file);

// The gadget program: $KX_GADGET_PROGRAM, else kx_usb_gadget beside this program.
std::string GadgetProgram();

class GadgetRound {
 public:
  // The station's program folder is `folder`/station; the gadgets log into `folder`, which is
  // emptied first.
  GadgetRound(const std::string& folder, uint64_t userSectors);
  ~GadgetRound();
  GadgetRound(const GadgetRound&) = delete;
  GadgetRound& operator=(const GadgetRound&) = delete;

  // Builds and binds the gadgets and waits for their disks. False with a message.
  bool StartGadgets(const std::vector<RigGadget>& gadgets, std::string& error);

  Station& TheStation();
  RunRecords& Records();
  GadgetRig& Gadgets();
  // The station's own steps, the pre-format's plant included; wrap more before Refresh().
  ProductionSteps& Steps();
  // The window values START reads (which firmware images the round downloads).
  ConsoleControls& Controls();

  // The port refresh. Then each gadget's USB device, sg node and port (-1: none found), and its
  // port's records of the hub walk and the live table.
  void Refresh();
  uint32_t HubPortCount() const { return hubPorts_; }
  uint32_t MatchedDeviceCount() const { return matched_; }
  const std::vector<int>& Ports() const { return ports_; }
  const std::vector<std::string>& UsbDevices() const { return usbDevices_; }
  const std::vector<std::string>& SgNodes() const { return sgNodes_; }
  const std::vector<PortRecord>& Scanned() const { return scan_; }
  const std::vector<PortRecord>& Live() const { return live_; }
  std::vector<int> SelectedDrives() const;
  // The gadget on the port, or -1.
  int GadgetOfPort(int port) const;

  // START; then the messages the window was shown and the day's result log.
  void Start();
  const std::vector<std::string>& Messages() const;
  std::string LogText() const;
  std::string LogDir() const;

  // Safe removal; the messages it showed and the matched count after it.
  std::vector<std::string> SafeRemoval(uint32_t& matchedAfter);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  uint32_t hubPorts_ = 0;
  uint32_t matched_ = 0;
  std::vector<int> ports_;
  std::vector<std::string> usbDevices_, sgNodes_;
  std::vector<PortRecord> scan_, live_;
};

// The result log's lines without their carriage returns, indented, under a title.
void PrintLog(const char* title, const std::string& log);

// The gadget's log lines that show what its function saw of the host (events, resets, the held
// command), indented; the ordinary command lines are left out.
std::string FunctionEvents(const std::string& log);
// The log's last `count` lines, indented.
std::string LastLines(const std::string& log, size_t count);

// Ends the program when a round still runs after its limit: a hang is a failure that no check
// after it would get to see. `onExpiry` prints what shows where it hung (the gadgets' logs) first.
class RoundBound {
 public:
  RoundBound(std::string round, std::chrono::seconds limit, std::function<void()> onExpiry);
  ~RoundBound();  // the round has ended
  RoundBound(const RoundBound&) = delete;
  RoundBound& operator=(const RoundBound&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace kx::kernel_test
