// The input box's core: captions and fields per mode, what each mode stores where, the
// serial-number form, and the MES exchange with its outcomes (a stand-in transport; the real
// client is in mes_exchange_test.cpp).
#include "console/input_box.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/refresh_test_support.h"
#include "run/run_records.h"
#include "support/scripted_ui.h"

namespace kx::console {
namespace {

using Next = InputBoxCore::Next;

// Stands in for the MES client: it records requests and holds the callback until the test answers,
// so a test can look at the box while it waits. An exchange counts as running for as long as a
// callback is held.
class FakeMes final : public MesTransport {
 public:
  void Start(const std::string& request, std::function<void(MesOutcome)> done) override {
    requests.push_back(request);
    // With an outcome set beforehand, the callback runs inside Start, before the box's Ok has
    // returned, and the exchange never counts as running.
    if (immediate) {
      done(*immediate);
      return;
    }
    done_ = std::move(done);
  }
  bool Running() const override { return static_cast<bool>(done_); }
  void Cancel() override {
    // The callback is dropped without being called, so a cancelled exchange reports no outcome.
    done_ = nullptr;
    ++cancels;
  }
  void Answer(MesOutcome outcome) {
    // The callback is taken out and the member emptied before the call, so Running() is already
    // false inside it and a new Start from there would not be wiped afterwards. An exchange must
    // be pending: calling an empty std::function throws.
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }
  void Reply(std::string_view output) {
    Answer({MesStatus::Answered, ParseMesReply(output), "c", {}});
  }

  std::vector<std::string> requests;
  std::optional<MesOutcome> immediate;
  int cancels = 0;

 private:
  std::function<void(MesOutcome)> done_;
};

// Builds the box over a scripted UI and the fake transport, and collects what the box reports
// after a wait. The box is constructed from ui and mes, so it has to be declared after them.
class InputBoxTest : public ::testing::Test {
 protected:
  InputBoxTest() {
    run->LocalIP = "10.1.2.3";
    box.onMesReply = [this](InputBoxCore::Reply r) { replies.push_back(r); };
  }
  // Ports count from 0 here, while the captions show them from 1: port 2 appears as Port3.
  PortRecord& Live(int port) { return run->PortStatusTable[static_cast<size_t>(port)]; }
  APGlobalRecord& G() { return run->APGlobal; }

