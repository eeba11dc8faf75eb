// kx_usb_gadget: one simulated drive as a USB mass-storage device (bulk-only transport, SCSI
// transparent) through FunctionFS, inside the kernel's virtual machine. The guest's own
// usb-storage binds to it, so the station's Linux backends reach the drive as they reach a real
// one: every command block arrives as the host sent it and the drive's own front end answers it.
//
//   kx_usb_gadget <functionfs folder> --kind bridge|usb [--chip ID] [--sectors N] [--serial S]
//                 [--pages-per-block N] [--stall ata=XX|sub=XX|op=XX] [--log FILE]
//                 [--ready FILE]
//
// The folder is a mounted FunctionFS instance of a configfs gadget that is not bound yet: the
// program writes the descriptors and then the strings to ep0 (only then do the endpoint files
// exist), opens them and touches the ready file; the caller then binds the gadget to its UDC.
// The log gets one line per command block and one per function event.
//
// SIGUSR2 plants in the drive's loader blocks what a passing pre-format leaves there (the
// simulated pre-format task writes no flash; a round with the station's own steps asks for it
// once the station's pre-format has passed) and logs "pre-format planted".
//
// Resets: when the host resets the port (usb-storage does after a command's time-out) the
// function sees DISABLE and then ENABLE, without a mass-storage reset request; an unbind shows
// as UNBIND. Each of these, and a mass-storage reset, drops the command in flight: the drive's
// call is cancelled (a held command returns) and blocking endpoint I/O is interrupted by a
// signal, repeated until the bulk thread has seen the reset, so no late answer goes out.
#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "gadget/gadget_drive.h"
#include "platform/linux/linux_backends.h"
#include "platform/stop.h"
#include "sim/bulk_only.h"
#include "sim/planted_preformat.h"
#include "sim/sim_drive.h"

namespace kx::kernel_test {
namespace {

constexpr uint8_t kGetMaxLun = 0xFE;
constexpr uint8_t kMassStorageReset = 0xFF;
constexpr char kInterfaceName[] = "KX mass storage";

// ---- Log ---------------------------------------------------------------------------------

std::mutex logMutex;
FILE* logFile = stderr;

void LogLine(const std::string& line) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::lock_guard lock(logMutex);
  std::fprintf(logFile, "[%ld.%03ld] %s\n", long(ts.tv_sec), ts.tv_nsec / 1'000'000, line.c_str());
  std::fflush(logFile);
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x ", b);
    text += hex;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// ---- Descriptors -------------------------------------------------------------------------

struct __attribute__((packed)) Endpoints {
  usb_interface_descriptor interface;
  usb_endpoint_descriptor_no_audio in;
  usb_endpoint_descriptor_no_audio out;
};
struct __attribute__((packed)) SuperSpeedEndpoints {  // each endpoint needs its companion
  usb_interface_descriptor interface;
  usb_endpoint_descriptor_no_audio in;
  usb_ss_ep_comp_descriptor inCompanion;
  usb_endpoint_descriptor_no_audio out;
  usb_ss_ep_comp_descriptor outCompanion;
};
struct __attribute__((packed)) Descriptors {
  usb_functionfs_descs_head_v2 head;
  __le32 fullSpeedCount, highSpeedCount, superSpeedCount;
  Endpoints fullSpeed, highSpeed;
  SuperSpeedEndpoints superSpeed;
};
struct __attribute__((packed)) Strings {
  usb_functionfs_strings_head head;
  __le16 language;
  char interfaceName[sizeof kInterfaceName];
};

// Mass storage, SCSI transparent command set, bulk-only transport; endpoint 1 in (file ep1),
// endpoint 2 out (file ep2).
Endpoints MakeEndpoints(uint16_t packetSize) {
  Endpoints d{};
  d.interface.bLength = sizeof d.interface;
  d.interface.bDescriptorType = USB_DT_INTERFACE;
  d.interface.bNumEndpoints = 2;
  d.interface.bInterfaceClass = USB_CLASS_MASS_STORAGE;
  d.interface.bInterfaceSubClass = 0x06;
  d.interface.bInterfaceProtocol = 0x50;
  d.interface.iInterface = 1;
  for (auto* ep : {&d.in, &d.out}) {
    ep->bLength = sizeof *ep;
    ep->bDescriptorType = USB_DT_ENDPOINT;
    ep->bmAttributes = USB_ENDPOINT_XFER_BULK;
    ep->wMaxPacketSize = htole16(packetSize);
  }
  d.in.bEndpointAddress = 1 | USB_DIR_IN;
  d.out.bEndpointAddress = 2 | USB_DIR_OUT;
  return d;
}

Descriptors MakeDescriptors() {
  Descriptors d{};
  d.head.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  d.head.length = htole32(sizeof d);
  d.head.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_HAS_SS_DESC);
  d.fullSpeedCount = d.highSpeedCount = htole32(3);
  d.superSpeedCount = htole32(5);
  d.fullSpeed = MakeEndpoints(64);
  d.highSpeed = MakeEndpoints(512);
  const Endpoints ss = MakeEndpoints(1024);
  d.superSpeed.interface = ss.interface;
  d.superSpeed.in = ss.in;
  d.superSpeed.out = ss.out;
  for (auto* c : {&d.superSpeed.inCompanion, &d.superSpeed.outCompanion}) {
    c->bLength = sizeof *c;
    c->bDescriptorType = USB_DT_SS_ENDPOINT_COMP;
  }
  return d;
}

Strings MakeStrings() {
  Strings s{};
  s.head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
  s.head.length = htole32(sizeof s);
  s.head.str_count = htole32(1);
  s.head.lang_count = htole32(1);
  s.language = htole16(0x0409);
  std::memcpy(s.interfaceName, kInterfaceName, sizeof kInterfaceName);
  return s;
}

// ---- The function ------------------------------------------------------------------------

// The bulk endpoints of the function, and its resets. Blocking I/O on them is interrupted by
// SIGUSR1 (installed without SA_RESTART), which Reset sends until the bulk thread has seen it.
class FunctionFsPipes final : public sim::BulkPipes {
 public:
  FunctionFsPipes(int in, int out) : in_(in), out_(out) {}

