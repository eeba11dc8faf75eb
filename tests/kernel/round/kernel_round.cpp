// kernel_round: a whole production round on the station's Linux backends alone, inside the kernel
// checks' virtual machine. Simulated drives are served as USB gadgets (kx_usb_gadget on
// dummy_hcd); the station's own hub walk and disk listing find them and the port refresh matches
// them to their ports; START runs the round's items (round_plan.h) with the station's own steps,
// within a bound on its wall time (a round still running after it prints the gadgets' logs and
// ends the program with a failure); the day's result log is printed; fsck.fat -n checks every
// volume the disk format made, right after the format; safe removal takes the drives off. The same
// round then runs on the simulated station (the rig with the station's own steps, in a process of
// its own: `kernel_round --simulated-round FILE` writes each drive's outcome into FILE), and every
// drive must end as it does there, but for the known differences of the round plan. Then the fault
// round (fault_round.h) runs on gadgets of its own.
//
// Runs as root inside the virtual machine only; the gadget program is looked for beside this
// program (or at $KX_GADGET_PROGRAM). Everything runs on real time: the steps' waits and the
// host-side tests' pauses are the station's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fsck_check.h"
#include "gadget/gadget_drive.h"
#include "gadget/gadget_rig.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "round/fault_round.h"
#include "round/gadget_round.h"
#include "round/round_plan.h"
#include "round/round_results.h"
#include "run/run_records.h"
#include "run/run_test_support.h"
#include "run/testing/station_rig.h"

namespace kx::kernel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFolder = "/tmp/kx-round";
// START to the round's end on the real kernel. The round takes about 45 s under emulation; the
// bound leaves room for a slower machine.
constexpr auto kRoundLimit = 120s;
constexpr auto kSimulatedRoundLimit = 300s;

struct FsckRun {
  std::string volume;
  ToolRun run;
};

// What the round on the real kernel found; the checks below look at it.
struct KernelRound {
  bool ran = false;
  long long seconds = 0;         // START to the round's end
  uint32_t hubPorts = 0;         // HubPortCount of the refresh before START
  uint32_t matched = 0;          // MatchedDeviceCount of that refresh
  std::vector<int> ports;        // each gadget's port, by its USB device; -1: none
  std::vector<PortRecord> scan;  // each gadget port's record of the hub walk
  std::vector<PortRecord> live;  // each gadget port's live record before START
  std::vector<std::string> usbDevices, sgNodes;
  std::vector<int> selected;  // the console's selected drives
  std::vector<std::string> messages;
  std::string label;  // the disk label the format wrote
  std::map<int, FsckRun> fsck;
  std::vector<DriveResult> results;
  std::vector<std::string> messagesAfterRemoval;
  uint32_t matchedAfterRemoval = 0;
  std::vector<std::string> usbDevicesAfterRemoval;
  std::optional<std::vector<DriveResult>> simulated;
  std::string simulatedError;
};
KernelRound* theRound = nullptr;

// The same round on the simulated station, in a process of its own: each drive's outcome as
// text, or nullopt with the reason.
std::optional<std::vector<DriveResult>> RunSimulatedRound(std::string& error) {
  const std::string results = std::string(kFolder) + "/simulated-results.txt";
  fs::remove(results);
  std::fflush(nullptr);
  // Spawned, not forked: a fork would have to account for every page of this process's port
  // buffers once more, which the machine's memory does not hold.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {const_cast<char*>("kernel_round"),
                             const_cast<char*>("--simulated-round"),
                             const_cast<char*>(results.c_str()), nullptr};
  pid_t pid = -1;
  if (const int failed = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ);
      failed != 0) {
    error = std::string("cannot start the simulated round: ") + std::strerror(failed);
    return std::nullopt;
  }
  const auto end = Clock::now() + kSimulatedRoundLimit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      error = "the simulated round still ran after its limit";
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "the simulated round ended with status " + std::to_string(status);
    return std::nullopt;
  }
  auto parsed = ParseResults(FileText(results));
  if (!parsed) error = "cannot read " + results;
  return parsed;
}

class RoundEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto started = Clock::now();
    std::mutex fsckMutex;  // the format's hook, on the workers' threads
    GadgetRound round(kFolder, kRoundSectors);
    std::vector<RigGadget> specs;
    for (const GadgetDrive& d : RoundDrives()) specs.push_back({d, ""});
    std::string error;
    ASSERT_TRUE(round.StartGadgets(specs, error)) << error;
    std::printf("%zu gadgets bound and their disks up after %lld s\n", round.Gadgets().Count(),
                SecondsSince(started));

    // The round's settings; fsck.fat checks each volume the disk format made before the later
    // items write over it.
    SetRoundSettings(round.TheStation(), round.Records(), round.Controls());
    round_.label = round.TheStation().SettingBlock.DiskLabel;
    ProductionSteps& steps = round.Steps();
    const auto format = steps.FormatDiskFAT32;
    steps.FormatDiskFAT32 = [&, format](const std::string& path, const std::string& label,
                                        int port) {
      const int formatted = format(path, label, port);
      if (formatted != 0) {
        FsckRun fsck;
        fsck.volume = platform::Disks().FirstPartition(path).value_or("");
        if (!fsck.volume.empty()) fsck.run = RunTool("fsck.fat -n " + fsck.volume);
        std::lock_guard lock(fsckMutex);
        round_.fsck[port] = fsck;
      }
      return formatted;
    };

    // The port refresh: the hub walk, the disk listing and the matching.
    round.Refresh();
    round_.hubPorts = round.HubPortCount();
    round_.matched = round.MatchedDeviceCount();
    round_.ports = round.Ports();
    round_.usbDevices = round.UsbDevices();
    round_.sgNodes = round.SgNodes();
    round_.scan = round.Scanned();
    round_.live = round.Live();
    round_.selected = round.SelectedDrives();

    // START, within the round's bound.
    const auto roundStarted = Clock::now();
    {
      RoundBound bound("the round on the real kernel", kRoundLimit, [&] {
        GadgetRig& gadgets = round.Gadgets();
        for (size_t i = 0; i < gadgets.Count(); ++i)
          std::printf("---- gadget %zu (%s), what its function saw\n%s---- and its last lines\n%s",
                      i, gadgets.Drive(i).kind == GadgetKind::Bridge ? "bridge" : "maker's USB",
                      FunctionEvents(gadgets.Log(i)).c_str(),
                      LastLines(gadgets.Log(i), 20).c_str());
      });
      round.Start();
    }
    round_.ran = true;
    round_.seconds = SecondsSince(roundStarted);
    round_.messages = round.Messages();
    std::printf("the round on the real kernel took %lld s\n", round_.seconds);
    const std::string log = round.LogText();
    PrintLog("the round's result log on the real kernel", log);
    for (const std::string& m : round_.messages) std::printf("message: %s\n", m.c_str());
    round_.results = CollectResults(round_.selected, round.Records(), log, kRoundItems);

    // Safe removal.
    round_.messagesAfterRemoval = round.SafeRemoval(round_.matchedAfterRemoval);
    for (size_t i = 0; i < round.Gadgets().Count(); ++i)
      round_.usbDevicesAfterRemoval.push_back(round.Gadgets().UsbDevice(i));

    // The same round on the simulated station.
    const auto simulatedStarted = Clock::now();
    round_.simulated = RunSimulatedRound(round_.simulatedError);
    std::printf("the round on the simulated station took %lld s; all of it %lld s\n",
                SecondsSince(simulatedStarted), SecondsSince(started));
    theRound = &round_;
  }
  void TearDown() override { theRound = nullptr; }

 private:
  KernelRound round_;
};

// The hub walk numbers dummy_hcd's root hubs (one port each) after every port of the machine's
// own USB controllers, in bus order; the refresh matches each gadget's port to its disk and the
// round selects those ports and no other (the harness's own USB disks are no drives the station
// knows).
TEST(KernelRound, TheRefreshFindsEveryGadgetOnItsPortAndTheRoundSelectsThem) {
  ASSERT_TRUE(theRound);
  const auto& r = *theRound;
  const int gadgets = static_cast<int>(r.ports.size());
  EXPECT_EQ(r.matched, static_cast<uint32_t>(gadgets));
  const std::vector<GadgetDrive> drives = RoundDrives();
  for (int i = 0; i < gadgets; ++i) {
    SCOPED_TRACE("gadget " + std::to_string(i));
    const auto g = static_cast<size_t>(i);
    EXPECT_EQ(r.ports[g], static_cast<int>(r.hubPorts) - gadgets + i);
    const UsbIdentity id = UsbIdentityOf(drives[g]);
    EXPECT_EQ(r.scan[g].VendorId, id.vendorId);
    EXPECT_EQ(r.scan[g].ProductId, id.productId);
    EXPECT_EQ(r.scan[g].UsbSerial, drives[g].serial);
    EXPECT_EQ(r.live[g].Supported, 1u);
    EXPECT_EQ(r.live[g].DevicePath, "usbstor:" + r.usbDevices[g] + ":" + r.sgNodes[g]);
    EXPECT_EQ(r.live[g].InterfaceType, kInterfaceUsbStor);
  }
  EXPECT_EQ(r.selected, r.ports);
}

// Every item passes but a known failure of the drive's kind, which the worker's rule then carries
// to every later item; the round kept within its bound.
TEST(KernelRound, EveryDrivePassesOnTheRealKernelButForKnownFailures) {
  ASSERT_TRUE(theRound && theRound->ran);
  EXPECT_TRUE(theRound->messages.empty()) << theRound->messages.front();
  EXPECT_LT(theRound->seconds, std::chrono::seconds(kRoundLimit).count());
  const std::vector<GadgetDrive> drives = RoundDrives();
  ASSERT_EQ(theRound->results.size(), drives.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    const DriveResult& d = theRound->results[i];
    SCOPED_TRACE("port " + std::to_string(d.port));
    const KnownFailure* known = KnownFailureOf(drives[i].kind);
    if (known != nullptr)
      std::printf("drive %zu (port %d) fails item %d as known: %s\n", i + 1, d.port, known->item,
                  known->reason);
    bool failed = false;
    for (int id : kRoundItems) {
      failed = failed || (known != nullptr && id == known->item);
      if (id != 6) {
        EXPECT_EQ(d.cells.at(id), failed ? "Fail" : "Pass") << "item " << id;
      }
    }
    EXPECT_EQ(d.finalResult, failed ? RunFail : RunPass) << "error code " << d.errorCode;
    EXPECT_EQ(d.errorCode, known != nullptr ? static_cast<uint32_t>(known->item) : 0u);
    // The bridge drive's SMART data came through the kernel's ATA pass-through; the maker's USB
    // device is not asked and reads as 0 degrees.
    if (!failed) {
      EXPECT_EQ(d.temperature,
                drives[i].kind == GadgetKind::Bridge ? sim::SmartState{}.temperatureC : 0);
    }
  }
}

