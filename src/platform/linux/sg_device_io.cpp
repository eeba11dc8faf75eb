#include "platform/linux/sg_device_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/linux/usb_device_path.h"
#include "platform/platform.h"
#include "platform/stop.h"

namespace kx::platform::linux_backend {

namespace {

// Host byte values of the SCSI mid-layer (not in the user-space headers).
constexpr uint16_t kDidOk = 0x00;
constexpr uint16_t kDidTimeOut = 0x03;
// Driver byte: the low three bits carry the error; 0x08 (DRIVER_SENSE) only says sense is there.
constexpr uint16_t kDriverErrorMask = 0x07;
constexpr uint16_t kDriverTimeout = 0x06;

constexpr uint8_t kSenseKeyRecoveredError = 0x01;

constexpr int kScsiGenericMajor = 21;
constexpr size_t kMaxCdb = 16;

constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kProtocolNonData = 3;
constexpr uint8_t kProtocolPioIn = 4;
constexpr uint8_t kProtocolPioOut = 5;
constexpr uint8_t kProtocolDma = 6;
constexpr uint8_t kExtend = 0x01;
constexpr uint8_t kCkCond = 0x20;
constexpr uint8_t kTDirIn = 0x08;
constexpr uint8_t kTLengthTpsiu = 0x03;

constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;
constexpr uint8_t kAtaStatusGood = 0x50;  // DRDY | DSC
constexpr uint8_t kAtaStatusError = 0x51;
// Fixed-format ATA sense, command-specific byte: EXTEND and the "upper bytes not zero" flags.
constexpr uint8_t kFixedExtend = 0x80;
constexpr uint8_t kFixedCountUpperNonZero = 0x40;
constexpr uint8_t kFixedLbaUpperNonZero = 0x20;

PassThroughResult Failure(CallOutcome outcome, int error) {
  PassThroughResult r;
  r.outcome = outcome;
  r.systemError = error;
  return r;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

DeviceNode NodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  DeviceNode node;
  node.major = major(st.st_rdev);
  node.minor = minor(st.st_rdev);
  if (S_ISCHR(st.st_mode) && static_cast<int>(node.major) == kScsiGenericMajor) {
    node.kind = DeviceNode::Kind::ScsiGeneric;
  } else if (S_ISBLK(st.st_mode)) {
    node.kind = DeviceNode::Kind::Block;
  }
  return node;
}

bool IsDescriptorSense(uint8_t code) {
  return (code & 0x7F) == 0x72 || (code & 0x7F) == 0x73;
}

// The ATA Status Return descriptor of descriptor-format sense, or an empty span.
std::span<const uint8_t> FindAtaDescriptor(std::span<const uint8_t> sense) {
  if (sense.size() < 8) return {};
  const size_t end = std::min(sense.size(), size_t{8} + sense[7]);
  size_t at = 8;
  while (at + 2 <= end) {
    const size_t length = size_t{2} + sense[at + 1];
    if (at + length > end) break;
    if (sense[at] == kAtaStatusReturnDescriptor && length >= 14) return sense.subspan(at, 14);
    at += length;
  }
  return {};
}

// The ATA fields of fixed-format sense, at the offsets of either layout.
struct FixedAtaFields {
  uint8_t error, status, device, count;
  std::optional<uint8_t> flags;  // EXTEND and the upper-nonzero flags
  std::optional<std::array<uint8_t, 3>> lba;
};

std::optional<FixedAtaFields> FindFixedAtaFields(std::span<const uint8_t> s) {
  const uint8_t code = s.empty() ? 0 : s[0] & 0x7F;
  if ((code != 0x70 && code != 0x71) || s.size() < 12) return std::nullopt;
  const bool valid = s[0] & 0x80;
  // SAT's layout: ERROR, STATUS, DEVICE, COUNT in the information field (bytes 3..6), the flags
  // and LBA 7:0 .. 23:16 in the command-specific information (bytes 8..11). A completed ATA
  // command's Status is never 0 (DRDY at least), which tells it from libata's older layout.
  if (valid || s[4] != 0)
    return FixedAtaFields{s[3], s[4], s[5], s[6], s[8], std::array{s[9], s[10], s[11]}};
  // libata before 6.10: the four bytes at 8..11, the flags at 16 and the LBA at 17..19; its
  // 18 bytes of sense cut the LBA short.
  if (s[9] == 0) return std::nullopt;  // no Status there either: not ATA sense
  FixedAtaFields f{s[8], s[9], s[10], s[11], std::nullopt, std::nullopt};
  if (s.size() > 16) f.flags = s[16];
  if (s.size() >= 20) f.lba = std::array{s[17], s[18], s[19]};
  return f;
}

uint64_t ParseDecimal(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr == text.data()) return 0;
  return value;
}

// The kilobytes in one max_hw_sectors_kb file, or nullopt when it is missing or not a number.
std::optional<QueueLimit> ReadLimitFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  const uint64_t kilobytes = ParseDecimal(text);
  // A queue takes at least one page and, as the kernel counts it, below 2^32 sectors.
  if (kilobytes < 4 || kilobytes > (uint64_t{1} << 31)) return std::nullopt;
  return QueueLimit{kilobytes * 1024, file.string()};
}

}  // namespace

