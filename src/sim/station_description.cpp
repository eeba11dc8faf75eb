/*
 * Turns the text of a station description into hubs, drives and faults, and plugs them into a
 * simulated station. Parser reads one statement at a time; its handlers return an empty string on
 * success and an error text otherwise, and the first error ends the parse. Hubs and drives must be
 * declared before they are referred to, because each handler looks them up in what earlier lines
 * recorded. Station port numbers are checked only after the last line, as a later hub can shift
 * them. BuildStation then relies on that order to find each parent hub, and leaves
 * `missingPrograms` aside.
 */
#include "sim/station_description.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/regular_file.h"
#include "sim/stand_in_images.h"

namespace kx::sim {
namespace {

constexpr size_t kMaxName = 32;
// The serial number field of ATA IDENTIFY data is 20 characters wide.
constexpr size_t kMaxSerial = 20;
// The number of sectors a 48-bit address can reach.
constexpr uint64_t kMaxSectors = uint64_t{1} << 48;
constexpr uint32_t kMaxDelayMs = 600'000;

// The words are views into `line`, so the text behind it must outlive them. Runs of blanks and
// tabs count as one separator, and trailing ones add no empty word.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxName && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A decimal number, or hexadecimal after "0x", within [low, high].
std::optional<uint64_t> Number(std::string_view text, uint64_t low, uint64_t high) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  // from_chars takes no sign or leading blank for an unsigned value and reports overflow through
  // `ec`. Comparing `end` refuses trailing characters, so "12k" fails, and so does a bare "0x". A
  // leading zero does not mean octal: "010" is 10.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
      value > high)
    return std::nullopt;
  return value;
}