  platform::TestPlatform platform;
  ScopedStation st;
  ScopedRunRecords run;
  testing::ScriptedUi ui;
  FakeMes mes;
  InputBoxCore box{ui, mes};
  std::vector<InputBoxCore::Reply> replies;
};

TEST_F(InputBoxTest, CaptionsLabelsAndLengthsPerMode) {
  struct Case {
    int mode;
    int port;
    uint8_t barCodeInputMode;
    const char* caption;
    const char* label1;
    int max1;
    bool second;
    int top;
    int height;
  };
  // With barCodeInputMode 1 the caption loses its port number in modes 1, 3 and 4, but mode 2
  // keeps it, because a WWN still belongs to one port. Port 49 gives Port50.
  const Case cases[] = {
      {1, 0, 0, "Please Input the SN(Port1)", "Serial Number", 39, false, 80, 160},
      {1, 2, 1, "Please Input the SN", "Serial Number", 39, false, 80, 160},
      {2, 2, 0, "Please Input the WWN or UID(Port3)", "WWN or UID", 17, false, 80, 160},
      {2, 2, 1, "Please Input the WWN or UID(Port3)", "WWN or UID", 17, false, 80, 160},
      {3, 49, 0, "Please Input the PPID(Port50)", "Customer P/N(PPID)", 23, false, 80, 160},
      {3, 4, 1, "Please Input the PPID", "Customer P/N(PPID)", 23, false, 80, 160},
      {4, 9, 0, "Please Input the SN and PPID(Port10)", "Serial Number", 39, true, 140, 188},
      {4, 9, 1, "Please Input the SN and PPID", "Serial Number", 39, true, 140, 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const InputBoxLayout l = InputBoxLayoutFor(c.mode, c.port, c.barCodeInputMode);
    EXPECT_TRUE(l.known);
    EXPECT_EQ(l.caption, c.caption);
    EXPECT_EQ(l.label1, c.label1);
    EXPECT_EQ(l.maxLength1, c.max1);
    EXPECT_EQ(l.secondVisible, c.second);
    // The second label and length are compared just where the second field is visible; for the
    // other modes the test leaves them open.
    if (c.second) {
      EXPECT_EQ(l.label2, "Customer P/N(PPID)");
      EXPECT_EQ(l.maxLength2, 23);
    }
    EXPECT_EQ(l.buttonsTop, c.top);
    EXPECT_EQ(l.height, c.height);
  }
  // Showing mode 4 after mode 1 shows the second field again; an unknown mode changes nothing.
  box.Show(1, 0);
  box.Show(4, 0);
  EXPECT_TRUE(box.Layout().secondVisible);
  box.Show(7, 0);
  EXPECT_TRUE(box.Layout().secondVisible);
  EXPECT_FALSE(InputBoxLayoutFor(0, 0, 0).known);
}

// The MES setting is not switched on here, so Ok stores at once and returns Close; the check at
// the end that no request was made confirms it.
TEST_F(InputBoxTest, WhatEachModeStoresWhere) {
  // An old value in the slot shows that Ok replaces it.
  G().PortBarcodeSN[1] = "old";
  box.Show(1, 1);
  EXPECT_EQ(box.Ok("SN-PORT2", "").next, Next::Close);
  EXPECT_EQ(Live(1).SerialNumber, "SN-PORT2");
  EXPECT_EQ(G().PortBarcodeSN[1], "SN-PORT2");

  box.Show(2, 1);
  EXPECT_EQ(box.Ok("5000C500A1B2C3D4", "").next, Next::Close);
  EXPECT_EQ(Live(1).WWN, "5000C500A1B2C3D4");
  EXPECT_EQ(G().PortBarcodeWWN[1], "5000C500A1B2C3D4");

  box.Show(3, 1);
  box.Ok("PPID-7", "");
  EXPECT_EQ(Live(1).PPID, "PPID-7");
  EXPECT_EQ(G().PortBarcodePPID[1], "PPID-7");

  // Mode 4 takes both texts in one Ok, the serial number first and the PPID second.
  box.Show(4, 5);
  EXPECT_EQ(box.Ok("SN6", "PPID6").next, Next::Close);
  EXPECT_EQ(Live(5).SerialNumber, "SN6");
  EXPECT_EQ(Live(5).PPID, "PPID6");

  // The shared scanner buffers: the flags are down after OK, the port records untouched. A WWN
  // still goes to the port's record.
  st->SettingBlock.BarCodeInputMode = 1;
  G().SNPromptOpen = 1;
  G().PPIDPromptOpen = 1;
  // Port -1 is enough here because the texts go to the shared buffers and no port record is
  // indexed.
  box.Show(4, -1);
  box.Ok("SHARED-SN", "SHARED-PPID");
  EXPECT_EQ(G().BarcodeSN, "SHARED-SN");
  EXPECT_EQ(G().BarcodePPID, "SHARED-PPID");
  EXPECT_EQ(G().SNPromptOpen, 0u);
  EXPECT_EQ(G().PPIDPromptOpen, 0u);
  box.Show(2, 3);
  box.Ok("WWN4", "");
  EXPECT_EQ(Live(3).WWN, "WWN4");

  // A text longer than a slot is cut to the slot's width.
  st->SettingBlock.BarCodeInputMode = 0;
  box.Show(2, 0);
  // 30 characters come in and 17 stay, the same length the layout allows for this field.
  box.Ok(std::string(30, 'W'), "");
  EXPECT_EQ(Live(0).WWN, std::string(17, 'W'));

  // Cancel stores nothing.
  box.Show(1, 7);
  EXPECT_TRUE(box.Cancel());
  EXPECT_EQ(Live(7).SerialNumber, "");
  EXPECT_TRUE(mes.requests.empty());
}

// The box writes a port's record only through the port's write path: the record of a port whose
// worker runs is the worker's, and neither it nor the port's slot changes.
TEST_F(InputBoxTest, APortWhoseWorkerRunsKeepsItsRecord) {
  Live(6).SerialNumber = "RUNNING";
  G().PortBarcodeSN[6] = "RUNNING";
  // From here until EndWorker the box may not write port 6.
  run->BeginWorker(6);
  for (int mode : {1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    box.Show(mode, 6);
    // Ok still answers Close, so the return value does not tell whether anything was stored.
    EXPECT_EQ(box.Ok("NEW", "NEW").next, Next::Close);
  }
  run->EndWorker(6);
  EXPECT_EQ(Live(6).SerialNumber, "RUNNING");
  EXPECT_EQ(Live(6).WWN, "");
  EXPECT_EQ(Live(6).PPID, "");
  EXPECT_EQ(G().PortBarcodeSN[6], "RUNNING");
  EXPECT_EQ(G().PortBarcodeWWN[6], "");
  EXPECT_EQ(G().PortBarcodePPID[6], "");
  // The same store goes through once the worker has ended, which shows that the running worker was
  // what blocked it.
  box.Show(1, 6);
  box.Ok("NEW", "");
  EXPECT_EQ(Live(6).SerialNumber, "NEW");
}

TEST_F(InputBoxTest, SerialNumberForm) {
  struct Case {
    const char* serial;
    bool ok;
  };
  // The cases fit this form: 12 characters, of which the first is an ASCII digit, the second an
  // ASCII capital, the fifth the digit 2, and the rest anything, even quotes and blanks. So
  // 1A3B2XYZ0001 passes, and 1A3B3XYZ0001 fails on its fifth character.
  const Case cases[] = {
      {"1A3B2XYZ0001", true},
      {"9Z..2;\"$&| x", true},
      {"1A3B3XYZ0001", false},
      {"1a3B2XYZ0001", false},
      {"AA3B2XYZ0001", false},
      {"1A3B2XYZ000", false},
      {"1A3B2XYZ00011", false},
      {"", false},
      // Characters, not bytes: 12 characters of 13 or more bytes pass, 11 of 12 bytes do not.
      {"1A3B2XYZ00\u00e91", true},
      {"1A\u20ac\u00e92\u00fcYZ0001", true},
      {"1A3B2XYZ00\u00e9", false},
      {"1\u00c93B2XYZ0001", false},
      {"1A3B\uff12XYZ0001", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialNumberFormOk(c.serial), c.ok) << c.serial;
}

TEST_F(InputBoxTest, AnAcceptedNumberIsStoredWithItsWwnOnThePortItWasAskedFor) {
  // With this setting on, Ok no longer stores a serial number at once: it checks the form, asks
  // MES and returns Waiting.
  st->SettingBlock.EnNORPAWWN = 1;
  box.Show(1, 4);
  const auto r = box.Ok("1A3B2XYZ0001", "");
  EXPECT_EQ(r.next, Next::Waiting);
  ASSERT_EQ(mes.requests,
            std::vector<std::string>{"{name=GET_WWN}{value=SN:1A3B2XYZ0001@IP:10.1.2.3}"});
  // Nothing is on the record before MES answered, and the box takes no other OK or Cancel.
  EXPECT_EQ(Live(4).SerialNumber, "");
  EXPECT_FALSE(box.Cancel());
  // A second Ok during the wait just answers Waiting again; the number stored below is the first
  // one, not "other".
  EXPECT_EQ(box.Ok("other", "").next, Next::Waiting);
  // The reply goes through the real parser, which takes the WWN from between the MES_OK mark and
  // the closing bracket.
  mes.Reply("{MES_OK:5000C500A1B2C3D4]}");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].next, Next::Close);
  EXPECT_EQ(Live(4).SerialNumber, "1A3B2XYZ0001");
  EXPECT_EQ(G().PortBarcodeSN[4], "1A3B2XYZ0001");
  EXPECT_EQ(Live(4).WWN, "5000C500A1B2C3D4");
  EXPECT_EQ(G().PortBarcodeWWN[4], "5000C500A1B2C3D4");
  // The WWN must land on the port the box was opened for and on none of the other 49.
  for (int p = 0; p < 50; ++p)
    if (p != 4) {
      EXPECT_EQ(Live(p).WWN, "") << p;
    }
  EXPECT_TRUE(ui.shown.empty());
}

// A close request while the box waits for MES: the exchange is ended, nothing is stored for the
// port and nothing more is shown.
TEST_F(InputBoxTest, ACloseEndsTheExchangeAndStoresNothing) {
  st->SettingBlock.EnNORPAWWN = 1;
  box.Show(1, 4);
  ASSERT_EQ(box.Ok("1A3B2XYZ0001", "").next, Next::Waiting);
  // Close works during the wait, where Cancel is refused. It cancels the transport, so the
  // callback can no longer arrive and store something later.
  box.Close();
  EXPECT_EQ(mes.cancels, 1);
  EXPECT_FALSE(box.Waiting());
  EXPECT_FALSE(mes.Running());
  EXPECT_EQ(Live(4).SerialNumber, "");
  EXPECT_EQ(G().PortBarcodeSN[4], "");
  EXPECT_TRUE(replies.empty());
  EXPECT_TRUE(ui.shown.empty());
}

// Whatever the reason for the failure, the port must end up without a serial number: neither the
// new one nor the one it had before. The box stays open and asks for its first field to be emptied
// for another scan.
TEST_F(InputBoxTest, ARefusedOrUncheckedNumberIsNotKept) {
  struct Case {
    const char* name;
    MesOutcome outcome;
    std::string shown;  // "" : no message
  };
  // A refusal shows the reason MES gave, without the end mark. The other outcomes carry no reply,
  // so their text is built from the status, together with the client's name or the message where
  // one is given.
  const Case cases[] = {
      {"refused",
       {MesStatus::Answered, ParseMesReply("MES_ERROR: not in order]}"), "c", {}},
       "MES_ERROR: not in order"},
      {"no reply file",
       {MesStatus::NoLogFile, {}, "c", "/station/log.txt"},
       "No log file!\n/station/log.txt"},
      {"a reply file that is no regular file",
       {MesStatus::LogRefused, {}, "c", "Cannot make ./log.txt: it is a FIFO"},
       "Cannot make ./log.txt: it is a FIFO"},
      {"no client",
       {MesStatus::NotFound, {}, "TRNShell.exe", {}},
       "Cannot find the MES client TRNShell.exe!"},
      {"time-out",
       {MesStatus::TimedOut, {}, "c", {}},
       "The MES client gave no answer in time and was ended; please scan again."},
  };
  st->SettingBlock.EnNORPAWWN = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.shown.clear();
    replies.clear();
    // Both the record and the bar-code slot start filled, so the empty values below prove that
    // they were cleared.
    Live(2).SerialNumber = "earlier";
    G().PortBarcodeSN[2] = "earlier";
    box.Show(1, 2);
    ASSERT_EQ(box.Ok("1A3B2XYZ0001", "").next, Next::Waiting);
    mes.Answer(c.outcome);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].next, Next::StayOpen);
    EXPECT_TRUE(replies[0].clearFirst);
    EXPECT_EQ(Live(2).SerialNumber, "");
    EXPECT_EQ(G().PortBarcodeSN[2], "");
    EXPECT_EQ(Live(2).WWN, "");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, c.shown);
  }
  {
    SCOPED_TRACE("a client that cannot be found answers at once");
    ui.shown.clear();
    // The outcome arrives while Ok is still running, so Ok itself must return the final answer
    // instead of Waiting.
    mes.immediate = MesOutcome{MesStatus::NotFound, {}, "TRNShell.exe", {}};
    box.Show(1, 2);
    const auto r = box.Ok("1A3B2XYZ0001", "");
    EXPECT_EQ(r.next, Next::StayOpen);
    EXPECT_TRUE(r.clearFirst);
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Cannot find the MES client TRNShell.exe!"});
    // Back to held callbacks, or later exchanges in this test would also be answered at once.
    mes.immediate.reset();
  }
  {
    SCOPED_TRACE("a number of the wrong form: no exchange, the field emptied, not kept");
    // The exchanges above left their requests in the list; it is emptied so that the check below
    // speaks for this number alone.
    mes.requests.clear();
    Live(2).SerialNumber = "earlier";
    box.Show(1, 2);
    // The fifth character is 3 instead of 2, so the number is turned down before MES is asked.
    const auto r = box.Ok("1A3B3XYZ0001", "");
    EXPECT_EQ(r.next, Next::StayOpen);
    EXPECT_TRUE(r.clearFirst);
    EXPECT_TRUE(mes.requests.empty());
    EXPECT_EQ(Live(2).SerialNumber, "");
  }
  {
    SCOPED_TRACE("Cancel");
    Live(2).SerialNumber = "earlier";
    box.Show(1, 2);
    // No exchange is running, so Cancel is accepted, and with the MES setting on it also removes
    // the earlier serial number from the record.
    EXPECT_TRUE(box.Cancel());
    EXPECT_EQ(Live(2).SerialNumber, "");
  }
}

