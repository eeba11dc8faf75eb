/*
 * Carries out vendor packets on simulated flash, registers and memory, and tracks which program
 * the controller runs. Execute looks the sub-opcode up through Describe, handles 0x80..0x8B itself
 * and passes others to the running program, so the system commands work even when no program runs.
 * Run is the one place that swaps programs; Jump, EnableVendorCommands and LoaderCheck call it.
 * Registers, program RAM and the flash page buffer belong to the controller and outlive a swap.
 */
#include "sim/controller.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "sim/byte_order.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

// A new system command needs a row here, a case in Execute and a number within the range below.
// The direction also decides whether Execute clears the reply buffer.
constexpr SubOpcodeSpec kSystemCommands[] = {
    {0x80, DataDirection::In, false},    // controller information
    {0x82, DataDirection::None, false},  // jump to program RAM
    {0x83, DataDirection::None, false},  // enable vendor commands (mode)
    {0x84, DataDirection::In, true},     // read register
    {0x85, DataDirection::None, false},  // write register
    {0x86, DataDirection::In, false},    // read controller memory
    {0x87, DataDirection::Out, false},   // write controller memory
    {0x88, DataDirection::In, false},    // read flash id
    {0x89, DataDirection::In, false},    // read flash pages
    {0x8A, DataDirection::Out, false},   // write flash pages (masked)
    {0x8B, DataDirection::None, false},  // erase block
};

constexpr uint8_t kFirstSystemCommand = 0x80;
constexpr uint8_t kLastSystemCommand = 0x8B;
constexpr uint8_t kModeFirmware = 1;
constexpr uint8_t kModeLoader = 10;
constexpr uint8_t kModePrepareLoad = 11;
constexpr std::string_view kDiagnosticMagic = "GDP_";
constexpr std::string_view kTestMagic = "TST_";

bool IsSystemCommand(uint8_t subOpcode) {
  return subOpcode >= kFirstSystemCommand && subOpcode <= kLastSystemCommand;
}

}  // namespace

// The flash id callback captures this, so the controller must stay at its address. The
// configuration page is sized before Run, which may copy a boot image's page into it.
Controller::Controller(const ControllerConfig& config, FlashArray& flash, BootFile bootFile)
    : config_(config),
      flash_(flash),
      bootFile_(bootFile),
      buffer_(flash),
      env_{buffer_, store_,
           [this](uint8_t channel, uint8_t chipEnable) { return FlashId(channel, chipEnable); }},
      registers_(config.registers),
      configPage_(kConfigPageBytes) {
  Run(config_.loader.startInLoaderMode ? RunningKind::Loader : RunningKind::Firmware);
}

void Controller::Run(RunningKind kind) {
  // Each start cancels a countdown left by the previous loader run.
  loaderChecksLeft_.reset();
  switch (kind) {
    case RunningKind::OwnCodeOnly:
      running_.reset();
      return;
    case RunningKind::Loader:
      running_ = std::make_unique<Loader>(env_);
      return;
    case RunningKind::Firmware: {
      auto boot = ReadBootImage(flash_, config_.diagnostic.loaderBlocks, bootFile_);
      // The page is copied out before the boot image is moved into the firmware. Without a boot
      // image the page keeps its contents.
      if (boot) std::copy(boot->configPage.begin(), boot->configPage.end(), configPage_.begin());
      running_ = std::make_unique<Firmware>(config_.firmware, env_, std::move(boot));
      return;
    }
    case RunningKind::DiagnosticProgram:
      running_ = std::make_unique<DiagnosticProgram>(config_.diagnostic, env_);
      return;
    case RunningKind::TestProgram:
      running_ = std::make_unique<TestProgram>(config_.testProgram, env_);
      return;
  }
}

RunningKind Controller::Running() const {
  return running_ ? running_->Kind() : RunningKind::OwnCodeOnly;
}

std::optional<SectorBytes> Controller::DownloadedIdentify() const {
  const BootImage* boot = Booted();
  if (boot == nullptr) return std::nullopt;
  return boot->identify;
}

const BootImage* Controller::Booted() const {
  // The cast gives null both when no program runs and when the program is not firmware.
  const auto* firmware = dynamic_cast<const Firmware*>(running_.get());
  return firmware != nullptr ? firmware->Boot() : nullptr;
}

std::optional<SubOpcodeSpec> Controller::Describe(uint8_t subOpcode) const {
  // Numbers in the system range are not offered to the program: 0x81 has no row, so it is unknown
  // whatever runs.
  if (IsSystemCommand(subOpcode)) {
    for (const auto& spec : kSystemCommands)
      if (spec.subOpcode == subOpcode) return spec;
    return std::nullopt;
  }
  return running_ ? running_->Describe(subOpcode) : std::nullopt;
}

// Asking can change the state, so call it once per host check. With a countdown of 2, two calls
// return true and the third starts the firmware and returns false.
bool Controller::LoaderCheck() {
  if (!InLoaderMode()) return false;
  if (!loaderChecksLeft_) return true;  // not leaving (or never)
  if (*loaderChecksLeft_ == 0) {
    Run(RunningKind::Firmware);
    return false;
  }
  --*loaderChecksLeft_;
  return true;
}

