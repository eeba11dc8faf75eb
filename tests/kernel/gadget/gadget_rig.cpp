/*
 * Builds USB gadgets through configfs, runs one gadget program for each, and finds the disks the
 * guest's own drivers make of them. Start goes in stages: modules and configfs, then folders,
 * FunctionFS mount and program for each gadget, then the quirks, the binding, and the wait for
 * disks. Each gadget is recorded once it has something to end or unmount, so the destructor also
 * clears up after a Start that failed half-way. Disks are looked up afresh by serial number, so
 * the drives need distinct, non-empty serials.
 */
#include "gadget/gadget_rig.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kx::kernel_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kConfigFs = "/sys/kernel/config";

// The flush makes the write happen before the state is read: configfs and sysfs report a refused
// value through the write itself. An empty text causes no write at all.
bool WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return out.good();
}

// A file that is missing or unreadable gives an empty string, the same as an empty file. Sysfs
// ends its values with a newline, which would spoil comparisons.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

bool Run(const std::string& command, std::string& error) {
  if (std::system(command.c_str()) == 0) return true;
  error = "'" + command + "' failed";
  return false;
}

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero. A slow condition can overrun the limit, as it is not interrupted.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace

GadgetRig::~GadgetRig() {
  for (size_t i = 0; i < gadgets_.size(); ++i) {
    // Unplugged first, so the host lets go of the disk before its program ends. The pid stays -1
    // when no program was started, and kill with -1 would signal every process it may reach. The
    // program must be gone before the unmount, because its open endpoint files keep the file
    // system busy.
    Gadget& g = gadgets_[i];
    Unbind(i);
    if (g.pid > 0) {
      ::kill(g.pid, SIGTERM);
      ::waitpid(g.pid, nullptr, 0);
    }
    if (!g.mountPoint.empty()) ::umount(g.mountPoint.c_str());
    // configfs takes a gadget down in the reverse order of its making.
    const fs::path c = g.config;
    const std::string function = "ffs.kx" + std::to_string(i);
    std::error_code ec;
    // The link holds the function in use by the configuration, so it goes before either folder.
    // The folders are removed one by one with rmdir: configfs attribute files cannot be deleted
    // singly, they vanish with their folder.
    fs::remove(c / "configs/c.1" / function, ec);
    for (const fs::path& dir :
         {c / "configs/c.1", c / "functions" / function, c / "strings/0x409", c})
      ::rmdir(dir.c_str());
  }
}

bool GadgetRig::Start(const std::vector<RigGadget>& gadgets, const std::string& program,
                      const std::string& logFolder, std::string& error) {
  const std::string n = std::to_string(gadgets.size());
  // A harness may have loaded dummy_hcd with its one default UDC already.
  std::system("rmmod dummy_hcd 2>/dev/null");
  if (!Run("modprobe dummy_hcd num=" + n, error) || !Run("modprobe libcomposite", error) ||
      !Run("modprobe usb_f_fs", error))
    return false;
  // Tested after libcomposite is loaded, since that module creates the usb_gadget folder; if it is
  // there, configfs is already mounted.
  if (!fs::exists(fs::path(kConfigFs) / "usb_gadget") &&
      ::mount("none", kConfigFs, "configfs", 0, nullptr) != 0) {
    error = std::string("mount configfs: ") + std::strerror(errno);
    return false;
  }
  std::string quirks;
  for (size_t i = 0; i < gadgets.size(); ++i) {
    const RigGadget& spec = gadgets[i];
    const UsbIdentity id = UsbIdentityOf(spec.drive);
    // Gives entries such as "4b58:3331:t", joined by commas. An entry matches by ids, so it also
    // applies to any other gadget with the same two ids.
    if (!spec.quirk.empty())
      quirks += (quirks.empty() ? "" : ",") + Hex4(id.vendorId) + ":" + Hex4(id.productId) + ":" +
                spec.quirk;
    Gadget g;
    g.drive = spec.drive;
    g.config = std::string(kConfigFs) + "/usb_gadget/kx" + std::to_string(i);
    g.udc = "dummy_udc." + std::to_string(i);
    g.log = logFolder + "/gadget" + std::to_string(i) + ".log";
    const fs::path c = g.config;
    std::error_code ec;
    fs::create_directory(c, ec);
    fs::create_directories(c / "strings/0x409", ec);
    fs::create_directories(c / "configs/c.1", ec);
    // The part after "ffs." names the FunctionFS instance, and the mount below must give the same
    // name, "kx0" for gadget 0, as its source.
    const std::string function = "ffs.kx" + std::to_string(i);
    fs::create_directory(c / "functions" / function, ec);
    if (!WriteText(c / "idVendor", "0x" + Hex4(id.vendorId)) ||
        !WriteText(c / "idProduct", "0x" + Hex4(id.productId)) ||
        !WriteText(c / "bcdUSB", "0x0200") ||
        !WriteText(c / "strings/0x409/manufacturer", id.manufacturer) ||
        !WriteText(c / "strings/0x409/product", id.product) ||
        !WriteText(c / "strings/0x409/serialnumber", spec.drive.serial)) {
      error = "cannot write the gadget " + g.config;
      return false;
    }
    // Linking the function into the configuration makes it part of the device; this has to be done
    // before the gadget is bound.
    fs::create_symlink(c / "functions" / function, c / "configs/c.1" / function, ec);
    const std::string mountPoint = "/dev/kx-ffs" + std::to_string(i);
    fs::create_directories(mountPoint, ec);
    if (::mount(("kx" + std::to_string(i)).c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) !=
        0) {
      error = "mount functionfs at " + mountPoint + ": " + std::strerror(errno);
      gadgets_.push_back(g);  // taken down with the others
      return false;
    }
    // Set only once the mount has succeeded, so the destructor unmounts nothing else.
    g.mountPoint = mountPoint;
    const std::string ready = logFolder + "/gadget" + std::to_string(i) + ".ready";
    // A ready file from an earlier run would end the wait below before this program has written
    // its descriptors.
    fs::remove(ready, ec);
    std::vector<std::string> args = {program, mountPoint};
    for (const std::string& a : GadgetArguments(spec.drive)) args.push_back(a);
    args.insert(args.end(), {"--log", g.log, "--ready", ready});
    g.pid = ::fork();
    // The child leaves through execv or _exit and never returns, so it cannot run the rig's
    // destructor on the parent's gadgets. The argv pointers refer into args, which outlives the
    // call. execv does not search PATH, so the program must be given as a path.
    if (g.pid == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
      ::_exit(127);
    }
    // Recorded before the wait, so a program that never gets ready is still ended by the
    // destructor.
    gadgets_.push_back(g);
    if (!WaitUntil([&] { return fs::exists(ready); }, 10s)) {
      error = "gadget " + std::to_string(i) + " did not start: " + ReadText(g.log);
      return false;
    }
  }
  // The quirks hold for devices that bind after they are set.
  if (!quirks.empty() && !WriteText("/sys/module/usb_storage/parameters/quirks", quirks)) {
    error = "cannot set the usb-storage quirks";
    return false;
  }
  for (size_t i = 0; i < gadgets_.size(); ++i) {
    if (!Bind(i)) {
      error = "cannot bind gadget " + std::to_string(i);
      return false;
    }
  }
  for (size_t i = 0; i < gadgets_.size(); ++i) {
    // The limit holds for each gadget in turn, not for all together.
    if (!WaitUntil([&] { return !SgNode(i).empty(); }, 30s)) {
      error = "gadget " + std::to_string(i) + " got no disk";
      return false;
    }
  }
  return true;
}

