// Drive data operations: the LBA test pattern, the sector tests with their error records, the
// capacity reads and the identity block of the firmware image's header page.
#include "kxlib/drive_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kxlib/station.h"
#include "kxlib/vendor_packet.h"
#include "platform/testing/scripted_device_io.h"
#include "platform/testing/test_platform.h"
#include "sim/sim_station.h"

namespace kx {
namespace {

using platform::CallOutcome;
using platform::DataDirection;
using platform::RecordedCall;
using platform::ScriptedReply;
using Bytes = std::vector<uint8_t>;

constexpr int kSataPort = 3;
constexpr int kUsbPort = 5;

ScriptedReply Answer(Bytes dataIn) {
  ScriptedReply reply;
  reply.dataIn = std::move(dataIn);
  return reply;
}

ScriptedReply Fails(CallOutcome outcome = CallOutcome::CallFailed) {
  ScriptedReply reply;
  reply.outcome = outcome;
  return reply;
}

uint16_t WordAt(std::span<const uint8_t> bytes, size_t word) {
  return static_cast<uint16_t>(bytes[2 * word] | bytes[2 * word + 1] << 8);
}

void SetWord(std::span<uint8_t> bytes, size_t word, uint16_t value) {
  bytes[2 * word] = static_cast<uint8_t>(value);
  bytes[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// ---------------------------------------------------------------------------------------------
// LBA pattern

TEST(LbaPatternTest, SectorsCarryTheirLbaLowByteAndWordPosition) {
  Bytes one(512);
  FillLbaPattern(one, 0x1234);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(WordAt(one, i), 0x3400 + i) << "word " << i;
  EXPECT_EQ(one[0], 0x00);  // little-endian
  EXPECT_EQ(one[1], 0x34);

  Bytes two(1024);
  FillLbaPattern(two, 0x12FF);
  EXPECT_EQ(WordAt(two, 0), 0xFF00);
  EXPECT_EQ(WordAt(two, 255), 0xFFFF);
  EXPECT_EQ(WordAt(two, 256), 0x0000);
  EXPECT_EQ(WordAt(two, 511), 0x00FF);

  // A whole 64 KB transfer wraps its counter every 256 sectors and no word is left out.
  Bytes big(65536 + 6);  // plus a partial sector
  FillLbaPattern(big, 0x80);
  for (size_t i = 0; i < big.size() / 2; ++i)
    ASSERT_EQ(WordAt(big, i), static_cast<uint16_t>(0x8000 + i)) << "word " << i;
}

TEST(LbaPatternTest, MismatchSearchFindsTheFirstDifferingWord) {
  struct Case {
    const char* name;
    size_t bytes;
    std::vector<size_t> corrupt;  // words changed
    std::optional<size_t> found;
  };
  const Case cases[] = {
      {"clean 64 KB", 65536, {}, std::nullopt},
      {"first word", 65536, {0}, 0},
      {"last word of a sector", 65536, {255}, 255},
      {"later sector, earliest wins", 65536, {40000 / 2 + 3, 30000}, 20003},
      {"last word", 65536, {32767}, 32767},
      {"around the wrap", 65536, {4096, 4095}, 4095},
      {"partial tail sector", 512 * 3 + 100, {800}, 800},
      {"odd byte ignored", 513, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LBA 0xF0: the counter wraps from 0xFFFF to 0 after 4,096 words.
    Bytes data(c.bytes);
    FillLbaPattern(data, 0xF0);
    if (c.bytes % 2) data.back() = 0xEE;  // the lone byte is no word
    for (size_t w : c.corrupt) data[2 * w + 1] ^= 0x40;
    EXPECT_EQ(FindLbaPatternMismatch(data, 0xF0), c.found);

    Bytes zeros(c.bytes, 0);
    if (c.bytes % 2) zeros.back() = 0xEE;
    for (size_t w : c.corrupt) zeros[2 * w + (w & 1)] = 1;  // low or high byte
    EXPECT_EQ(FindValueMismatch(zeros, 0), c.found);
  }
  Bytes value(1024);
  for (size_t i = 0; i < 512; ++i) SetWord(value, i, 0xBEEF);
  EXPECT_EQ(FindValueMismatch(value, 0xBEEF), std::nullopt);
  EXPECT_EQ(FindValueMismatch(value, 0xBEEE), 0u);
}

TEST(RWErrorRecordTest, StoresFiveHostWordsAtTheBufferStart) {
  Bytes buffer(32, 0xCC);
  const RWErrorRecord r{3, 10, 0x0B2C, 0x1B2C, 300};
  r.Store(buffer);
  uint32_t words[5];
  std::memcpy(words, buffer.data(), sizeof words);
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[4], 300u);
  EXPECT_EQ(buffer[20], 0xCC);
  EXPECT_EQ(RWErrorRecord::From(buffer), r);

  Bytes small(19, 0xCC);
  r.Store(small);
  EXPECT_EQ(small, Bytes(19, 0xCC));
  EXPECT_EQ(RWErrorRecord::From(small), RWErrorRecord{});
}

// ---------------------------------------------------------------------------------------------
// Sector tests against a scripted disk: sectors written are kept, reads answer them (zeros
// where nothing was written), and a test can fail a call or change what a read returns.

class ScriptedDisk {
 public:
  explicit ScriptedDisk(platform::ScriptedDeviceIo& io) {
    io.SetResponder([this](const RecordedCall& call) { return Answer(call); });
  }

  // Fails the next call whose command block starts with opcode (and, for ATA pass-through,
  // carries the ATA command at byte 9).
  void FailNext(uint8_t opcode, std::optional<uint8_t> ataCommand = std::nullopt) {
    fail_ = {opcode, ataCommand};
  }
  std::function<void(uint32_t lba, Bytes& data)> onRead;

  Bytes Stored(uint32_t lba) const {
    const auto it = sectors_.find(lba);
    return it == sectors_.end() ? Bytes(512, 0) : it->second;
  }

 private:
  static uint32_t Lba(const RecordedCall& c) {
    return uint32_t{c.cdb[2]} << 24 | uint32_t{c.cdb[3]} << 16 | uint32_t{c.cdb[4]} << 8 | c.cdb[5];
  }

  std::optional<ScriptedReply> Answer(const RecordedCall& call) {
    ScriptedReply reply;
    if (fail_ && call.cdb[0] == fail_->first &&
        (!fail_->second || (call.cdb.size() > 9 && call.cdb[9] == *fail_->second))) {
      fail_.reset();
      reply.scsiStatus = platform::kScsiStatusCheckCondition;
      reply.sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
      return reply;
    }
    if (call.cdb[0] == 0x2A) {
      for (size_t s = 0; s * 512 < call.dataOut.size(); ++s)
        sectors_[Lba(call) + s] =
            Bytes(call.dataOut.begin() + s * 512, call.dataOut.begin() + (s + 1) * 512);
    } else if (call.cdb[0] == 0x28) {
      const uint32_t count = uint32_t{call.cdb[7]} << 8 | call.cdb[8];
      for (uint32_t s = 0; s < count; ++s) {
        const Bytes sector = Stored(Lba(call) + s);
        reply.dataIn.insert(reply.dataIn.end(), sector.begin(), sector.end());
      }
      if (onRead) onRead(Lba(call), reply.dataIn);
    }
    return reply;
  }

  std::map<uint32_t, Bytes> sectors_;
  std::optional<std::pair<uint8_t, std::optional<uint8_t>>> fail_;
};

class SectorTestTest : public ::testing::Test {
 protected:
  SectorTestTest() {
    st->SetRoute(kSataPort, {"/dev/sg-bridge", 0});
    st->SetRoute(kUsbPort, {"/dev/sg-usb", 1});
  }

  RWErrorRecord Record() const { return RWErrorRecord::From(buffer); }
  std::vector<uint8_t> Opcodes() const {
    std::vector<uint8_t> ops;
    for (const auto& c : io.Calls()) ops.push_back(c.cdb[0]);
    return ops;
  }

  ScopedStation st;
  platform::TestPlatform platform;
  platform::ScriptedDeviceIo io{&platform.clock};
  platform::ScopedPlatform scope{platform.With(&io)};
  ScriptedDisk disk{io};
  Bytes buffer = Bytes(65536, 0x77);
};

TEST_F(SectorTestTest, WriteReadVerifyWritesFlushesWaitsAndReadsBack) {
  const uint64_t start = platform.clock.TickMs();
  // The drive settles between the flush and the read back: the wait comes after two calls.
  std::vector<size_t> callsBeforeWait;
  platform.clock.OnSleep([&](uint32_t) { callsBeforeWait.push_back(io.CallCount()); });
  ASSERT_TRUE(WriteReadVerifyPattern(kSataPort, buffer, 2, 0x12FF));
  EXPECT_EQ(callsBeforeWait, std::vector<size_t>{2});

  const auto calls = io.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].cdb, (Bytes{0x2A, 0, 0, 0, 0x12, 0xFF, 0, 0, 2, 0, 0, 0}));
  Bytes pattern(1024);
  FillLbaPattern(pattern, 0x12FF);
  EXPECT_EQ(calls[0].dataOut, pattern);
  EXPECT_EQ(calls[1].cdb, (Bytes{0xA1, 0x06, 0, 0, 0, 0, 0, 0xE0, 0, 0xE7, 0, 0}));
  EXPECT_EQ(calls[2].cdb, (Bytes{0x28, 0, 0, 0, 0x12, 0xFF, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(platform.clock.TickMs() - start, 10u);
  EXPECT_EQ(disk.Stored(0x1300), Bytes(pattern.begin() + 512, pattern.end()));
  // Only the transfer's bytes are used.
  EXPECT_EQ(buffer[1024], 0x77);
}

TEST_F(SectorTestTest, MiscompareLeavesKindThreeWithExpectedAndActualWord) {
  disk.onRead = [](uint32_t, Bytes& data) { SetWord(data, 300, 0xDEAD); };
  EXPECT_FALSE(WriteReadVerifyPattern(kSataPort, buffer, 128, 10));
  EXPECT_EQ(Record(), (RWErrorRecord{3, 10, (10 * 256 + 300) % 65536, 0xDEAD, 300}));

  // The read-only check finds the same word in what the drive now holds.
  EXPECT_FALSE(ReadVerifyPattern(kSataPort, buffer, 128, 10));
  EXPECT_EQ(Record(), (RWErrorRecord{3, 10, 0x0B2C, 0xDEAD, 300}));
  disk.onRead = nullptr;
  EXPECT_TRUE(ReadVerifyPattern(kSataPort, buffer, 128, 10));
}

TEST_F(SectorTestTest, ValueCheckRecordsLbaPlusWordIndex) {
  ASSERT_TRUE(WriteZeroSectors(kSataPort, buffer, 4, 100));
  EXPECT_EQ(io.Last().dataOut, Bytes(2048, 0));
  EXPECT_TRUE(ReadVerifyValue(kSataPort, buffer, 4, 100, 0));

  disk.onRead = [](uint32_t, Bytes& data) { SetWord(data, 5, 0x0001); };
  EXPECT_FALSE(ReadVerifyValue(kSataPort, buffer, 4, 100, 0));
  EXPECT_EQ(Record(), (RWErrorRecord{3, 105, 0, 1, 5}));

  // The LBA 0 pattern starts 0x0000, 0x0001: word 1 is the first that is not 0.
  ASSERT_TRUE(WritePattern(kSataPort, buffer, 1, 0));
  disk.onRead = nullptr;
  EXPECT_FALSE(ReadVerifyValue(kSataPort, buffer, 1, 0, 0));
  EXPECT_EQ(Record(), (RWErrorRecord{3, 1, 0, 1, 1}));
}

TEST_F(SectorTestTest, FailedCommandsEndTheTestAtOnce) {
  struct Case {
    const char* name;
    uint8_t opcode;
    std::optional<uint8_t> ata;
    std::vector<uint8_t> sent;
    uint32_t kind;  // record kind left by the builder, 0: the buffer holds the cleared data
  };
  const Case cases[] = {
      {"write", 0x2A, std::nullopt, {0x2A}, RWErrorRecord::kWriteFailed},
      {"flush", 0xA1, 0xE7, {0x2A, 0xA1}, 0},
      {"read", 0x28, std::nullopt, {0x2A, 0xA1, 0x28}, RWErrorRecord::kReadFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io.ClearCalls();
    disk.FailNext(c.opcode, c.ata);
    EXPECT_FALSE(WriteReadVerifyPattern(kSataPort, buffer, 8, 0x4000));
    EXPECT_EQ(Opcodes(), c.sent);
    if (c.kind) {
      EXPECT_EQ(Record().Kind, c.kind);
      EXPECT_EQ(Record().Lba, 0x4000u);
    } else {
      EXPECT_EQ(Record(), RWErrorRecord{});
    }
  }
  disk.FailNext(0x28);
  EXPECT_FALSE(ReadVerifyValue(kSataPort, buffer, 1, 9, 0));
  EXPECT_EQ(Record(), (RWErrorRecord{RWErrorRecord::kReadFailed, 9, 0, 0, 0}));

  // A buffer that cannot hold the transfer: nothing is sent, and the write is reported failed.
  io.ClearCalls();
  Bytes small(1000, 0x11);
  EXPECT_FALSE(WritePattern(kSataPort, small, 2, 50));
  EXPECT_EQ(io.CallCount(), 0u);
  EXPECT_EQ(RWErrorRecord::From(small).Kind, RWErrorRecord::kWriteFailed);
}

TEST_F(SectorTestTest, UsbPortSkipsTheFlushButKeepsTheWait) {
  ASSERT_TRUE(WriteReadVerifyPattern(kUsbPort, buffer, 1, 3));
  EXPECT_EQ(Opcodes(), (std::vector<uint8_t>{0x2A, 0x28}));
  EXPECT_EQ(platform.clock.TotalSleptMs(), 10u);
}

TEST_F(SectorTestTest, WrappersSendTheirOneCommand) {
  EXPECT_TRUE(VA_WriteSectors(kSataPort, buffer, 1, 0x01020304));
  EXPECT_EQ(io.Last().cdb, (Bytes{0x2A, 0, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0}));

  // Firmware table reads: packet sector FF E5 sub-opcode selector index, offset 0.
  struct Case {
    const char* name;
    std::function<bool()> call;
    Bytes packet;
    uint8_t sectors;
  };
  const Case cases[] = {
      {"erase count",
       [&] { return VA_ReadEraseCount(kSataPort, buffer, 3, 0, 2); },
       {0xFF, 0xE5, 0x01, 0x00, 0x02},
       3},
      {"later bad",
       [&] { return VA_ReadLaterBadList(kSataPort, buffer, 64, 1, 5); },
       {0xFF, 0xE5, 0x00, 0x01, 0x05},
       64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io.ClearCalls();
    EXPECT_TRUE(c.call());
    const auto calls = io.Calls();
    ASSERT_EQ(calls.size(), 2u);
    Bytes packet(17, 0);
    std::copy(c.packet.begin(), c.packet.end(), packet.begin());
    EXPECT_EQ(Bytes(calls[0].dataOut.begin(), calls[0].dataOut.begin() + 17), packet);
    EXPECT_EQ(calls[1].cdb[4], c.sectors);

    io.Push(Fails());
    EXPECT_FALSE(c.call());
  }

  io.ClearCalls();
  EXPECT_TRUE(VA_SATA_ReadCmd(kSataPort, buffer, 1, false, 0xFF));
  EXPECT_EQ(io.Last().cdb, (Bytes{0xA1, 0x14, 0x0B, 0, 1, 0xFF, 0x34, 0x12, 0xE0, 0x86, 0, 0}));
}

// The same records from the simulated drive's user area, with its injected faults.
TEST(SectorTestSimTest, DriveFaultsLeaveTheirRecords) {
  ScopedStation st;
  platform::TestPlatform platform;
  sim::SimStation station;
  platform::ScopedPlatform scope{platform.With(&station)};
  const sim::HubId hub = station.AddRootHub(1);
  auto drive = station.Plug(hub, 1);
  st->SetRoute(0, {station.DevicePath(hub, 1)});
  Bytes buffer(65536);
  using Kind = sim::UserAreaFaultKind;

  // Word 300 of a transfer at LBA 10 is word 44 of LBA 11: its high byte flipped.
  drive->AddUserAreaFault({Kind::Miscompare, 11, 2 * 44 + 1, 0x80, 1});
  EXPECT_FALSE(WriteReadVerifyPattern(0, buffer, 128, 10));
  const uint16_t expected = (10 * 256 + 300) % 65536;
  EXPECT_EQ(RWErrorRecord::From(buffer), (RWErrorRecord{3, 10, expected, expected ^ 0x8000u, 300}));
  Bytes pattern(512);
  FillLbaPattern(pattern, 11);
  EXPECT_EQ(drive->ReadUserSectors(11, 1), pattern);  // the stored data is right

  ASSERT_TRUE(WriteZeroSectors(0, buffer, 8, 100));
  drive->AddUserAreaFault({Kind::Miscompare, 100, 10, 0x01, 1});
  EXPECT_FALSE(ReadVerifyValue(0, buffer, 8, 100, 0));
  EXPECT_EQ(RWErrorRecord::From(buffer), (RWErrorRecord{3, 105, 0, 1, 5}));
  EXPECT_TRUE(ReadVerifyValue(0, buffer, 8, 100, 0));

  drive->AddUserAreaFault({Kind::WriteError, 2001, 0, 0, 1});
  EXPECT_FALSE(WritePattern(0, buffer, 4, 2000));
  EXPECT_EQ(RWErrorRecord::From(buffer).Kind, RWErrorRecord::kWriteFailed);
  EXPECT_EQ(RWErrorRecord::From(buffer).Lba, 2000u);

  drive->AddUserAreaFault({Kind::ReadError, 3000, 0, 0, 1});
  EXPECT_FALSE(WriteReadVerifyPattern(0, buffer, 1, 3000));
  EXPECT_EQ(RWErrorRecord::From(buffer).Kind, RWErrorRecord::kReadFailed);
  EXPECT_EQ(RWErrorRecord::From(buffer).Lba, 3000u);
}

// ---------------------------------------------------------------------------------------------
// Capacity

TEST_F(SectorTestTest, IdentifyCapacityTable) {
  struct Case {
    const char* name;
    uint32_t words60;
    uint64_t words100;
    bool fails;
    uint32_t sectors;
  };
  const Case cases[] = {
      {"28-bit count", 0x00ABCDEF, 0x1A2B3C4D, false, 0x00ABCDEF},
      {"48-bit count", 0x0FFFFFFF, 0x1A2B3C4D, false, 0x1A2B3C4D},
      // A count beyond 32 bits never wraps into a small one that a capacity check could take.
      {"48-bit over 32 bits: the largest count", 0x0FFFFFFF, 0x0000000312345678, false, 0xFFFFFFFF},
      {"48-bit of exactly 2^32", 0x0FFFFFFF, 0x0000000100000000, false, 0xFFFFFFFF},
      {"48-bit all ones", 0x0FFFFFFF, 0xFFFFFFFF, false, 0},
      {"identify fails", 0x00001000, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes identify(512, 0);
    SetWord(identify, 60, static_cast<uint16_t>(c.words60));
    SetWord(identify, 61, static_cast<uint16_t>(c.words60 >> 16));
    for (int k = 0; k < 4; ++k)
      SetWord(identify, 100 + k, static_cast<uint16_t>(c.words100 >> (16 * k)));
    const ScriptedReply reply = c.fails ? Fails() : Answer(identify);
    io.Push(reply);
    EXPECT_EQ(GetIdentifyCapacity(kSataPort), c.sectors);
    EXPECT_EQ(io.Last().cdb, (Bytes{0xA1, 0x08, 0x0B, 0, 1, 0, 0, 0, 0xE0, 0xEC, 0, 0}));
    io.Push(reply);
    EXPECT_EQ(GetDriveCapacity(kSataPort), c.sectors);
  }
}

// READ CAPACITY answers the last LBA; the drive's capacity on a USB port is one sector more.
TEST_F(SectorTestTest, ReadCapacityOnUsbPortsIsTheLastLba) {
  io.Push(Answer({0x1D, 0x1C, 0x5E, 0x2F, 0, 0, 2, 0}));
  EXPECT_EQ(GetReadCapacity(kUsbPort), 0x1D1C5E2Fu);
  EXPECT_EQ(io.Last().cdb, (Bytes{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const struct {
    ScriptedReply reply;
    uint32_t sectors;
  } drives[] = {
      {Answer({0, 0, 0x1F, 0xFF}), 0x2000u},
      {Answer({0, 0, 0, 0}), 1u},                       // a one-sector drive
      {Answer({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu},  // too large for READ CAPACITY(10)
      {Fails(CallOutcome::TimedOut), 0u},
  };
  for (const auto& d : drives) {
    io.Push(d.reply);
    EXPECT_EQ(GetDriveCapacity(kUsbPort), d.sectors);
  }
  io.Push(Fails(CallOutcome::TimedOut));
  EXPECT_EQ(GetReadCapacity(kUsbPort), 0u);
  // A bridge port cannot carry READ CAPACITY: nothing is sent.
  io.ClearCalls();
  EXPECT_EQ(GetReadCapacity(kSataPort), 0u);
  EXPECT_EQ(io.CallCount(), 0u);
}

// A drive over 2 TiB has more sectors than 32 bits count: both paths give the largest count
// (READ CAPACITY(10)'s own rule for such a drive), never the low 32 bits of the real one.
TEST(CapacitySimTest, BothFrontEndsReportTheirSize) {
  struct Case {
    const char* name;
    uint64_t sectors;
    uint32_t sata;
    uint32_t usb;  // READ CAPACITY's last LBA + 1
    const char* line;
  };
  const Case cases[] = {
      {"above 28 bits: words 100..103", 500'118'192, 500'118'192, 500'118'192, nullptr},
      {"below 28 bits", 7'864'320, 7'864'320, 7'864'320, nullptr},
      {"over 2 TiB", (uint64_t{1} << 32) + 20'000'000, 0xFFFFFFFF, 0xFFFFFFFF,
       "GetIdentifyCapacity: 4314967296 sectors do not fit 32 bits, taken as 4294967295\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedStation st;
    platform::TestPlatform platform;
    sim::SimStation station;
    platform::ScopedPlatform scope{platform.With(&station)};
    const sim::HubId hub = station.AddRootHub(2);
    sim::SimDriveConfig sata;
    sata.userSectors = c.sectors;
    sim::SimDriveConfig usb = sata;
    usb.frontEnd = sim::FrontEndKind::MakerUsb;
    station.Plug(hub, 1, sata);
    station.Plug(hub, 2, usb);
    st->SetRoute(0, {station.DevicePath(hub, 1), 0});
    st->SetRoute(1, {station.DevicePath(hub, 2), 1});

    EXPECT_EQ(GetDriveCapacity(0), c.sata);
    EXPECT_EQ(GetDriveCapacity(1), c.usb);
    EXPECT_EQ(platform.debug.Contains("GetIdentifyCapacity"), c.line != nullptr);
    if (c.line) {
      EXPECT_TRUE(platform.debug.Contains(c.line));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Identity block of the header page: the page starts filled with a sentinel, and every byte the
// customisation writes is spelled out in the expected page.

constexpr uint8_t kSentinel = 0xA4;  // bit 0 clear, bit 7 set: shows both bit edits

class IdentityPageTest : public ::testing::Test {
 protected:
  IdentityPageTest() { overrides.fill("XXXXX"); }

  // The customisation with `settings` and `overrides` as the port's run context.
  bool Customize(int port, std::span<uint8_t> into, bool sataImage, std::string_view serialNumber,
                 std::string_view wwn) {
    st->RunContext(port).Settings = settings;
    st->RunContext(port).IdentifyOverride = overrides;
    return CustomizeIdentifyData(port, into, sataImage, serialNumber, wwn);
  }

  // Writes text bytes at offset of the expected page.
  void Put(size_t offset, std::string_view text) {
    for (size_t k = 0; k < text.size(); ++k) expected[offset + k] = static_cast<uint8_t>(text[k]);
  }
  void PutBytes(size_t offset, Bytes bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + offset);
  }
  // 16-bit character units (character, 0).
  void PutUnits(size_t offset, std::string_view text) {
    for (size_t k = 0; k < text.size(); ++k) PutBytes(offset + 2 * k, {uint8_t(text[k]), 0});
  }

  void ExpectPage() const {
    ASSERT_EQ(page.size(), expected.size());
    for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i], expected[i]) << "page byte " << i;
  }

  ScopedStation st;
  SettingBlockRecord settings;
  std::array<std::string, kIdentifyWords> overrides;
  Bytes page = Bytes(4096, kSentinel);
  Bytes expected = Bytes(4096, kSentinel);
};

TEST_F(IdentityPageTest, SataImageWithEverySetting) {
  settings.FirmwareVer = "FW1";
  settings.ModelNum = "KX MODEL";
  settings.OUI = "0A1B2C";
  settings.IDE_UDMA5 = 1;
  settings.LimitSATASpeed = 2;
  settings.EnDeviceSleep = 1;
  st->PortDevice[kSataPort].SataSpeed = 0x3E;
  overrides[0] = "Z0040";
  overrides[10] = "ZBEEF";  // over the serial number's first word: overrides come after it
  overrides[85] = "Z12G4";  // digits up to the first non-digit
  overrides[86] = "z1234";  // only an upper-case Z marks an override
  overrides[255] = "Z1";

  ASSERT_TRUE(Customize(kSataPort, page, true, "AB12", "1A2B3C4D5"));

  Put(100, "BA21                ");                      // serial, words 10..19
  Put(126, "WF 1    ");                                  // firmware revision, words 23..26
  Put(134, "XKM DOLE                                ");  // model, words 27..46
  PutBytes(296, {0xA1, 0x50, 0xC1, 0xB2, 0xB3, 0xA2, 0xD5, 0xC4});  // WWN 50A1 B2C1 A2B3 C4D5
  PutBytes(80, {0x40, 0x00});                                       // word 0
  PutBytes(100, {0xEF, 0xBE});                                      // word 10
  PutBytes(80 + 170, {0x12, 0x00});                                 // word 85
  PutBytes(80 + 510, {0x01, 0x00});                                 // word 255
  expected[267] = 0x20;                                             // word 93 high: UDMA 5
  expected[232] = 0x36;                                             // word 76 low: 3E limited to 2
  expected[237] = kSentinel | 0x01;                                 // word 78 bit 8: device sleep
  ExpectPage();
}

TEST_F(IdentityPageTest, SataImageDefaultsAndDamagedTexts) {
  struct Case {
    const char* name;
    std::string wwn;
    std::string oui;
    Bytes wwnBytes;  // page 296..303
  };
  const Case cases[] = {
      {"sixteen digits, any case",
       "0123456789abcdEF",
       "FFFFFF",
       {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
      {"longer text: first 16",
       "0123456789ABCDEF77",
       "",
       {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
      {"short, non-hex digits are 0", "12G", "", {0x00, 0x12, 0, 0, 0, 0, 0, 0}},
      {"unique id with short OUI", "00000000F", "A1", {0x10, 0x5A, 0, 0, 0, 0, 0x0F, 0x00}},
      {"unique id, text ends at a zero byte",
       std::string("12345678\0"
                   "9",
                   10),
       "",
       {0x34, 0x12, 0x78, 0x56, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ranges::fill(page, kSentinel);
    page[237] = 0xFF;
    expected = Bytes(4096, kSentinel);
    settings.OUI = c.oui;
    settings.ModelNum = std::string(45, 'M');  // longer than the field: cut at 40
    st->PortDevice[kSataPort].SataSpeed = 0x0E;

    ASSERT_TRUE(Customize(kSataPort, page, true, "", c.wwn));

    Put(100, std::string(20, ' '));
    Put(126, std::string(8, ' '));
    Put(134, std::string(40, 'M'));
    PutBytes(296, c.wwnBytes);
    expected[232] = 0x0E;  // no limit: the port's speed as read
    expected[237] = 0xFE;  // device sleep cleared
    ExpectPage();
  }
}

TEST_F(IdentityPageTest, UsbImage) {
  settings.VendorID = "1234";
  settings.ProductID = "ABC";
  settings.VendorName = "KESTRIX";
  settings.ProductName = "KX SSD";
  settings.ManufStr = "Kestrix Corp";
  settings.ProdStr = "KX USB Solid State Drive";  // 24 characters
  ASSERT_TRUE(Customize(kUsbPort, page, false, "AB12", "ignored"));

  PutBytes(100, {0x34, 0x12, 0xBC, 0x0A});
  expected[111] = kSentinel & 0x7F;
  Put(118, "KESTRIX ");
  Put(126, "KX SSD          ");
  expected[158] = 2 + 2 * 12;
  PutUnits(160, "Kestrix Corp");  // its 8 blank units lie under the text
  expected[192] = 2 + 2 * 24;
  PutUnits(194, "KX USB Solid State Drive");
  expected[242] = 2 + 2 * 4;
  PutUnits(244, "AB12                ");  // 20 blank units, the serial number over them
  ExpectPage();
}

TEST_F(IdentityPageTest, UsbImageCutsLongTextsAndBlanksShortOnes) {
  settings.VendorID = "12345";  // at most four digits
  settings.ProductID = "";
  settings.VendorName = "ABCDEFGHIJ";
  settings.ProductName = "";
  settings.ManufStr = "ABCDEFGHIJKLMNOPQ";
  settings.ProdStr = "";
  ASSERT_TRUE(Customize(kUsbPort, page, false, std::string(22, 'S'), ""));

  PutBytes(100, {0x34, 0x12, 0x00, 0x00});
  expected[111] = kSentinel & 0x7F;
  Put(118, "ABCDEFGH");
  Put(126, std::string(16, ' '));
  expected[158] = 2 + 2 * 16;
  PutUnits(160, "ABCDEFGHIJKLMNOP");
  expected[192] = 2;
  PutUnits(194, std::string(12, ' '));
  expected[242] = 2 + 2 * 20;
  PutUnits(244, std::string(20, 'S'));
  ExpectPage();
}

// What a drive booted from the customised USB image holds reads back as the settings gave it.
TEST_F(IdentityPageTest, UsbIdentityReadsBack) {
  const struct {
    const char* vendor;
    const char* product;
    std::string serial;
    UsbIdentityText read;
  } cases[] = {
      {"KESTRIX", "KX SSD", "AB12", {"KESTRIX", "KX SSD", "AB12"}},
      {"ABCDEFGHIJ", "", std::string(22, 'S'), {"ABCDEFGH", "", std::string(20, 'S')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vendor);
    settings.VendorName = c.vendor;
    settings.ProductName = c.product;
    ASSERT_TRUE(Customize(kUsbPort, page, false, c.serial, ""));
    const UsbIdentityText read = ReadUsbIdentity(page);
    EXPECT_EQ(read.VendorName, c.read.VendorName);
    EXPECT_EQ(read.ProductName, c.read.ProductName);
    EXPECT_EQ(read.SerialNumber, c.read.SerialNumber);
  }
  // A serial number descriptor whose length byte counts no character, and a page too short.
  page[242] = 1;
  EXPECT_EQ(ReadUsbIdentity(page).SerialNumber, "");
  EXPECT_EQ(ReadUsbIdentity(std::span(page).first(kUsbIdentityPageBytes - 1)).VendorName, "");
}

TEST_F(IdentityPageTest, ShortPageIsLeftAlone) {
  Bytes sata(kSataIdentityPageBytes - 1, kSentinel);
  Bytes usb(kUsbIdentityPageBytes - 1, kSentinel);
  EXPECT_FALSE(Customize(kSataPort, sata, true, "AB12", ""));
  EXPECT_FALSE(Customize(kUsbPort, usb, false, "AB12", ""));
  EXPECT_EQ(sata, Bytes(sata.size(), kSentinel));
  EXPECT_EQ(usb, Bytes(usb.size(), kSentinel));
  Bytes exact(kSataIdentityPageBytes, kSentinel);
  EXPECT_TRUE(Customize(kSataPort, exact, true, "AB12", ""));
}

// Each port's page follows its own run context; the station-wide settings and overrides and an
// invalid port write nothing.
TEST_F(IdentityPageTest, EachPortFollowsItsOwnContext) {
  st->SettingBlock.ModelNum = "STATION";
  st->IdentifyOverride[0] = "Z1111";
  st->RunContext(3).Settings.ModelNum = "THREE";
  st->RunContext(4).Settings.ModelNum = "FOUR";
  st->RunContext(4).IdentifyOverride[0] = "Z4444";
  Bytes three(kSataIdentityPageBytes, kSentinel);
  Bytes four(kSataIdentityPageBytes, kSentinel);
  ASSERT_TRUE(CustomizeIdentifyData(3, three, true, "SN", ""));
  ASSERT_TRUE(CustomizeIdentifyData(4, four, true, "SN", ""));
  EXPECT_EQ(std::string(three.begin() + 134, three.begin() + 140), "HTER E");
  EXPECT_EQ(std::string(four.begin() + 134, four.begin() + 138), "OFRU");
  EXPECT_EQ(three[80], kSentinel);  // no override of word 0 on port 3
  EXPECT_EQ(four[80], 0x44);

  Bytes invalid(kSataIdentityPageBytes, kSentinel);
  EXPECT_FALSE(CustomizeIdentifyData(kPortCount, invalid, true, "SN", ""));
  EXPECT_EQ(invalid, Bytes(invalid.size(), kSentinel));
}

}  // namespace
}  // namespace kx
