// Wire conformance of the command builders: one row per builder call, with the exact command
// blocks, data phases and result on both command paths.
#include "kxlib/vendor_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kxlib/drive_data.h"
#include "kxlib/station.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "support/patterns.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::RecordedCall;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;

// Route entries set in the fixture constructor decide which command path a port takes: port 4 gets
// 1 as its second value and is expected to use the USB command path, port 7 gets 0 and is expected
// to use the SATA path.
constexpr int kUsbPort = 4;
constexpr int kSataPort = 7;
// The default of ExpectedCall, so it covers calls without data, data-out calls and the vendor
// data-in phase on the SATA path. Data-in calls on the USB command path expect kUsbReadMs instead,
// and a sector read on the SATA port expects kFixedReadMs.
constexpr uint32_t kPortMs = 10'000;
constexpr uint32_t kUsbReadMs = 300'000;
constexpr uint32_t kFixedReadMs = 5'000;  // fixed read time-out of a path without "usb"
// No row expects a builder to produce this value, so finding it afterwards means the out-parameter
// was not written.
constexpr uint8_t kUntouched = 0x5C;      // starting value of every out-parameter

using kx::testing::Pattern;

// One command as the scripted device must record it. ExpectCalls compares the direction only when
// length is above zero and dataOut only on a data-out call, so those fields may keep their
// defaults elsewhere.
struct ExpectedCall {
  Bytes cdb;
  DataDirection direction = DataDirection::None;
  size_t length = 0;
  uint32_t timeoutMs = kPortMs;
  Bytes dataOut;  // the whole data phase on a data-out call
};

// What one builder call does on one kind of port.
struct PathCase {
  std::vector<ExpectedCall> calls;  // empty: nothing is sent
  VcResult result = VcResult::Success;
  Bytes reply;  // answer of the data-in call; empty: a pattern, checked in the buffer
  // Setting this also turns off the check of the caller's buffer, because these builders read the
  // reply into a sector of their own.
  std::optional<uint8_t> out;  // the out-parameter afterwards (reply-byte builders)
};

PathCase Sends(std::vector<ExpectedCall> calls) {
  PathCase path;
  path.calls = std::move(calls);
  return path;
}

// For a builder called on the path it does not support. The result still has to be named per row:
// identify device on the USB path gives Failed, while flush cache there gives Success although
// nothing is sent.
PathCase NotSent(VcResult result) {
  PathCase path;
  path.result = result;
  return path;
}

using Invoke = std::function<VcResult(int port, std::span<uint8_t> buffer, uint8_t& out)>;

// The same invoke runs on both ports. Only the port number differs, so any difference between usb
// and sata comes from the builder's own routing.
struct BuilderCase {
  std::string name;
  Invoke invoke;
  PathCase usb;
  PathCase sata;
};

// The data every data-out builder sends: the test fills the caller's buffer with it.
const Bytes kOutData = Pattern(256 * 1024, 3);
// The data every data-in call answers, unless the row gives a reply.
const Bytes kInData = Pattern(256 * 1024, 11);

// The length must not exceed the 256 KiB of kOutData, as nothing is checked here. The longest
// data-out row is the 256-sector write, 131072 bytes.
Bytes OutData(size_t length) {
  return Bytes(kOutData.begin(), kOutData.begin() + length);
}

// A vendor packet: FF, form, sub-opcode, then the parameter bytes from byte 3 (17 bytes in all).
Bytes Packet(uint8_t form, uint8_t subOpcode, const Bytes& params) {
  // Three header bytes leave room for 14 parameter bytes. The flash page write fills them exactly:
  // 13 address bytes and the 0x0F that follows end at byte 16. The loop bound drops anything
  // longer, and shorter lists leave zeros.
  Bytes packet(17, 0);
  packet[0] = 0xFF;
  packet[1] = form;
  packet[2] = subOpcode;
  for (size_t i = 0; i < params.size() && 3 + i < packet.size(); ++i) packet[3 + i] = params[i];
  return packet;
}

// The direction as a row states it. The path helpers turn it into a DataDirection, and on the SATA
// path a single Dir may stand for two calls with different directions.
enum class Dir { None, In, Out };

// The packet as the 12-byte command block on the USB command path.
PathCase UsbVendor(uint8_t subOpcode, const Bytes& params, Dir dir, uint32_t sectors) {
  // Cutting the packet to 12 bytes keeps only nine parameter bytes. With kAddressBytes the block
  // ends at 0x10, so the last four bytes, 00 01 23 40, do not travel on the USB path. Likewise the
  // bad-list read keeps its 02 03 and seven zeros but loses 00 01 00 00.
  Bytes block = Packet(0x04, subOpcode, params);
  block.resize(12);
  ExpectedCall call{block, DataDirection::None, sectors * 512u, kPortMs, {}};
  // Only data-in gets the long time-out. Data-out and no-data calls keep the 10 seconds set above.
  if (dir == Dir::In) {
    call.direction = DataDirection::In;
    call.timeoutMs = kUsbReadMs;
  } else if (dir == Dir::Out) {
    call.direction = DataDirection::Out;
    call.dataOut = OutData(call.length);
  }
  return Sends({call});
}

