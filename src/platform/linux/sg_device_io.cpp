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
#include <string>

#include "platform/linux/usb_device_path.h"
#include "platform/stop.h"

namespace kx::platform::linux_backend {

namespace {

// Host byte values of the SCSI mid-layer (not in the user-space headers).
constexpr uint16_t kDidOk = 0x00;
constexpr uint16_t kDidTimeOut = 0x03;
// Driver byte: the low three bits carry the error; 0x08 (DRIVER_SENSE) only says sense is there.
constexpr uint16_t kDriverErrorMask = 0x07;
constexpr uint16_t kDriverTimeout = 0x06;

constexpr int kScsiGenericMajor = 21;
constexpr size_t kMaxCdb = 16;

constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kProtocolNonData = 3;
constexpr uint8_t kProtocolPioIn = 4;
constexpr uint8_t kProtocolPioOut = 5;
constexpr uint8_t kProtocolDma = 6;
constexpr uint8_t kCkCond = 0x20;
constexpr uint8_t kTDirIn = 0x08;
constexpr uint8_t kTLengthTpsiu = 0x03;

constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;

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

bool IsSgNode(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
         static_cast<int>(major(st.st_rdev)) == kScsiGenericMajor;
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

}  // namespace

int SgTransferDirection(DataDirection direction, size_t length) {
  if (length == 0) return SG_DXFER_NONE;
  switch (direction) {
    case DataDirection::In:
      return SG_DXFER_FROM_DEV;
    case DataDirection::Out:
      return SG_DXFER_TO_DEV;
    case DataDirection::None:
      break;
  }
  return SG_DXFER_NONE;
}

sg_io_hdr_t MakeSgHeader(std::span<const uint8_t> cdb, DataDirection direction,
                         std::span<uint8_t> data, uint32_t timeoutMs, std::span<uint8_t> sense) {
  sg_io_hdr_t h{};
  h.interface_id = 'S';
  h.dxfer_direction = SgTransferDirection(direction, data.size());
  h.cmd_len = static_cast<unsigned char>(std::min(cdb.size(), kMaxCdb));
  // The kernel only reads the command block; the header just has no const member for it.
  h.cmdp = const_cast<unsigned char*>(cdb.data());
  if (h.dxfer_direction != SG_DXFER_NONE) {
    h.dxfer_len = static_cast<unsigned int>(data.size());
    h.dxferp = data.data();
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
  PassThroughResult r;
  r.outcome = CallOutcome::Done;
  r.scsiStatus = h.status;
  const size_t senseLength = std::min({size_t{h.sb_len_wr}, sense.size(), r.sense.size()});
  std::copy_n(sense.begin(), senseLength, r.sense.begin());
  r.senseLength = static_cast<uint8_t>(senseLength);
  const int moved = static_cast<int>(h.dxfer_len) - std::max(h.resid, 0);
  r.transferred = static_cast<uint32_t>(std::clamp(moved, 0, static_cast<int>(h.dxfer_len)));
  return r;
}

std::array<uint8_t, 16> MakeAtaPassThrough16(const AtaCommand& c) {
  const bool hasData = !c.data.empty() && c.direction != DataDirection::None;
  uint8_t protocol = kProtocolNonData;
  if (hasData) {
    if (c.dma) {
      protocol = kProtocolDma;
    } else {
      protocol = c.direction == DataDirection::In ? kProtocolPioIn : kProtocolPioOut;
    }
  }
  uint8_t flags = kCkCond;
  if (hasData) flags |= kTLengthTpsiu | (c.direction == DataDirection::In ? kTDirIn : 0);
  const AtaRegisters& cur = c.current;
  const AtaRegisters prev = c.ext48 ? c.previous : AtaRegisters{};
  return {kAtaPassThrough16,
          static_cast<uint8_t>(protocol << 1 | (c.ext48 ? 1 : 0)),
          flags,
          prev.features,
          cur.features,
          prev.sectorCount,
          cur.sectorCount,
          prev.lbaLow,
          cur.lbaLow,
          prev.lbaMid,
          cur.lbaMid,
          prev.lbaHigh,
          cur.lbaHigh,
          cur.device,
          cur.command,
          0};
}

void TakeAtaRegisters(const PassThroughResult& r, AtaCommand& c) {
  const std::span<const uint8_t> sense(r.sense.data(), r.senseLength);
  if (r.senseLength >= 8 && IsDescriptorSense(sense[0])) {
    const auto d = FindAtaDescriptor(sense);
    if (!d.empty()) {
      c.current.error() = d[3];
      c.current.sectorCount = d[5];
      c.current.lbaLow = d[7];
      c.current.lbaMid = d[9];
      c.current.lbaHigh = d[11];
      c.current.device = d[12];
      c.current.status() = d[13];
      if (d[2] & 0x01) {  // EXTEND: the high-order bytes are valid too
        c.previous.sectorCount = d[4];
        c.previous.lbaLow = d[6];
        c.previous.lbaMid = d[8];
        c.previous.lbaHigh = d[10];
      }
      return;
    }
  } else if (r.senseLength >= 14 && r.AtaInformationAvailable()) {
    // Fixed format: ERROR, STATUS, DEVICE, COUNT in the information field, LBA(23:0) in the
    // command-specific information.
    c.current.error() = sense[3];
    c.current.status() = sense[4];
    c.current.device = sense[5];
    c.current.sectorCount = sense[6];
    c.current.lbaLow = sense[9];
    c.current.lbaMid = sense[10];
    c.current.lbaHigh = sense[11];
    return;
  }
  const bool good = r.scsiStatus == kScsiStatusGood;
  c.current.error() = good ? 0x00 : 0x04;
  c.current.status() = good ? 0x50 : 0x51;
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

PassThroughResult SgDeviceIo::Scsi(std::string_view devicePath, const ScsiCommand& command) {
  if (command.cdb.empty() || command.cdb.size() > kMaxCdb)
    return Failure(CallOutcome::CallFailed, EINVAL);
  const std::stop_token token = CurrentStopToken();
  if (token.stop_requested()) return Failure(CallOutcome::Cancelled, ECANCELED);

  const Fd fd(
      ::open(std::string(DeviceNodeOf(devicePath)).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Failure(CallOutcome::OpenFailed, errno);

  std::array<uint8_t, 32> sense{};
  sg_io_hdr_t header =
      MakeSgHeader(command.cdb, command.direction, command.data, command.timeoutMs, sense);
  if (IsSgNode(fd.get())) {
    if (::write(fd.get(), &header, sizeof header) < 0)
      return Failure(CallOutcome::CallFailed, errno);
    switch (WaitReadableOrStopped(fd.get(), token)) {
      case WaitResult::Ready:
        break;
      case WaitResult::Stopped:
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

PassThroughResult SgDeviceIo::Ata(std::string_view devicePath, AtaCommand& command) {
  const std::array<uint8_t, 16> cdb = MakeAtaPassThrough16(command);
  ScsiCommand scsi;
  scsi.cdb = cdb;
  scsi.direction = command.data.empty() ? DataDirection::None : command.direction;
  scsi.data = command.data;
  scsi.timeoutMs = command.timeoutMs;
  const PassThroughResult r = Scsi(devicePath, scsi);
  if (r.outcome == CallOutcome::Done) TakeAtaRegisters(r, command);
  return r;
}

}  // namespace kx::platform::linux_backend
