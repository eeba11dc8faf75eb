// gadget_checks: the station's Linux backends against simulated drives that the guest kernel
// sees as real USB mass-storage devices (kx_usb_gadget on dummy_hcd). Runs as root inside the
// kernel's virtual machine only; the gadget program is looked for beside this program (or at
// $KX_GADGET_PROGRAM).
//
// The gadgets: a drive behind a USB-to-SATA bridge and one of the maker's own USB devices that
// run production steps; a bridge drive that holds the program download until it is unbound; a
// bridge drive that holds STANDBY until the host's time-out resets its port; and a bridge drive
// whose ids carry usb-storage's NO_ATA_1X quirk, so the kernel refuses ATA pass-through itself.
//
// Each step list runs through the Linux backends only (sysfs enumeration, SG_IO) and again on a
// simulated station in this process with the same drive, and both must answer alike.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "gadget/gadget_drive.h"
#include "gadget/gadget_rig.h"
#include "kxlib/bridge_chip.h"
#include "kxlib/station.h"
#include "kxlib/usb_enumeration.h"
#include "kxlib/vendor_commands.h"
#include "platform/linux/linux_backends.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "production/flash_tests.h"
#include "production/program_image.h"
#include "sim/sim_station.h"
#include "sim/stand_in_images.h"
#include "support/sample_flash_part.h"

namespace kx::kernel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

enum Gadget : size_t { kBridge, kMakerUsb, kUnbound, kHangs, kQuirk, kGadgetCount };

constexpr uint8_t kAtaStandby = 0xE2;
constexpr uint8_t kWriteCodeToMem = 0x87;

std::vector<RigGadget> Gadgets() {
  auto drive = [](GadgetKind kind, const char* serial) {
    GadgetDrive d;
    d.kind = kind;
    d.serial = serial;
    return d;
  };
  std::vector<RigGadget> g(kGadgetCount);
  g[kBridge].drive = drive(GadgetKind::Bridge, "KXGADGET0001");
  g[kMakerUsb].drive = drive(GadgetKind::MakerUsb, "KXGADGET0002");
  g[kUnbound].drive = drive(GadgetKind::Bridge, "KXGADGET0003");
  g[kUnbound].drive.stall = sim::OnSubOpcode(kWriteCodeToMem);
  g[kHangs].drive = drive(GadgetKind::Bridge, "KXGADGET0004");
  g[kHangs].drive.stall = sim::OnAtaCommand(kAtaStandby);
  g[kQuirk].drive = drive(GadgetKind::Bridge, "KXGADGET0005");
  g[kQuirk].drive.productId = kQuirkBridgeProductId;
  g[kQuirk].quirk = "t";
  return g;
}

std::string LogFolder() {
  return "/tmp/kx-gadgets";
}
std::string ImageFolder() {
  return LogFolder() + "/images";
}

GadgetRig* rig = nullptr;

class GadgetEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::InstallLinuxBackends();
    std::string error;
    fs::create_directories(LogFolder());
    ASSERT_TRUE(sim::WriteStandInProgramImages(ImageFolder(), error)) << error;
    const char* program = std::getenv("KX_GADGET_PROGRAM");
    const std::string path =
        program ? std::string(program)
                : (fs::read_symlink("/proc/self/exe").parent_path() / "kx_usb_gadget").string();
    const auto started = std::chrono::steady_clock::now();
    rig_ = std::make_unique<GadgetRig>();
    ASSERT_TRUE(rig_->Start(Gadgets(), path, LogFolder(), error)) << error;
    std::printf("%zu gadgets bound and their disks up in %lld ms\n", rig_->Count(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    rig = rig_.get();
  }
  void TearDown() override {
    for (size_t i = 0; rig_ && i < rig_->Count(); ++i) {
      // Without the kernel's TEST UNIT READY, REQUEST SENSE and MODE SENSE.
      std::printf("---- gadget %zu log\n", i);
      std::istringstream lines(rig_->Log(i));
      for (std::string line; std::getline(lines, line);)
        if (line.find("] cdb 00 ") == std::string::npos &&
            line.find("] cdb 03 ") == std::string::npos &&
            line.find("] cdb 1a ") == std::string::npos)
          std::printf("%s\n", line.c_str());
    }
    rig = nullptr;
    rig_.reset();
  }

 private:
  std::unique_ptr<GadgetRig> rig_;
};

// ---- The station's view: hub walk, disk listing, matching ---------------------------------