// The packet sector (UDMA vendor write, LBA low FF), then the data phase with LBA low = the
// sub-opcode.
PathCase SataVendor(uint8_t subOpcode, const Bytes& params, Dir dir, uint32_t sectors) {
  // The packet is padded with zeros to a full sector, so unlike on the USB path all 17 bytes
  // arrive, including the parameters past the ninth.
  Bytes sector = Packet(0xE5, subOpcode, params);
  sector.resize(512, 0);
  PathCase path;
  // This call comes first for all three directions, and for Dir::None it is the only one. Its own
  // data phase is always out, even when the command reads.
  path.calls.push_back({{0xA1, 0x16, 0x03, 0x00, 0x01, 0xFF, 0x34, 0x12, 0xE0, 0x88, 0x00, 0x00},
                        DataDirection::Out,
                        512,
                        kPortMs,
                        sector});
  // The block has one byte for the count, so a row must stay below 256 sectors or the cast would
  // wrap. The largest vendor row, 64 sectors, gives 0x40.
  const auto count = static_cast<uint8_t>(sectors);
  // The data phase is a separate command and carries the sub-opcode again in LBA low. It expects
  // the 10-second time-out, not the 300 seconds of a read on the USB path.
  if (dir == Dir::In)
    path.calls.push_back(
        {{0xA1, 0x14, 0x0B, 0x00, count, subOpcode, 0x34, 0x12, 0xE0, 0x86, 0x00, 0x00},
         DataDirection::In,
         sectors * 512u,
         kPortMs,
         {}});
  // This block differs from the packet's block only in the sector count and in LBA low, where the
  // sub-opcode replaces FF. LBA low is therefore what tells parameters from data.
  if (dir == Dir::Out)
    path.calls.push_back(
        {{0xA1, 0x16, 0x03, 0x00, count, subOpcode, 0x34, 0x12, 0xE0, 0x88, 0x00, 0x00},
         DataDirection::Out,
         sectors * 512u,
         kPortMs,
         OutData(sectors * 512u)});
  return path;
}

// A row states its sub-opcode and parameters once and both paths are derived from them. A mistake
// in a row shows up on both ports, a routing mistake in a builder usually on one.
BuilderCase Vendor(std::string name, Invoke invoke, uint8_t subOpcode, Bytes params, Dir dir,
                   uint32_t sectors) {
  return {std::move(name), std::move(invoke), UsbVendor(subOpcode, params, dir, sectors),
          SataVendor(subOpcode, params, dir, sectors)};
}

// A vendor call answered by one reply sector per path, read for one byte.
BuilderCase ReplyByte(std::string name, Invoke invoke, uint8_t subOpcode, Bytes params,
                      Bytes usbReply, VcResult usbResult, uint8_t usbOut, Bytes sataReply,
                      VcResult sataResult, uint8_t sataOut) {
  // The replies differ per path because of the echo. For a register read, the USB path takes byte
  // 0, so {02} gives 02. The SATA path wants E5 first and takes byte 1, so {E5, 02} gives 02 and
  // {02} gives NoEcho. The SPI state is the exception: it takes byte 0 on both paths, A7 from {A7,
  // 01}.
  BuilderCase row = Vendor(std::move(name), std::move(invoke), subOpcode, params, Dir::In, 1);
  row.usb.reply = std::move(usbReply);
  row.usb.result = usbResult;
  row.usb.out = usbOut;
  row.sata.reply = std::move(sataReply);
  row.sata.result = sataResult;
  row.sata.out = sataOut;
  return row;
}

// A standard ATA command: sent on the SATA command path only.
BuilderCase Ata(std::string name, Invoke invoke, Bytes block, Dir dir, uint32_t sectors,
                VcResult onUsb) {
  // The time-out stays at 10 seconds even for data-in, unlike in ScsiIn, since these commands go
  // out on the SATA path only. The block is 12 or 16 bytes long, as the row gives it, and is
  // compared whole.
  ExpectedCall call{std::move(block), DataDirection::None, sectors * 512u, kPortMs, {}};
  if (dir == Dir::In) call.direction = DataDirection::In;
  if (dir == Dir::Out) {
    call.direction = DataDirection::Out;
    call.dataOut = OutData(call.length);
  }
  return {std::move(name), std::move(invoke), NotSent(onUsb), Sends({call})};
}

