// Flash auto-detection: the look-up of the id bytes in the part list, the not-found texts, the
// settings file's four keys, the once-at-a-time gate, and whole detections on the simulated
// station (an ONFI flash, one without ONFI data, failing reads, a drive removed mid-way, an NTFS
// partition), with the device notices of the drive's re-enumeration deferred to the one refresh
// after the detection.
#include "console/flash_detection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/profile_ini.h"
#include "run/refresh_test_support.h"
#include "sim/stand_in_images.h"
#include "support/sample_flash_part.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

// The simulated drives report these five id bytes, so list rows carrying kSampleId are the ones a
// detection can hit. Rows with kOtherId stand beside them to be passed over.
constexpr std::array<uint8_t, 5> kSampleId = {0x2C, 0x84, 0x64, 0x54, 0xA9};
constexpr std::array<uint8_t, 5> kOtherId = {0x98, 0xDE, 0x94, 0x93, 0x76};

// Fills just the fields the tests look at; the rest keep the record's defaults. The chip enable
// count takes no part in the match: further down, rows with 4 and with 2 both become candidates
// for a drive reporting 4.
FlashPart Part(std::string name, std::string partNo, std::array<uint8_t, 5> id, uint32_t ce = 2) {
  FlashPart p;
  p.UniName = std::move(name);
  p.PartNo = std::move(partNo);
  p.FlashId = id;
  p.CECount = ce;
  return p;
}

// Vendors and their parts, in list order.
FlashPartList List(const std::vector<std::pair<std::string, std::vector<FlashPart>>>& vendors) {
  FlashPartList list;
  size_t row = 0;
  for (size_t v = 0; v < vendors.size(); ++v) {
    list.FlashVendorName[v] = vendors[v].first;
    // FlashVendorPartCount holds running start rows, not a count per vendor: vendor v owns the
    // rows from entry v up to entry v + 1. Two vendors with 2 and 3 parts give 0, 2, 5, so part 2
    // of vendor 1 is row 2 + 2 = 4.
    list.FlashVendorPartCount[v] = static_cast<uint32_t>(row);
    for (const FlashPart& p : vendors[v].second) list.FlashPartTable[row++] = p;
    list.FlashVendorPartCount[v + 1] = static_cast<uint32_t>(row);
  }
  return list;
}

// The id bytes lead the table and the rest stays zero, so channel, bank and chip enable counts
// read as 0 unless a test sets them.
std::vector<uint8_t> Table(std::array<uint8_t, 5> id) {
  std::vector<uint8_t> t(kFlashIdTableBytes);
  std::copy(id.begin(), id.end(), t.begin());
  return t;
}

