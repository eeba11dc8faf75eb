/*
 * Removes a USB device from the system by its instance number, working through sysfs and procfs.
 * Eject finds the device's directory, gathers the block and SCSI generic nodes beneath it, and
 * stops with a reason if one of them is in use. Otherwise it flushes the whole disks and asks the
 * kernel to drop the device. That order matters: a veto or a failed flush returns before anything
 * has been written to the device's attributes.
 */
#include "platform/linux/sysfs_ejector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kx::platform::linux_backend {

namespace fs = std::filesystem;

namespace {

bool IsBelow(const fs::path& path, const fs::path& dir) {
  // The added slash keeps a neighbour apart: "1-2.4" starts with "1-2" but not with "1-2/". This
  // compares text, so both paths must be canonical.
  const std::string p = path.string(), d = dir.string() + "/";
  return p.compare(0, d.size(), d) == 0;
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Writes the text to a sysfs attribute; 0 or the errno.
int WriteAttribute(const fs::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const ssize_t written = ::write(fd, text.data(), text.size());
  // errno is saved before close, which may overwrite it. A short write sets no errno and is
  // reported as EIO.
  const int error = written < 0 ? errno : written != ssize_t(text.size()) ? EIO : 0;
  ::close(fd);
  return error;
}

}  // namespace

std::optional<fs::path> SysfsEjector::FindUsbDevice(uint32_t devInst) const {
  const fs::path devices = roots_.sys / "bus/usb/devices";
  for (const std::string& name : ListNames(devices)) {
    if (!IsUsbDeviceName(name)) continue;
    // An instance that cannot be read is nullopt and matches no number, so a device unplugged
    // during the scan is passed over.
    if (UsbDeviceInstance(devices / name) == devInst) return Canonical(devices / name);
  }
  return std::nullopt;
}

std::vector<SysfsEjector::Node> SysfsEjector::NodesBelow(const fs::path& usbDevice) const {
  std::vector<Node> nodes;
  for (const bool block : {true, false}) {
    const fs::path dir = roots_.sys / (block ? "class/block" : "class/scsi_generic");
    for (const std::string& name : ListNames(dir)) {
      // Class entries are symlinks into the device tree; only the resolved path shows which USB
      // device a node hangs from. For a hub this also takes in the nodes of devices plugged in
      // behind it.
      const auto real = Canonical(dir / name);
      if (!real || !IsBelow(*real, usbDevice)) continue;
      std::error_code ec;
      nodes.push_back({name, ReadDevNumber(*real).value_or(0), block,
                       block && fs::exists(*real / "partition", ec), *real});
    }
  }
  return nodes;
}

std::string SysfsEjector::Veto(const std::vector<Node>& nodes) const {
  for (const Node& node : nodes) {
    if (!node.block) continue;
    // A partition has its own device number and its own entry in nodes, so a mounted partition is
    // found even when the disk itself is not mounted.
    if (const auto mountPoint = MountPointOf(roots_.proc / "self/mountinfo", node.dev))
      return node.name + " is mounted on " + *mountPoint;
    // Lists the block devices stacked on this one, such as a device-mapper volume, which need not
    // show up as a mount of this node.
    const auto holders = ListNames(node.dir / "holders");
    if (!holders.empty()) return node.name + " is held by " + holders.front();
  }
  for (const std::string& pid : ListNames(roots_.proc)) {
    if (!AllDigits(pid)) continue;
    const fs::path fds = roots_.proc / pid / "fd";
    for (const std::string& fd : ListNames(fds)) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(fds / fd, ec);
      // A descriptor may close or its process end between the listing and this read; such links
      // are skipped. A process whose fd folder cannot be read lists no names and so raises no
      // veto.
      if (ec) continue;
      // A descriptor's link names the node as the kernel's devtmpfs does, whatever root
      // this backend opens nodes under.
      for (const Node& node : nodes)
        if (target == fs::path("/dev") / node.name)
          return node.name + " is held open by process " + pid;
    }
  }
  return {};
}

EjectResult SysfsEjector::Eject(uint32_t devInst) {
  const auto device = FindUsbDevice(devInst);
  if (!device) return {EjectStatus::NotFound, "no USB device has this instance", 0};
  const std::vector<Node> nodes = NodesBelow(*device);
  if (std::string veto = Veto(nodes); !veto.empty())
    return {EjectStatus::Vetoed, std::move(veto), EBUSY};

  for (const Node& node : nodes) {
    if (!node.block || node.partition) continue;
    const fs::path path = roots_.dev / node.name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Keeps the errno of open or fsync before close can change it; 0 means the flush succeeded.
    const int error = fd < 0 ? errno : ::fsync(fd) < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    if (error) return {EjectStatus::Failed, "flush of " + path.string() + " failed", error};
  }

  const int removeError = WriteAttribute(*device / "remove", "1");
  if (removeError == 0) return {EjectStatus::Removed, {}, 0};
  // Fallback when the device could not be removed: writing 0 to "authorized" makes the kernel
  // unconfigure it, which unbinds its interface drivers. If this fails as well, the error reported
  // is that of the first attempt.
  const int authorizeError = WriteAttribute(*device / "authorized", "0");
  if (authorizeError == 0) return {EjectStatus::Removed, {}, 0};
  return {EjectStatus::Failed,
          "cannot remove " + device->filename().string() + ": " + std::strerror(removeError),
          removeError};
}

}  // namespace kx::platform::linux_backend