std::string GadgetRig::UsbDevice(size_t i) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/bus/usb/devices", ec)) {
    const std::string name = entry.path().filename();
    // Names with a colon, such as "3-1:1.0", are interfaces of a device and are passed over.
    if (name.find(':') == std::string::npos && ReadText(entry.path() / "serial") == Drive(i).serial)
      return name;
  }
  return "";
}

std::string GadgetRig::SgNode(size_t i) const {
  const std::string usb = UsbDevice(i);
  if (usb.empty()) return "";
  const auto device = fs::canonical("/sys/bus/usb/devices/" + usb);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/scsi_generic", ec)) {
    const auto target = fs::canonical(entry.path() / "device", ec);
    if (ec) continue;
    // Both paths are resolved to their real places in sysfs, where a disk lies below its USB
    // device. The added slash keeps "3-1" from matching "3-10". The block folder and the /dev node
    // may appear later than the sg entry, so a name is returned only when both exist.
    const std::string t = target.string(), d = device.string() + "/";
    if (t.compare(0, d.size(), d) == 0 && fs::exists(entry.path() / "device/block") &&
        fs::exists("/dev/" + entry.path().filename().string()))
      return "/dev/" + entry.path().filename().string();
  }
  return "";
}

bool GadgetRig::Unbind(size_t i) {
  // The newline is what makes a write happen; configfs takes the empty name as a request to
  // unbind.
  return WriteText(gadgets_[i].config + "/UDC", "\n");
}

bool GadgetRig::Bind(size_t i) {
  return WriteText(gadgets_[i].config + "/UDC", gadgets_[i].udc);
}

std::string GadgetRig::Log(size_t i) const {
  return ReadText(gadgets_[i].log);
}

bool GadgetRig::PlantPreformat(size_t i) const {
  // Measured before the signal, so that neither an earlier planting counts nor a quick answer is
  // missed. Log trims the last newline, so new lines still lie after this offset.
  const size_t from = Log(i).size();
  return ::kill(gadgets_[i].pid, SIGUSR2) == 0 && WaitForLog(i, "pre-format planted", 10s, from);
}

bool GadgetRig::WaitForLog(size_t i, std::string_view text, std::chrono::milliseconds limit,
                           size_t from) const {
  return WaitUntil(
      [&] {
        // The program appends to its log, so with an offset of 0 text from an earlier run in the
        // same folder matches too.
        const std::string log = Log(i);
        return log.size() > from && log.find(text, from) != std::string::npos;
      },
      limit);
}

}  // namespace kx::kernel_test
