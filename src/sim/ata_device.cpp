#include "sim/ata_device.h"

#include <algorithm>
#include <cstring>

#include "sim/loader_blocks.h"

namespace kx::sim {

using platform::DataDirection;

namespace {

constexpr uint32_t kLogPages = 16;
constexpr uint8_t kFeatureVendorMode = 0xDC;
constexpr uint8_t kVendorModeOn = 'K';
constexpr uint8_t kVendorModeOff = 'X';

bool IsVendorWriteCommand(uint8_t c) {
  return c == 0x88 || c == 0x8F || c == 0x30;
}
bool IsVendorReadCommand(uint8_t c) {
  return c == 0x86 || c == 0x8A || c == 0x20;
}

uint64_t Lba28(const platform::AtaRegisters& r) {
  return uint64_t{r.lbaLow} | uint64_t{r.lbaMid} << 8 | uint64_t{r.lbaHigh} << 16 |
         uint64_t(r.device & 0x0F) << 24;
}

uint64_t Lba48(const platform::AtaRegisters& cur, const platform::AtaRegisters& prev) {
  return uint64_t{cur.lbaLow} | uint64_t{cur.lbaMid} << 8 | uint64_t{cur.lbaHigh} << 16 |
         uint64_t{prev.lbaLow} << 24 | uint64_t{prev.lbaMid} << 32 | uint64_t{prev.lbaHigh} << 40;
}

uint32_t Count(const AtaCall& call, bool ext48) {
  const uint32_t n = ext48 ? (uint32_t{call.previous.sectorCount} << 8 | call.current.sectorCount)
                           : call.current.sectorCount;
  return n != 0 ? n : (ext48 ? 65536u : 256u);
}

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
  const uint8_t command = call.current.command;
  uint8_t error = kAtaErrorAbort;
  if (DirectionFits(TransferOf(command), call.direction)) error = Dispatch(call);
  if (command != 0xE2 && command != 0xE0) standby_ = false;
  lastCommand_ = command;
  call.current.error() = error;
  call.current.status() = error ? kAtaStatusError : kAtaStatusGood;
}

uint8_t AtaDevice::Dispatch(AtaCall& call) {
  const platform::AtaRegisters& r = call.current;
  const bool marked = r.lbaMid == kVendorLbaMid && r.lbaHigh == kVendorLbaHigh;
  if (IsVendorWriteCommand(r.command) || IsVendorReadCommand(r.command)) {
    const bool write = IsVendorWriteCommand(r.command);
    // The loader exists to take vendor packets: its framing needs no vendor mode.
    if ((vendorMode_ || controller_.InLoaderMode()) && marked) return Vendor(call, write);
    if (r.command == 0x20 || r.command == 0x30) return SectorIo(call, write, false);
    return kAtaErrorAbort;
  }
  switch (r.command) {
    case 0xEC: {
      DriveIdentity identity = identity_;
      if (controller_.LoaderCheck()) {
        identity.model = controller_.Config().loader.sataModel;
      } else if (const auto downloaded = controller_.DownloadedIdentify()) {
        return ReplyBlock(call, ServeIdentify(*downloaded, AccessibleSectors()));
      }
      return ReplyBlock(call, BuildIdentifyData(identity, AccessibleSectors()));
    }
    case 0xEF:
      return SetFeatures(call);
    case 0xB0:
      if (r.features != 0xD0 || r.lbaMid != 0x4F || r.lbaHigh != 0xC2) return kAtaErrorAbort;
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
      return ReadNativeMax(call, false);
    case 0x27:
      return ReadNativeMax(call, true);
    case 0xF9:
      return SetMax(call, false);
    case 0x37:
      return SetMax(call, true);
    case 0x2F:
    case 0x47:
      return Log(call, false);
    case 0x3F:
    case 0x57:
      return Log(call, true);
    case 0x24:
    case 0x25:
      return SectorIo(call, false, true);
    case 0x34:
    case 0x35:
      return SectorIo(call, true, true);
    case 0xC8:
      return SectorIo(call, false, false);
    case 0xCA:
      return SectorIo(call, true, false);
  }
  return kAtaErrorAbort;
}

uint8_t AtaDevice::ReplyBlock(AtaCall& call, const SectorBytes& block) {
  if (call.data.size() < block.size()) return kAtaErrorAbort;
  std::copy(block.begin(), block.end(), call.data.begin());
  call.transferred = block.size();
  return 0;
}

uint8_t AtaDevice::SetFeatures(const AtaCall& call) {
  if (call.current.features != kFeatureVendorMode) return 0;
  if (call.current.sectorCount == kVendorModeOn) {
    vendorMode_ = true;
  } else if (call.current.sectorCount == kVendorModeOff) {
    vendorMode_ = false;
    pendingPacket_.reset();
  } else {
    return kAtaErrorAbort;
  }
  return 0;
}

uint8_t AtaDevice::ReadNativeMax(AtaCall& call, bool ext48) {
  const uint64_t native = NativeMaxLba();
  platform::AtaRegisters& c = call.current;
  if (ext48) {
    platform::AtaRegisters& p = call.previous;
    p.lbaLow = static_cast<uint8_t>(native >> 24);
    p.lbaMid = static_cast<uint8_t>(native >> 32);
    p.lbaHigh = static_cast<uint8_t>(native >> 40);
  }
  const uint64_t value = ext48 ? native : std::min<uint64_t>(native, 0x0FFFFFFF);
  c.lbaLow = static_cast<uint8_t>(value);
  c.lbaMid = static_cast<uint8_t>(value >> 8);
  c.lbaHigh = static_cast<uint8_t>(value >> 16);
  if (!ext48) c.device = static_cast<uint8_t>((c.device & 0xF0) | ((value >> 24) & 0x0F));
  return 0;
}

uint8_t AtaDevice::SetMax(const AtaCall& call, bool ext48) {
  if (lastCommand_ != (ext48 ? 0x27 : 0xF8)) return kAtaErrorAbort;
  const uint64_t lba = ext48 ? Lba48(call.current, call.previous) : Lba28(call.current);
  if (lba > NativeMaxLba()) return kAtaErrorIdNotFound;
  maxLba_ = lba;
  return 0;
}

uint8_t AtaDevice::SectorIo(AtaCall& call, bool write, bool ext48) {
  const uint64_t lba = ext48 ? Lba48(call.current, call.previous) : Lba28(call.current);
  const uint32_t count = Count(call, ext48);
  const size_t bytes = size_t{count} * kSectorBytes;
  if (call.data.size() < bytes) return kAtaErrorAbort;
  if (lba > maxLba_ || count > maxLba_ - lba + 1) return kAtaErrorIdNotFound;
  auto span = call.data.first(bytes);
  switch (write ? userArea_.HostWrite(lba, span) : userArea_.HostRead(lba, span)) {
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

uint8_t AtaDevice::Log(AtaCall& call, bool write) {
  const uint8_t log = call.current.lbaLow;
  const uint32_t page = uint32_t{call.previous.lbaMid} << 8 | call.current.lbaMid;
  const uint32_t count = Count(call, true);
  const size_t bytes = size_t{count} * kSectorBytes;
  if (call.data.size() < bytes || page >= kLogPages || count > kLogPages - page)
    return kAtaErrorAbort;
  if (write && (log < 0x80 || log > 0x9F)) return kAtaErrorAbort;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t key = uint32_t{log} << 16 | (page + i);
    auto sector = call.data.subspan(size_t{i} * kSectorBytes, kSectorBytes);
    if (write) {
      std::copy(sector.begin(), sector.end(), logPages_[key].begin());
    } else {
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

uint8_t AtaDevice::Vendor(AtaCall& call, bool write) {
  const uint8_t lbaLow = call.current.lbaLow;
  const size_t bytes = size_t{Count(call, false)} * kSectorBytes;
  if (call.data.size() < bytes) return kAtaErrorAbort;
  auto data = call.data.first(bytes);

  if (write && lbaLow == kPacketSectorLbaLow) {
    pendingPacket_.reset();
    if (bytes != kSectorBytes || data[0] != 0xFF || data[1] != kEchoByte) return kAtaErrorAbort;
    const auto spec = controller_.Describe(data[2]);
    if (!spec) return kAtaErrorAbort;
    call.transferred = kSectorBytes;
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
  pendingPacket_.reset();
  if (!write && lbaLow == kPacketSectorLbaLow) {
    if (!controller_.LoaderExitRead(data, call.omitEcho)) return kAtaErrorAbort;
    call.echoOmitted = call.omitEcho;
    call.transferred = static_cast<uint32_t>(bytes);
    return 0;
  }
  if (!packet || (*packet)[2] != lbaLow) return kAtaErrorAbort;
  const auto spec = controller_.Describe(lbaLow);
  if (!spec || spec->data != (write ? DataDirection::Out : DataDirection::In))
    return kAtaErrorAbort;
  VendorCall vc;
  std::copy_n(packet->begin(), kPacketBytes, vc.packet.begin());
  vc.path = CommandPath::Sata;
  vc.data = data;
  vc.omitEcho = call.omitEcho;
  const bool ok = controller_.Execute(vc);
  call.echoOmitted = vc.echoOmitted;
  if (!ok) return kAtaErrorAbort;
  call.transferred = static_cast<uint32_t>(bytes);
  return 0;
}

}  // namespace kx::sim