  Io Receive(std::span<uint8_t> buffer, size_t& received) override {
    for (;;) {
      const ssize_t n = ::read(out_, buffer.data(), buffer.size());
      if (n >= 0) {
        received = static_cast<size_t>(n);
        return Io::Done;
      }
      if (const auto io = Interrupted(); io != Io::Done) return io;
    }
  }

  Io Send(std::span<const uint8_t> data) override {
    size_t sent = 0;
    do {  // an empty span is one zero-length write: a zero-length packet
      const ssize_t n = ::write(in_, data.data() + sent, data.size() - sent);
      if (n >= 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (const auto io = Interrupted(); io != Io::Done) return io;
    } while (sent < data.size());
    return Io::Done;
  }

  uint16_t PacketSize() const override {
    usb_endpoint_descriptor d{};
    if (::ioctl(in_, FUNCTIONFS_ENDPOINT_DESC, &d) == 0 && d.wMaxPacketSize != 0)
      return le16toh(d.wMaxPacketSize);
    return 512;
  }

  uint64_t Resets() const override { return resets_; }

  // The bulk thread: a command begins; it has seen every reset so far.
  void Begin(std::stop_source& stop) {
    std::lock_guard lock(mutex_);
    seen_ = resets_.load();
    stop_ = &stop;
  }
  void End() {
    std::lock_guard lock(mutex_);
    seen_ = resets_.load();
    stop_ = nullptr;
  }

  // The ep0 thread: the host reset the function. Cancels the drive's call and interrupts the
  // bulk thread's I/O until it has seen the reset (at most about two seconds: a drive call that
  // does not return stays with it, and its answer is dropped when it does).
  void Reset(pthread_t bulkThread) {
    {
      std::lock_guard lock(mutex_);
      ++resets_;
      if (stop_) stop_->request_stop();
    }
    for (int i = 0; i < 2000 && SeenAll() == false; ++i) {
      ::pthread_kill(bulkThread, SIGUSR1);
      ::usleep(1000);
    }
  }

 private:
  bool SeenAll() {
    std::lock_guard lock(mutex_);
    return seen_ == resets_ || stop_ == nullptr;
  }
  // Done: try again (a signal without a reset).
  Io Interrupted() {
    const int error = errno;
    if (error == EINTR && Resets() == seenAtIo()) return Io::Done;
    if (error == EINTR || error == ESHUTDOWN || error == ECONNRESET || error == EIO) {
      std::lock_guard lock(mutex_);
      seen_ = resets_.load();
      return Io::Reset;
    }
    LogLine(std::string("endpoint I/O failed: ") + std::strerror(error));
    return Io::Failed;
  }
  uint64_t seenAtIo() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  int in_, out_;
  std::atomic<uint64_t> resets_{0};
  std::mutex mutex_;
  uint64_t seen_ = 0;
  std::stop_source* stop_ = nullptr;
};

const char* EventName(int type) {
  static const char* const names[] = {"BIND",  "UNBIND",  "ENABLE", "DISABLE",
                                      "SETUP", "SUSPEND", "RESUME"};
  return type >= 0 && type <= 6 ? names[type] : "?";
}

// Answers ep0: the events and the two class requests of bulk-only mass storage; every other
// request is stalled (a read on an IN request, a write on an OUT request).
void ServeEndpointZero(int ep0, FunctionFsPipes& pipes, pthread_t bulkThread) {
  usb_functionfs_event events[4];
  for (;;) {
    const ssize_t n = ::read(ep0, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR) continue;
      LogLine(std::string("ep0: ") + std::strerror(errno));
      return;
    }
    for (size_t i = 0; i < size_t(n) / sizeof events[0]; ++i) {
      const usb_functionfs_event& e = events[i];
      if (e.type != FUNCTIONFS_SETUP) {
        LogLine(std::string("event ") + EventName(e.type));
        if (e.type == FUNCTIONFS_DISABLE || e.type == FUNCTIONFS_UNBIND) pipes.Reset(bulkThread);
        continue;
      }
      const usb_ctrlrequest& s = e.u.setup;
      const bool in = s.bRequestType & USB_DIR_IN;
      const bool classRequest = (s.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
      if (classRequest && in && s.bRequest == kGetMaxLun) {
        const uint8_t maxLun = 0;
        if (::write(ep0, &maxLun, le16toh(s.wLength) > 0 ? 1 : 0) < 0)
          LogLine(std::string("ep0 write: ") + std::strerror(errno));
      } else if (classRequest && !in && s.bRequest == kMassStorageReset) {
        LogLine("mass-storage reset");
        pipes.Reset(bulkThread);
        if (::read(ep0, nullptr, 0) < 0) LogLine(std::string("ep0: ") + std::strerror(errno));
      } else {
        const ssize_t r = in ? ::read(ep0, nullptr, 0) : ::write(ep0, nullptr, 0);
        (void)r;
      }
    }
  }
}

void ServeBulk(FunctionFsPipes& pipes, sim::SenseKeeper& drive) {
  std::vector<uint8_t> buffer;
  for (;;) {
    std::stop_source stop;
    pipes.Begin(stop);
    sim::ServedCommand served;
    {
      platform::StopScope scope(stop.get_token());
      served = sim::ServeCommand(pipes, drive, buffer);
    }
    pipes.End();
    std::string line;
    switch (served.outcome) {
      case sim::BotOutcome::Answered:
        line = "cdb " + HexBytes(served.cbw->cdb) + " len " +
               std::to_string(served.cbw->dataLength) + " -> status " +
               std::to_string(int(served.status)) + " moved " + std::to_string(served.moved);
        if (served.result.senseLength > 0)
          line += " sense " + HexBytes({served.result.sense.data(), 4});
        break;
      case sim::BotOutcome::InvalidCbw:
        line = "invalid CBW dropped";
        break;
      case sim::BotOutcome::Dropped:
        line = served.cbw ? "cdb " + HexBytes(served.cbw->cdb) + " dropped: reset" : "reset";
        break;
      case sim::BotOutcome::PipeFailed:
        line = "bulk pipe failed";
        ::usleep(100'000);
        break;
    }
    LogLine(line);
  }
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kx_usb_gadget <functionfs folder> --kind bridge|usb [--chip ID] "
                 "[--sectors N] [--serial S] [--pages-per-block N] [--stall ata=XX|sub=XX|op=XX] "
                 "[--log FILE] [--ready FILE]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::vector<std::string> rest, args(argv + 2, argv + argc);
  std::string error;
  const auto drive = ParseGadgetArguments(args, rest, error);
  std::string readyFile;
  for (size_t i = 0; drive && i < rest.size(); i += 2) {
    if (i + 1 >= rest.size() || (rest[i] != "--log" && rest[i] != "--ready")) {
      error = "unknown option " + rest[i];
      break;
    }
    if (rest[i] == "--ready") readyFile = rest[i + 1];
    if (rest[i] == "--log" && !(logFile = std::fopen(rest[i + 1].c_str(), "a"))) {
      error = "cannot open " + rest[i + 1];
      break;
    }
  }
  if (!drive || !error.empty()) {
    std::fprintf(stderr, "kx_usb_gadget: %s\n", error.c_str());
    return 2;
  }

  // SIGUSR2 is taken by a thread of its own: blocked here, before any thread starts.
  sigset_t plant;
  sigemptyset(&plant);
  sigaddset(&plant, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &plant, nullptr);

  platform::InstallLinuxBackends();
  auto sim = std::make_shared<sim::SimDrive>(DriveConfigOf(*drive));
  if (drive->stall) sim->AddFault(sim::Fault(sim::FaultKind::Stall, *drive->stall, 0));
  sim->SetLogEnabled(false);

  const int ep0 = ::open((folder + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0 < 0) {
    std::fprintf(stderr, "kx_usb_gadget: %s/ep0: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  const Descriptors descriptors = MakeDescriptors();
  const Strings strings = MakeStrings();
  if (::write(ep0, &descriptors, sizeof descriptors) != ssize_t(sizeof descriptors) ||
      ::write(ep0, &strings, sizeof strings) != ssize_t(sizeof strings)) {
    std::fprintf(stderr, "kx_usb_gadget: descriptors refused: %s\n", std::strerror(errno));
    return 1;
  }
  const int in = ::open((folder + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
  const int out = ::open((folder + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
  if (in < 0 || out < 0) {
    std::fprintf(stderr, "kx_usb_gadget: endpoints: %s\n", std::strerror(errno));
    return 1;
  }

  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: blocking endpoint I/O returns EINTR
  ::sigaction(SIGUSR1, &action, nullptr);

  FunctionFsPipes pipes(in, out);
  sim::SenseKeeper keeper([sim](const platform::ScsiCommand& c) { return sim->Scsi(c); });
  std::thread bulk([&] { ServeBulk(pipes, keeper); });
  // A held command shows in the log, so a check can act while it is out.
  std::thread([sim] {
    for (;;) {
      sim->WaitForStalledCalls(1);
      LogLine("stalled");
      while (sim->StalledCalls() > 0) ::usleep(10'000);
    }
  }).detach();
  std::thread([sim, plant] {
    for (int signal = 0;;) {
      if (::sigwait(&plant, &signal) != 0) continue;
      sim::PlantPassedPreformat(*sim);
      LogLine("pre-format planted");
    }
  }).detach();
  LogLine("ready: " + std::string(drive->kind == GadgetKind::Bridge ? "bridge" : "usb") + " " +
          std::to_string(drive->sectors) + " sectors, serial " + drive->serial);
  if (!readyFile.empty()) {
    if (FILE* f = std::fopen(readyFile.c_str(), "w")) std::fclose(f);
  }
  ServeEndpointZero(ep0, pipes, bulk.native_handle());
  std::fflush(nullptr);
  ::_exit(0);  // the bulk thread may be blocked in endpoint I/O
}

}  // namespace
}  // namespace kx::kernel_test

int main(int argc, char** argv) {
  return kx::kernel_test::Run(argc, argv);
}