struct Scan {
  UsbPortScanTable ports{};
  uint32_t total = 0;
  std::vector<DiskInterfaceRecord> disks;
};

Scan ScanStation() {
  Scan s;
  s.total = BuildUsbPortMap(s.ports);
  s.disks.resize(kDiskInterfaceMax);
  uint32_t count = kDiskInterfaceMax;
  EXPECT_EQ(EnumDiskDevicePaths(s.disks, &count), 1);
  s.disks.resize(count);
  return s;
}

// The port of the USB device, or -1.
int PortOf(const Scan& s, const std::string& usbDevice) {
  for (int p = 0; p < PortsToVisit(s.total); ++p)
    if (s.ports[p].Present && s.ports[p].DeviceId == usbDevice) return p;
  return -1;
}

// The device path of the disk that hangs on the port's device; empty when none.
std::string PathOf(const Scan& s, int port) {
  std::string id = s.ports[port].DeviceId;
  StrToLower(id);
  for (const DiskInterfaceRecord& d : s.disks)
    if (!id.empty() && d.ParentId == id) return d.InterfacePath;
  return "";
}

TEST(GadgetEnumeration, HubWalkAndDiskListingFindEveryGadgetOnItsPort) {
  ASSERT_TRUE(rig);
  const Scan s = ScanStation();
  // dummy_hcd's root hubs come last in bus order, one port each: gadget i gets the index that
  // follows every port of the hubs before them.
  const int first = static_cast<int>(s.total) - static_cast<int>(rig->Count());
  for (size_t i = 0; i < rig->Count(); ++i) {
    SCOPED_TRACE("gadget " + std::to_string(i));
    const std::string usb = rig->UsbDevice(i);
    ASSERT_FALSE(usb.empty());
    const int port = PortOf(s, usb);
    EXPECT_EQ(port, first + static_cast<int>(i));
    ASSERT_GE(port, 0);
    const UsbPortScanEntry& e = s.ports[port];
    const UsbIdentity id = UsbIdentityOf(rig->Drive(i));
    EXPECT_EQ(e.VendorId, id.vendorId);
    EXPECT_EQ(e.ProductId, id.productId);
    EXPECT_EQ(e.UsbSerial, rig->Drive(i).serial);
    EXPECT_EQ(e.DriverKeyName, "usb-storage");
    const std::string path = PathOf(s, port);
    EXPECT_NE(path.find("usbstor"), std::string::npos) << path;
    EXPECT_TRUE(path.ends_with(":" + rig->SgNode(i))) << path;
  }
}

// The harness's own USB disks behind QEMU's hubs, from its topology file: "hub1 port=1
// ports=8" and "usb2 port=2.1 serial=..." (the project's harness) or the same with "qemu-port="
// (the reference harness). Hubs on root ports of bus 1 only: a chain of hubs is left out.
struct HarnessDisk {
  int rootPort = 0;
  int slot = 0;
  std::string serial;
};

std::string Field(const std::string& line, const std::string& name) {
  std::istringstream words(line);
  for (std::string w; words >> w;) {
    for (const std::string& key : {name + "=", "qemu-" + name + "="})
      if (w.rfind(key, 0) == 0) return w.substr(key.size());
  }
  return "";
}

TEST(QemuHubTree, HubWalkNumbersTheDisksBehindHubsAndMatchesTheirDisks) {
  std::ifstream in(std::filesystem::exists("/kx/topology") ? "/kx/topology" : "/qs/topology");
  std::map<int, int> hubPorts;  // root port -> the hub's port count
  std::vector<HarnessDisk> disks;
  for (std::string line; std::getline(in, line);) {
    const std::string port = Field(line, "port");
    if (line.rfind("hub", 0) == 0) {
      if (port.find('.') != std::string::npos) GTEST_SKIP() << "a chain of hubs";
      hubPorts[std::stoi(port)] = std::stoi(Field(line, "ports"));
    } else if (line.rfind("usb", 0) == 0 && port.find('.') != std::string::npos) {
      disks.push_back({std::stoi(port.substr(0, port.find('.'))),
                       std::stoi(port.substr(port.find('.') + 1)), Field(line, "serial")});
    }
  }
  if (disks.empty()) GTEST_SKIP() << "no USB disk behind a hub";
  const Scan s = ScanStation();
  for (const HarnessDisk& d : disks) {
    SCOPED_TRACE(d.serial);
    // The hubs on the root ports before the disk's hub take their ports first.
    int expected = d.slot - 1;
    for (const auto& [rootPort, ports] : hubPorts)
      if (rootPort < d.rootPort) expected += ports;
    ASSERT_LT(expected, kPortCount);
    const UsbPortScanEntry& e = s.ports[expected];
    EXPECT_EQ(e.Present, 1u);
    EXPECT_EQ(e.DeviceId, "1-" + std::to_string(d.rootPort) + "." + std::to_string(d.slot));
    EXPECT_EQ(e.UsbSerial, d.serial);
    EXPECT_EQ(e.DriverKeyName, "usb-storage");
    EXPECT_NE(PathOf(s, expected).find("usbstor:" + e.DeviceId + ":/dev/sg"), std::string::npos)
        << PathOf(s, expected);
  }
}

