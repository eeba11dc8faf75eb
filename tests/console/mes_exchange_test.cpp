// The MES exchange: the request, the reply as the station reads it from "log.txt", and the client
// run as an outside program (a stand-in client built with the tests): one argument whatever the
// serial number holds, the reply file in the program's folder, a missing, failing or hanging
// client, and the input box keeping only a WWN of 16 hexadecimal digits.
#include "console/mes_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "console/input_box.h"
#include "kxlib/station.h"
#include "platform/testing/test_platform.h"
#include "run/run_records.h"
#include "run/run_test_support.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

TEST(MesRequestTest, CarriesTheSerialNumberAndTheStationAddress) {
  EXPECT_EQ(MesRequest("1A3B2XYZ0001", "10.0.0.7"),
            "{name=GET_WWN}{value=SN:1A3B2XYZ0001@IP:10.0.0.7}");
}

TEST(MesReplyTest, ReadsTheAnswerAsTheStationDoes) {
  struct Case {
    const char* name;
    std::string output;
    std::string answer;
    bool accepted;
    size_t okPosition;
    std::string wwn;
    bool wwnValid;
    std::string reason;
  };
  const std::string longWord(1500, 'w');
  const Case cases[] = {
      {"accepted, one word", "{result=MES_OK:5000C500A1B2C3D4]}\n",
       " {result=MES_OK:5000C500A1B2C3D4]}", true, 10, "5000C500A1B2C3D4", true, ""},
      {"accepted, WWN in the next word", "xMES_OK\n5000c500a1b2c3d4]} after",
       " xMES_OK 5000c500a1b2c3d4]}", true, 3, "5000c500a1b2c3d4", true, ""},
      {"accepted, a word after the WWN", "MES_OK 5000C500A1B2C3D4 ]}",
       " MES_OK 5000C500A1B2C3D4 ]}", true, 2, "5000C500A1B2C3D4", true, ""},
      {"refused with its reason", "{result=MES_ERROR: SN not in work order]} rest",
       " {result=MES_ERROR: SN not in work order]}", false, 0, "", false,
       "MES_ERROR: SN not in work order"},
      {"no refusal mark: the start up to the bracket", "  busy  ]} x", " busy ]}", false, 0, "",
       false, " busy ]"},
      {"no end mark, accepted: read to the end", "MES_OK 5000C500A1B2", " MES_OK 5000C500A1B2",
       true, 2, "5000C500A1B2", false, ""},
      {"no end mark, a whole WWN at the end", "MES_OK 5000C500A1B2C3D4", " MES_OK 5000C500A1B2C3D4",
       true, 2, "5000C500A1B2C3D4", true, ""},
      {"no end mark, refused: empty reason", "MES_ERROR no mark", " MES_ERROR no mark", false, 0,
       "", false, ""},
      {"empty output", "", "", false, 0, "", false, ""},
      {"blanks only", " \t\r\n ", "", false, 0, "", false, ""},
      {"accepted at the very end", "MES_OK", " MES_OK", true, 2, "", false, ""},
      {"a long word in pieces of 1023", longWord,
       " " + longWord.substr(0, 1023) + " " + longWord.substr(1023), false, 0, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MesReply r = ParseMesReply(c.output);
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.okPosition, c.okPosition);
    EXPECT_EQ(r.wwn, c.wwn);
    EXPECT_EQ(r.wwnValid, c.wwnValid);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(MesReplyTest, ReadPieceByPieceItIsTheSameAnswer) {
  const std::string output =
      "  {result=MES_OK:\n5000C500A1B2C3D4]}  " + std::string(1500, 'w') + " more ]} words";
  MesAnswerReader whole;
  EXPECT_FALSE(whole.Take(output));
  const std::string expected = whole.Finish();
  EXPECT_EQ(expected, " {result=MES_OK: 5000C500A1B2C3D4]}");
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1023}}) {
    SCOPED_TRACE(piece);
    MesAnswerReader reader;
    size_t at = 0;
    while (at < output.size() && reader.Take(std::string_view(output).substr(at, piece)))
      at += piece;
    EXPECT_LT(at, output.size());  // it stopped at the answer's end
    EXPECT_EQ(reader.Finish(), expected);
  }
}

