/*
 * Plays the ATA side of a simulated drive. Execute checks the buffer's direction against the
 * opcode, lets Dispatch route the command, and writes the outcome back into the registers.
 * Ordinary commands are answered from the identity, the SMART state, the user area and the stored
 * log pages. Vendor commands go to the controller, in one step or as a packet followed by a data
 * phase, with the packet held between the two calls. Vendor mode, the waiting packet, the LBA
 * limit and the previous opcode carry over from call to call.
 */
#include "sim/ata_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/loader_blocks.h"

namespace kx::sim {

using platform::AtaAddressing;
using platform::AtaRegisters;
using platform::DataDirection;

namespace {

constexpr uint32_t kLogPages = 16;
constexpr uint8_t kFeatureVendorMode = 0xDC;
constexpr uint8_t kVendorModeOn = 'K';
constexpr uint8_t kVendorModeOff = 'X';

// 0x30 here and 0x20 below are also the plain sector commands; Dispatch tells the two uses apart
// by the LBA marker.
bool IsVendorWriteCommand(uint8_t c) {
  return c == 0x88 || c == 0x8F || c == 0x30;
}
bool IsVendorReadCommand(uint8_t c) {
  return c == 0x86 || c == 0x8A || c == 0x20;
}

uint64_t Lba(const AtaRegisters& r, AtaAddressing addressing) {
  return addressing == AtaAddressing::Lba48 ? r.Lba48() : r.Lba28();
}

// A zero count asks for the maximum: 256 sectors in the 28-bit form, 65536 in the 48-bit form.
uint32_t Count(const AtaRegisters& r, AtaAddressing addressing) {
  if (addressing == AtaAddressing::Lba48) {
    const uint32_t n = r.SectorCount16();
    return n != 0 ? n : 65536u;
  }
  return r.current.SectorCount != 0 ? r.current.SectorCount : 256u;
}

// An Unknown opcode fits no direction, so Execute never dispatches it and its preset abort error
// stands.
bool DirectionFits(AtaTransfer t, DataDirection d) {
  switch (t) {
    case AtaTransfer::NonData:
      return true;  // a buffer given with a non-data command is simply not used
    case AtaTransfer::PioIn:
    case AtaTransfer::DmaIn:
      return d == DataDirection::In;
    case AtaTransfer::PioOut:
    case AtaTransfer::DmaOut:
      return d == DataDirection::Out;
    case AtaTransfer::Unknown:
      break;
  }
  return false;
}

}  // namespace

// maxLba_ is the last addressable sector, not a count: an area of 1000 sectors gives 999.
AtaDevice::AtaDevice(const DriveIdentity& identity, const SmartState& smart, UserArea& userArea,
                     Controller& controller)
    : identity_(identity),
      smart_(smart),
      userArea_(userArea),
      controller_(controller),
      maxLba_(userArea.SectorCount() - 1) {}

AtaTransfer AtaDevice::TransferOf(uint8_t command) {
  switch (command) {
    case 0xEF:
    case 0xE7:
    case 0xEA:
    case 0xE2:
    case 0xE0:
    case 0xF8:
    case 0xF9:
    case 0x27:
    case 0x37:
      return AtaTransfer::NonData;
    case 0xEC:
    case 0xB0:
    case 0x20:
    case 0x24:
    case 0x2F:
    case 0x8A:
      return AtaTransfer::PioIn;
    case 0x30:
    case 0x34:
    case 0x3F:
    case 0x8F:
      return AtaTransfer::PioOut;
    case 0xC8:
    case 0x25:
    case 0x47:
    case 0x86:
      return AtaTransfer::DmaIn;
    case 0xCA:
    case 0x35:
    case 0x57:
    case 0x88:
      return AtaTransfer::DmaOut;
  }
  return AtaTransfer::Unknown;
}

void AtaDevice::Execute(AtaCall& call) {
  call.transferred = 0;
  const uint8_t command = call.registers.current.Command;
  uint8_t error = kAtaErrorAbort;
  if (call.data.Valid() && DirectionFits(TransferOf(command), call.data.Direction()))
    error = Dispatch(call);
  // Every other command ends standby, even one that failed.
  if (command != 0xE2 && command != 0xE0) standby_ = false;
  // Updated only after Dispatch, so SetMax still sees the command before its own.
  lastCommand_ = command;
  call.registers.current.SetOutcome(error ? kAtaStatusError : kAtaStatusGood, error);
}

uint8_t AtaDevice::Dispatch(AtaCall& call) {
  const platform::AtaTaskFile& r = call.registers.current;
  const bool marked = r.LbaMid == kVendorLbaMid && r.LbaHigh == kVendorLbaHigh;
  if (IsVendorWriteCommand(r.Command) || IsVendorReadCommand(r.Command)) {
    // The loader exists to take vendor packets: its framing needs no vendor mode.
    if ((vendorMode_ || controller_.InLoaderMode()) && marked) return Vendor(call);
    // Without the marker or the mode, these two opcodes fall back to sector I/O; the other vendor
    // opcodes have no ordinary meaning here and abort.
    if (r.Command == 0x20 || r.Command == 0x30) return SectorIo(call, AtaAddressing::Lba28);
    return kAtaErrorAbort;
  }
  switch (r.Command) {
    case 0xEC: {
      // Works on a copy, so the loader's model name shows in this reply only. The loader's answer
      // takes precedence over a downloaded identify block.
      DriveIdentity identity = identity_;
      if (controller_.AnswersAsLoader()) {
        identity.model = controller_.Config().loader.sataModel;
      } else if (const auto downloaded = controller_.DownloadedIdentify()) {
        return ReplyBlock(call, ServeIdentify(*downloaded, AccessibleSectors()));
      }
      return ReplyBlock(call, BuildIdentifyData(identity, AccessibleSectors()));
    }
    case 0xEF:
      return SetFeatures(call);
    case 0xB0:
      // 0x4F and 0xC2 are the signature SMART commands must carry; of the subcommands, only 0xD0,
      // read data, is answered.
      if (r.Features != 0xD0 || r.LbaMid != 0x4F || r.LbaHigh != 0xC2) return kAtaErrorAbort;
      return ReplyBlock(call, BuildSmartData(smart_));
    case 0xE7:
    case 0xEA:
      ++flushes_;
      return 0;
    case 0xE2:
    case 0xE0:
      ++standbys_;
      standby_ = true;
      return 0;
    case 0xF8:
      return ReadNativeMax(call, AtaAddressing::Lba28);
    case 0x27:
      return ReadNativeMax(call, AtaAddressing::Lba48);
    case 0xF9:
      return SetMax(call, AtaAddressing::Lba28);
    case 0x37:
      return SetMax(call, AtaAddressing::Lba48);
    case 0x2F:
    case 0x47:
    case 0x3F:
    case 0x57:
      return Log(call);
    case 0x24:
    case 0x25:
    case 0x34:
    case 0x35:
      return SectorIo(call, AtaAddressing::Lba48);
    case 0xC8:
    case 0xCA:
      return SectorIo(call, AtaAddressing::Lba28);
  }
  return kAtaErrorAbort;
}

// Aborts when the buffer is shorter than the block; a longer one has only its start filled, and
// transferred reports the block's size.
uint8_t AtaDevice::ReplyBlock(AtaCall& call, const SectorBytes& block) {
  if (call.data.in.size() < block.size()) return kAtaErrorAbort;
  std::copy(block.begin(), block.end(), call.data.in.begin());
  call.transferred = block.size();
  return 0;
}

uint8_t AtaDevice::SetFeatures(const AtaCall& call) {
  const platform::AtaTaskFile& r = call.registers.current;
  // Other features are accepted without effect, so a host's usual setup commands succeed.
  if (r.Features != kFeatureVendorMode) return 0;
  if (r.SectorCount == kVendorModeOn) {
    vendorMode_ = true;
  } else if (r.SectorCount == kVendorModeOff) {
    vendorMode_ = false;
    // A packet still waiting for its data phase is dropped with the mode, so it cannot run after a
    // later switch-on.
    pendingPacket_.reset();
  } else {
    return kAtaErrorAbort;
  }
  return 0;
}

uint8_t AtaDevice::ReadNativeMax(AtaCall& call, AtaAddressing addressing) {
  const uint64_t native = NativeMaxLba();
  AtaRegisters& r = call.registers;
  if (addressing == AtaAddressing::Lba48) {
    r.SetLba48(native);
  } else {
    // A larger address does not fit 28 bits and is reported as 0x0FFFFFFF.
    r.SetLba28(static_cast<uint32_t>(std::min<uint64_t>(native, 0x0FFFFFFF)));
  }
  return 0;
}

uint8_t AtaDevice::SetMax(const AtaCall& call, AtaAddressing addressing) {
  // The matching read of the native maximum must come directly before: 0xF8 for 0xF9, 0x27 for
  // 0x37. A second SetMax in a row is therefore refused.
  if (lastCommand_ != (addressing == AtaAddressing::Lba48 ? 0x27 : 0xF8)) return kAtaErrorAbort;
  const uint64_t lba = Lba(call.registers, addressing);
  if (lba > NativeMaxLba()) return kAtaErrorIdNotFound;
  maxLba_ = lba;
  return 0;
}

uint8_t AtaDevice::SectorIo(AtaCall& call, AtaAddressing addressing) {
  const uint64_t lba = Lba(call.registers, addressing);
  const uint32_t count = Count(call.registers, addressing);
  const size_t bytes = size_t{count} * kSectorBytes;
  const bool write = call.data.Direction() == DataDirection::Out;
  if (call.data.Size() < bytes) return kAtaErrorAbort;
  // The first test keeps the subtraction from wrapping. With maxLba_ at 999 and lba 998, two
  // sectors remain, so a count of 3 is refused.
  if (lba > maxLba_ || count > maxLba_ - lba + 1) return kAtaErrorIdNotFound;
  const HostTransfer done = write ? userArea_.HostWrite(lba, call.data.out.first(bytes))
                                  : userArea_.HostRead(lba, call.data.in.first(bytes));
  switch (done) {
    case HostTransfer::Done:
      break;
    case HostTransfer::OutOfRange:
      return kAtaErrorIdNotFound;
    case HostTransfer::MediumError:
      return write ? kAtaErrorAbort : kAtaErrorUncorrectable;
  }
  call.transferred = static_cast<uint32_t>(bytes);
  return 0;
}

// Reads and writes whole log pages, stored one by one under log and page number; a page never
// written reads as zeros.
uint8_t AtaDevice::Log(AtaCall& call) {
  const AtaRegisters& r = call.registers;
  const uint8_t log = r.current.LbaLow;
  const uint32_t page = r.LbaMid16();
  const uint32_t count = Count(r, AtaAddressing::Lba48);
  const size_t bytes = size_t{count} * kSectorBytes;
  const bool write = call.data.Direction() == DataDirection::Out;
  // A transfer must end within the log's 16 pages: from page 14 a count of 2 fits, 3 does not.
  if (call.data.Size() < bytes || page >= kLogPages || count > kLogPages - page)
    return kAtaErrorAbort;
  // Only logs 0x80 to 0x9F, the host's own range, can be written; reads may name any log.
  if (write && (log < 0x80 || log > 0x9F)) return kAtaErrorAbort;
  for (uint32_t i = 0; i < count; ++i) {
    // The log number sits above the 16-bit page: log 0x80, page 3 gives 0x800003.
    const uint32_t key = uint32_t{log} << 16 | (page + i);
    const size_t at = size_t{i} * kSectorBytes;
    if (write) {
      const auto sector = call.data.out.subspan(at, kSectorBytes);
      std::copy(sector.begin(), sector.end(), logPages_[key].begin());
    } else {
      const auto sector = call.data.in.subspan(at, kSectorBytes);
      auto it = logPages_.find(key);
      if (it == logPages_.end())
        std::fill(sector.begin(), sector.end(), 0);
      else
        std::copy(it->second.begin(), it->second.end(), sector.begin());
    }
  }
  call.transferred = static_cast<uint32_t>(bytes);
  return 0;
}

// Handles both halves of a vendor command. A packet sector for a command without data runs at
// once; otherwise it is stored, and the next vendor command supplies or fetches the data.
uint8_t AtaDevice::Vendor(AtaCall& call) {
  const uint8_t lbaLow = call.registers.current.LbaLow;
  const bool write = call.data.Direction() == DataDirection::Out;
  const size_t bytes = size_t{Count(call.registers, AtaAddressing::Lba28)} * kSectorBytes;
  if (call.data.Size() < bytes) return kAtaErrorAbort;

  if (write && lbaLow == kPacketSectorLbaLow) {
    const auto data = call.data.out.first(bytes);
    // A new packet sector replaces the waiting one even if it is then refused.
    pendingPacket_.reset();
    if (bytes != kSectorBytes || data[0] != 0xFF || data[1] != kEchoByte) return kAtaErrorAbort;
    const auto spec = controller_.Describe(data[2]);
    if (!spec) return kAtaErrorAbort;
    call.transferred = kSectorBytes;
    // Success here means only that the packet was accepted; the controller runs it in the data
    // phase.
    if (spec->data != DataDirection::None) {
      pendingPacket_.emplace();
      std::copy(data.begin(), data.end(), pendingPacket_->begin());
      return 0;
    }
    VendorCall vc;
    std::copy_n(data.begin(), kPacketBytes, vc.packet.begin());
    vc.path = CommandPath::Sata;
    return controller_.Execute(vc) ? 0 : kAtaErrorAbort;
  }

  // The data phase of the waiting packet, or the loader-exit read.
  const std::optional<SectorBytes> packet = std::move(pendingPacket_);
  // Moving from an optional leaves it engaged, so the reset is what empties it. The packet is thus
  // used up even if the data phase is refused below.
  pendingPacket_.reset();
  if (!write && lbaLow == kPacketSectorLbaLow) {
    if (!controller_.LoaderExitRead(call.data.in.first(bytes), call.omitEcho))
      return kAtaErrorAbort;
    call.echoOmitted = call.omitEcho;
    call.transferred = static_cast<uint32_t>(bytes);
    return 0;
  }
  // The data phase must repeat the packet's opcode in LbaLow: a packet whose byte 2 is 0x41 needs
  // LbaLow 0x41.
  if (!packet || (*packet)[2] != lbaLow) return kAtaErrorAbort;
  const auto spec = controller_.Describe(lbaLow);
  if (!spec || spec->data != call.data.Direction()) return kAtaErrorAbort;
  VendorCall vc;
  std::copy_n(packet->begin(), kPacketBytes, vc.packet.begin());
  vc.path = CommandPath::Sata;
  vc.omitEcho = call.omitEcho;
  // The controller takes its data phase as one buffer both ways; data going out is copied so
  // the caller's bytes are only ever read.
  std::vector<uint8_t> outCopy;
  if (write) {
    outCopy.assign(call.data.out.begin(), call.data.out.begin() + static_cast<ptrdiff_t>(bytes));
    vc.data = outCopy;
  } else {
    vc.data = call.data.in.first(bytes);
  }
  const bool ok = controller_.Execute(vc);
  // Passed back before the result is tested, so the caller learns it on failure too.
  call.echoOmitted = vc.echoOmitted;
  if (!ok) return kAtaErrorAbort;
  call.transferred = static_cast<uint32_t>(bytes);
  return 0;
}

}  // namespace kx::sim