// ---- Production steps ---------------------------------------------------------------------

struct StepResults {
  BridgeType bridge = kBridgeUnknown;
  bool vendorMode = false;
  bool loader = true;
  bool leftLoader = false;
  bool identify = false;
  Bytes identifyData;
  bool smart = false;
  Bytes smartData;
  uint32_t capacity = 0;
  bool rwTest = false;
  bool gdp = false;
  bool testProgram = false;
  bool flashModule = false;
  bool busInterface = false;
  bool operator==(const StepResults&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StepResults& r) {
  auto head = [](const Bytes& b) {
    std::string s;
    char hex[4];
    for (size_t i = 0; i < std::min<size_t>(b.size(), 16); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", b[i]);
      s += hex;
    }
    return s;
  };
  return os << "{bridge " << int(r.bridge) << ", vendor mode " << r.vendorMode << ", loader "
            << r.loader << ", left loader " << r.leftLoader << ", identify " << r.identify << " "
            << head(r.identifyData) << ", smart " << r.smart << " " << head(r.smartData)
            << ", capacity " << r.capacity << ", R/W test " << r.rwTest << ", GDP " << r.gdp
            << ", test program " << r.testProgram << ", flash module test " << r.flashModule
            << ", bus interface test " << r.busInterface << "}";
}

// What a run start gives the port: the flash part, the program files, the SMART buffer.
void PrepareStation(Station& st, int port) {
  kx::testing::SetSampleFlashPart(st.FlashParam);
  st.GdpProgramPath = ImageFolder() + "/GDP.bin";
  st.TestProgramPath = ImageFolder() + "/satatest.bin";
  st.PortDevice[port].SmartBuf.AllocateZeroed(kSmartBufSize);
}

// Main thread, as the port matching does: the chip behind the port, then its route.
BridgeType ChooseRoute(Station& st, int port, const std::string& path) {
  st.SetRoute(port, {path, 1});
  const BridgeType type = GetBridgeChipType(port);
  st.SetRoute(port, {path, uint8_t(type == kBridgeUsbCommandPath ? 1 : 0), 0, type});
  st.BeginPortRun(port);
  return type;
}

// A worker's part.
StepResults WorkSteps(int port) {
  StepResults r;
  Bytes buffer(kProgramImageSize);
  r.vendorMode = SetVendorMode(port, true);
  r.loader = IsLoaderDevice(port);
  r.leftLoader = WaitLeaveLoaderMode(port, buffer);
  r.identify = GetIdentifyData(port, buffer, 1);
  r.identifyData.assign(buffer.begin(), buffer.begin() + 512);
  std::fill(buffer.begin(), buffer.end(), 0);
  r.smart = GetSmartInfo(port, buffer);
  r.smartData.assign(buffer.begin(), buffer.begin() + 512);
  r.capacity = GetCapacitySectors(port);
  r.rwTest = RWTest(port, buffer);
  uint8_t flags = 0;
  r.gdp = LoadGDPToPRAM(port, buffer, flags, 0);
  r.testProgram = LoadTestProgram(port, buffer, 0);
  r.flashModule = FlashModuleTest(port, buffer, 0);
  r.busInterface = BusInterfaceTest(port, buffer, 0);
  return r;
}

// The same steps on a simulated station in this process, with the same drive.
StepResults Reference(const GadgetDrive& drive) {
  ScopedStation st;
  constexpr int kPort = 0;
  PrepareStation(*st, kPort);
  sim::SimStation station;
  const sim::HubId hub = station.AddRootHub(1);
  station.Plug(hub, 1, DriveConfigOf(drive));
  platform::Backends backends = platform::Installed();
  backends.io = &station;
  backends.usb = &station;
  platform::ScopedPlatform scope(backends);
  StepResults r;
  r.bridge = ChooseRoute(*st, kPort, station.DevicePath(hub, 1));
  const StepResults work = WorkSteps(kPort);
  const BridgeType bridge = r.bridge;
  r = work;
  r.bridge = bridge;
  return r;
}

std::string Elapsed(std::chrono::steady_clock::time_point since) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - since)
                            .count()) +
         " ms";
}