bool Controller::AnswersAsLoader() {
  // LoaderCheck must run first, as it may start the firmware that the second test then sees.
  return LoaderCheck() || Running() != RunningKind::Firmware;
}

bool Controller::LoaderExitRead(std::span<uint8_t> data, bool omitEcho) {
  // This read counts as a loader check itself, so polling it uses up the countdown.
  if (LoaderCheck()) return false;
  std::fill(data.begin(), data.end(), 0);
  const uint8_t reply[] = {kEchoByte, 'K', 'X'};
  // Without the echo, 'K' and 'X' move up to the first two bytes.
  PutBlock(data, std::span(reply).subspan(omitEcho ? 1 : 0));
  return true;
}

void Controller::Jump() {
  ++jumpCount_;
  std::array<uint8_t, 4> magic{};
  // If the address cannot be read, the magic stays zero, matches neither program and leaves the
  // current one running.
  ReadMemory(kMemoryKindController, kProgramRamBase + kProgramMagicAt, magic);
  const std::string_view found(reinterpret_cast<const char*>(magic.data()), magic.size());
  if (found == kDiagnosticMagic) Run(RunningKind::DiagnosticProgram);
  if (found == kTestMagic) Run(RunningKind::TestProgram);
}

// An unlisted mode is only recorded.
void Controller::EnableVendorCommands(uint8_t mode) {
  enableMode_ = mode;
  switch (mode) {
    case kModeLoader:
      Run(RunningKind::Loader);
      // Counted even when the loader was already running, since it is started afresh.
      ++loaderRestarts_;
      return;
    case kModeFirmware:
      if (!InLoaderMode()) {
        Run(RunningKind::Firmware);
      } else if (config_.loader.leaveAfterChecks) {
        loaderChecksLeft_ = *config_.loader.leaveAfterChecks;
        if (*loaderChecksLeft_ == 0) Run(RunningKind::Firmware);
      }
      return;
    case kModePrepareLoad:
      if (!InLoaderMode()) Run(RunningKind::OwnCodeOnly);
      return;
  }
}

uint8_t Controller::Register(uint32_t address) const {
  auto it = registers_.find(address);
  return it == registers_.end() ? config_.unsetRegisterValue : it->second;
}

// The whole range must lie in one area; a range crossing its end is refused. Lengths are compared
// with the space left, so address plus length cannot overflow.
std::optional<Controller::MemorySpot> Controller::Locate(uint8_t kind, uint32_t address,
                                                         size_t bytes) const {
  if (kind != kMemoryKindController) return std::nullopt;
  if (address < kConfigPageBytes && bytes <= kConfigPageBytes - address)
    return MemorySpot{false, address};
  // Below the RAM base this wraps to a huge value, which the address test in the condition
  // rejects.
  const uint64_t ramOffset = uint64_t{address} - kProgramRamBase;
  if (address >= kProgramRamBase && ramOffset <= config_.programRamBytes &&
      bytes <= config_.programRamBytes - ramOffset)
    return MemorySpot{true, static_cast<uint32_t>(ramOffset)};
  return std::nullopt;
}

bool Controller::ReadMemory(uint8_t kind, uint32_t address, std::span<uint8_t> out) const {
  const auto spot = Locate(kind, address, out.size());
  if (!spot) return false;
  if (!spot->programRam)
    std::copy_n(configPage_.begin() + spot->offset, out.size(), out.begin());
  else if (programRam_.empty())
    std::fill(out.begin(), out.end(), 0);  // never written since power-on
  else
    std::copy_n(programRam_.begin() + spot->offset, out.size(), out.begin());
  return true;
}

bool Controller::WriteMemory(uint8_t kind, uint32_t address, std::span<const uint8_t> in) {
  const auto spot = Locate(kind, address, in.size());
  if (!spot) return false;
  std::vector<uint8_t>& memory = spot->programRam ? programRam_ : configPage_;
  // Program RAM is allocated on the first write and zero-filled, matching what ReadMemory answers
  // before that.
  if (spot->programRam && programRam_.empty()) programRam_.resize(config_.programRamBytes);
  std::copy(in.begin(), in.end(), memory.begin() + spot->offset);
  return true;
}

// An id set through SetFlashId wins, even where the array has no chip. Otherwise a missing chip
// gives an empty id, and the 0x88 reply stays zero.
std::vector<uint8_t> Controller::FlashId(uint8_t channel, uint8_t chipEnable) const {
  auto it = flashIds_.find({channel, chipEnable});
  if (it != flashIds_.end()) return it->second;
  if (!flash_.ContainsBlock(channel, chipEnable, 0)) return {};
  return config_.flashId;
}

void Controller::SetFlashId(uint8_t channel, uint8_t chipEnable, std::span<const uint8_t> id) {
  flashIds_[{channel, chipEnable}].assign(id.begin(), id.end());
}