TEST(FlashMatchTest, CandidatesInListOrderAndTheLastOneChosen) {
  // Five rows under two vendors, which are the 5 and the 2 passed to MatchFlashParts below. B1 and
  // B2 share the sample ids but carry a short and an empty part number, so a comparison by ONFI
  // name must drop them although their ids fit.
  const FlashPartList list =
      List({{"Alpha", {Part("A0", "AX1", kOtherId), Part("A1", "MT29F1T08CUCBB", kSampleId)}},
            {"Beta",
             {Part("B0", "MT29F1T08CUCBX", kSampleId), Part("B1", "MT29F9X", kSampleId),
              Part("B2", "", kSampleId)}}});
  struct Case {
    const char* name;
    std::array<uint8_t, 5> id;
    bool onfi;
    std::string onfiName;
    // Pairs of vendor index and part index within that vendor, not table rows: {1, 2} is B2, which
    // sits in row 4.
    std::vector<std::pair<int, int>> candidates;
  };
  // With ONFI data a row needs the ids and its whole part number except the last character at the
  // start of the reported name. MT29F1T08CUCBX has 14 characters, so its first 13 are compared and
  // it matches a name beginning MT29F1T08CUCBB. A 7 in place of the 8 falls within those 13 and
  // rules the row out.
  const Case cases[] = {
      {"same ids, no ONFI: every row is a candidate",
       kSampleId,
       false,
       "",
       {{0, 1}, {1, 0}, {1, 1}, {1, 2}}},
      {"ONFI: the last character of the part number is free",
       kSampleId,
       true,
       "MT29F1T08CUCBBH8    ",
       {{0, 1}, {1, 0}}},
      {"ONFI: an earlier character differs", kSampleId, true, "MT29F1T07CUCBBH8    ", {}},
      {"ONFI: a short name never matches a longer part number", kSampleId, true, "MT29", {}},
      {"other ids", kOtherId, false, "", {{0, 0}}},
      {"no row with these ids", {1, 2, 3, 4, 5}, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlashMatch m = MatchFlashParts(list, 5, 2, Table(c.id), c.onfi, c.onfiName);
    EXPECT_EQ(m.found, !c.candidates.empty());
    ASSERT_EQ(m.candidates.DetectedCount, c.candidates.size());
    for (size_t i = 0; i < c.candidates.size(); ++i) {
      EXPECT_EQ(m.candidates.DetectedVendor[i], c.candidates[i].first) << i;
      EXPECT_EQ(m.candidates.DetectedPartInVendor[i], c.candidates[i].second) << i;
    }
    // The preselected vendor and part are the last candidate in list order. Without a candidate
    // the pair carries no meaning, so it is not looked at.
    if (!c.candidates.empty()) {
      EXPECT_EQ(m.vendor, c.candidates.back().first);
      EXPECT_EQ(m.part, c.candidates.back().second);
    }
  }
}

TEST(FlashMatchTest, AtMostFiftyCandidatesAreKept) {
  std::vector<FlashPart> parts;
  // Sixty matching rows are ten more than the candidate list keeps, which separates the length of
  // that list from the search itself: the search runs on to the last row.
  for (int i = 0; i < 60; ++i) parts.push_back(Part("P" + std::to_string(i), "N", kSampleId));
  const FlashPartList list = List({{"Many", parts}});
  EXPECT_EQ(FlashVendorCount(list), 1u);
  const FlashMatch m = MatchFlashParts(list, 60, 1, Table(kSampleId), false, "");
  EXPECT_EQ(m.candidates.DetectedCount, 50u);
  EXPECT_EQ(m.candidates.DetectedPartInVendor[49], 49);
  EXPECT_EQ(m.part, 59);  // the last match stays selected all the same
}

TEST(FlashMatchTest, NotFoundDetail) {
  std::vector<uint8_t> t = Table(kSampleId);
  // Bytes 7, 8 and 9 of the table supply the totals of channels and banks and the chip enable
  // count, in that order, although the text prints the chip enables first.
  t[7] = 4;
  t[8] = 2;
  t[9] = 8;
  // The ONFI name goes into the text with its padding blanks, and the id bytes appear as
  // upper-case hex without a prefix.
  EXPECT_EQ(NotFoundDetail(true, "MT29F1T08CUCBBH8    ", t),
            "Flash's Part number: MT29F1T08CUCBBH8    \nFlash's CE: 8\nFlash's Maker Code: 2C\n"
            "Flash's Device Code: 84\nFlash's 3rd Code: 64\nFlash's 4th Code: 54\nFlash's 5th "
            "Code: A9\nSSD's total channel: 4\nSSD's total bank: 2\n");
  // Without ONFI data the part number line is left out, whatever name is passed. A zero id byte
  // prints as a single 0, not as 00.
  EXPECT_EQ(NotFoundDetail(false, "ignored", std::vector<uint8_t>(kFlashIdTableBytes)),
            "Flash's CE: 0\nFlash's Maker Code: 0\nFlash's Device Code: 0\nFlash's 3rd Code: "
            "0\nFlash's 4th Code: 0\nFlash's 5th Code: 0\nSSD's total channel: 0\nSSD's total "
            "bank: 0\n");
}

// The file is edited in place. A key already in [FlashSetting] is rewritten where it stands,
// losing the blanks around its equals sign; the missing Bank and DrvCurrent go in at the end of
// that section, ahead of [Setting]. The Channel of the other section, the comment line, the
// unknown key and the CRLF line ends must survive.
TEST(SaveFlashSettingTest, WritesTheFourKeysAndLeavesTheRestAlone) {
  platform::TestPlatform platform;
  testing::TempDir dir("save_flash_setting");
  const std::string before =
      "; station\r\n[FlashSetting]\r\nFlashUniName=OLD\r\nChannel = 1\r\nOther=7\r\n"
      "[Setting]\r\nChannel=9\r\n";
  dir.Write("KXMPTOOL.ini", before);
  SettingBlockRecord s;
  s.FlashUniName = "B1";
  s.Channel = 4;
  s.Bank = 2;
  s.DrvCurrent = 3;
  ASSERT_TRUE(SaveFlashSetting("KXMPTOOL.ini", dir.Path().string(), s));
  EXPECT_EQ(testing::TempDir::Read(dir.File("KXMPTOOL.ini")),
            "; station\r\n[FlashSetting]\r\nFlashUniName=B1\r\nChannel=4\r\nOther=7\r\n"
            "Bank=2\r\nDrvCurrent=3\r\n[Setting]\r\nChannel=9\r\n");
  // An absolute path is taken as it is.
  ASSERT_TRUE(SaveFlashSetting(dir.File("other.ini"), "/nonexistent", s));
  // The folder argument of the call above does not exist, so the value can be read back only if
  // the absolute path was used without it.
  EXPECT_EQ(platform::ProfileIni(dir.File("other.ini")).ReadInt("FlashSetting", "Channel", 0), 4);
}

TEST(ApplyDetectedChoiceTest, PagesAndSettingsTakeTheChoice) {
  struct Case {
    const char* name;
    bool bankMapSet;
    std::array<uint8_t, 8> wantMap;
  };
  // 9 lies outside the map's values 0 to 7, so a bank entry that was not written can be told from
  // one that was.
  const std::array<uint8_t, 8> keep{9, 9, 9, 9, 9, 9, 9, 9};
  const std::array<uint8_t, 8> map{0, 2, 4, 6, 1, 3, 5, 7};
  for (const Case& c : {Case{"bank map set", true, map}, Case{"no bank map", false, keep}}) {
    SCOPED_TRACE(c.name);
    const DetectedChoice choice{.vendor = 2,
                                .part = 5,
                                .channel = 4,
                                .bank = 2,
                                .channelIndex = 3,
                                .bankIndex = 1,
                                .bankMapSet = c.bankMapSet,
                                .bankMap = map};
    SettingBlockRecord s;
    // The eight bank entries are separate fields of the record; the pointers let the loops below
    // fill and compare them by index.
    uint8_t* banks[] = {&s.FwBankSet0, &s.FwBankSet1, &s.FwBankSet2, &s.FwBankSet3,
                        &s.FwBankSet4, &s.FwBankSet5, &s.FwBankSet6, &s.FwBankSet7};
    for (uint8_t* b : banks) *b = 9;
    FormState form;
    // The part list's rebuild sees the vendor and the preselected part and resets the part's
    // choice, as the page's list rebuild does; the detected part is chosen after it.
    int rebuilds = 0;
    ApplyDetectedChoice(choice, s, form, [&] {
      ++rebuilds;
      EXPECT_EQ(form.FlashVendorCmbx.index, 2);
      // The chosen part has to be set before the rebuild, since that is where the rebuilt list
      // gets its preselection. The channel choice, checked next, comes only afterwards.
      EXPECT_EQ(form.ChosenPartIndex, 5);
      EXPECT_NE(form.FlashChanCmBx.index, 3);
      // Clearing the index here makes the later check for 5 meaningful: it passes only if the part
      // is chosen again once the rebuild has returned.
      form.FlashCodeCmBx.index = -1;
    });
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(form.FlashCodeCmBx.index, 5);
    EXPECT_EQ(form.FlashChanCmBx.index, 3);
    EXPECT_EQ(form.FlashBankCmBx.index, 1);
    // The choice above names no drive current, yet the form and the settings are both expected to
    // hold kDetectedDrvCurrent.
    EXPECT_EQ(form.DrvCurrentCmBx.index, kDetectedDrvCurrent);
    // The settings take the counts themselves while the form takes positions in the choice lists:
    // 4 channels here, index 3 there.
    EXPECT_EQ(s.Channel, 4);
    EXPECT_EQ(s.Bank, 2);
    EXPECT_EQ(s.DrvCurrent, kDetectedDrvCurrent);
    for (size_t k = 0; k < std::size(banks); ++k) EXPECT_EQ(*banks[k], c.wantMap[k]) << k;
  }
}

TEST(DetectionGateTest, OnceAtATimeWithOneRefreshAfter) {
  int refreshes = 0;
  std::vector<bool> states;
  DetectionGate gate([&] { ++refreshes; });
  gate.onRunningChanged = [&](bool running) { states.push_back(running); };
  testing::FakeTimer inner;
  // The gated timer wraps the inner one and asks the gate when the callback falls due, not when it
  // is armed. The inner timer therefore fires in both states, and the gate decides whether the
  // callback runs.
  GatedRescanTimer timer(inner, gate);
  int fired = 0;

  EXPECT_FALSE(gate.Defer());  // nothing runs: a refresh may go ahead
  timer.Arm(1500, [&] { ++fired; });
  EXPECT_TRUE(inner.Fire());
  EXPECT_EQ(fired, 1);

  ASSERT_TRUE(gate.Begin());
  // A second Begin is refused with false and leaves the running detection as it is, so a caller
  // must not go on, nor call End, after a refusal.
  EXPECT_FALSE(gate.Begin());
  EXPECT_TRUE(gate.Running());
  timer.Arm(1500, [&] { ++fired; });
  EXPECT_TRUE(inner.Fire());
  timer.Arm(200, [&] { ++fired; });
  EXPECT_TRUE(inner.Fire());
  EXPECT_EQ(fired, 1);
  // Both due callbacks were swallowed and counted. They are not replayed later; the single refresh
  // run by End stands in for them, however many there were.
  EXPECT_EQ(gate.Deferred(), 2);
  EXPECT_EQ(refreshes, 0);
  gate.End();
  EXPECT_EQ(refreshes, 1);
  gate.End();  // once
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(gate.Running());
  // The listener hears real changes only: the refused Begin and the second End add no entry.
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

// ---- Detection on the simulated station ----

class TestDetectionView final : public FlashDetectionView {
 public:
  // Ports count as checked unless a test lists them, so most tests need no set-up for this.
  bool PortChecked(int port) const override { return !unchecked.contains(port); }
  void SetIdle() override { ++idle; }
  Task<void> WaitPortsReady() override {
    ++waits;
    // The hook runs inside the detection, at the point where it waits for the ports to come back.
    // Tests use it to remove a drive or to let a timer fall due at exactly that moment; left
    // empty, the wait completes at once.
    if (waitPortsReady) waitPortsReady();
    co_return;
  }
  void ApplyDetected(const DetectedChoice& c) override {
    applied.push_back(c);
    // The page's round trip: the selected part's name and the offered counts become settings.
    SettingBlockRecord& s = TheStation().SettingBlock;
    const FlashPartList& list = TheStation().FlashList;
    // A part's row is its vendor's start row plus its index in the vendor. With the fixture's list
    // the start rows are 0, 1, 3, so vendor 1, part 1 is row 2, which is B1.
    s.FlashUniName = list.FlashPartTable[list.FlashVendorPartCount[static_cast<size_t>(c.vendor)] +
                                         static_cast<size_t>(c.part)]
                         .UniName;
    // Indices are turned back into counts through the choice tables, index 3 giving 4 channels.
    // The drive current and the bank map are not written here, so the values found in the settings
    // later come from the code under test.
    s.Channel = static_cast<uint8_t>(kChannelChoiceTable[static_cast<size_t>(c.channelIndex)]);
    s.Bank = static_cast<uint8_t>(kBankChoiceTable[static_cast<size_t>(c.bankIndex)]);
  }
  void ShowResult(const DetectionResults& r) override { shown.push_back(r); }
  void ChooseFirmwareFiles() override { ++firmwareChoices; }

  std::set<int> unchecked;
  int idle = 0;
  int waits = 0;
  std::function<void()> waitPortsReady;
  std::vector<DetectedChoice> applied;
  std::vector<DetectionResults> shown;
  int firmwareChoices = 0;
};

class DetectionTest : public testing::RefreshFixture {
 protected:
  DetectionTest() {
    std::string error;
    EXPECT_TRUE(sim::WriteStandInProgramImages(dir.Path(), error)) << error;
    st->GdpProgramPath = dir.File("GDP.bin");
    st->TestProgramPath = dir.File("satatest.bin");
    testing::SetSampleFlashPart(st->FlashParam);
    // A0 has foreign ids. B0 and B1 share the drive's ids and differ in the 13th character of the
    // part number, so the ids alone yield two candidates and an ONFI name narrows them to one.
    st->FlashList = List({{"Alpha", {Part("A0", "AX1", kOtherId)}},
                          {"Beta",
                           {Part("B0", "MT29F1T08CUCBX", kSampleId, 4),
                            Part("B1", "MT29F1T08CUCCY", kSampleId, 2)}}});
    st->SettingBlock.EnGetFlashParamTab = 1;
    // These starting values differ from what a successful detection yields, a B part with 4
    // channels, 4 banks and drive current 3, so a run that must leave the settings alone is told
    // apart from one that wrote them.
    st->SettingBlock.FlashUniName = "A0";
    st->SettingBlock.Channel = 1;
    st->SettingBlock.Bank = 1;
    st->SettingBlock.DrvCurrent = 1;
    APGlobalRecord& g = run->APGlobal;
    g.ChannelChoices = kChannelChoiceTable;
    g.ChannelChoiceCount = kChannelChoiceTable.size();
    g.BankChoices = kBankChoiceTable;
    g.BankChoiceCount = kBankChoiceTable.size();
    // The end of a detection gives back the detect button but not START. START stays off until a
    // refresh has looked at the ports again, which one of the tests below relies on.
    gate.onRunningChanged = [this](bool running) {
      view.flashAutoDetectEnabled = !running;
      if (running) view.startEnabled = false;
    };
    EXPECT_TRUE(gatedRefresh.StartDeviceEvents());
  }
  // The device events go to gatedRefresh, a member, so they are stopped in the destructor's body,
  // before the members are destroyed.
  ~DetectionTest() override { gatedRefresh.StopDeviceEvents(); }

  // Without an onfi argument the drive has no ONFI data. Hub ports count from 1 and the station's
  // ports from 0, so a drive on hub port 1 is examined as port 0.
  std::shared_ptr<sim::SimDrive> PlugFlashDrive(int hubPort, const char* chipId = "k704",
                                                std::optional<std::string> onfi = {}) {
    sim::SimDriveConfig config;
    config.userSectors = 4'194'304;
    config.inquiry.chipId = sim::ChipId(chipId);
    if (std::string_view(chipId) == "R10X") config.frontEnd = sim::FrontEndKind::MakerUsb;
    testing::SetSampleDriveFlash(config);
    config.controller.diagnostic.onfiModel = std::move(onfi);
    return station.Plug(root, hubPort, config);
  }
  // Runs the detection to its end from the event loop.
  void Detect() {
    // The click only starts the job; the detection then advances while the event loop is served.
    // The gate has to be free again by the time the job has ended.
    detect.FlashAutoDetectBtnClick();
    ASSERT_TRUE(ServeUntil([&] { return !detect.Running(); }));
    EXPECT_FALSE(gate.Running());
  }
  // Serves the event loop until `done` or 30 s.
  template <class Done>
  static bool ServeUntil(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30'000) testing::ProcessEvents();
    // The condition is asked once more, so a run into the time limit returns false and fails the
    // caller's assertion instead of passing as finished.
    return done();
  }
  std::string SavedIni() { return testing::TempDir::Read(dir.File("KXMPTOOL.ini")); }

  testing::TempDir dir{"flash_detection"};
  // The order of these members matters: each is built from ones above it, the timer from the gate,
  // the refresh from the timer, the detection from the gate, the view and the folder. Destruction
  // runs in reverse, so the detection goes before what it refers to.
  DetectionGate gate;
  GatedRescanTimer gatedTimer{timer, gate};
  PortRefresh gatedRefresh{view, prompts, gatedTimer};
  TestDetectionView detectView;
  testing::ScriptedUi ui;
  FlashAutoDetect detect{gate, detectView, ui, dir.Path().string()};
  int refreshesAfter = 0;
};

TEST_F(DetectionTest, NoMatchedDriveChangesNothing) {
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  // The event loop is not served after the click: with no matched drive the detection refuses on
  // the spot, with one message and the gate already released.
  detect.FlashAutoDetectBtnClick();
  EXPECT_FALSE(gate.Running());
  EXPECT_EQ(ui.Texts(), std::vector<std::string>{std::string(kNoDeviceText)});
  EXPECT_EQ(detectView.waits, 0);
  EXPECT_TRUE(detectView.applied.empty());
}

// One drive and what its detection must yield. The candidates are vendor and part indices, and the
// last pair names the same row as the part field.
struct DriveCase {
  const char* name;
  const char* chipId;
  std::optional<std::string> onfi;
  std::vector<sim::FaultRule> faults;
  // With 0 the ONFI name is still read and reported, but it no longer narrows the candidates: in
  // OnfiNameNotCompared an unlisted name finds B0 and B1 by their ids.
  uint8_t enGetFlashParamTab;
  bool found;
  std::vector<std::pair<int, int>> candidates;
  std::string part;       // the settings' FlashUniName after it
  std::string onfiName;   // OnfiPartName
  std::string debugLine;  // what the parameter page read said
  std::vector<std::string> messages;
};

class DriveKindTest : public DetectionTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveKindTest, DetectsTheFlashAndAppliesTheChoice) {
  const DriveCase& c = GetParam();
  st->SettingBlock.EnGetFlashParamTab = c.enGetFlashParamTab;
  st->BinHeaderInfo.GdpFlashCode = "08CB";
  auto drive = PlugFlashDrive(1, c.chipId, c.onfi);
  PlugFlashDrive(2);  // a second selected drive is never examined
  // The faults are in place before the enumeration, so they hit just the sub-opcodes named in the
  // case and leave the drive to be matched normally.
  for (const sim::FaultRule& f : c.faults) drive->AddFault(f);
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  ASSERT_EQ(run->MatchedDeviceCount, 2u);
  auto second = station.DriveAt(root, 2);
  // Enumeration talks to both drives. Clearing the log here leaves only the detection's own
  // traffic for the check further down.
  second->ClearLog();
  const FlashParamRecord flashBefore = st->FlashParam;

  Detect();

  EXPECT_EQ(detect.Port(), 0);
  EXPECT_EQ(detect.Found(), c.found);
  EXPECT_EQ(ui.Texts(), c.messages);
  EXPECT_TRUE(platform.debug.Contains(c.debugLine)) << c.debugLine;
  EXPECT_EQ(detect.Results().OnfiPartName, c.onfiName);
  // The examined drive is left with vendor commands enabled in mode 11.
  EXPECT_EQ(drive->WithState([](sim::SimDriveState& s) { return s.controller.LastEnableMode(); }),
            std::optional<uint8_t>(11));
  // Byte 2 of the data sent is the sub-opcode, and 0x10 is the parameter page read. The size is
  // tested first because calls without data, or with very little, are logged too.
  for (const auto& call : second->LoggedCalls())
    EXPECT_FALSE(call.dataOut.size() > 2 && call.dataOut[2] == 0x10) << "second drive read";
  if (c.found) {
    ASSERT_EQ(detectView.applied.size(), 1u);
    const DetectedChoice& choice = detectView.applied[0];
    EXPECT_EQ(choice.channel, 4);
    EXPECT_EQ(choice.bank, 4);
    EXPECT_EQ(choice.channelIndex, 3);
    EXPECT_EQ(choice.drvCurrent, 3);
    EXPECT_TRUE(choice.bankMapSet);
    // Four banks give the map 0, 1, 2, 3; the entries past the bank count are 0.
    EXPECT_EQ(choice.bankMap, (std::array<uint8_t, 8>{0, 1, 2, 3, 0, 0, 0, 0}));
    ASSERT_EQ(detectView.shown.size(), 1u);
    const DetectionResults& r = detectView.shown[0];
    ASSERT_EQ(r.DetectedCount, c.candidates.size());
    for (size_t i = 0; i < c.candidates.size(); ++i) {
      EXPECT_EQ(r.DetectedVendor[i], c.candidates[i].first);
      EXPECT_EQ(r.DetectedPartInVendor[i], c.candidates[i].second);
    }
    EXPECT_EQ(detectView.firmwareChoices, 1);
    EXPECT_EQ(st->SettingBlock.FlashUniName, c.part);
    EXPECT_EQ(st->SettingBlock.DrvCurrent, 3);
    EXPECT_EQ(st->SettingBlock.FwBankSet1, 1);
    // No settings file existed before, so it is created with this one section. Its lines end in a
    // plain LF, unlike the existing CRLF file edited in the test further up, which kept its line
    // ends.
    EXPECT_EQ(SavedIni(),
              "[FlashSetting]\nFlashUniName=" + c.part + "\nChannel=4\nBank=4\nDrvCurrent=3\n");
  } else {
    // Without a match nothing may reach the page, the settings or the disk; even an empty settings
    // file would be a failure.
    EXPECT_TRUE(detectView.applied.empty());
    EXPECT_TRUE(detectView.shown.empty());
    EXPECT_EQ(detectView.firmwareChoices, 0);
    EXPECT_EQ(st->SettingBlock.FlashUniName, "A0");
    EXPECT_EQ(st->SettingBlock.Channel, 1);
    EXPECT_EQ(st->SettingBlock.DrvCurrent, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("KXMPTOOL.ini")));
  }
  // The neutral load values stayed in the port's run: the station's flash parameters are as
  // they were.
  EXPECT_EQ(st->FlashParam.BankMap, flashBefore.BankMap);
  EXPECT_EQ(st->FlashParam.Banks, flashBefore.Banks);
  EXPECT_EQ(st->FlashParam.DrvCurrent, flashBefore.DrvCurrent);
}

