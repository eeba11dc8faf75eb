/*
 * Answers the SCSI commands common to both front ends from the identity, the user area and the
 * sector count the caller passes. MassStorageCommand picks a helper by opcode; each helper checks
 * the command block's length before reading its fields, then fills or takes the call's data buffer
 * and reports the bytes moved. Refusals come back as check conditions, while nullopt means only
 * that the opcode is not handled here.
 */
#include "sim/mass_storage.h"

#include <algorithm>
#include <string_view>

#include "sim/byte_order.h"
#include "sim/scsi_reply.h"

namespace kx::sim {

using platform::DataDirection;
using platform::PassThroughResult;

namespace {

constexpr size_t kInquiryBytes = 96;

void PutText(std::span<uint8_t> out, size_t at, size_t width, std::string_view text) {
  // Text longer than the field is cut and no terminator is written.
  for (size_t i = 0; i < width; ++i)
    out[at + i] = static_cast<uint8_t>(i < text.size() ? text[i] : ' ');
}

PassThroughResult Inquiry(const ScsiCall& call, const InquiryIdentity& id) {
  if (call.cdb.size() < 6 || (call.cdb[1] & 0x01)) return CheckCondition(sense::kInvalidField);
  std::array<uint8_t, kInquiryBytes> reply{};
  reply[2] = 0x06;
  reply[3] = 0x02;
  // The additional length counts the bytes after byte 4, so it is 91 here, even when the reply is
  // cut short.
  reply[4] = kInquiryBytes - 5;
  PutText(reply, 8, 8, id.vendor);
  PutText(reply, 16, 16, id.product);
  PutText(reply, 32, 4, id.revision);
  if (id.chipId) std::copy(id.chipId->begin(), id.chipId->end(), reply.begin() + 36);
  const std::span<uint8_t> out = call.data.in;
  // An allocation length of 36 with a 96-byte buffer sends bytes 0..35, which leaves the chip id
  // out.
  const size_t n = std::min({size_t{Be16(call.cdb, 3)}, out.size(), reply.size()});
  std::copy_n(reply.begin(), n, out.begin());
  return ScsiGood(static_cast<uint32_t>(n));
}

PassThroughResult ReadCapacity(const ScsiCall& call, uint64_t sectors) {
  if (call.cdb.size() < 10) return CheckCondition(sense::kInvalidField);
  std::array<uint8_t, 8> reply{};
  PutBe32(reply, 0, static_cast<uint32_t>(std::min<uint64_t>(sectors - 1, 0xFFFFFFFF)));
  PutBe32(reply, 4, kSectorBytes);
  const std::span<uint8_t> out = call.data.in;
  const size_t n = std::min(reply.size(), out.size());
  std::copy_n(reply.begin(), n, out.begin());
  return ScsiGood(static_cast<uint32_t>(n));
}

PassThroughResult ReadWrite10(const ScsiCall& call, UserArea& userArea, uint64_t sectors,
                              DataDirection direction) {
  if (call.cdb.size() < 10) return CheckCondition(sense::kInvalidField);
  const uint64_t lba = Be32(call.cdb, 2);
  const size_t bytes = size_t{Be16(call.cdb, 7)} * kSectorBytes;
  // Returns before the direction and range checks, so a zero count succeeds at any LBA and without
  // a data buffer.
  if (bytes == 0) return ScsiGood(0);
  if (call.data.Direction() != direction || call.data.Size() < bytes)
    return CheckCondition(sense::kInvalidField);
  // The sum is 64-bit, so a high LBA cannot wrap past the check. With 1000 sectors, LBA 996 and
  // count 4 pass, and LBA 997 is refused.
  if (lba + bytes / kSectorBytes > sectors) return CheckCondition(sense::kLbaOutOfRange);
  const bool write = direction == DataDirection::Out;
  const HostTransfer done = write ? userArea.HostWrite(lba, call.data.out.first(bytes))
                                  : userArea.HostRead(lba, call.data.in.first(bytes));
  switch (done) {
    case HostTransfer::Done:
      break;
    case HostTransfer::OutOfRange:
      return CheckCondition(sense::kLbaOutOfRange);
    case HostTransfer::MediumError:
      return CheckCondition(write ? sense::kWriteError : sense::kUnrecoveredReadError);
  }
  return ScsiGood(static_cast<uint32_t>(bytes));
}

}  // namespace

std::optional<PassThroughResult> MassStorageCommand(const ScsiCall& call,
                                                    const InquiryIdentity& identity,
                                                    UserArea& userArea,
                                                    uint64_t accessibleSectors) {
  // The command block must hold at least the opcode byte; the helpers check the rest.
  switch (call.cdb[0]) {
    case 0x00:
      return ScsiGood(0);
    case 0x12:
      return Inquiry(call, identity);
    case 0x25:
      return ReadCapacity(call, accessibleSectors);
    case 0x28:
      return ReadWrite10(call, userArea, accessibleSectors, DataDirection::In);
    case 0x2A:
      return ReadWrite10(call, userArea, accessibleSectors, DataDirection::Out);
  }
  return std::nullopt;
}

}  // namespace kx::sim