class Parser {
 public:
  // Good for one call per Parser, since the handlers add to the members and success moves the
  // description out. `error` is written only on failure.
  std::optional<StationDescription> Parse(std::string_view text, std::string& error) {
    if (text.size() > kDescriptionMaxBytes)
      return Fail(error, "the description is larger than 64 KiB");
    size_t at = 0;
    while (at < text.size()) {
      ++line_;
      size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(at, end - at);
      at = end + 1;
      // Measured before anything is cut off, so a comment and a carriage return count towards the
      // limit.
      if (line.size() > kDescriptionMaxLine)
        return Fail(error, LineText() + "longer than 256 characters");
      if (const size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
      // Lets files with CRLF line ends through; otherwise the carriage return would stick to the
      // last word and "4\r" would not be a number.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      const std::vector<std::string_view> words = Words(line);
      if (words.empty()) continue;
      std::string why;
      if (words[0] == "hub")
        why = Hub(words);
      else if (words[0] == "drive")
        why = Drive(words);
      else if (words[0] == "fault")
        why = Fault(words);
      else if (words[0] == "missing")
        why = Missing(words);
      else
        why = "unknown statement \"" + std::string(words[0]) + "\"";
      if (!why.empty()) return Fail(error, LineText() + why);
    }
    if (description_.drives.empty()) return Fail(error, "the description has no drive");
    // Runs last because it needs the complete hub tree and relies on what the handlers ensured:
    // known hubs, ports in range and no port used twice.
    if (std::string why = CheckStationPorts(); !why.empty()) return Fail(error, why);
    return std::move(description_);
  }

 private:
  std::optional<StationDescription> Fail(std::string& error, std::string why) {
    error = std::move(why);
    return std::nullopt;
  }
  std::string LineText() const { return "line " + std::to_string(line_) + ": "; }

  // The hub of that name and the port's place; an error text when there is none.
  std::string PortOf(std::string_view hub, std::string_view portText, int& port) const {
    // `ports_` gets a hub only when its statement has succeeded, so a hub cannot hang on itself or
    // on one declared further down, and the hub tree has no cycles. `port` is set only on success.
    const auto found = ports_.find(std::string(hub));
    if (found == ports_.end()) return "no hub named \"" + std::string(hub) + "\"";
    const auto value = Number(portText, 1, static_cast<uint64_t>(found->second));
    if (!value)
      return "port \"" + std::string(portText) + "\" is not a port of " + std::string(hub) +
             " (1.." + std::to_string(found->second) + ")";
    port = static_cast<int>(*value);
    return {};
  }

  // Every drive must get a station port of its own, numbered as the station's hub walk numbers
  // them (the ports of one hub consecutively from a running base; a hub on a port is walked
  // there and moves the base of its parent's higher ports on by its port count; a root hub's
  // count is added after its walk; USB 1.1 root hubs are not walked). A drive the walk would
  // not see, or would see on the port of another drive, is an error on its line.
  std::string CheckStationPorts() const {
    // The pointers into `description_.hubs` stay valid because nothing is added to the hubs during
    // this check.
    std::map<std::pair<std::string, int>, const HubDescription*> hubOn;
    for (const HubDescription& hub : description_.hubs)
      if (!hub.parent.empty()) hubOn[{hub.parent, hub.parentPort}] = &hub;
    std::map<std::pair<std::string, int>, size_t> driveOn;
    for (size_t i = 0; i < description_.drives.size(); ++i)
      driveOn[{description_.drives[i].hub, description_.drives[i].port}] = i;
    // -1 marks a drive the walk has not reached.
    std::vector<int> index(description_.drives.size(), -1);
    int base = 0;
    // Take hub A with 4 ports and hub B with 4 ports on A's port 2. A drive on A's port 1 gets
    // index 0 + 1 - 1 = 0. B is walked with the base still at 0, so its ports get 0..3, and its
    // port 1 collides with A's port 1. The base then moves to 4, and A's port 3 gets 4 + 3 - 1 =
    // 6. The `base` captured by reference carries the count across the recursion.
    const std::function<void(const HubDescription&)> walk = [&](const HubDescription& hub) {
      for (int p = 1; p <= hub.ports; ++p) {
        if (const auto child = hubOn.find({hub.name, p}); child != hubOn.end()) {
          walk(*child->second);
          base += child->second->ports;
        } else if (const auto drive = driveOn.find({hub.name, p}); drive != driveOn.end()) {
          index[drive->second] = base + p - 1;
        }
      }
    };
    // Root hubs are numbered in the order of the text, so swapping two of them changes the station
    // ports of their drives. In the example above, the next root hub starts at index 4 + 4 = 8.
    for (const HubDescription& hub : description_.hubs) {
      if (!hub.parent.empty() || hub.usbVersion < kUsb20) continue;
      walk(hub);
      base += hub.ports;
    }
    std::map<int, size_t> holder;  // station port index -> drive
    for (size_t i = 0; i < description_.drives.size(); ++i) {
      const DriveDescription& d = description_.drives[i];
      const std::string line = "line " + std::to_string(driveLines_[i]) + ": ";
      const std::string where = "the drive on port " + std::to_string(d.port) + " of " + d.hub;
      // Only a USB 1.1 root hub can be the reason here: every drive's hub is known, its port is in
      // range, and no hub shares that port.
      if (index[i] < 0)
        return line + where + " hangs below a USB 1.1 root hub, which the station does not walk";
      // The drive limit also serves as the number of station ports. Indexes start at 0 and
      // messages at 1, so index 49 is port 50 and index 50 is refused.
      if (index[i] >= static_cast<int>(kDescriptionMaxDrives))
        return line + where + " would be station port " + std::to_string(index[i] + 1) +
               "; the station has ports 1..50";
      // insert keeps the earlier entry when the index is held already, which lets the message name
      // the line of the first drive.
      const auto [other, fresh] = holder.insert({index[i], i});
      if (!fresh)
        return line + where + " would be station port " + std::to_string(index[i] + 1) +
               ", as the drive on line " + std::to_string(driveLines_[other->second]) + " is";
    }
    return {};
  }

  // How many hubs lie above a hub on that hub's port, root hub not counted (1: on a root hub).
  int TierBelow(const std::string& hub) const {
    int tier = 1;
    // Climbs from parent to parent until the root hub, whose entry is empty. For a root hub the
    // result is 1; for a hub plugged into that root hub it is 2, as a further hub on it would be
    // the second in the chain.
    for (auto at = parents_.find(hub); at != parents_.end() && !at->second.empty();
         at = parents_.find(at->second))
      ++tier;
    return tier;
  }

  // Checks and claims the port in one step. Hubs and drives share the set, so a port holds one or
  // the other, never both.
  std::string Take(std::string_view hub, int port) {
    if (!taken_.insert({std::string(hub), port}).second)
      return "port " + std::to_string(port) + " of " + std::string(hub) + " is taken";
    return {};
  }

  // The word count picks the form: 3 for a plain root hub, 5 with "usb", 6 with "on". Any other
  // count, or another keyword, gets the usage text. The limits are spelled out in the messages, so
  // a changed constant needs its message changed too.
  std::string Hub(const std::vector<std::string_view>& w) {
    if (w.size() < 3) return "a hub needs a name and a port count";
    if (description_.hubs.size() == kDescriptionMaxHubs) return "more than 32 hubs";
    HubDescription hub;
    hub.name = w[1];
    if (!ValidName(hub.name)) return "\"" + hub.name + "\" is not a name";
    if (ports_.contains(hub.name)) return "a second hub named \"" + hub.name + "\"";
    const auto ports = Number(w[2], 1, kDescriptionMaxHubPorts);
    if (!ports) return "a hub has 1..15 ports, not \"" + std::string(w[2]) + "\"";
    hub.ports = static_cast<int>(*ports);
    if (w.size() == 5 && w[3] == "usb") {
      if (w[4] == "1.1")
        hub.usbVersion = kUsb11;
      else if (w[4] == "2.0")
        hub.usbVersion = kUsb20;
      else if (w[4] == "3.0")
        hub.usbVersion = kUsb30;
      else
        return "USB version 1.1, 2.0 or 3.0, not \"" + std::string(w[4]) + "\"";
    } else if (w.size() == 6 && w[3] == "on") {
      hub.parent = w[4];
      if (std::string why = PortOf(w[4], w[5], hub.parentPort); !why.empty()) return why;
      // The new hub is not in `parents_` yet, so the depth is worked out from its parent. A result
      // of 5 still passes; 6 is refused.
      if (TierBelow(hub.parent) > kDescriptionMaxHubTiers)
        return "hub " + hub.name + " would be hub " + std::to_string(TierBelow(hub.parent)) +
               " in a chain below a root hub; the station walks " +
               std::to_string(kDescriptionMaxHubTiers);
      if (std::string why = Take(hub.parent, hub.parentPort); !why.empty()) return why;
    } else if (w.size() != 3) {
      return "a hub is: hub NAME PORTS [usb VERSION | on HUB PORT]";
    }
    // Both maps must be filled before the move below, which takes the name out of `hub`. Root hubs
    // get an empty parent, which is where TierBelow stops.
    ports_[hub.name] = hub.ports;
    parents_[hub.name] = hub.parent;
    description_.hubs.push_back(std::move(hub));
    return {};
  }

  std::string Drive(const std::vector<std::string_view>& w) {
    if (w.size() < 3) return "a drive needs a hub and a port";
    if (description_.drives.size() == kDescriptionMaxDrives) return "more than 50 drives";
    DriveDescription drive;
    drive.hub = w[1];
    if (std::string why = PortOf(w[1], w[2], drive.port); !why.empty()) return why;
    // The kind is optional, so the option pairs start at word 3 or 4. In "drive A 1 usb sectors
    // 0x1000" the kind moves `k` to 4, and the pair there sets 4096 sectors.
    size_t k = 3;
    if (k < w.size() && (w[k] == "bridge" || w[k] == "usb")) {
      drive.kind = w[k] == "usb" ? FrontEndKind::MakerUsb : FrontEndKind::SataBridge;
      ++k;
    }
    // When an option is given twice, the later value wins.
    for (; k < w.size(); k += 2) {
      if (k + 1 == w.size()) return "\"" + std::string(w[k]) + "\" needs a value";
      if (w[k] == "sectors") {
        // The lower bound of 1 keeps 0 free to mean that no size was given, which BuildStation
        // tests for.
        const auto sectors = Number(w[k + 1], 1, kMaxSectors);
        if (!sectors) return "sectors takes 1..2^48, not \"" + std::string(w[k + 1]) + "\"";
        drive.userSectors = *sectors;
      } else if (w[k] == "serial") {
        if (w[k + 1].size() > kMaxSerial) return "a serial number has at most 20 characters";
        drive.serial = w[k + 1];
      } else {
        return "unknown drive option \"" + std::string(w[k]) + "\"";
      }
    }
    if (std::string why = Take(drive.hub, drive.port); !why.empty()) return why;
    // `drives` and `driveLines_` grow together, so one index serves both when CheckStationPorts
    // names a line.
    description_.drives.push_back(std::move(drive));
    driveLines_.push_back(line_);
    return {};
  }

  std::string Missing(const std::vector<std::string_view>& w) {
    if (w.size() != 2) return "missing names one program file";
    // The images are built only for their file names, so the names accepted here are those the
    // program image writer uses.
    const std::vector<StandInImage> programs = StandInProgramImages();
    if (std::ranges::none_of(programs, [&](const StandInImage& i) { return i.fileName == w[1]; }))
      return "\"" + std::string(w[1]) +
             "\" is no program file (GDP.bin, GDP_OLD.bin, satatest.bin)";
    description_.missingPrograms.emplace_back(w[1]);
    return {};
  }

  std::string Fault(const std::vector<std::string_view>& w) {
    if (w.size() < 4) return "a fault needs a hub, a port and a kind";
    if (faults_ == kDescriptionMaxFaults) return "more than 200 faults";
    int port = 0;
    if (std::string why = PortOf(w[1], w[2], port); !why.empty()) return why;
    // The fault is stored in the drive itself, so the drive's statement has to come first. PortOf
    // has already refused an unknown hub or a port out of range.
    const auto drive = std::ranges::find_if(description_.drives, [&](const DriveDescription& d) {
      return d.hub == w[1] && d.port == port;
    });
    if (drive == description_.drives.end())
      return "no drive on port " + std::to_string(port) + " of " + std::string(w[1]);
    static const std::map<std::string_view, FaultKind> kinds = {
        {"failed", FaultKind::CallFailed},    {"timeout", FaultKind::TimedOut},
        {"check", FaultKind::CheckCondition}, {"echo", FaultKind::MissingEcho},
        {"stall", FaultKind::Stall},          {"delay", FaultKind::Delay}};
    const auto kind = kinds.find(w[3]);
    if (kind == kinds.end()) return "unknown fault kind \"" + std::string(w[3]) + "\"";
    FaultRule rule;
    rule.kind = kind->second;
    // Options may come in any order, and several add up in one rule: "fault A 1 check opcode 0x28
    // times 2" sets the opcode to 40 from words 4 and 5 and the count to 2 from words 6 and 7.
    for (size_t k = 4; k < w.size(); k += 2) {
      if (k + 1 == w.size()) return "\"" + std::string(w[k]) + "\" needs a value";
      const std::string_view key = w[k];
      const std::string_view value = w[k + 1];
      const bool byte = key == "opcode" || key == "ata" || key == "sub";
      // The bound depends on the option, and it is what makes the narrowing casts below lossless.
      // An unknown option passes through here too, so a bad value is reported before the unknown
      // name.
      const auto number = Number(value, 0,
                                 byte             ? 0xFF
                                 : key == "delay" ? kMaxDelayMs
                                 : key == "times" ? 1'000'000
                                                  : uint64_t{1} << 40);
      if (!number) return "\"" + std::string(value) + "\" is not a value of " + std::string(key);
      if (key == "opcode")
        rule.match.cdbOpcode = static_cast<uint8_t>(*number);
      else if (key == "ata")
        rule.match.ataCommand = static_cast<uint8_t>(*number);
      else if (key == "sub")
        rule.match.subOpcode = static_cast<uint8_t>(*number);
      else if (key == "call")
        rule.match.callIndex = *number;
      else if (key == "times")
        rule.times = static_cast<uint32_t>(*number);
      else if (key == "delay")
        rule.delayMs = static_cast<uint32_t>(*number);
      else
        return "unknown fault option \"" + std::string(key) + "\"";
    }
    // Tested after the loop because the delay may stand anywhere among the options.
    if (rule.kind == FaultKind::Delay && rule.delayMs == 0) return "a delay fault needs delay MS";
    drive->faults.push_back(rule);
    ++faults_;
    return {};
  }

  StationDescription description_;
  std::map<std::string, int> ports_;            // hub name -> port count
  std::map<std::string, std::string> parents_;  // hub name -> the hub it hangs on ("": root)
  std::vector<int> driveLines_;                 // the line of each drive
  // Each hub and port number that already carries a hub or a drive.
  std::set<std::pair<std::string, int>> taken_;
  // Counts across the whole description, since the rules themselves are spread over the drives.
  size_t faults_ = 0;
  // Raised before a line is looked at, so the first line is 1; blank and comment lines count as
  // well.
  int line_ = 0;
};

}  // namespace

