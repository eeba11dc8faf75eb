/*
 * Ties the disk ids in the topology file to the devices the running kernel shows, and sends
 * commands to QEMU's monitor through the kx-host shell command. A lookup takes the id's serial
 * from the topology, then scans the SCSI generic devices in sysfs for the one that reports the
 * same serial. Nothing is cached: each lookup reads the files again, so polling it shows a disk
 * come and go. Replugging relies on this, sending the monitor command first and then repeating the
 * lookup until the disk appears.
 */
#include "guest.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace kx::kernel_test {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTopology = "/kx/topology";

// A file that can't be opened gives an empty string, which callers can't tell from an empty file.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(std::string text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\0' || c == '\t'; };
  while (!text.empty() && isSpace(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  return text.substr(start);
}

// The fields of a disk's line in /kx/topology: "usb2 port=2.1 serial=KXUSB0000002 qom=...".
std::optional<std::string> TopologyField(std::string_view id, std::string_view field) {
  std::istringstream lines(ReadText(kTopology));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    if (!(words >> first) || first != id) continue;
    for (std::string word; words >> word;) {
      // The "=" is part of the match, so a field can't match a longer name that starts with it.
      // Only the first "=" splits: "plug=a,b=c" gives "a,b=c". Values can't hold spaces, since
      // words end there.
      if (word.starts_with(std::string(field) + "=")) return word.substr(field.size() + 1);
    }
  }
  return std::nullopt;
}

// The serial a SCSI device folder reports: its USB device's for a USB disk (usb-storage reads
// no VPD pages), else the unit serial number page.
std::string SerialOf(const fs::path& scsiDevice, std::string* usbDevice) {
  // Climbs from the SCSI device towards the root, so the nearest folder with both files wins.
  for (fs::path p = scsiDevice; p.has_relative_path(); p = p.parent_path()) {
    if (fs::exists(p / "busnum") && fs::exists(p / "serial")) {
      *usbDevice = "/sys/bus/usb/devices/" + p.filename().string();
      return Trimmed(ReadText(p / "serial"));
    }
  }
  const std::string page = ReadText(scsiDevice / "vpd_pg80");
  // The page starts with a 4-byte header, and the serial follows it.
  return page.size() > 4 ? Trimmed(page.substr(4)) : "";
}

std::string OnlyEntry(const fs::path& folder) {
  std::error_code ec;
  // With ec, a missing folder yields no entries instead of throwing.
  for (const auto& entry : fs::directory_iterator(folder, ec)) return entry.path().filename();
  return "";
}

}  // namespace

bool InsideTheVm() {
  return fs::exists(kTopology);
}

bool InTopology(std::string_view id) {
  return TopologyField(id, "serial").has_value();
}

std::optional<GuestDisk> FindDisk(std::string_view id) {
  const auto serial = TopologyField(id, "serial");
  if (!serial) return std::nullopt;
  std::error_code ec;
  for (const auto& sg : fs::directory_iterator("/sys/class/scsi_generic", ec)) {
    // Made anew for each candidate, because SerialOf fills in usbDevice even when the serial turns
    // out not to match.
    GuestDisk disk;
    // "device" is a symbolic link. Resolving it gives the real device path, whose parents SerialOf
    // can climb.
    const fs::path device = fs::canonical(sg.path() / "device", ec);
    if (ec || SerialOf(device, &disk.usbDevice) != *serial) continue;
    const std::string block = OnlyEntry(device / "block");
    // Without a block device the disk doesn't count as found yet, so a caller that polls keeps
    // waiting.
    if (block.empty()) continue;
    disk.id = std::string(id);
    disk.serial = *serial;
    disk.qom = TopologyField(id, "qom").value_or("");
    disk.plug = TopologyField(id, "plug").value_or("");
    disk.sysfs = device;
    disk.sg = "/dev/" + sg.path().filename().string();
    disk.block = "/dev/" + block;
    // The leading "0" turns an empty read into 0, where stoull would throw; "02048" still parses
    // as decimal 2048.
    disk.sectors = std::stoull("0" + Trimmed(ReadText("/sys/block/" + block + "/size")));
    // The queue reports KiB: 120 becomes 122880 bytes.
    disk.maxTransferBytes = static_cast<uint32_t>(
        std::stoul("0" + Trimmed(ReadText("/sys/block/" + block + "/queue/max_hw_sectors_kb"))) *
        1024);
    return disk;
  }
  return std::nullopt;
}

std::optional<std::string> Monitor(const std::string& command) {
  std::string quoted = "'";
  // A single quote can't be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE* pipe = ::popen(("kx-host " + quoted + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string answer;
  char buffer[256];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) answer.append(buffer, n);
  if (::pclose(pipe) != 0) {
    std::fprintf(stderr, "monitor refused %s: %s\n", command.c_str(), answer.c_str());
    return std::nullopt;
  }
  return answer;
}

bool Replug(const GuestDisk& disk) {
  // An empty plug fails before any command is sent. The caller's GuestDisk isn't updated, so call
  // FindDisk again afterwards, as the sg and block names may differ.
  return !disk.plug.empty() && Monitor("device_add " + disk.plug) &&
         WaitFor([&] { return FindDisk(disk.id).has_value(); }, std::chrono::seconds(20));
}

bool ThrottleReads(const GuestDisk& disk, uint64_t bytesPerSecond) {
  const std::string rate = std::to_string(bytesPerSecond);
  return Monitor(R"({"execute":"block_set_io_throttle","arguments":{"id":")" + disk.qom +
                 R"(","bps":0,"bps_rd":)" + rate +
                 R"(,"bps_wr":0,"iops":0,"iops_rd":0,"iops_wr":0}})")
      .has_value();
}

std::string Describe(const platform::PassThroughResult& r) {
  static const char* const kOutcomes[] = {"Done", "OpenFailed", "CallFailed", "TimedOut",
                                          "Cancelled"};
  const auto outcome = static_cast<size_t>(r.outcome);
  // The enum's number picks the name, so kOutcomes must keep the enum's order; a number beyond the
  // table prints "?".
  std::string text = outcome < std::size(kOutcomes) ? kOutcomes[outcome] : "?";
  text += " status " + std::to_string(r.scsiStatus) + " errno " + std::to_string(r.systemError) +
          " moved " + std::to_string(r.transferred) + " sense";
  char hex[4];
  for (int i = 0; i < r.senseLength; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", r.sense[i]);
    text += hex;
  }
  return text;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so even a zero limit tests it once, and a slow
  // condition can overrun the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace kx::kernel_test
