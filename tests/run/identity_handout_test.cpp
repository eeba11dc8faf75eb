// Serial numbers, WWNs and PPIDs handed to the drives of a round: the sequence and its advance,
// kept numbers handed out first and kept again when a download fails, the bar-code slots, the
// rounds in which nothing advances, and WWNs built from serial numbers.
#include "run/identity_handout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace kx {
namespace {

constexpr platform::LocalTime kDay{2014, 8, 20, 9, 0, 0, 0, 3};

struct WwnCase {
  const char* name;
  uint8_t mode;
  const char* serial;
  const char* newSerial;
  const char* wwn;
};

class WwnFromSerialCases : public ::testing::TestWithParam<WwnCase> {};

TEST_P(WwnFromSerialCases, BuildsTheWwnOfTheMode) {
  const WwnCase& c = GetParam();
  const auto built = WwnFromSerial(c.mode, c.serial, kDay);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->serial, c.newSerial);
  EXPECT_EQ(built->wwn, c.wwn);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WwnFromSerialCases,
    ::testing::Values(
        // Mode 0: A = characters 10..11 less 10, B = 12..13, C = 14..15, D = 16..20.
        WwnCase{"Mode0", 0, "XXXXXXXXX1512074321", "XXXXXXXXX1512074321", "05c0710e1"},
        WwnCase{"Mode0ShortAndLetters", 0, "XXXXXXXXX12A", "XXXXXXXXX12A", "020000000"},
        // Mode 1: the date and the last 7 characters in 4 hexadecimal digits (at least).
        WwnCase{"Mode1", 1, "SN0001234", "SN0001234", "0482004d2"},
        // Modes 2 and 3 drop the first two characters of the serial number.
        WwnCase{"Mode2", 2, "XY135791357913", "135791357913", "048200913"},
        WwnCase{"Mode3", 3, "XY135791357913", "135791357913", "048207913"},
        WwnCase{"Mode2CutTo20", 2, "XY12345678901234567890", "12345678901234567890", "048200890"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WwnFromSerial, OtherModesChangeNothingAndTheWwnIsCutTo17) {
  EXPECT_FALSE(WwnFromSerial(4, "ABC", kDay));
  const auto built = WwnFromSerial(3, "XY1234567890123456789", {2099, 12, 31, 0, 0, 0, 0, 0});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->wwn, "059c316789");
  const auto longMode0 = WwnFromSerial(0, "XXXXXXXXX0099999999", kDay);  // A - 10 < 0
  ASSERT_TRUE(longMode0);
  EXPECT_EQ(longMode0->wwn.size(), 17u);
}

class HandoutTest : public ::testing::Test {
 protected:
  HandoutTest() {
    s.SerialNum = "AB0000000009";
    s.UID = "5000000000";
    s.SNAutoInc = 1;
    s.UIDAutoInc = 1;
    s.UIDDecimal = 1;
    s.TestItemEnable[8] = 1;
  }
  // One round over the ports: the serial numbers and WWNs handed out.
  std::vector<std::pair<std::string, std::string>> Round(std::vector<int> ports,
                                                         std::vector<int> failed = {},
                                                         bool rebuild = false) {
    IdentityHandout handout(s, g, rebuild);
    std::vector<std::pair<std::string, std::string>> out;
    for (int port : ports) {
      handout.HandOut(port, records[static_cast<size_t>(port)], kDay);
      out.emplace_back(records[static_cast<size_t>(port)].SerialNumber,
                       records[static_cast<size_t>(port)].WWN);
    }
    handout.KeepFailedDownloads(failed);
    return out;
  }
  std::vector<std::string> Serials(const std::vector<std::pair<std::string, std::string>>& v) {
    std::vector<std::string> serials;
    for (const auto& [serial, wwn] : v) serials.push_back(serial);
    return serials;
  }