TEST(MesReplyTest, ALargeReplyIsReadInOnePass) {
  // 4 MiB of short words without an end mark: every word is taken, and it takes no time to
  // speak of (a reading that searched the whole text again after each word took most of a
  // minute).
  std::string output;
  for (size_t i = 0; output.size() < 4u * 1024 * 1024; ++i) output += i % 2 ? "ab " : "c\n";
  output += "MES_OK 5000C500A1B2C3D4 tail";
  const auto start = std::chrono::steady_clock::now();
  const MesReply r = ParseMesReply(output);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(r.wwn, "5000C500A1B2C3D4");
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Gone, or a zombie that nothing waits for any more.
bool ProcessGone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Runs the client with the stand-in behind it.
class MesClientTest : public ::testing::Test {
 protected:
  MesClientTest() {
    testing::CoreApp();
    for (const char* name : kEnvironment) ::unsetenv(name);
    ::setenv("KX_FAKE_MES_ARGS", argsFile.c_str(), 1);
  }
  ~MesClientTest() override {
    for (const char* name : kEnvironment) ::unsetenv(name);
  }
  static constexpr const char* kEnvironment[] = {"KX_FAKE_MES_ARGS",  "KX_FAKE_MES_MODE",
                                                 "KX_FAKE_MES_REPLY", "KX_FAKE_MES_DELAY_MS",
                                                 "KX_FAKE_MES_CHILD", "KX_FAKE_MES_TARGET"};
  MesClientConfig Config(std::string client = KX_FAKE_MES_CLIENT) {
    MesClientConfig c;
    c.programFolder = dir.Path().string() + "/";
    c.client = std::move(client);
    c.timeoutMs = 10'000;
    c.settleMs = 0;
    return c;
  }
  // Runs one exchange to its end (at most 20 s).
  MesOutcome Run(MesClient& client, const std::string& request) {
    std::optional<MesOutcome> outcome;
    client.Start(request, [&](MesOutcome o) { outcome = std::move(o); });
    QElapsedTimer t;
    t.start();
    while (!outcome && t.elapsed() < 20'000) testing::ProcessEvents();
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(MesOutcome{});
  }

  platform::TestPlatform platform;
  testing::TempDir dir{"mes_client"};
  std::string argsFile = dir.File("args.txt");
};

TEST_F(MesClientTest, ASerialNumberWithShellCharactersReachesTheClientAsOneArgument) {
  ::setenv("KX_FAKE_MES_REPLY", "{MES_OK:5000C500A1B2C3D4]}\n", 1);
  MesClient client(Config());
  const std::string serial = "1A; \"$&|x $(rm -rf .) `id` >out";
  const std::string request = MesRequest(serial, "10.0.0.7");
  const MesOutcome o = Run(client, request);
  ASSERT_EQ(o.status, MesStatus::Answered);
  EXPECT_TRUE(o.reply.accepted);
  EXPECT_EQ(o.reply.wwn, "5000C500A1B2C3D4");
  EXPECT_EQ(testing::TempDir::Read(argsFile), "argc=1\n[" + request + "]\n");
  // The reply file lies in the program's folder; nothing the serial number names was made.
  EXPECT_EQ(testing::TempDir::Read(dir.File("log.txt")), "{MES_OK:5000C500A1B2C3D4]}\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST_F(MesClientTest, TheClientIsFoundInTheProgramFolderByItsName) {
  std::filesystem::copy_file(KX_FAKE_MES_CLIENT, dir.File("TRNShell.exe"));
  ::setenv("KX_FAKE_MES_REPLY", "MES_ERROR: refused]}", 1);
  MesClient client(Config(std::string(kMesClientName)));
  const MesOutcome o = Run(client, "request");
  ASSERT_EQ(o.status, MesStatus::Answered);
  EXPECT_EQ(o.client, dir.File("TRNShell.exe"));
  EXPECT_EQ(o.reply.reason, "MES_ERROR: refused");
}

TEST_F(MesClientTest, FailingMissingAndHangingClients) {
  dir.Write("log.txt", "MES_OK 5000C500A1B2C3D4]} left from before");
  {
    SCOPED_TRACE("a client that fails and writes nothing: an empty answer, the old file emptied");
    ::setenv("KX_FAKE_MES_MODE", "fail", 1);
    MesClient client(Config());
    const MesOutcome o = Run(client, "request");
    EXPECT_EQ(o.status, MesStatus::Answered);
    EXPECT_FALSE(o.reply.accepted);
    EXPECT_EQ(o.reply.answer, "");
  }
  {
    SCOPED_TRACE("no client: reported as missing, the reply file made empty");
    dir.Write("log.txt", "MES_OK 5000C500A1B2C3D4]}");
    MesClient client(Config("no-such-mes-client"));
    const MesOutcome o = Run(client, "request");
    EXPECT_EQ(o.status, MesStatus::NotFound);
    EXPECT_EQ(testing::TempDir::Read(dir.File("log.txt")), "");
  }
  {
    SCOPED_TRACE("a hanging client is ended at the time-out");
    ::setenv("KX_FAKE_MES_MODE", "hang", 1);
    MesClientConfig c = Config();
    c.timeoutMs = 300;
    MesClient client(c);
    QElapsedTimer t;
    t.start();
    const MesOutcome o = Run(client, "request");
    EXPECT_EQ(o.status, MesStatus::TimedOut);
    EXPECT_GE(t.elapsed(), 250);  // Qt's coarse timers may fire a little early
    EXPECT_LT(t.elapsed(), 10'000);
    EXPECT_FALSE(client.Running());
  }
}

TEST_F(MesClientTest, ALateAnswerFromATimedOutClientNeverReachesTheNextExchange) {
  // The first client leaves a child that answers for serial number A after the time-out; the
  // second client (serial number B) answers nothing, later than that child would have.
  const std::string childFile = dir.File("child.pid");
  ::setenv("KX_FAKE_MES_MODE", "late", 1);
  // The time-out leaves the client room to start its child on a busy machine.
  ::setenv("KX_FAKE_MES_DELAY_MS", "2500", 1);
  ::setenv("KX_FAKE_MES_CHILD", childFile.c_str(), 1);
  ::setenv("KX_FAKE_MES_REPLY", "MES_OK 5000C500AAAAAAAA]}", 1);
  MesClientConfig c = Config();
  c.timeoutMs = 1500;
  MesClient client(c);
  EXPECT_EQ(Run(client, MesRequest("1A3B2XYZ000A", "10.0.0.7")).status, MesStatus::TimedOut);
  const std::string child = testing::TempDir::Read(childFile);
  ASSERT_FALSE(child.empty());
  // A killed process takes a moment to die on a busy machine.
  QElapsedTimer dying;
  dying.start();
  while (!ProcessGone(child) && dying.elapsed() < 3'000) QThread::msleep(10);
  EXPECT_TRUE(ProcessGone(child)) << "the client's child outlived the time-out";

  ::setenv("KX_FAKE_MES_MODE", "slow", 1);
  ::setenv("KX_FAKE_MES_DELAY_MS", "3000", 1);
  ::unsetenv("KX_FAKE_MES_REPLY");
  MesClient next(Config());
  const MesOutcome o = Run(next, MesRequest("1A3B2XYZ000B", "10.0.0.7"));
  ASSERT_EQ(o.status, MesStatus::Answered);
  EXPECT_FALSE(o.reply.accepted);
  EXPECT_EQ(o.reply.wwn, "");
  EXPECT_EQ(o.reply.answer, "");
}

// A close request during the exchange: the client and the child it started end at once, and the
// exchange's end is never told (the box that asked closes as its Cancel).
TEST_F(MesClientTest, ACancelEndsTheClientWithItsGroupAndTellsNothing) {
  const std::string childFile = dir.File("child.pid");
  ::setenv("KX_FAKE_MES_MODE", "late", 1);
  ::setenv("KX_FAKE_MES_DELAY_MS", "30000", 1);
  ::setenv("KX_FAKE_MES_CHILD", childFile.c_str(), 1);
  ::setenv("KX_FAKE_MES_REPLY", "MES_OK 5000C500AAAAAAAA]}", 1);
  MesClient client(Config());
  bool told = false;
  client.Start(MesRequest("1A3B2XYZ000A", "10.0.0.7"), [&](MesOutcome) { told = true; });
  QElapsedTimer started;
  started.start();
  while (testing::TempDir::Read(childFile).empty() && started.elapsed() < 10'000)
    testing::ProcessEvents();
  const std::string child = testing::TempDir::Read(childFile);
  ASSERT_FALSE(child.empty());
  QElapsedTimer took;
  took.start();
  client.Cancel();
  EXPECT_FALSE(client.Running());
  while (!ProcessGone(child) && took.elapsed() < 3'000) QThread::msleep(10);
  EXPECT_TRUE(ProcessGone(child)) << "the client's child outlived the close";
  EXPECT_LT(took.elapsed(), 3'000);
  for (int i = 0; i < 20; ++i) testing::ProcessEvents();
  EXPECT_FALSE(told);
}

TEST_F(MesClientTest, AReplyFileThatIsNoRegularFileIsRefusedAndNothingElseChanges) {
  testing::TempDir outside{"mes_outside"};
  const std::string target = outside.Write("precious.txt", "keep me");
  ::setenv("KX_FAKE_MES_REPLY", "MES_OK 5000C500A1B2C3D4]}", 1);
  ::setenv("KX_FAKE_MES_TARGET", target.c_str(), 1);
  struct Case {
    const char* name;
    const char* mode;              // what the client does
    std::function<void()> before;  // what lies at "log.txt" before the exchange
    const char* why;               // in the message
    bool clientRuns;
  };
  const std::string log = dir.File("log.txt");
  const Case cases[] = {
      {"a link to a file outside the folder", "reply",
       [&] { std::filesystem::create_symlink(target, log); }, "symbolic link", false},
      {"a FIFO", "reply", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }, "FIFO", false},
      {"a folder", "reply", [&] { std::filesystem::create_directory(log); }, "folder", false},
      {"the client leaves a FIFO", "fifo", [] {}, "FIFO", true},
      {"the client leaves a link", "link", [] {}, "symbolic link", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(log);
    std::filesystem::remove(argsFile);
    k.before();
    ::setenv("KX_FAKE_MES_MODE", k.mode, 1);
    MesClient client(Config());
    QElapsedTimer t;
    t.start();
    const MesOutcome o = Run(client, "request");
    EXPECT_EQ(o.status, MesStatus::LogRefused);
    EXPECT_NE(o.message.find(log), std::string::npos) << o.message;
    EXPECT_NE(o.message.find(k.why), std::string::npos) << o.message;
    EXPECT_LT(t.elapsed(), 5'000);
    EXPECT_EQ(std::filesystem::exists(argsFile), k.clientRuns);
    EXPECT_EQ(testing::TempDir::Read(target), "keep me");
  }
}

TEST_F(MesClientTest, TheAnswerIsReadWhateverFollowsIt) {
  ::setenv("KX_FAKE_MES_MODE", "flood", 1);
  ::setenv("KX_FAKE_MES_REPLY", "{MES_OK:5000C500A1B2C3D4]}\n", 1);
  MesClient client(Config());
  const MesOutcome o = Run(client, "request");
  // Here more follows than any file the station reads whole.
  ASSERT_EQ(o.status, MesStatus::Answered);
  EXPECT_EQ(o.reply.wwn, "5000C500A1B2C3D4");
  EXPECT_GT(std::filesystem::file_size(dir.File("log.txt")), 17u * 1024 * 1024);
  std::ifstream log(dir.File("log.txt"));
  std::string first;
  std::getline(log, first);
  EXPECT_EQ(first, "{MES_OK:5000C500A1B2C3D4]}");
}

// The input box with the stand-in client behind it: only a reply with MES_OK and a WWN of 16
// hexadecimal digits closes the box and stores the serial number with that WWN. Any other reply
// is shown, leaves nothing of it on the port (record or bar-code slots), and the box stays open
// with its field emptied for a new scan.
TEST_F(MesClientTest, TheInputBoxTakesOnlyAWwnOfSixteenHexDigits) {
  ScopedStation st;
  ScopedRunRecords run;
  testing::ScriptedUi ui;
  st->SettingBlock.EnNORPAWWN = 1;
  run->LocalIP = "10.0.0.7";
  MesClient client(Config());
  InputBoxCore box(ui, client);
  std::vector<InputBoxCore::Reply> replies;
  box.onMesReply = [&](InputBoxCore::Reply r) { replies.push_back(r); };
  struct Case {
    const char* name;
    std::string reply;  // what the client prints
    std::string wwn;    // stored; empty: the reply is refused
  };
  const Case cases[] = {
      {"good", "{name=GET_WWN}{MES_OK:5000C500A1B2C3D4]}\n", "5000C500A1B2C3D4"},
      {"good, lower case, in a word of its own", "{name=GET_WWN}{MES_OK\n5000c500a1b2c3d4]}",
       "5000c500a1b2c3d4"},
      {"good, words before and after the reply",
       "MES client 2.1\n{name=GET_WWN}{MES_OK:5000C500A1B2C3D4]} done\n", "5000C500A1B2C3D4"},
      {"empty WWN", "{name=GET_WWN}{MES_OK]}", ""},
      {"empty WWN, no end mark", "{name=GET_WWN}{MES_OK", ""},
      {"short", "{name=GET_WWN}{MES_OK:5000C500A1B2C3]}", ""},
      {"long", "{name=GET_WWN}{MES_OK:5000C500A1B2C3D4E5]}", ""},
      {"non-hex", "{name=GET_WWN}{MES_OK:5000C500A1B2C3G4]}", ""},
      {"garbage before it", "{name=GET_WWN}{MES_OK:x5000C500A1B2C3D4]}", ""},
      {"garbage after it", "{name=GET_WWN}{MES_OK:5000C500A1B2C3D4x]}", ""},
      {"a blank inside it", "{name=GET_WWN}{MES_OK:5000C500 A1B2C3D4]}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("KX_FAKE_MES_REPLY", c.reply.c_str(), 1);
    ui.shown.clear();
    replies.clear();
    PortRecord& live = run->PortStatusTable[2];
    live.SerialNumber = "earlier";
    live.WWN.clear();
    run->APGlobal.PortBarcodeSN[2] = "earlier";
    run->APGlobal.PortBarcodeWWN[2].clear();
    box.Show(1, 2);
    ASSERT_EQ(box.Ok("1A3B2XYZ0001", "").next, InputBoxCore::Next::Waiting);
    QElapsedTimer t;
    t.start();
    while (replies.empty() && t.elapsed() < 20'000) testing::ProcessEvents();
    ASSERT_EQ(replies.size(), 1u);
    const std::string stored = c.wwn.empty() ? "" : "1A3B2XYZ0001";
    EXPECT_EQ(live.SerialNumber, stored);
    EXPECT_EQ(run->APGlobal.PortBarcodeSN[2], stored);
    EXPECT_EQ(live.WWN, c.wwn);
    EXPECT_EQ(run->APGlobal.PortBarcodeWWN[2], c.wwn);
    if (!c.wwn.empty()) {
      EXPECT_EQ(replies[0].next, InputBoxCore::Next::Close);
      EXPECT_TRUE(ui.shown.empty());
      continue;
    }
    EXPECT_EQ(replies[0].next, InputBoxCore::Next::StayOpen);
    EXPECT_TRUE(replies[0].clearFirst);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, std::string(kMesNoWwnText) + c.reply);
  }
}

}  // namespace
}  // namespace kx::console