bool Controller::WritePages(const VendorCall& call) {
  const FlashPageAddress first = PageAddressOf(call.packet);
  const FlashGeometry& g = flash_.Geometry();
  const uint32_t slot = g.PageBytes();
  // A channel number equal to the channel count addresses all channels: with 4 channels, 4 means 0
  // to 3. Channel 0 then stands for the rest in the range check.
  const bool all = first.channel == g.channels;
  if (!all && !flash_.Contains(first)) return false;
  if (all && !flash_.Contains({0, first.chipEnable, first.block, first.page})) return false;
  // Slot n of a transfer goes to channel n (all channels) or, slot 0 only, to the channel named.
  auto target = [&](uint32_t n) -> std::optional<FlashPageAddress> {
    FlashPageAddress a = first;
    if (all) {
      if (n >= g.channels) return std::nullopt;
      a.channel = static_cast<uint8_t>(n);
    } else if (n != 0) {
      return std::nullopt;
    }
    return a;
  };

  if (call.path == CommandPath::Usb) {
    // Rounded up so a partial last page counts: 40,000 bytes with 16,384-byte pages make 3 slots,
    // the last 7,232 bytes long. Slots without a target are skipped and the command still
    // succeeds.
    const uint32_t slots = static_cast<uint32_t>((call.data.size() + slot - 1) / slot);
    for (uint32_t n = 0; n < slots; ++n) {
      auto a = target(n);
      if (!a) continue;
      const size_t begin = size_t{n} * slot;
      flash_.ProgramPage(
          *a, call.data.subspan(begin, std::min<size_t>(slot, call.data.size() - begin)));
    }
    return true;
  }

  // On the other path the data lands in the page buffer first, and a transfer that does not fit
  // fails before any page is programmed.
  auto landing = buffer_.Range(BufferOffsetOf(call), call.data.size());
  if (landing.size() != call.data.size()) return false;
  std::copy(call.data.begin(), call.data.end(), landing.begin());
  // Odd blocks take their pages from the second plane's slots, which follow the first plane's.
  const uint32_t planeBase = (first.block & 1) ? PageBuffer::kPlaneSlots * slot : 0;
  // Bit n selects slot n: 0x05 programs slots 0 and 2, or slot 0 alone when one channel is named.
  // Pages come from the buffer, so a selected slot this transfer did not fill programs what the
  // buffer already held.
  const uint8_t mask = call.packet[16];
  for (uint32_t n = 0; n < 8; ++n) {
    if (!(mask & (1u << n))) continue;
    auto a = target(n);
    if (!a) continue;
    flash_.ProgramPage(*a, buffer_.Range(planeBase + n * slot, slot));
  }
  return true;
}

bool Controller::EraseBlock(const VendorCall& call) {
  const VendorPacketBytes& p = call.packet;
  const uint8_t channel = p[3];
  const uint8_t ce = p[4];
  const uint32_t block = Be16(p, 5);
  const uint8_t channels = flash_.Geometry().channels;
  // The channel count means all channels, as in WritePages; the block is checked on channel 0
  // before anything is erased.
  if (channel == channels) {
    if (!flash_.ContainsBlock(0, ce, block)) return false;
    for (uint8_t c = 0; c < channels; ++c) flash_.EraseBlock(c, ce, block);
    return true;
  }
  return flash_.EraseBlock(channel, ce, block);
}

bool Controller::Execute(VendorCall& call) {
  const auto spec = Describe(call.packet[2]);
  if (!spec) return false;
  const VendorPacketBytes& p = call.packet;
  // Cleared before the command runs, so bytes a short reply does not reach read as zero.
  if (spec->data == DataDirection::In) std::fill(call.data.begin(), call.data.end(), 0);
  // running_ is not null here: Describe finds a sub-opcode outside the system range only through a
  // program.
  if (!IsSystemCommand(p[2])) return running_->Execute(call);

  switch (p[2]) {
    case 0x80: {
      const size_t n = std::min({call.data.size(), config_.info.size(), size_t{512}});
      std::copy_n(config_.info.begin(), n, call.data.begin());
      return true;
    }
    case 0x82:
      Jump();
      return true;
    case 0x83:
      EnableVendorCommands(p[3]);
      return true;
    case 0x84:
      ReplyEchoedByte(call, Register(Be32(p, 3)));
      return true;
    case 0x85:
      SetRegister(Be32(p, 3), p[7]);
      return true;
    case 0x86:
      // The memory kind is packet byte 3 and the address bytes 4 to 7; the transfer's size sets
      // the length.
      return ReadMemory(p[3], Be32(p, 4), call.data);
    case 0x87:
      return WriteMemory(p[3], Be32(p, 4), call.data);
    case 0x88: {
      const auto id = FlashId(p[3], p[4]);
      std::copy_n(id.begin(), std::min(id.size(), call.data.size()), call.data.begin());
      return true;
    }
    case 0x89:
      return buffer_.ReadPages(call);
    case 0x8A:
      return WritePages(call);
    case 0x8B:
      return EraseBlock(call);
  }
  return false;
}

}  // namespace kx::sim