// Every gadget at once, one worker thread each, as a production round runs them: two drives
// run the step list and match the simulated station; one is unbound while it takes a program
// download, one holds STANDBY until the host's time-out resets its port, and one sits behind
// the NO_ATA_1X quirk. Each fault ends in a failure, nothing hangs, the other drives finish.
TEST(GadgetProduction, StepsThroughTheLinuxBackendsWithFaultsBeside) {
  ASSERT_TRUE(rig);
  const StepResults bridgeReference = Reference(rig->Drive(kBridge));
  const StepResults usbReference = Reference(rig->Drive(kMakerUsb));
  EXPECT_EQ(bridgeReference.bridge, 7);
  EXPECT_EQ(usbReference.bridge, kBridgeUsbCommandPath);
  for (const StepResults* r : {&bridgeReference, &usbReference}) {
    EXPECT_TRUE(r->vendorMode && !r->loader && r->leftLoader && r->smart && r->rwTest && r->gdp &&
                r->testProgram && r->flashModule && r->busInterface)
        << *r;
    EXPECT_GT(r->capacity, 0u);
  }

  ScopedStation st;
  const Scan s = ScanStation();
  std::array<int, kGadgetCount> port{};
  for (size_t g = 0; g < kGadgetCount; ++g) {
    port[g] = PortOf(s, rig->UsbDevice(g));
    ASSERT_GE(port[g], 0) << "gadget " << g;
    PrepareStation(*st, port[g]);
  }
  std::array<BridgeType, kGadgetCount> bridge{};
  for (size_t g = 0; g < kGadgetCount; ++g)
    bridge[g] = ChooseRoute(*st, port[g], PathOf(s, port[g]));

  const auto started = std::chrono::steady_clock::now();
  std::map<size_t, std::string> took;
  std::mutex tookMutex;
  auto worker = [&](size_t g, auto work) {
    return std::async(std::launch::async, [&, g, work] {
      auto result = work(port[g]);
      std::lock_guard lock(tookMutex);
      took[g] = Elapsed(started);
      return result;
    });
  };
  auto bridgeRun = worker(kBridge, WorkSteps);
  auto usbRun = worker(kMakerUsb, WorkSteps);
  const size_t unboundLogFrom = rig->Log(kUnbound).size();
  auto unboundRun = worker(kUnbound, [](int p) {
    Bytes buffer(kProgramImageSize);
    uint8_t flags = 0;
    const bool vendorMode = SetVendorMode(p, true);
    return std::make_pair(vendorMode, LoadGDPToPRAM(p, buffer, flags, 0));
  });
  const size_t hangLogFrom = rig->Log(kHangs).size();
  auto hangRun = worker(kHangs, [](int p) {
    const auto before = std::chrono::steady_clock::now();
    const VcResult standby = VC_STD_Standby(p);
    const auto held = std::chrono::steady_clock::now() - before;
    Bytes identify(512);
    const bool identified = GetIdentifyData(p, identify, 1);
    return std::make_tuple(standby, held, identified);
  });
  const size_t quirkLogFrom = rig->Log(kQuirk).size();
  auto quirkRun = worker(kQuirk, [](int p) {
    Bytes identify(512);
    const bool vendorMode = SetVendorMode(p, true);
    return std::make_pair(vendorMode, GetIdentifyData(p, identify, 1));
  });

  // The download is held: unplug the drive under it.
  EXPECT_TRUE(rig->WaitForLog(kUnbound, "stalled", 60s, unboundLogFrom));
  EXPECT_TRUE(rig->Unbind(kUnbound));

  // Nothing may hang: a worker still out after its limit fails the check and ends the program.
  auto settle = [](auto& future, std::chrono::seconds limit, const char* what) {
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << what << " still runs after " << limit.count() << " s";
      std::fflush(nullptr);
      ::_exit(1);
    }
    return future.get();
  };
  const StepResults bridgeResult = settle(bridgeRun, 120s, "the bridge drive's steps");
  const StepResults usbResult = settle(usbRun, 120s, "the USB drive's steps");
  const auto [unboundVendorMode, unboundDownload] = settle(unboundRun, 60s, "the unbound drive");
  const auto [standby, held, identifyAfter] = settle(hangRun, 90s, "the held STANDBY");
  const auto [quirkVendorMode, quirkIdentify] = settle(quirkRun, 60s, "the quirk drive");
  for (const auto& [g, time] : took) std::printf("gadget %zu done after %s\n", g, time.c_str());

  StepResults bridgeGot = bridgeResult, usbGot = usbResult;
  bridgeGot.bridge = bridge[kBridge];
  usbGot.bridge = bridge[kMakerUsb];
  EXPECT_EQ(bridgeGot, bridgeReference);
  EXPECT_EQ(usbGot, usbReference);

  EXPECT_TRUE(unboundVendorMode);
  EXPECT_FALSE(unboundDownload);
  EXPECT_TRUE(rig->SgNode(kUnbound).empty());

  EXPECT_NE(standby, VcResult{1});
  EXPECT_GE(held, 9s);
  EXPECT_TRUE(identifyAfter) << "the drive answers again after its port reset";
  const std::string hangLog = rig->Log(kHangs).substr(hangLogFrom);
  EXPECT_NE(hangLog.find("event DISABLE"), std::string::npos) << hangLog;
  EXPECT_NE(hangLog.find("dropped: reset"), std::string::npos) << hangLog;

  EXPECT_EQ(bridge[kQuirk], 7) << "INQUIRY still reaches the drive";
  EXPECT_FALSE(quirkVendorMode);
  EXPECT_FALSE(quirkIdentify);
  const std::string quirkLog = rig->Log(kQuirk).substr(quirkLogFrom);
  EXPECT_EQ(quirkLog.find("cdb a1"), std::string::npos) << quirkLog;
  EXPECT_EQ(quirkLog.find("cdb 85"), std::string::npos) << quirkLog;
  for (size_t g = 0; g < kGadgetCount; ++g) st->EndPortRun(port[g]);
}

