/*
 * Tests that ReadBinHeaderInfo takes text fields from fixed offsets of two files into the
 * station's header record, and that the same call makes the ports' bad-block tables. The fixture
 * writes small files of zeros with texts set in them and watches the record through a reference.
 * Reads follow one another on the same station, so later checks also show what happens to the
 * values of an earlier read.
 */
#include "kxlib/bin_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kxlib/station.h"
#include "support/temp_dir.h"

namespace kx {
namespace {

class BinHeaderTest : public ::testing::Test {
 protected:
  // A file of `size` zero bytes with the texts at their offsets.
  std::string Write(const std::string& name, size_t size,
                    std::initializer_list<std::pair<size_t, std::string>> texts) {
    std::string content(size, '\0');
    // A text that runs past the end makes the string longer, and the resize below cuts it back:
    // "T76A" at 812 in a file of 814 bytes leaves "T7".
    for (const auto& [at, text] : texts) content.replace(at, text.size(), text);
    content.resize(size);
    return dir_.Write(name, content);
  }
  testing::TempDir dir_{"kx_bin_header"};
  ScopedStation st_;
  // Must stay below st_, from which it is initialised.
  const BinHeaderInfoRecord& header_ = st_->BinHeaderInfo;
};

TEST_F(BinHeaderTest, ReadsTheHeaderFields) {
  ReadBinHeaderInfo(Write("sys.bin", 1024, {{774, "K2A10B05"}, {812, "T72X"}}),
                    Write("GDP.bin", 1024, {{772, "G1.2.3"}, {800, "08AB"}}));
  EXPECT_EQ(header_.SysFwVersion, "K2A10B05");
  EXPECT_EQ(header_.ControllerId, "T72X");
  EXPECT_EQ(header_.GdpVersion, "G1.2.3");
  EXPECT_EQ(header_.GdpFlashCode, "08AB");
  EXPECT_EQ(header_.TableChannels, 8);
  EXPECT_EQ(header_.TableBanks, 1);
  EXPECT_EQ(header_.TableCounts, 6);
  EXPECT_TRUE(IsGdpFlashCode08(header_));

  // Another controller: no table; a file ending inside a field reads only what is there; a
  // missing file reads empty.
  ReadBinHeaderInfo(Write("short.bin", 814, {{774, "K2A10B05"}, {812, "T76A"}}),
                    Write("short_gdp.bin", 775, {{772, "G1."}}));
  EXPECT_EQ(header_.ControllerId, "T7");
  EXPECT_EQ(header_.GdpVersion, "G1.");
  EXPECT_EQ(header_.GdpFlashCode, "");
  // The first read set 8 channels and flash code "08AB" in this same record, so these checks show
  // that old values are replaced.
  EXPECT_EQ(header_.TableChannels, 0);
  EXPECT_FALSE(IsGdpFlashCode08(header_));

  ReadBinHeaderInfo(dir_.File("none.bin"), dir_.File("none_gdp.bin"));
  EXPECT_EQ(header_.SysFwVersion, "");
  EXPECT_EQ(header_.ControllerId, "");
}

// Every port gets a zero-filled table once; a table that exists keeps its counts.
TEST_F(BinHeaderTest, BadBlockTablesAreMadeOnceForEveryPort) {
  st_->PortDevice[3].BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  st_->PortDevice[3].BadBlockTable.data()[5] = 42;
  ReadBinHeaderInfo(dir_.File("none.bin"), dir_.File("none_gdp.bin"));
  for (int port = 0; port < kPortCount; ++port) {
    SCOPED_TRACE(port);
    ASSERT_TRUE(st_->PortDevice[port].BadBlockTable.Allocated());
    EXPECT_EQ(st_->PortDevice[port].BadBlockTable.size(), 32u * 12);
    const auto table = st_->PortDevice[port].BadBlockTable.Span();
    // Of the 32 * 12 = 384 entries only port 3's entry 5 is not zero, hence 383 there.
    EXPECT_EQ(std::count(table.begin(), table.end(), 0), port == 3 ? 383 : 384);
  }
  EXPECT_EQ(st_->PortDevice[3].BadBlockTable.data()[5], 42);
  uint16_t* const before = st_->PortDevice[0].BadBlockTable.data();
  ReadBinHeaderInfo(dir_.File("none.bin"), dir_.File("none_gdp.bin"));
  // An unchanged address shows that the second read kept the table and did not allocate another.
  EXPECT_EQ(st_->PortDevice[0].BadBlockTable.data(), before);
}

}  // namespace
}  // namespace kx