// Right after the disk format, before the later items write over the disk.
TEST(KernelRound, FsckFindsEveryFormattedVolumeSound) {
  ASSERT_TRUE(theRound && theRound->ran);
  for (int port : theRound->ports) {
    SCOPED_TRACE("port " + std::to_string(port));
    const auto fsck = theRound->fsck.find(port);
    ASSERT_NE(fsck, theRound->fsck.end()) << "no volume was formatted";
    const FsckRun& f = fsck->second;
    ASSERT_FALSE(f.volume.empty()) << "the disk has no volume";
    ASSERT_NE(f.run.exitCode, 127) << "no fsck.fat in the guest (kernel-test.sh --tool fsck.fat)";
    std::printf("fsck.fat -n %s (port %d): exit %d\n%s", f.volume.c_str(), port, f.run.exitCode,
                f.run.output.c_str());
    EXPECT_LE(f.run.exitCode, 1);
    for (const std::string& fault : FsckFaults(f.run.output, theRound->label))
      ADD_FAILURE() << "fsck.fat reports: " << fault;
  }
}

TEST(KernelRound, SafeRemovalTakesEveryDriveOff) {
  ASSERT_TRUE(theRound && theRound->ran);
  EXPECT_TRUE(theRound->messagesAfterRemoval.empty()) << theRound->messagesAfterRemoval.front();
  EXPECT_EQ(theRound->matchedAfterRemoval, 0u);
  for (const std::string& usb : theRound->usbDevicesAfterRemoval)
    EXPECT_EQ(usb, "") << "still on the bus";
}

TEST(KernelRound, EveryDriveEndsAsOnTheSimulatedStation) {
  ASSERT_TRUE(theRound && theRound->ran);
  ASSERT_TRUE(theRound->simulated) << theRound->simulatedError;
  const Comparison comparison =
      CompareResults(theRound->results, *theRound->simulated, kRoundItems, kKnownDifferences);
  std::printf("---- the real kernel against the simulated station\n%s", comparison.report.c_str());
  EXPECT_EQ(comparison.differences, 0) << "differences the round plan does not know";
}

// ---- The simulated station's side ---------------------------------------------------------

// The round on the simulated station's rig with the station's own steps, drive i on port i; each
// drive's outcome into `resultsFile`. The exit status is 0 once the round has run.
int SimulatedRound(const std::string& resultsFile) {
  testing::CoreApp();
  const std::vector<GadgetDrive> drives = RoundDrives();
  const std::string folder = std::string(kFolder) + "/simulated";
  fs::remove_all(folder);
  testing::StationRig::Options options;
  options.drives = static_cast<int>(drives.size());
  options.userSectors = kRoundSectors;
  options.folder = folder;
  options.realSteps = true;
  testing::StationRig rig(options);
  SetRoundSettings(rig.TheRigStation(), rig.Records(), rig.Console().Controls);
  std::vector<int> ports;
  for (int i = 0; i < rig.Drives(); ++i) {
    rig.Replug(i, [&](sim::SimDriveConfig& config) {
      config = DriveConfigOf(drives[static_cast<size_t>(i)]);
    });
    ports.push_back(i);
  }
  rig.Refresh();
  rig.Start();
  const std::string log = rig.LogText();
  PrintLog("the round's result log on the simulated station", log);
  for (const std::string& m : rig.Window().messages) std::printf("message: %s\n", m.c_str());
  std::ofstream(resultsFile) << ResultsText(CollectResults(ports, rig.Records(), log, kRoundItems));
  return 0;
}

}  // namespace
}  // namespace kx::kernel_test

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--simulated-round")
    return kx::kernel_test::SimulatedRound(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::filesystem::exists("/sys/kernel/config") || ::geteuid() != 0 ||
      (!std::filesystem::exists("/qs/topology") && !std::filesystem::exists("/kx/topology"))) {
    std::fprintf(stderr,
                 "kernel_round loads kernel modules and builds USB gadgets: it runs as root inside "
                 "the kernel checks' virtual machine only\n");
    return 2;
  }
  kx::testing::CoreApp();
  ::testing::AddGlobalTestEnvironment(new kx::kernel_test::RoundEnvironment);
  ::testing::AddGlobalTestEnvironment(kx::kernel_test::NewFaultRoundEnvironment());
  return RUN_ALL_TESTS();
}