std::optional<StationDescription> ParseStationDescription(std::string_view text,
                                                          std::string& error) {
  // A new Parser for each call, so nothing is carried over from an earlier text.
  return Parser().Parse(text, error);
}

std::optional<StationDescription> LoadStationDescription(const std::string& path,
                                                         std::string& error) {
  const platform::FileReadResult file = platform::ReadRegularFile(path, kDescriptionMaxBytes);
  if (!file.Read()) {
    // The read's own message names the file already.
    error = file.status == platform::FileReadStatus::Missing ? path + ": no such file"
            : file.message.empty()                           ? path + ": cannot be read"
                                                             : file.message;
    return std::nullopt;
  }
  std::string why;
  auto description = ParseStationDescription(file.content, why);
  if (!description) error = path + ": " + why;
  return description;
}

std::vector<std::shared_ptr<SimDrive>> BuildStation(
    const StationDescription& description, SimStation& station, const SimDriveConfig& base,
    const std::function<void(SimDriveConfig&)>& edit) {
  std::map<std::string, HubId, std::less<>> ids;
  // A parent has to come before its children, as `ids.at` throws std::out_of_range for a hub not
  // added yet. Parsed descriptions keep that order; one put together by hand must do the same.
  for (const HubDescription& hub : description.hubs) {
    ids[hub.name] = hub.parent.empty()
                        ? station.AddRootHub(hub.ports, hub.usbVersion)
                        : station.AddHub(ids.at(hub.parent), hub.parentPort, hub.ports);
  }
  std::vector<std::shared_ptr<SimDrive>> drives;
  for (const DriveDescription& d : description.drives) {
    // Each drive starts from a fresh copy of `base`, so what `edit` changes for one drive does not
    // reach the next. The kind and serial number are set after `edit` and replace whatever it put
    // there; the size does so only when the description gives one.
    SimDriveConfig config = base;
    if (edit) edit(config);
    config.frontEnd = d.kind;
    if (d.userSectors != 0) config.userSectors = d.userSectors;
    // The size of `drives` before the push is this drive's index, so the first drive without a
    // serial number of its own would be "SIMDRIVE1000" and the third "SIMDRIVE1002".
    config.identity.serial =
        d.serial.empty() ? "SIMDRIVE" + std::to_string(1000 + drives.size()) : d.serial;
    auto drive = station.Plug(ids.at(d.hub), d.port, config);
    // Rules are added in the order of the text, once the drive exists in the station.
    for (const FaultRule& rule : d.faults) drive->AddFault(rule);
    drives.push_back(std::move(drive));
  }
  return drives;
}

}  // namespace kx::sim