// A SCSI command in, sent on the USB command path only.
BuilderCase ScsiIn(std::string name, Invoke invoke, Bytes block, size_t length, VcResult onSata) {
  // The length is in bytes, not sectors, because the inquiry asks for 40 bytes, less than one
  // sector.
  return {std::move(name), std::move(invoke),
          Sends({{std::move(block), DataDirection::In, length, kUsbReadMs, {}}}), NotSent(onSata)};
}

// The fields hold values that differ from each other, so two swapped fields change the expected
// bytes and fail the comparison.
const FlashAddress kAddress{0x01, 0x02, 0x0345, 0x0067, 0x18, 0x03, 0x10, 0x00012340};
// The same address on the wire: wider fields go high byte first, so 0x0345 becomes 03 45, 0x0067
// becomes 00 67 and 0x00012340 becomes 00 01 23 40, 13 bytes in all.
const Bytes kAddressBytes = {0x01, 0x02, 0x03, 0x45, 0x00, 0x67, 0x18,
                             0x03, 0x10, 0x00, 0x01, 0x23, 0x40};

// Takes its bytes by value, so kAddressBytes itself stays unchanged when a row appends to it.
Bytes With(Bytes bytes, std::initializer_list<uint8_t> more) {
  bytes.insert(bytes.end(), more);
  return bytes;
}

