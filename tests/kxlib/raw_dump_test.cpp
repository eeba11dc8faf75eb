#include "kxlib/raw_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kxlib/station.h"
#include "platform/testing/faulty_file_ops.h"
#include "platform/testing/test_platform.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Each test dumps into a fresh raw-dump folder below a fresh parent (so a dump that escaped
// upwards would show); the process's current folder is some other place, so a dump written
// there would be missing below the parent.
class RawDumpTest : public ::testing::Test {
 protected:
  fs::path parent = fs::temp_directory_path() / ("kx_dump_" + std::to_string(::getpid()));
  fs::path dir = parent / "work";
  ScopedStation st;
  platform::TestPlatform platform_;

  void SetUp() override {
    fs::create_directories(dir);
    st->RawDumpFolder = dir;
  }
  void TearDown() override { fs::remove_all(parent); }

  static std::vector<uint8_t> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every file now below parent, relative to it.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(parent))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), parent).string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::vector<uint8_t> kData = {0x00, 0x0A, 0x0D, 0x1A, 0xFF};

TEST_F(RawDumpTest, OffWritesNothing) {
  DumpRawFile(3, "02_DTG.raw", kData);
  EXPECT_TRUE(Files().empty());
}

TEST_F(RawDumpTest, OnReplacesAnExistingFileWithTheExactBytes) {
  std::ofstream(dir / "02_DTG.raw") << "an older and longer file content";
  st->DeviceOptions.DumpDebugFile = 1;
  DumpRawFile(3, "02_DTG.raw", kData);
  EXPECT_EQ(Read(dir / "02_DTG.raw"), kData);
}

// The dump is replaced whole: a disk that fills up part way, or a failing flush, leaves the
// previous dump as it was (and no temporary file behind), where a rewrite in place would leave
// it cut short.
TEST_F(RawDumpTest, DumpThatCannotBeWrittenWholeLeavesTheOldOne) {
  const std::vector<uint8_t> old(10'000, 0x3C);
  DumpRawFileForced(0, "11_WCM.raw", old);
  const std::vector<uint8_t> longer(20'000, 0xA5);
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "disk full" : "flush fails");
    platform::FaultyFileOps faults;
    if (cut)
      faults.fail_after_bytes = 4'096;
    else
      faults.fail_sync = true;
    DumpRawFileForced(0, "11_WCM.raw", longer);
    EXPECT_EQ(Read(dir / "11_WCM.raw"), old);
    EXPECT_EQ(Files(), std::vector<std::string>{(fs::path("work") / "11_WCM.raw").string()});
    EXPECT_TRUE(platform_.debug.Contains("Cannot write"));
  }
}

TEST_F(RawDumpTest, ForcedFormWritesWithTheOptionOffAndLeavesItOff) {
  DumpRawFileForced(0, "M_GDP.raw", kData);
  EXPECT_EQ(Read(dir / "M_GDP.raw"), kData);
  EXPECT_EQ(st->DeviceOptions.DumpDebugFile.load(), 0);
}

TEST_F(RawDumpTest, FileThatCannotBeCreatedIsSkipped) {
  st->DeviceOptions.DumpDebugFile = 1;
  fs::create_directory(dir / "taken.raw");  // a folder of that name
  DumpRawFile(0, "taken.raw", kData);
  DumpRawFile(0, "", kData);
  EXPECT_TRUE(Files().empty());
}

TEST_F(RawDumpTest, HostileNamesStayInsideTheFolder) {
  struct Case {
    std::string name;
    std::string written;
  };
  const Case cases[] = {
      {"../x", "___x"},
      {"a/b", "a_b"},
      {"..\\..\\y.raw", "______y.raw"},
      {std::string("S\0N\n1\x7F.raw", 10), "S_N_1_.raw"},
      {"/etc/z", "_etc_z"},
      {"ok...raw", "ok__.raw"},
      {"Error_SN.A1.raw", "Error_SN.A1.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(DumpFileName(c.name), c.written);
    DumpRawFileForced(0, c.name, kData);
    EXPECT_EQ(Read(dir / c.written), kData);
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back((fs::path("work") / c.written).string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
}

}  // namespace
}  // namespace kx