int SgOpenFlags(DeviceAccess access) {
  const int shared = O_RDWR | O_NONBLOCK | O_CLOEXEC;
  return access == DeviceAccess::Exclusive ? shared | O_EXCL : shared;
}

int SgTransferDirection(const DataPhase& data) {
  switch (data.Direction()) {
    case DataDirection::In:
      return SG_DXFER_FROM_DEV;
    case DataDirection::Out:
      return SG_DXFER_TO_DEV;
    case DataDirection::None:
      break;
  }
  return SG_DXFER_NONE;
}

sg_io_hdr_t MakeSgHeader(std::span<const uint8_t> cdb, const DataPhase& data, uint32_t timeoutMs,
                         std::span<uint8_t> sense) {
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.dxfer_direction = SgTransferDirection(data);
  h.cmd_len = static_cast<unsigned char>(std::min(cdb.size(), kMaxCdb));
  // The kernel only reads the command block and a data-out buffer; the header has no const
  // members for them.
  h.cmdp = const_cast<unsigned char*>(cdb.data());
  switch (data.Direction()) {
    case DataDirection::In:
      h.dxfer_len = static_cast<unsigned int>(data.in.size());
      h.dxferp = data.in.data();
      break;
    case DataDirection::Out:
      h.dxfer_len = static_cast<unsigned int>(data.out.size());
      h.dxferp = const_cast<uint8_t*>(data.out.data());
      break;
    case DataDirection::None:
      break;
  }
  h.mx_sb_len = static_cast<unsigned char>(std::min<size_t>(sense.size(), 255));
  h.sbp = sense.data();
  h.timeout = timeoutMs;
  return h;
}

PassThroughResult MapSgCompletion(const sg_io_hdr_t& h, std::span<const uint8_t> sense) {
  if (h.host_status == kDidTimeOut || (h.driver_status & kDriverErrorMask) == kDriverTimeout)
    return Failure(CallOutcome::TimedOut, ETIMEDOUT);
  // DID_NO_CONNECT, DID_BAD_TARGET, DID_ERROR, resets ...: the command never completed.
  if (h.host_status != kDidOk || (h.driver_status & kDriverErrorMask) != 0)
    return Failure(CallOutcome::CallFailed, EIO);
  // libata ends a command on its own time-out as ABORTED COMMAND with host status OK.
  if (h.status != kScsiStatusGood && h.timeout > 0 && h.duration >= h.timeout)
    return Failure(CallOutcome::TimedOut, ETIMEDOUT);
  PassThroughResult r;
  r.outcome = CallOutcome::Done;
  r.scsiStatus = h.status;
  const size_t senseLength = std::min({size_t{h.sb_len_wr}, sense.size(), r.sense.size()});
  std::copy_n(sense.begin(), senseLength, r.sense.begin());
  r.senseLength = static_cast<uint8_t>(senseLength);
  const bool completed = h.status == kScsiStatusGood || (h.status == kScsiStatusCheckCondition &&
                                                         r.SenseKey() == kSenseKeyRecoveredError);
  if (completed) {
    const int moved = static_cast<int>(h.dxfer_len) - std::max(h.resid, 0);
    r.transferred = static_cast<uint32_t>(std::clamp(moved, 0, static_cast<int>(h.dxfer_len)));
  }
  return r;
}