// ---- Device events and eject ------------------------------------------------------------

TEST(GadgetEvents, EjectThroughSysfsAndPlugAgainAreSeenAsEvents) {
  ASSERT_TRUE(rig);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::DeviceEvent> events;
  ASSERT_TRUE(platform::Events().Start([&](const platform::DeviceEvent& e) {
    {
      std::lock_guard lock(mutex);
      events.push_back(e);
    }
    arrived.notify_all();
  }));
  auto seen = [&](platform::DeviceChange change, const std::string& device) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, 10s, [&] {
      return std::any_of(events.begin(), events.end(), [&](const platform::DeviceEvent& e) {
        return e.change == change && e.device == device;
      });
    });
  };

  const std::string usb = rig->UsbDevice(kBridge);
  const auto disks = platform::Usb().Disks();
  ASSERT_TRUE(disks);
  const auto disk = std::find_if(disks->begin(), disks->end(),
                                 [&](const platform::UsbDisk& d) { return d.parentId == usb; });
  ASSERT_NE(disk, disks->end());
  const platform::EjectResult ejected = platform::TheEjector().Eject(disk->parentDevInst);
  EXPECT_TRUE(ejected.Removed()) << ejected.reason << " " << ejected.systemError;
  EXPECT_TRUE(seen(platform::DeviceChange::Removal, usb));
  EXPECT_TRUE(rig->UsbDevice(kBridge).empty());

  // Plugged in again: the gadget is unbound and bound, and comes back on the same port.
  ASSERT_TRUE(rig->Unbind(kBridge));
  ASSERT_TRUE(rig->Bind(kBridge));
  EXPECT_TRUE(seen(platform::DeviceChange::Arrival, usb));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (rig->SgNode(kBridge).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(rig->SgNode(kBridge).empty());
  platform::Events().Stop();
  std::lock_guard lock(mutex);
  for (const auto& e : events)
    std::printf("event %s %s\n",
                e.change == platform::DeviceChange::Arrival ? "arrival" : "removal",
                e.device.c_str());
}

}  // namespace
}  // namespace kx::kernel_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::filesystem::exists("/sys/kernel/config") || ::geteuid() != 0 ||
      (!std::filesystem::exists("/qs/topology") && !std::filesystem::exists("/kx/topology"))) {
    std::fprintf(
        stderr,
        "gadget_checks loads kernel modules and builds USB gadgets: it runs as root inside "
        "the kernel checks' virtual machine only\n");
    return 2;
  }
  ::testing::AddGlobalTestEnvironment(new kx::kernel_test::GadgetEnvironment);
  return RUN_ALL_TESTS();
}