TEST_F(InputBoxTest, SharedBuffersKeepTheWwnBesideTheirSerialNumber) {
  st->SettingBlock.EnNORPAWWN = 1;
  st->SettingBlock.BarCodeInputMode = 1;
  // A WWN left from an earlier drive must be replaced, or it would be paired with the new serial
  // number.
  G().BarcodeWWN = "stale";
  box.Show(1, -1);
  ASSERT_EQ(box.Ok("1A3B2XYZ0001", "").next, Next::Waiting);
  mes.Reply("MES_OK 5000C500A1B2C3D4]}");
  EXPECT_EQ(G().BarcodeSN, "1A3B2XYZ0001");
  EXPECT_EQ(G().BarcodeWWN, "5000C500A1B2C3D4");
  for (int p = 0; p < 50; ++p) EXPECT_EQ(Live(p).WWN, "") << p;
  // A refused next number leaves neither behind.
  box.Show(1, -1);
  // This number has the right form, so it is MES that refuses it. Both buffers were filled by the
  // first scan and must now be empty, or the next drive could take a number that was turned down.
  box.Ok("2B3C2XYZ0002", "");
  mes.Reply("MES_ERROR: no]}");
  EXPECT_EQ(G().BarcodeSN, "");
  EXPECT_EQ(G().BarcodeWWN, "");
}