std::array<uint8_t, 16> MakeAtaPassThrough16(const AtaCommand& c) {
  const DataDirection direction = c.data.Direction();
  uint8_t protocol = kProtocolNonData;
  uint8_t flags = kCkCond;
  if (direction != DataDirection::None) {
    const bool in = direction == DataDirection::In;
    if (c.mode == AtaDataMode::Dma) {
      protocol = kProtocolDma;
    } else {
      protocol = in ? kProtocolPioIn : kProtocolPioOut;
    }
    flags |= kTLengthTpsiu | (in ? kTDirIn : 0);
  }
  const AtaTaskFile& cur = c.registers.current;
  const AtaTaskFile prev = c.Ext48() ? c.registers.previous : AtaTaskFile{};
  return {kAtaPassThrough16,
          static_cast<uint8_t>(protocol << 1 | (c.Ext48() ? kExtend : 0)),
          flags,
          prev.Features,
          cur.Features,
          prev.SectorCount,
          cur.SectorCount,
          prev.LbaLow,
          cur.LbaLow,
          prev.LbaMid,
          cur.LbaMid,
          prev.LbaHigh,
          cur.LbaHigh,
          cur.Device,
          cur.Command,
          0};
}

void TakeAtaRegisters(const PassThroughResult& r, AtaCommand& c) {
  const std::span<const uint8_t> sense(r.sense.data(), r.senseLength);
  AtaTaskFile& cur = c.registers.current;
  AtaTaskFile& prev = c.registers.previous;
  c.highOrderLost = false;
  if (r.senseLength >= 8 && IsDescriptorSense(sense[0])) {
    if (const auto d = FindAtaDescriptor(sense); !d.empty()) {
      cur.Features = d[3];
      cur.SectorCount = d[5];
      cur.LbaLow = d[7];
      cur.LbaMid = d[9];
      cur.LbaHigh = d[11];
      cur.Device = d[12];
      cur.Command = d[13];
      if (!c.Ext48()) return;
      if (d[2] & kExtend) {
        prev.SectorCount = d[4];
        prev.LbaLow = d[6];
        prev.LbaMid = d[8];
        prev.LbaHigh = d[10];
      } else {
        c.highOrderLost = true;
      }
      return;
    }
  } else if (const auto f = FindFixedAtaFields(sense)) {
    // Bytes the answer does not carry keep the values sent.
    cur.Features = f->error;
    cur.Command = f->status;
    cur.Device = f->device;
    cur.SectorCount = f->count;
    if (f->lba) {
      cur.LbaLow = (*f->lba)[0];
      cur.LbaMid = (*f->lba)[1];
      cur.LbaHigh = (*f->lba)[2];
    }
    if (!c.Ext48()) return;
    const uint8_t flags = f->flags.value_or(0);
    if (!(flags & kFixedExtend) || (flags & (kFixedCountUpperNonZero | kFixedLbaUpperNonZero))) {
      c.highOrderLost = true;
      return;
    }
    prev.SectorCount = 0;
    prev.LbaLow = prev.LbaMid = prev.LbaHigh = 0;
    return;
  }
  const bool good = r.scsiStatus == kScsiStatusGood;
  cur.SetOutcome(good ? kAtaStatusGood : kAtaStatusError, good ? 0 : kAtaErrorAbort);
}

std::optional<QueueLimit> ReadQueueLimit(const std::string& sysfsRoot, const DeviceNode& node) {
  namespace fs = std::filesystem;
  const std::string id = std::to_string(node.major) + ":" + std::to_string(node.minor);
  const fs::path root(sysfsRoot);
  constexpr const char* kLimitFile = "max_hw_sectors_kb";
  switch (node.kind) {
    case DeviceNode::Kind::ScsiGeneric: {
      // The sg node's SCSI device lists its disk under block/ (none for other device types).
      std::error_code ec;
      for (const auto& disk : fs::directory_iterator(root / "dev/char" / id / "device/block", ec)) {
        if (auto limit = ReadLimitFile(disk.path() / "queue" / kLimitFile)) return limit;
      }
      return std::nullopt;
    }
    case DeviceNode::Kind::Block: {
      const fs::path dir = root / "dev/block" / id;
      if (auto limit = ReadLimitFile(dir / "queue" / kLimitFile)) return limit;
      // A partition has no queue of its own; ".." resolves from the link's target, its disk.
      return ReadLimitFile(dir / ".." / "queue" / kLimitFile);
    }
    case DeviceNode::Kind::Other:
      break;
  }
  return std::nullopt;
}