// Most rows come from the helpers above. The last three are built by hand after the list because
// their two paths do not follow one of those patterns. A new builder needs a row here to be tested
// on both paths.
std::vector<BuilderCase> BuilderCases() {
  using R = VcResult;
  std::vector<BuilderCase> rows = {
      // Controller's own code.
      Vendor(
          "SYS_GetControllerInfo",
          [](int p, auto b, auto&) { return VC_SYS_GetControllerInfo(p, b, 1); }, 0x80, {}, Dir::In,
          1),
      Vendor(
          "SYS_JumpToPRAM", [](int p, auto, auto&) { return VC_SYS_JumpToPRAM(p); }, 0x82, {},
          Dir::None, 0),
      Vendor(
          "SYS_EnableVendorCmd", [](int p, auto, auto&) { return VC_SYS_EnableVendorCmd(p, 11); },
          0x83, {11}, Dir::None, 0),
      ReplyByte(
          "SYS_ReadRegister echo",
          [](int p, auto, auto& o) { return VC_SYS_ReadRegister(p, 0xB0005040, o); }, 0x84,
          {0xB0, 0x00, 0x50, 0x40}, {0x02}, R::Success, 0x02, {0xE5, 0x02}, R::Success, 0x02),
      ReplyByte(
          "SYS_ReadRegister no echo",
          [](int p, auto, auto& o) { return VC_SYS_ReadRegister(p, 0xB0005040, o); }, 0x84,
          {0xB0, 0x00, 0x50, 0x40}, {0xE5, 0x02}, R::Success, 0xE5, {0x02}, R::NoEcho, kUntouched),
      Vendor(
          "SYS_WriteRegister",
          [](int p, auto, auto&) { return VC_SYS_WriteRegister(p, 0xB0005040, 0x5A); }, 0x85,
          {0xB0, 0x00, 0x50, 0x40, 0x5A}, Dir::None, 0),
      Vendor(
          "SYS_ReadCodeFromMem",
          [](int p, auto b, auto&) { return VC_SYS_ReadCodeFromMem(p, 3, 0x40000200, b, 4); }, 0x86,
          {0x03, 0x40, 0x00, 0x02, 0x00}, Dir::In, 4),
      Vendor(
          "SYS_WriteCodeToMem",
          [](int p, auto b, auto&) { return VC_SYS_WriteCodeToMem(p, 3, 0x40001000, b, 2); }, 0x87,
          {0x03, 0x40, 0x00, 0x10, 0x00}, Dir::Out, 2),
      Vendor(
          "SYS_ReadFlashId", [](int p, auto b, auto&) { return VC_SYS_ReadFlashId(p, 1, 2, b, 1); },
          0x88, {0x01, 0x02}, Dir::In, 1),
      Vendor(
          "SYS_ReadFlashPage",
          [](int p, auto b, auto&) { return VC_SYS_ReadFlashPage(p, kAddress, b, 8); }, 0x89,
          kAddressBytes, Dir::In, 8),
      Vendor(
          "SYS_WriteFlashPages",
          [](int p, auto b, auto&) { return VC_SYS_WriteFlashPages(p, kAddress, 0x0F, b, 16); },
          0x8A, With(kAddressBytes, {0x0F}), Dir::Out, 16),
      Vendor(
          "SYS_EraseBlock", [](int p, auto, auto&) { return VC_SYS_EraseBlock(p, 4, 1, 0x0123); },
          0x8B, {0x04, 0x01, 0x01, 0x23}, Dir::None, 0),
      // Diagnostic program.
      ReplyByte(
          "GDP_GetStatus busy", [](int p, auto, auto& o) { return VC_GDP_GetStatus(p, o); }, 0x00,
          {}, {0xAA}, R::Success, 0xAA, {0xE5, 0xAA}, R::Success, 0xAA),
      ReplyByte(
          "GDP_GetStatus no echo", [](int p, auto, auto& o) { return VC_GDP_GetStatus(p, o); },
          0x00, {}, {0x0E}, R::Success, 0x0E, {0x0E, 0x0E}, R::NoEcho, kUntouched),
      Vendor(
          "GDP_ExecProg1", [](int p, auto, auto&) { return VC_GDP_ExecProg1(p, 0x11); }, 0x01,
          {0x11}, Dir::None, 0),
      Vendor(
          "GDP_ExecProg2", [](int p, auto, auto&) { return VC_GDP_ExecProg2(p, 0x22); }, 0x02,
          {0x22}, Dir::None, 0),
      Vendor(
          "GDP_ExecProg3", [](int p, auto, auto&) { return VC_GDP_ExecProg3(p, 0x20); }, 0x03,
          {0x20}, Dir::None, 0),
      Vendor(
          "GDP_ExecProg4", [](int p, auto, auto&) { return VC_GDP_ExecProg4(p, 0x44); }, 0x04,
          {0x44}, Dir::None, 0),
      Vendor(
          "GDP_ExecProg5", [](int p, auto, auto&) { return VC_GDP_ExecProg5(p, 0x55); }, 0x0A,
          {0x55}, Dir::None, 0),
      Vendor(
          "GDP_ReadFlashInfo", [](int p, auto b, auto&) { return VC_GDP_ReadFlashInfo(p, b, 1); },
          0x05, {}, Dir::In, 1),
      Vendor(
          "GDP_ReadResult", [](int p, auto b, auto&) { return VC_GDP_ReadResult(p, b, 2); }, 0x06,
          {}, Dir::In, 2),
      Vendor(
          "GDP_ReadLoaderBlockList",
          [](int p, auto b, auto&) { return VC_GDP_ReadLoaderBlockList(p, b, 1); }, 0x07, {},
          Dir::In, 1),
      Vendor(
          "GDP_WriteEraseCount",
          [](int p, auto b, auto&) { return VC_GDP_WriteEraseCount(p, 2, 1, b, 4); }, 0x08,
          {0x02, 0x01}, Dir::Out, 4),
      Vendor(
          "GDP_ReadFlashPagesRaw",
          [](int p, auto b, auto&) { return VC_GDP_ReadFlashPagesRaw(p, kAddress, b, 9); }, 0x09,
          kAddressBytes, Dir::In, 9),
      Vendor(
          "GDP_WriteSpi",
          [](int p, auto b, auto&) { return VC_GDP_WriteSpi(p, 0x00010000, 0x2000, b, 16); }, 0x0C,
          {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}, Dir::Out, 16),
      Vendor(
          "GDP_ReadFlashPage",
          [](int p, auto b, auto&) { return VC_GDP_ReadFlashPage(p, kAddress, b, 8); }, 0x0D,
          kAddressBytes, Dir::In, 8),
      Vendor(
          "GDP_WriteSmartInfo", [](int p, auto b, auto&) { return VC_GDP_WriteSmartInfo(p, b, 1); },
          0x0E, {}, Dir::Out, 1),
      ReplyByte(
          "GDP_GetSpiState", [](int p, auto, auto& o) { return VC_GDP_GetSpiState(p, o); }, 0x0F,
          {}, {0xA5}, R::Success, 0xA5, {0xA7, 0x01}, R::Success, 0xA7),
      Vendor(
          "GDP_ReadOnfiParamPage",
          [](int p, auto b, auto&) { return VC_GDP_ReadOnfiParamPage(p, b); }, 0x10, {}, Dir::In,
          1),
      // Test program.
      ReplyByte(
          "ST_GetReturn", [](int p, auto, auto& o) { return VC_ST_GetReturn(p, o); }, 0x00, {},
          {0x01}, R::Success, 0x01, {0xE5, 0x01}, R::Success, 0x01),
      ReplyByte(
          "TST_FlashDiagnostic pass",
          [](int p, auto, auto& o) { return VC_TST_FlashDiagnostic(p, 3, 0x0102, o); }, 0x21,
          {0x03, 0x01, 0x02}, {0x01, 0x07}, R::Success, 0x07, {0x01, 0x07}, R::Success, 0x07),
      ReplyByte(
          "TST_FlashDiagnostic not done",
          [](int p, auto, auto& o) { return VC_TST_FlashDiagnostic(p, 3, 0x0102, o); }, 0x21,
          {0x03, 0x01, 0x02}, {0x00, 0x07}, R::Success, 0xFF, {0xE5, 0x07}, R::Success, 0xFF),
      Vendor(
          "TST_ReadResult", [](int p, auto b, auto&) { return VC_TST_ReadResult(p, b, 1); }, 0x22,
          {}, Dir::In, 1),
      Vendor(
          "TST_ReadMem",
          [](int p, auto b, auto&) { return VC_TST_ReadMem(p, 1, 0x20000400, b, 2); }, 0x23,
          {0x01, 0x20, 0x00, 0x04, 0x00}, Dir::In, 2),
      Vendor(
          "TST_WriteMem",
          [](int p, auto b, auto&) { return VC_TST_WriteMem(p, 2, 0x20000800, b, 3); }, 0x24,
          {0x02, 0x20, 0x00, 0x08, 0x00}, Dir::Out, 3),
      Vendor(
          "TST_DramDiagnostic",
          [](int p, auto b, auto&) {
            // The two arguments land after a leading zero byte in the parameters, each as four
            // bytes, high byte first. That makes nine parameter bytes, which just fit the 12-byte
            // USB block, so nothing is cut off there.
            return VC_TST_DramDiagnostic(p, 0x80000000, 0x01000000, b, 1);
          },
          0x25, {0x00, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, Dir::Out, 1),
      // Drive firmware: the header goes out on the USB command path too.
      Vendor(
          "ReadLaterBadList",
          [](int p, auto b, auto&) { return VC_ReadLaterBadList(p, 2, 3, 0x00010000, b, 64); },
          0x00, {0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x00}, Dir::In, 64),
      Vendor(
          "ReadEraseCount",
          [](int p, auto b, auto&) { return VC_ReadEraseCount(p, 0, 0, 0x00020000, b, 8); }, 0x01,
          {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x00}, Dir::In, 8),
      Vendor(
          "ReadLoaderBlockPages",
          [](int p, auto b, auto&) { return VC_ReadLoaderBlockPages(p, kAddress, b, 4); }, 0x04,
          {0xFF, 0x02, 0x03, 0x45, 0x00, 0x67, 0x18, 0x03, 0x00, 0x00, 0x01, 0x23, 0x40}, Dir::In,
          4),
      // Standard ATA commands (SATA command path only).
      Ata(
          "STD_IdentifyDevice", [](int p, auto b, auto&) { return VC_STD_IdentifyDevice(p, 1, b); },
          {0xA1, 0x08, 0x0B, 0x00, 0x01, 0x00, 0x00, 0x00, 0xE0, 0xEC, 0x00, 0x00}, Dir::In, 1,
          R::Failed),
      Ata(
          "STD_SetFeatures",
          [](int p, auto, auto&) { return VC_STD_SetFeatures(p, 0x4B, 0x12345678); },
          {0xA1, 0x06, 0x00, 0x4B, 0x78, 0x56, 0x34, 0x12, 0xE0, 0xEF, 0x00, 0x00}, Dir::None, 0,
          R::Success),
      Ata(
          "STD_SmartReadData", [](int p, auto b, auto&) { return VC_STD_SmartReadData(p, 1, b); },
          {0xA1, 0x08, 0x0B, 0xD0, 0x01, 0x00, 0x4F, 0xC2, 0x00, 0xB0, 0x00, 0x00}, Dir::In, 1,
          R::Failed),
      Ata(
          "STD_FlushCache", [](int p, auto, auto&) { return VC_STD_FlushCache(p); },
          {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0xE7, 0x00, 0x00}, Dir::None, 0,
          R::Success),
      Ata(
          "STD_Standby", [](int p, auto, auto&) { return VC_STD_Standby(p); },
          {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x00, 0xE2, 0x00, 0x00}, Dir::None, 0,
          R::Success),
      Ata(
          "STD_ReadNativeMaxAddress",
          [](int p, auto, auto&) { return VC_STD_ReadNativeMaxAddress(p); },
          {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00}, Dir::None, 0,
          R::Success),
      Ata(
          "STD_SetMaxAddress 0x0ABCDEF0",
          [](int p, auto, auto&) { return VC_STD_SetMaxAddress(p, 0x0ABCDEF0); },
          {0xA1, 0x06, 0x00, 0x00, 0x01, 0xF0, 0xDE, 0xBC, 0xEA, 0xF9, 0x00, 0x00}, Dir::None, 0,
          R::Success),
      Ata(
          "STD_ReadNativeMaxAddressExt",
          [](int p, auto, auto&) { return VC_STD_ReadNativeMaxAddressExt(p); },
          {0x85, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27,
           0x00},
          Dir::None, 0, R::Success),
      Ata(
          "STD_SetMaxAddressExt 0x1122334455",
          [](int p, auto, auto&) { return VC_STD_SetMaxAddressExt(p, 0x22334455, 0x11); },
          {0x85, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x22, 0x55, 0x11, 0x44, 0x00, 0x33, 0xE0, 0x37,
           0x00},
          Dir::None, 0, R::Success),
      Ata(
          "STD_ReadLogExt PIO",
          [](int p, auto b, auto&) { return VC_STD_ReadLogExt(p, 2, 0xA0, 0x0103, false, b); },
          {0x85, 0x09, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x00, 0xA0, 0x01, 0x03, 0x00, 0x00, 0xE0, 0x2F,
           0x00},
          Dir::In, 2, R::Success),
      Ata(
          "STD_ReadLogExt DMA",
          [](int p, auto b, auto&) { return VC_STD_ReadLogExt(p, 0x0101, 0xA1, 0, true, b); },
          {0x85, 0x15, 0x0B, 0x00, 0x00, 0x01, 0x01, 0x00, 0xA1, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x47,
           0x00},
          Dir::In, 0x0101, R::Success),
      Ata(
          "STD_WriteLogExt PIO",
          [](int p, auto b, auto&) { return VC_STD_WriteLogExt(p, 1, 0xA0, 0x0200, false, b); },
          {0x85, 0x0B, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA0, 0x02, 0x00, 0x00, 0x00, 0xE0, 0x3F,
           0x00},
          Dir::Out, 1, R::Success),
      Ata(
          "STD_WriteLogExt DMA",
          [](int p, auto b, auto&) { return VC_STD_WriteLogExt(p, 3, 0xA2, 0x0001, true, b); },
          {0x85, 0x17, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0xA2, 0x00, 0x01, 0x00, 0x00, 0xE0, 0x57,
           0x00},
          Dir::Out, 3, R::Success),
      // Standard SCSI commands (USB command path only).
      ScsiIn(
          "STD_Inquiry", [](int p, auto b, auto&) { return VC_STD_Inquiry(p, b); },
          {0x12, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 40, R::Success),
      ScsiIn(
          "STD_ReadCapacity", [](int p, auto b, auto&) { return VC_STD_ReadCapacity(p, 1, b); },
          {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 512, R::Failed),
  };

  // USB SMART read: twelve zero bytes on the USB path; the same all-zero packet in a sector
  // on the SATA path.
  BuilderCase smart{"SYS_USB_GetSMARTInfo",
                    [](int p, auto b, auto&) { return VC_SYS_USB_GetSMARTInfo(p, b, 1); },
                    Sends({{Bytes(12, 0), DataDirection::In, 512, kUsbReadMs, {}}}),
                    SataVendor(0x00, {}, Dir::In, 1)};
  // SataVendor has filled the packet sector with FF, E5 and the sub-opcode. This read sends a
  // sector of zeros instead, so only the data is replaced; the command block around it stays the
  // usual one.
  smart.sata.calls[0].dataOut = Bytes(512, 0);
  rows.push_back(smart);

  // Sector I/O: the port routing on the USB path, the fixed-time-out SCSI call on a bridge.
  const Bytes read10 = {0x28, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
  // Address and count go high byte first: sector 100 is 00 00 00 64 in bytes 2 to 5, and 256
  // sectors are 01 00 in bytes 7 and 8. The count of 256 shows that the high byte is filled too.
  const Bytes write10 = {0x2A, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
  // Both ports get the identical block. Only the time-out tells them apart: 300 seconds through
  // the port routing, 5 seconds on the bridge.
  rows.push_back({"STD_ReadSectors",
                  [](int p, auto b, auto&) { return VC_STD_ReadSectors(p, 16, 0x01020304, b); },
                  Sends({{read10, DataDirection::In, 16 * 512, kUsbReadMs, {}}}),
                  Sends({{read10, DataDirection::In, 16 * 512, kFixedReadMs, {}}})});
  // Writes expect the same 10 seconds on both ports, so the two expectations are equal here.
  rows.push_back({"STD_WriteSectors",
                  [](int p, auto b, auto&) { return VC_STD_WriteSectors(p, 256, 100, b); },
                  Sends({{write10, DataDirection::Out, 256 * 512, kPortMs, OutData(256 * 512)}}),
                  Sends({{write10, DataDirection::Out, 256 * 512, kPortMs, OutData(256 * 512)}})});
  return rows;
}

// Gives a test one station with both kinds of port and a scripted device that records what the
// builders send. GoogleTest makes a new fixture for each test, but the rows within a test share
// it, so the recorded calls must be cleared between rows.
class BuilderWireTest : public ::testing::Test {
 protected:
  BuilderWireTest() {
    st_->SetRoute(kUsbPort, {"/dev/sg4", 1});
    st_->SetRoute(kSataPort, {"/dev/sg7", 0});
  }

  // Answers data-in calls with `reply` (or kInData), others with nothing; GOOD status.
  void AnswerWith(const Bytes& reply) {
    // The reply is captured by copy because the responder stays installed after this function has
    // returned.
    io_.SetResponder([reply](const RecordedCall& call) -> std::optional<ScriptedReply> {
      ScriptedReply r;
      if (call.direction == DataDirection::In) {
        // The default answer is as long as the call asked for, which must not exceed the size of
        // kInData; the longest read, 257 sectors, is 131584 bytes. A given reply is sent as it is,
        // even when it is only one or two bytes of a sector.
        r.dataIn =
            reply.empty() ? Bytes(kInData.begin(), kInData.begin() + call.dataLength) : reply;
      }
      return r;
    });
  }

  // The order of these members matters: io_ needs the clock of platform_, and scope_ needs io_.
  // Destruction runs in reverse, so the scope ends before the objects it refers to are gone.
  ScopedStation st_;
  platform::TestPlatform platform_;
  platform::ScriptedDeviceIo io_{&platform_.clock};
  platform::ScopedPlatform scope_{platform_.With(&io_)};
};

void ExpectCalls(const std::vector<RecordedCall>& sent, const PathCase& expected) {
  // A wrong count leaves this function at once, which keeps the index into expected.calls within
  // bounds. The calling test goes on with its own checks.
  ASSERT_EQ(sent.size(), expected.calls.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    const ExpectedCall& want = expected.calls[i];
    EXPECT_EQ(sent[i].kind, RecordedCall::Kind::Scsi);
    EXPECT_EQ(sent[i].cdb, want.cdb);
    EXPECT_EQ(sent[i].dataLength, want.length);
    // The direction recorded for a call without data is deliberately left open.
    if (want.length > 0) {
      EXPECT_EQ(sent[i].direction, want.direction);
    }
    EXPECT_EQ(sent[i].timeoutMs, want.timeoutMs);
    if (want.direction == DataDirection::Out) {
      EXPECT_EQ(sent[i].dataOut, want.dataOut);
    }
  }
}

TEST_F(BuilderWireTest, EveryBuilderOnBothCommandPaths) {
  for (const BuilderCase& row : BuilderCases()) {
    for (const int port : {kUsbPort, kSataPort}) {
      const PathCase& path = port == kUsbPort ? row.usb : row.sata;
      SCOPED_TRACE(row.name + (port == kUsbPort ? " / USB command path" : " / SATA command path"));

      // Answered: the exact blocks, data phases and result.
      io_.ClearCalls();
      AnswerWith(path.reply);
      // A fresh copy for each row and port: data-out builders send its beginning, and data-in
      // builders overwrite it, so leftovers of one row cannot satisfy the next.
      Bytes buffer = kOutData;
      uint8_t out = kUntouched;
      EXPECT_EQ(row.invoke(port, buffer, out), path.result);
      ExpectCalls(io_.Calls(), path);
      if (path.out) {
        EXPECT_EQ(out, *path.out);
      }
      // The last call decides, because on the SATA path a read starts with the packet, which is a
      // data-out call. Looking at the first call would miss those reads.
      const bool readsData =
          !path.calls.empty() && !path.out && path.calls.back().direction == DataDirection::In;
      if (readsData) {
        const size_t n = path.calls.back().length;
        // kInData is made with another pattern argument than the buffer's starting content, so a
        // builder that received the data but did not hand it over is caught. Bytes beyond n are
        // not compared.
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, kInData.begin()));
      }
      if (path.calls.empty()) {
        EXPECT_EQ(buffer, kOutData) << "buffer touched though nothing was sent";
      }

      // Failing transport: Failed, a bridge's packet failure skips the data phase, and the
      // out-parameter stays as it was.
      if (path.calls.empty()) continue;
      io_.ClearCalls();
      // The transport now fails on the first call. A row that expected NoEcho or Success must give
      // Failed here, so a transport failure is not mistaken for a missing echo.
      io_.SetResponder([](const RecordedCall&) -> std::optional<ScriptedReply> {
        ScriptedReply r;
        r.outcome = CallOutcome::CallFailed;
        return r;
      });
      out = kUntouched;
      EXPECT_EQ(row.invoke(port, buffer, out), VcResult::Failed);
      // One call for all rows: a vendor command on the SATA path stops after its packet, and a
      // command of a single call is not repeated.
      EXPECT_EQ(io_.CallCount(), 1u);
      EXPECT_EQ(out, kUntouched);
    }
  }
}

// After a failed transfer the first eight bytes of the caller's buffer hold two 32-bit values: the
// kind, 1 for a write and 2 for a read, then the start sector, here 100. This holds on both
// command paths.
TEST_F(BuilderWireTest, FailedSectorTransferLeavesErrorHeadInBuffer) {
  ScriptedReply failed;
  failed.outcome = CallOutcome::CallFailed;
  io_.SetDefault(failed);
  struct Case {
    int port;
    bool write;
    uint32_t kind;
  } cases[] = {
      {kSataPort, false, 2}, {kSataPort, true, 1}, {kUsbPort, false, 2}, {kUsbPort, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + (c.write ? " write" : " read"));
    // Exactly the eight sectors asked for, so the size check passes and the failure comes from the
    // transport. The fill value shows which bytes were overwritten.
    Bytes buffer(4096, 0xEE);
    const VcResult result = c.write ? VC_STD_WriteSectors(c.port, 8, 100, buffer)
                                    : VC_STD_ReadSectors(c.port, 8, 100, buffer);
    EXPECT_EQ(result, VcResult::Failed);
    uint32_t head[2];
    std::memcpy(head, buffer.data(), sizeof head);
    EXPECT_EQ(head[0], c.kind);
    EXPECT_EQ(head[1], 100u);
    // Byte 8 is the first one after the head and must keep the fill value.
    EXPECT_EQ(buffer[8], 0xEE);
    // The worker reads the head back through the record itself.
    const RWErrorRecord record = RWErrorRecord::From(buffer);
    EXPECT_EQ(record.Kind, c.write ? RWErrorRecord::kWriteFailed : RWErrorRecord::kReadFailed);
    EXPECT_EQ(record.Lba, 100u);
  }
  // A buffer without room for the head is left alone.
  Bytes tiny(4, 0xEE);
  // Four bytes hold neither the sector nor the eight-byte head. The call must fail without writing
  // a shortened head.
  EXPECT_EQ(VC_STD_ReadSectors(kSataPort, 1, 100, tiny), VcResult::Failed);
  EXPECT_EQ(tiny, Bytes(4, 0xEE));
}

TEST_F(BuilderWireTest, BufferTooSmallForTheSectorsSendsNothing) {
  // Room for two sectors, while the calls in the loop that take a count ask for three, 1536 bytes.
  Bytes buffer(1024);
  for (const int port : {kUsbPort, kSataPort}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(VC_SYS_ReadCodeFromMem(port, 3, 0, buffer, 3), VcResult::Failed);
    EXPECT_EQ(VC_SYS_WriteCodeToMem(port, 3, 0, buffer, 3), VcResult::Failed);
    EXPECT_EQ(VC_STD_ReadSectors(port, 3, 0, buffer), VcResult::Failed);
    // This builder takes no count and needs a whole sector, so 100 bytes are too few.
    EXPECT_EQ(VC_GDP_ReadOnfiParamPage(port, std::span(buffer).first(100)), VcResult::Failed);
  }
  // Checked on the SATA port only, since on the USB path this builder gives Failed whatever the
  // buffer size. Four sectors would need 2048 bytes.
  EXPECT_EQ(VC_STD_IdentifyDevice(kSataPort, 4, buffer), VcResult::Failed);
  // One byte short of the 40 the inquiry asks for. On the SATA port it sends nothing and reports
  // Success even with a large buffer, so only the USB port can show the size check.
  EXPECT_EQ(VC_STD_Inquiry(kUsbPort, std::span(buffer).first(39)), VcResult::Failed);
  // The calls are never cleared in this test, so the zero covers both ports and all the builders
  // above.
  EXPECT_EQ(io_.CallCount(), 0u);
}

TEST_F(BuilderWireTest, ReplyByteBuildersReadTheirOwnClearedSector) {
  // A bridge that answers the reply sector with nothing leaves zeros, not stale data: no echo.
  io_.SetResponder(
      [](const RecordedCall&) { return std::optional<ScriptedReply>{ScriptedReply{}}; });
  uint8_t value = kUntouched;
  // The first reply byte is 0 instead of E5, so the value is rejected and the out-parameter keeps
  // its starting value.
  EXPECT_EQ(VC_SYS_ReadRegister(kSataPort, 0x1000, value), VcResult::NoEcho);
  EXPECT_EQ(value, kUntouched);
  // The SPI state has no echo to check, so the same empty answer counts as a state of 0.
  EXPECT_EQ(VC_GDP_GetSpiState(kSataPort, value), VcResult::Success);
  EXPECT_EQ(value, 0);
  // Byte 0 of the reply must be 01 before byte 1 counts as the result. With zeros the diagnostic
  // is not done, which is reported as Success with the value FF, so a caller must look at the
  // value as well.
  EXPECT_EQ(VC_TST_FlashDiagnostic(kUsbPort, 1, 0, value), VcResult::Success);
  EXPECT_EQ(value, 0xFF);
}

}  // namespace
}  // namespace kx