const std::string kFoundNoName =
    "Flash's CE: 4\nFlash's Maker Code: 2C\nFlash's Device Code: 84\nFlash's 3rd Code: 64\n"
    "Flash's 4th Code: 54\nFlash's 5th Code: A9\nSSD's total channel: 4\nSSD's total bank: 4\n";
// The text for an id table that was never filled, as when the information block cannot be read or
// the drive is gone.
const std::string kZeros =
    "Flash's CE: 0\nFlash's Maker Code: 0\nFlash's Device Code: 0\nFlash's 3rd Code: 0\n"
    "Flash's 4th Code: 0\nFlash's 5th Code: 0\nSSD's total channel: 0\nSSD's total bank: 0\n";
const std::string kNotFound(kNotFoundText);

// Reported names are padded with blanks to 20 characters: MT29F1T08CUCCYH8 has 16 and gains four.
// A failing parameter page is no reason to give up, as the match falls back to the ids and finds
// both B parts. A failing information block leaves no ids at all, so that case ends as not found
// with zeros in the detail text.
INSTANTIATE_TEST_SUITE_P(
    Drives, DriveKindTest,
    ::testing::Values(DriveCase{"OnfiBridge",
                                "k704",
                                "MT29F1T08CUCCYH8",
                                {},
                                1,
                                true,
                                {{1, 1}},
                                "B1",
                                "MT29F1T08CUCCYH8    ",
                                "######### - Flash full name is MT29F1T08CUCCYH8    \r\n",
                                {}},
                      DriveCase{"OnfiUsbDevice",
                                "R10X",
                                "MT29F1T08CUCBXZZZ",
                                {},
                                1,
                                true,
                                {{1, 0}},
                                "B0",
                                "MT29F1T08CUCBXZZZ   ",
                                "######### - ONFI flash\r\n",
                                {}},
                      DriveCase{"OnfiNameNotInTheList",
                                "k704",
                                "MT29F2T08CUCBBH8",
                                {},
                                1,
                                false,
                                {},
                                "",
                                "MT29F2T08CUCBBH8    ",
                                "######### - ONFI flash\r\n",
                                {kNotFound,
                                 "Flash's Part number: MT29F2T08CUCBBH8    \n" + kFoundNoName}},
                      DriveCase{"OnfiNameNotCompared",
                                "k704",
                                "MT29F2T08CUCBBH8",
                                {},
                                0,
                                true,
                                {{1, 0}, {1, 1}},
                                "B1",
                                "MT29F2T08CUCBBH8    ",
                                "######### - ONFI flash\r\n",
                                {}},
                      DriveCase{"NotOnfi",
                                "k704",
                                std::nullopt,
                                {},
                                1,
                                true,
                                {{1, 0}, {1, 1}},
                                "B1",
                                "",
                                "######### - None ONFI flash\r\n",
                                {}},
                      DriveCase{"ParameterPageFails",
                                "k704",
                                "MT29F2T08CUCBBH8",
                                {{sim::FaultKind::CallFailed, sim::OnSubOpcode(0x10), 0}},
                                1,
                                true,
                                {{1, 0}, {1, 1}},
                                "B1",
                                "",
                                "######### - Get Flash parameter failed!\r\n",
                                {}},
                      DriveCase{"InformationBlockFails",
                                "k704",
                                std::nullopt,
                                {{sim::FaultKind::CallFailed, sim::OnSubOpcode(0x05), 0}},
                                1,
                                false,
                                {},
                                "",
                                "",
                                "######### - None ONFI flash\r\n",
                                {kNotFound, kZeros}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectionTest, ReenumerationDuringTheDetectionWaitsForTheOneRefreshAfterIt) {
  auto drive = PlugFlashDrive(1);
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  // Plugging in and enumerating may already have run refreshes, so the test counts from here.
  const int refreshesBefore = RefreshesRun();
  // Starting at -1 makes the later check for 0 fail if the hook never ran.
  int refreshesDuring = -1;
  detectView.waitPortsReady = [&] {
    // 0x83 mode 10: the drive leaves the bus and comes back
    testing::RunToEnd(gatedRefresh.WaitPortsReady());
    testing::ProcessEvents();
    EXPECT_TRUE(platform.debug.Contains("DeviceChange by FlashAutoDetectBtn \r\n"));
    EXPECT_TRUE(platform.debug.Contains("Normal Plug-in event captured\r\n"));
    ASSERT_TRUE(timer.armedMs.has_value());
    EXPECT_TRUE(timer.Fire());  // the re-scan timer falls due inside the detection
    refreshesDuring = RefreshesRun() - refreshesBefore;
  };
  // The refresh is a job of its own. Waiting for it inside the callback means it has finished by
  // the time the gate's End returns, so the counts and the START button can be checked right after
  // Detect.
  gate.SetRefresh([&] {
    ++refreshesAfter;
    gatedRefresh.OnRescanTimer();
    ServeEventsUntil([&] { return !gatedRefresh.RefreshJob().Running(); });
  });
  Detect();
  EXPECT_EQ(refreshesDuring, 0);
  EXPECT_EQ(gate.Deferred(), 1);
  EXPECT_EQ(refreshesAfter, 1);
  EXPECT_EQ(RefreshesRun() - refreshesBefore, 1);
  EXPECT_TRUE(detect.Found());
  EXPECT_TRUE(view.flashAutoDetectEnabled);
  EXPECT_TRUE(view.startEnabled);  // the refresh after it enabled START again
}

// The flash reads hang on the drive: meanwhile the event loop hears a drive plugged in (its
// re-scan waits for the detection) and the operator's cancel, or the detection is dropped with
// its window. Either way the hanging read ends, nothing is applied or shown and the port's run
// context is released; a cancelled detection ends with the one refresh, a dropped one without.
// How the detection on a hanging drive ends: its Cancel, its window gone (dropped), or a close
// request (every job cancelled).
enum class HangingEnd : uint8_t { Cancelled, Dropped, Closed };

class HangingDriveTest : public DetectionTest, public ::testing::WithParamInterface<HangingEnd> {};

TEST_P(HangingDriveTest, TheEventLoopServesANoticeAndACancelMeanwhile) {
  const bool dropped = GetParam() == HangingEnd::Dropped;
  auto drive = PlugFlashDrive(1);
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  ASSERT_EQ(run->MatchedDeviceCount, 1u);
  // A stalled call does not return by itself, so the detection stays inside its parameter page
  // read until something ends it.
  drive->AddFault(sim::Fault(sim::FaultKind::Stall, sim::OnSubOpcode(0x10)));
  gate.SetRefresh([&] {
    ++refreshesAfter;
    gatedRefresh.OnRescanTimer();
  });
  // The test owns this detection instead of using the fixture's, because one of the ends destroys
  // it while it is running.
  auto detection = std::make_unique<FlashAutoDetect>(gate, detectView, ui, dir.Path().string());
  detection->FlashAutoDetectBtnClick();
  EXPECT_TRUE(detection->Running());
  EXPECT_TRUE(detection->DetectionJob().Holds(0));
  // Waiting until the read really hangs matters: an earlier cancel would be seen between two steps
  // and would not show that a blocked call can be ended.
  ASSERT_TRUE(ServeUntil([&] { return drive->StalledCalls() == 1; }));

  PlugFlashDrive(2);
  ASSERT_TRUE(ServeUntil([&] { return timer.armedMs.has_value(); }));
  EXPECT_TRUE(timer.Fire());
  EXPECT_EQ(gate.Deferred(), 1);
  // The second drive is plugged in but not yet counted, since its re-scan was held back by the
  // gate.
  EXPECT_EQ(run->MatchedDeviceCount, 1u);
  EXPECT_TRUE(detection->Running());

  if (dropped) {
    detection.reset();
  } else {
    // The end is requested from within the event loop, as a click would be, so it passes only if
    // the loop is still served while the read hangs.
    QTimer::singleShot(0, [&] {
      if (GetParam() == HangingEnd::Closed)
        Job::CancelAll();
      else
        detection->Cancel();
    });
    ASSERT_TRUE(ServeUntil([&] { return !detection->Running(); }));
    // the one refresh after the detection runs as a job of its own
    ASSERT_TRUE(ServeUntil([&] { return !gatedRefresh.RefreshJob().Running(); }));
  }
  EXPECT_FALSE(gate.Running());
  EXPECT_EQ(drive->StalledCalls(), 0);
  EXPECT_EQ(FindRunContext(0)->Route, nullptr);
  EXPECT_TRUE(ui.Texts().empty());
  EXPECT_TRUE(detectView.applied.empty());
  EXPECT_TRUE(detectView.shown.empty());
  EXPECT_EQ(st->SettingBlock.FlashUniName, "A0");
  // Destroying the detection frees the gate without a refresh. The drive plugged in meanwhile
  // therefore stays uncounted, leaving 1 matched device, while the other two ends refresh and find
  // 2.
  EXPECT_EQ(refreshesAfter, dropped ? 0 : 1);
  EXPECT_EQ(run->MatchedDeviceCount, dropped ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Ends, HangingDriveTest,
                         ::testing::Values(HangingEnd::Cancelled, HangingEnd::Dropped,
                                           HangingEnd::Closed),
                         [](const auto& info) {
                           switch (info.param) {
                             case HangingEnd::Cancelled:
                               return "Cancelled";
                             case HangingEnd::Dropped:
                               return "Dropped";
                             default:
                               return "Closed";
                           }
                         });

TEST_F(DetectionTest, ADriveRemovedMidWay) {
  PlugFlashDrive(1);
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  gate.SetRefresh([&] {
    gatedRefresh.OnRescanTimer();
    ServeEventsUntil([&] { return !gatedRefresh.RefreshJob().Running(); });
  });
  // The drive first returns from its re-enumeration and is then pulled, so the wait itself
  // succeeds and the reads that follow it are the ones to fail.
  detectView.waitPortsReady = [&] {
    testing::RunToEnd(gatedRefresh.WaitPortsReady());
    station.Unplug(root, 1);
    testing::ProcessEvents();
  };
  Detect();
  EXPECT_FALSE(detect.Found());
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{kNotFound, kZeros}));
  EXPECT_TRUE(detectView.applied.empty());
  // The refresh after the detection saw the port empty.
  EXPECT_EQ(Live(0).Present, 0u);
  EXPECT_EQ(run->MatchedDeviceCount, 0u);
}

TEST_F(DetectionTest, GuardsAndPortChoice) {
  auto first = PlugFlashDrive(1);
  PlugFlashDrive(2);
  testing::RunToEnd(gatedRefresh.EnumUSBDevice());
  {
    SCOPED_TRACE("no port both supported and checked");
    // Both drives are matched but neither port is checked. This gives the same two texts as a
    // failed look-up, and the run ends before the wait for the ports.
    detectView.unchecked = {0, 1};
    Detect();
    EXPECT_EQ(ui.Texts(), (std::vector<std::string>{kNotFound, kZeros}));
    EXPECT_EQ(detectView.waits, 0);
  }
  {
    SCOPED_TRACE("the lowest checked port is examined");
    // The scripted answers pile up across runs of the same detection object, so they are cleared
    // before each block.
    ui.shown.clear();
    detectView.unchecked = {0};
    Detect();
    EXPECT_EQ(detect.Port(), 1);
    EXPECT_TRUE(detect.Found());
  }
  {
    SCOPED_TRACE("an NTFS partition stops the detection without a further message");
    ui.shown.clear();
    detectView.unchecked.clear();
    std::vector<uint8_t> mbr(512, 0);
    // Offset 450 is the type byte of the first partition entry, 446 + 4, and 0x07 is the NTFS
    // type. The bytes 0x55 0xAA at the end mark the sector as a valid MBR.
    mbr[450] = 0x07;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    first->WriteUserSectors(0, mbr);
    const int waits = detectView.waits;
    Detect();
    // The message counts drives from 1, so #1 is port 0.
    EXPECT_EQ(ui.Texts(),
              std::vector<std::string>{
                  "Please remove the #1 SSD's disk partition (NTFS) before initialize the SSD."});
    EXPECT_EQ(detectView.idle, 1);
    // An unchanged count shows that the partition check comes before the wait, and so before the
    // drive is made to re-enumerate.
    EXPECT_EQ(detectView.waits, waits);
    EXPECT_EQ(detect.Port(), 0);
    SCOPED_TRACE("unless partitions are not checked");
    ui.shown.clear();
    // The partition is still on the drive; only this setting lets the same port through.
    st->SettingBlock.EnNoCheckPartition = 1;
    Detect();
    EXPECT_TRUE(detect.Found());
    EXPECT_EQ(detect.Port(), 0);
  }
}

}  // namespace
}  // namespace kx::console