WaitResult WaitReadableOrStopped(int fd, std::stop_token token) {
  const Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return WaitResult::Failed;
  // Declared after wake, so it is gone (and no longer running) before wake is closed.
  const std::stop_callback onStop(token, [fd = wake.get()] {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  });
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (fds[0].revents & POLLIN) return WaitResult::Ready;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::Failed;
    if (fds[1].revents & POLLIN) return WaitResult::Stopped;
  }
}

PassThroughResult SgDeviceIo::Run(std::string_view devicePath, const ScsiCommand& command,
                                  DeviceAccess access) {
  if (command.cdb.empty() || command.cdb.size() > kMaxCdb || !command.data.Valid())
    return Failure(CallOutcome::CallFailed, EINVAL);
  const std::stop_token token = CurrentStopToken();
  if (token.stop_requested()) return Failure(CallOutcome::Cancelled, ECANCELED);

  // The node's kind and number decide the limit and the way the command goes out; they are
  // taken from the path before it is opened, so a transfer above the limit opens nothing.
  const std::string path(DeviceNodeOf(devicePath));
  const DeviceNode node = NodeOf(path);
  if (const auto limit = ReadQueueLimit(sysfsRoot_, node);
      limit && command.data.Size() > limit->bytes) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "%s: a transfer of %zu bytes is above the device's limit of %" PRIu64
                  " bytes (%s)\r\n",
                  path.c_str(), command.data.Size(), limit->bytes, limit->source.c_str());
    Debug().Write(line);
    return Failure(CallOutcome::CallFailed, EMSGSIZE);
  }

  const Fd fd(::open(path.c_str(), SgOpenFlags(access)));
  if (fd.get() < 0) return Failure(CallOutcome::OpenFailed, errno);

  std::array<uint8_t, 32> sense{};
  sg_io_hdr_t header = MakeSgHeader(command.cdb, command.data, command.timeoutMs, sense);
  if (node.kind == DeviceNode::Kind::ScsiGeneric) {
    if (::write(fd.get(), &header, sizeof header) < 0)
      return Failure(CallOutcome::CallFailed, errno);
    switch (WaitReadableOrStopped(fd.get(), token)) {
      case WaitResult::Ready:
        break;
      case WaitResult::Stopped:
        // The command stays with the kernel until it ends (see the header on why no reset).
        return Failure(CallOutcome::Cancelled, ECANCELED);
      case WaitResult::Failed:
        return Failure(CallOutcome::CallFailed, EIO);
    }
    if (::read(fd.get(), &header, sizeof header) < 0)
      return Failure(CallOutcome::CallFailed, errno);
  } else if (::ioctl(fd.get(), SG_IO, &header) < 0) {
    return Failure(CallOutcome::CallFailed, errno);
  }
  return MapSgCompletion(header, sense);
}

PassThroughResult SgDeviceIo::Scsi(std::string_view devicePath, const ScsiCommand& command) {
  return Run(devicePath, command, DeviceAccess::Shared);
}

PassThroughResult SgDeviceIo::Ata(std::string_view devicePath, AtaCommand& command) {
  command.highOrderLost = false;
  const std::array<uint8_t, 16> cdb = MakeAtaPassThrough16(command);
  ScsiCommand scsi;
  scsi.cdb = cdb;
  scsi.data = command.data;
  scsi.timeoutMs = command.timeoutMs;
  const PassThroughResult r = Run(devicePath, scsi, DeviceAccess::Exclusive);
  if (r.outcome == CallOutcome::Done) TakeAtaRegisters(r, command);
  return r;
}

}  // namespace kx::platform::linux_backend
