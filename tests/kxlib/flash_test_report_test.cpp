// The flash test report texts: golden texts of the interface-test result list and of the scan
// result records, the codes they leave, and detail slots whose counts run past their end.
#include "kxlib/flash_test_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "kxlib/port_device.h"

namespace kx {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUntouched = 999;

struct Outputs {
  uint32_t code = kUntouched, count = kUntouched, sub = kUntouched;
  ReportOutputs All() { return {&code, &count, &sub}; }
};

FlashParamRecord Flash(uint8_t channels, uint8_t banks = 2, uint16_t blocksPerPlane = 2048) {
  FlashParamRecord flash;
  flash.Channels = channels;
  flash.Banks = banks;
  flash.BlocksPerPlane = blocksPerPlane;
  flash.FlashId = {0x98, 0xDE, 0x94, 0x93, 0x76};
  return flash;
}

// A detail slot with interface-test entries (channel, bank, kind) from byte 4, ended by 0xFF.
Bytes InterfaceList(std::initializer_list<std::array<uint8_t, 3>> entries) {
  Bytes slot(kErrorDetailSize, 0);
  size_t at = 4;
  for (const auto& e : entries) {
    slot[at] = e[0];
    slot[at + 1] = e[1];
    slot[at + 2] = e[2];
    at += 4;
  }
  slot[at] = 0xFF;
  return slot;
}

struct InterfaceCase {
  const char* name;
  Bytes slot;
  uint8_t channels;
  std::string text;
  uint32_t code, count, sub;
};

TEST(FlashInterfaceTestReport, GoldenTexts) {
  const InterfaceCase cases[] = {
      {"first entry ends the list", InterfaceList({}), 4, "", kUntouched, 0, kUntouched},
      {"erase and ECC entries", InterfaceList({{0, 0, 4}, {1, 0, 7}}), 4,
       "Flash Interface Test Fail\r\n"
       "Flash Erase fail. Ch#00, Bank#00\r\n"
       "Flash ECC fail. Ch#01, Bank#00\r\n"
       "\r\nBad CH/CE:\r\n"
       "CH#0, BK#0\r\n"
       "CH#1, BK#0\r\n",
       54, 2, 1},
      {"SRAM entry lists no unit", InterfaceList({{2, 1, 10}}), 4,
       "Flash Interface Test Fail\r\nTest SRAM Memory Fail\r\n", 57, 0, kUntouched},
      {"unknown kind counts its unit without a line", InterfaceList({{3, 1, 12}, {0, 1, 1}}), 4,
       "Flash Interface Test Fail\r\nFlash RESET fail. Ch#00, Bank#01\r\n"
       "\r\nBad CH/CE:\r\nCH#0, BK#1\r\nCH#3, BK#1\r\n",
       48, 2, 7},
      {"unit 32 and above is not counted", InterfaceList({{0, 4, 11}, {1, 1, 2}}), 8,
       "Flash Interface Test Fail\r\nECC Test fail. Ch#00, Bank#04\r\n"
       "ReadFlashID fail. Ch#01, Bank#01\r\n\r\nBad CH/CE:\r\nCH#1, BK#1\r\n",
       49, 1, 9},
      {"no channels counts as one", InterfaceList({{0, 2, 3}}), 0,
       "Flash Interface Test Fail\r\n2nd ReadFlashID fail. Ch#00, Bank#02\r\n"
       "\r\nBad CH/CE:\r\nCH#0, BK#2\r\n",
       50, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    Outputs out;
    FormatFlashInterfaceTestReport(c.slot, Flash(c.channels), text, out.All());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.count, c.count);
    EXPECT_EQ(out.sub, c.sub);
  }
}

TEST(FlashInterfaceTestReport, AppendsAndLeavesOutputsAloneWithoutThem) {
  std::string text = "head\r\n";
  FormatFlashInterfaceTestReport(InterfaceList({{0, 0, 5}}), Flash(4), text);
  EXPECT_EQ(text,
            "head\r\nFlash Interface Test Fail\r\nFlash Prog fail when turn on ECC. Ch#00, "
            "Bank#00\r\n\r\nBad CH/CE:\r\nCH#0, BK#0\r\n");
  // Error count without sub-error: neither is written.
  uint32_t count = kUntouched;
  text.clear();
  FormatFlashInterfaceTestReport(InterfaceList({{0, 0, 5}}), Flash(4), text, {nullptr, &count});
  EXPECT_EQ(count, kUntouched);
}

TEST(FlashInterfaceTestReport, StopsAtTheEndOfTheSlot) {
  // No end marker anywhere: 511 entries of channel 0, bank 0, kind 6, then the slot ends. The
  // vector is exactly the slot, so a read past it is caught by the sanitizers.
  Bytes slot(kErrorDetailSize, 0);
  for (size_t at = 4; at < slot.size(); at += 4) slot[at + 2] = 6;
  std::string text;
  Outputs out;
  FormatFlashInterfaceTestReport(slot, Flash(4), text, out.All());
  size_t lines = 0;
  for (size_t at = text.find("Prog fail when turn off"); at != std::string::npos;
       at = text.find("Prog fail when turn off", at + 1))
    ++lines;
  EXPECT_EQ(lines, 511u);
  EXPECT_EQ(out.code, 53u);
  EXPECT_EQ(out.count, 1u);

  // A slot of 0xFF is an empty list; a short span is walked only as far as it goes.
  text.clear();
  FormatFlashInterfaceTestReport(Bytes(kErrorDetailSize, 0xFF), Flash(4), text);
  EXPECT_EQ(text, "");
  FormatFlashInterfaceTestReport(Bytes{0, 0, 0, 0, 1, 0}, Flash(4), text);
  EXPECT_EQ(text, "");
}

// --- scan result records ---

// A detail slot: byte 0 the count, then records written at their offsets (from byte 1).
class ScanSlot {
 public:
  ScanSlot() : bytes_(kErrorDetailSize, 0) {}
  // A record at slot offset `at`: kind, channel, bank, die, 16-bit value, 16-bit page, code.
  ScanSlot& Record(size_t at, uint8_t kind, uint8_t channel = 0, uint8_t bank = 0, uint8_t die = 0,
                   uint16_t value = 0, uint16_t page = 0, uint8_t code = 0) {
    bytes_[at] = kind;
    bytes_[at + 1] = channel;
    bytes_[at + 2] = bank;
    bytes_[at + 3] = die;
    bytes_[at + 4] = static_cast<uint8_t>(value);
    bytes_[at + 5] = static_cast<uint8_t>(value >> 8);
    bytes_[at + 6] = static_cast<uint8_t>(page);
    bytes_[at + 7] = static_cast<uint8_t>(page >> 8);
    bytes_[at + 8] = code;
    return *this;
  }
  ScanSlot& Set(size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) bytes_[at++] = v;
    return *this;
  }
  ScanSlot& Count(uint8_t n) {
    bytes_[0] = n;
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

struct ScanCase {
  const char* name;
  ScanSlot slot;
  FlashParamRecord flash;
  std::string text;
  uint32_t code, count, sub;
};

TEST(ScanResultReport, GoldenTexts) {
  const ScanCase cases[] = {
      {"over the defect ratio", ScanSlot().Count(2).Record(1, 130).Record(18, 3, 1, 0, 0, 300),
       Flash(4),
       "Flash Setting - ID: 98 DE 94 93 76\r\n"
       "Number of bad block is over defect ratio:\r\n"
       "Ch#01, Bank#00, Die#00, BadBlockNum: 300, BadBlockNumRatio(1/1000): 146\r\n"
       "\r\nBad CH/CE:\r\n"
       "Ch#1, CE#0, BadBlockNum: 300\r\n",
       42, 1, 1},
      {"page kind names",
       ScanSlot()
           .Count(4)
           .Record(1, 128)
           .Record(18, 1, 2, 0, 0, 1)
           .Record(34, 2, 3, 0, 0, 2)
           .Record(50, 1, 0, 0, 0, 7),
       Flash(8, 2),
       "Flash Setting - Ch:08 , Bank:02\r\n"
       "Def Page Does Not Exist. Ch#02\r\n"
       "Remap Page Is ECC Fail. Ch#03\r\n"
       "Unknown Page Does Not Exist. Ch#00\r\n",
       40, 0, kUntouched},
      {"flash module result with the counts found",
       ScanSlot().Count(2).Set(1, {0x80}).Set(18, {129}).Set(35, {4, 2}), Flash(8, 2),
       "Flash Setting - Ch:08 , Bank:02\r\nScan Result -  Ch:04 , Bank:02\r\n", kUntouched, 0,
       kUntouched},
      {"id, block and page records",
       ScanSlot()
           .Count(6)
           .Record(1, 130)
           .Record(18, 131, 3, 1)
           .Set(28, {0x2C, 0x84, 0x64, 0x54, 0xA9})
           .Record(34, 7, 1, 1, 0, 0x1234)
           .Record(50, 8, 2, 0, 0, 0x0ABC, 0x01FF, 200)
           .Record(66, 5, 0, 0, 0, 4000)
           .Record(82, 132),
       Flash(4),
       "Flash Setting - ID: 98 DE 94 93 76\r\n"
       "Scan Result -  ID: 2C 84 64 54 A9 (Ch#03, Bank#01)\r\n"
       "Ch#01, Bank#01, BlockNo#1234\r\n"
       "Ch#02, Bank#00, BlockNo#0ABC, Page#1FF, ErrorCode=200\r\n"
       "Total bad block number (4000) is over (MaxFreeBlcokNum-25)\r\n"
       "Scan Result - Pair page mismatched!\r\n",
       44, 0, kUntouched},
      {"codes of the table and remap records",
       ScanSlot().Count(5).Record(1, 128).Record(18, 4).Record(34, 6).Record(50, 9, 5).Record(66,
                                                                                              200),
       Flash(4),
       "Flash Setting - Ch:04 , Bank:02\r\nNumber of free block is too large.\r\n"
       "Build Table Fail.\r\nCh#05 Try Remap Fail\r\n",
       46, 0, kUntouched},
      {"heading once, units summed, no blocks per plane",
       ScanSlot()
           .Count(4)
           .Record(1, 130)
           .Record(18, 3, 0, 1, 0, 10)
           .Record(34, 3, 0, 1, 1, 5)
           .Record(50, 3, 1, 0, 0, 7),
       Flash(2, 2, 0),
       "Flash Setting - ID: 98 DE 94 93 76\r\n"
       "Number of bad block is over defect ratio:\r\n"
       "Ch#00, Bank#01, Die#00, BadBlockNum: 10, BadBlockNumRatio(1/1000): 0\r\n"
       "Ch#00, Bank#01, Die#01, BadBlockNum: 5, BadBlockNumRatio(1/1000): 0\r\n"
       "Ch#01, Bank#00, Die#00, BadBlockNum: 7, BadBlockNumRatio(1/1000): 0\r\n"
       "\r\nBad CH/CE:\r\nCh#1, CE#0, BadBlockNum: 7\r\nCh#0, CE#1, BadBlockNum: 15\r\n",
       42, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    Outputs out;
    const Bytes& slot = c.slot.bytes();
    FormatScanResultReport(slot[0], std::span(slot).subspan(1), c.flash, text, out.All());
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(out.code, c.code);
    EXPECT_EQ(out.count, c.count);
    EXPECT_EQ(out.sub, c.sub);
  }
}

TEST(ScanResultReport, CountsFromTheDriveNeverReadPastTheSlot) {
  // A slot full of 0xFF: 255 records of an unknown kind, far more than the slot holds.
  const Bytes full(kErrorDetailSize, 0xFF);
  std::string text;
  Outputs out;
  FormatScanResultReport(full[0], std::span(full).subspan(1), Flash(4), text, out.All());
  EXPECT_EQ(text, "");
  EXPECT_EQ(out.code, kUntouched);

  // Records of kind 1 to the last byte: the walk ends where a whole record no longer fits. The
  // list is exactly the slot from byte 1, so a read past it is caught by the sanitizers.
  Bytes slot(kErrorDetailSize, 0);
  slot[0] = 255;
  for (size_t at = 18; at + 16 <= slot.size(); at += 16) slot[at] = 1;
  slot[1] = 128;
  FormatScanResultReport(slot[0], std::span(slot).subspan(1), Flash(4), text, out.All());
  size_t lines = 0;
  for (size_t at = text.find("Does Not Exist"); at != std::string::npos;
       at = text.find("Does Not Exist", at + 1))
    ++lines;
  EXPECT_EQ(lines, (kErrorDetailSize - 18) / 16);

  // A kind-129 record whose counts would lie past the end is not read.
  Bytes tail(20, 0);
  tail[0] = 129;
  text.clear();
  FormatScanResultReport(1, std::span(tail).first(18), Flash(4), text);
  EXPECT_EQ(text, "");
  FormatScanResultReport(1, std::span(tail).first(19), Flash(4), text);
  EXPECT_EQ(text, "Scan Result -  Ch:00 , Bank:00\r\n");
}

}  // namespace
}  // namespace kx
