// The MES exchange: the request, the reply as the station reads it from "log.txt", and the client
// run as an outside program (a stand-in client built with the tests): one argument whatever the
// serial number holds, the reply file in the program's folder, a missing, failing or hanging
// client.
#include "console/mes_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/testing/test_platform.h"
#include "run/run_test_support.h"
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
    std::string reason;
  };
  const std::string longWord(1500, 'w');
  const Case cases[] = {
      {"accepted, one word", "{result=MES_OK:5000C500A1B2C3D4]}\n",
       " {result=MES_OK:5000C500A1B2C3D4]}", true, 10, "5000C500A1B2C3D4", ""},
      {"accepted, WWN in the next word", "xMES_OK\n5000C500A1B2C3D4]} after",
       " xMES_OK 5000C500A1B2C3D4]}", true, 3, "5000C500A1B2C3D4", ""},
      {"refused with its reason", "{result=MES_ERROR: SN not in work order]} rest",
       " {result=MES_ERROR: SN not in work order]}", false, 0, "",
       "MES_ERROR: SN not in work order"},
      {"no refusal mark: the start up to the bracket", "  busy  ]} x", " busy ]}", false, 0, "",
       " busy ]"},
      {"no end mark, accepted: read to the end", "MES_OK 5000C500A1B2", " MES_OK 5000C500A1B2",
       true, 2, "5000C500A1B2", ""},
      {"no end mark, refused: empty reason", "MES_ERROR no mark", " MES_ERROR no mark", false, 0,
       "", ""},
      {"empty output", "", "", false, 0, "", ""},
      {"blanks only", " \t\r\n ", "", false, 0, "", ""},
      {"accepted at the very end", "MES_OK", " MES_OK", true, 2, "", ""},
      {"a long word in pieces of 1023", longWord,
       " " + longWord.substr(0, 1023) + " " + longWord.substr(1023), false, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MesReply r = ParseMesReply(c.output);
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.okPosition, c.okPosition);
    EXPECT_EQ(r.wwn, c.wwn);
    EXPECT_EQ(r.reason, c.reason);
  }
}

// Runs the client with the stand-in behind it.
class MesClientTest : public ::testing::Test {
 protected:
  MesClientTest() {
    testing::CoreApp();
    ::unsetenv("KX_FAKE_MES_MODE");
    ::unsetenv("KX_FAKE_MES_REPLY");
    ::setenv("KX_FAKE_MES_ARGS", argsFile.c_str(), 1);
  }
  ~MesClientTest() override {
    ::unsetenv("KX_FAKE_MES_ARGS");
    ::unsetenv("KX_FAKE_MES_MODE");
    ::unsetenv("KX_FAKE_MES_REPLY");
  }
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

}  // namespace
}  // namespace kx::console