// The refresh hands the shared scanner buffers to the next drive: the WWN MES gave comes with
// the serial number it was asked for, and the drive is not asked for a WWN again.
class SharedScanRefreshTest : public testing::RefreshFixture {
 protected:
  testing::ScriptedUi ui;
  FakeMes mes;
  InputBoxCore box{ui, mes};
};

TEST_F(SharedScanRefreshTest, TheNextDriveTakesTheScannedNumberWithItsWwn) {
  auto& s = st->SettingBlock;
  s.EnBarCode = 1;
  s.EnBarCodeWWN = 1;
  s.BarCodeInputMode = 1;
  s.BarCodeInputMaxCnt = 3;
  s.EnNORPAWWN = 1;
  int shown = 0;
  // The refresh calls this in place of a real window. The whole scan, from Show to the MES reply,
  // finishes inside the call, so the shared buffers are filled by the time it returns true.
  view.inputBox = [&](int port, InputBoxMode mode) {
    ++shown;
    EXPECT_EQ(port, kNoInputBoxPort);
    EXPECT_EQ(mode, InputBoxMode::SerialNumber);
    box.Show(static_cast<int>(mode), port);
    EXPECT_EQ(box.Ok("1A3B2XYZ0001", "").next, InputBoxCore::Next::Waiting);
    mes.Reply("MES_OK 5000C500A1B2C3D4]}");
    return true;
  };
  testing::RunToEnd(refresh.EnumUSBDevice());  // no drive yet: the box opens for the next scan
  ASSERT_EQ(shown, 1);
  ASSERT_TRUE(prompts.asked.empty());
  // The second refresh gets no box to scan with, so the number and WWN found on the drive below
  // must come from the buffers filled by the first one.
  view.inputBox = nullptr;
  // PlugDrive counts ports from 1, so this drive shows up in Live(1).
  PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  EXPECT_EQ(Live(1).SerialNumber, "1A3B2XYZ0001");
  EXPECT_EQ(Live(1).WWN, "5000C500A1B2C3D4");
  EXPECT_EQ(run->APGlobal.PortBarcodeWWN[1], "5000C500A1B2C3D4");
  // A serial-number prompt for a later drive is allowed here; a WWN prompt is not, because the WWN
  // came with the scan.
  for (const auto& asked : prompts.asked) EXPECT_NE(asked.mode, InputBoxMode::WWN);
}

}  // namespace
}  // namespace kx::console