  SettingBlockRecord s;
  APGlobalRecord g;
  PortTable records;
};

TEST_F(HandoutTest, TheSequenceAdvancesAfterEachDrive) {
  const auto out = Round({0, 3, 7});
  EXPECT_EQ(Serials(out),
            (std::vector<std::string>{"AB0000000009", "AB000000000A", "AB000000000B"}));
  EXPECT_EQ(out[2].second, "5000000002");
  EXPECT_EQ(s.SerialNum, "AB000000000C");
  EXPECT_EQ(s.UID, "5000000003");
  s.SNDecimal = 1;
  s.SerialNum = "SN0099";
  EXPECT_EQ(Serials(Round({0, 1})), (std::vector<std::string>{"SN0099", "SN0100"}));
}

TEST_F(HandoutTest, KeptNumbersGoFirstAndNoNumberGoesToTwoDrivesOverThreeRounds) {
  s.SNErrReuse = 1;
  std::multiset<std::string> everHanded;
  std::set<std::string> written;  // numbers a drive carries for good (download passed)
  auto round = [&](std::vector<int> ports, std::vector<int> failed) {
    const auto serials = Serials(Round(ports, failed));
    for (size_t k = 0; k < ports.size(); ++k) {
      const bool downloadFailed = std::ranges::find(failed, ports[k]) != failed.end();
      if (!downloadFailed) {
        EXPECT_TRUE(written.insert(serials[k]).second) << serials[k];
      }
      everHanded.insert(serials[k]);
    }
    return serials;
  };
  // Round 1: ports 1 and 3 fail their download; their numbers are kept.
  EXPECT_EQ(
      round({0, 1, 2, 3}, {1, 3}),
      (std::vector<std::string>{"AB0000000009", "AB000000000A", "AB000000000B", "AB000000000C"}));
  EXPECT_EQ(g.ReuseSNCount, 2u);
  // Round 2: the kept numbers first, then the sequence; port 0 fails again.
  EXPECT_EQ(round({0, 1, 2}, {0}),
            (std::vector<std::string>{"AB000000000A", "AB000000000C", "AB000000000D"}));
  EXPECT_EQ(s.SerialNum, "AB000000000E");
  // Round 3: the number kept in round 2, then the sequence.
  EXPECT_EQ(round({4, 5}, {}), (std::vector<std::string>{"AB000000000A", "AB000000000E"}));
  EXPECT_EQ(g.ReuseSNCount, 0u);
  // Every number that went onto a drive for good went to exactly one.
  EXPECT_EQ(written.size(), 6u);
}

TEST_F(HandoutTest, KeptNumbersNotHandedOutStayAfterTheFailedOnes) {
  s.SNErrReuse = 1;
  g.ReuseSN[0] = "K1";
  g.ReuseSN[1] = "K2";
  g.ReuseSN[2] = "K3";
  g.ReuseSNCount = 3;
  const auto out = Round({0}, {0});
  EXPECT_EQ(out[0].first, "K1");
  EXPECT_EQ(g.ReuseSNCount, 3u);
  EXPECT_EQ(g.ReuseSNNext, 0u);
  EXPECT_EQ(g.ReuseSN[0], "K1");
  EXPECT_EQ(g.ReuseSN[1], "K2");
  EXPECT_EQ(g.ReuseSN[2], "K3");
}

TEST_F(HandoutTest, KeptNumbersWaitWhileNothingIsHandedOutAndTheListStaysWithinFifty) {
  s.SNErrReuse = 1;
  for (uint32_t k = 0; k < 40; ++k) g.ReuseSN[k] = "OLD" + std::to_string(k);
  g.ReuseSNCount = 40;
  s.SNAutoInc = 0;  // nothing is handed out: every drive takes SerialNum, nothing is kept
  EXPECT_EQ(Serials(Round({0, 1}, {0, 1})),
            (std::vector<std::string>{"AB0000000009", "AB0000000009"}));
  EXPECT_EQ(g.ReuseSNCount, 40u);
  EXPECT_EQ(g.ReuseSN[0], "OLD0");

  s.SNAutoInc = 1;
  g.ReuseSNNext = 35;  // 5 left
  std::vector<int> fifty;
  for (int p = 0; p < 50; ++p) fifty.push_back(p);
  // The 5 kept numbers, then 45 of the sequence; all fail: 50 kept in hand-out order.
  const auto serials = Serials(Round(fifty, fifty));
  EXPECT_EQ(serials[0], "OLD35");
  EXPECT_EQ(serials[5], "AB0000000009");
  EXPECT_EQ(g.ReuseSNCount, 50u);
  EXPECT_EQ(g.ReuseSN[0], "OLD35");
  EXPECT_EQ(g.ReuseSN[49], serials[49]);
}

TEST_F(HandoutTest, ScannedNumbersAreUsedAndNeverKept) {
  s.EnBarCode = 1;
  s.SNErrReuse = 1;
  g.PortBarcodeSN[0] = "SCAN0";
  g.PortBarcodeSN[1] = "SCAN1";
  const auto out = Round({0, 1, 2}, {0, 1, 2});
  EXPECT_EQ(Serials(out), (std::vector<std::string>{"SCAN0", "SCAN1", "AB0000000009"}));
  EXPECT_EQ(s.SerialNum, "AB0000000009");  // never advanced
  EXPECT_EQ(g.ReuseSNCount, 0u);
  EXPECT_EQ(s.UID, "5000000003");  // the UID still advances without scanned WWNs
  s.EnBarCodeWWN = 1;
  Round({0});
  EXPECT_EQ(s.UID, "5000000003");
}

// With scanned numbers the counter stands still: a drive whose slot is empty would take the same
// number as every other such drive, so it has none to be given (the round does not start it).
TEST_F(HandoutTest, ADriveWithoutItsScannedNumberHasNone) {
  g.PortBarcodeSN[0] = "SCAN0";
  g.PortBarcodeWWN[0] = "5000000000000A";
  IdentityHandout counted(s, g, false);
  EXPECT_EQ(counted.MissingScan(1), "");  // counted numbers: every drive has one
  s.EnBarCode = 1;
  IdentityHandout scanned(s, g, false);
  EXPECT_EQ(scanned.MissingScan(0), "");
  EXPECT_EQ(scanned.MissingScan(1), kNoScannedSerialText);
  s.EnBarCodeWWN = 1;
  g.PortBarcodeSN[1] = "SCAN1";
  IdentityHandout wwnsScanned(s, g, false);
  EXPECT_EQ(wwnsScanned.MissingScan(0), "");
  EXPECT_EQ(wwnsScanned.MissingScan(1), kNoScannedWwnText);
  s.EnUpdateFirmwareMode = 1;  // the drive's own number, whatever the slot holds
  IdentityHandout update(s, g, false);
  EXPECT_EQ(update.MissingScan(2), "");
}

TEST_F(HandoutTest, TheFirmwareUpdateModeTakesTheDrivesOwnNumberEvenWhenEmpty) {
  s.EnUpdateFirmwareMode = 1;
  g.PortBarcodeSN[0] = "OWN0";
  EXPECT_EQ(Serials(Round({0, 1})), (std::vector<std::string>{"OWN0", ""}));
}

TEST_F(HandoutTest, NothingAdvancesInARebuildRoundOrWithoutTheDownload) {
  s.SNErrReuse = 1;
  g.ReuseSN[0] = "K1";
  g.ReuseSNCount = 1;
  EXPECT_EQ(Serials(Round({0, 1}, {}, true)),
            (std::vector<std::string>{"AB0000000009", "AB0000000009"}));
  s.TestItemEnable[8] = 0;
  Round({0, 1});
  EXPECT_EQ(s.SerialNum, "AB0000000009");
  EXPECT_EQ(s.UID, "5000000000");
  EXPECT_EQ(g.ReuseSNNext, 0u);
  EXPECT_EQ(g.ReuseSNCount, 1u);
}

TEST_F(HandoutTest, ScannedWwnsAndPpidsReplaceTheirFields) {
  g.PortBarcodeWWN[1] = "WWNSCAN";
  g.PortBarcodePPID[1] = "PPIDSCAN";
  records[1].PPID = "OLD";
  Round({1});
  EXPECT_EQ(records[1].WWN, "5000000000");  // neither EnBarCodeWWN nor EnNORPAWWN
  EXPECT_EQ(records[1].PPID, "OLD");        // without EnPPID the record keeps its PPID
  s.EnNORPAWWN = 1;
  s.EnPPID = 1;
  Round({1});
  EXPECT_EQ(records[1].WWN, "WWNSCAN");
  EXPECT_EQ(records[1].PPID, "PPIDSCAN");
}

TEST_F(HandoutTest, AWwnBuiltFromTheSerialNumberReplacesBoth) {
  s.EnBrenvikSnToWWN = 1;
  s.BrenvikSnToWWNMode = 2;
  s.SerialNum = "XY135791357913";
  s.SNDecimal = 1;
  Round({0});
  EXPECT_EQ(records[0].SerialNumber, "135791357913");
  EXPECT_EQ(records[0].WWN, "048200913");
  EXPECT_EQ(s.SerialNum, "XY135791357914");
}

}  // namespace
}  // namespace kx
