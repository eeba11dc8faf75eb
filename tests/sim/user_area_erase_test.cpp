// A whole-drive erase of the user area: every sector reads as zeros again, in memory and in a
// backing file, and the planned faults stay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "sim/user_area.h"

namespace kx::sim {
namespace {

using Bytes = std::vector<uint8_t>;

void Erases(UserArea& area) {
  ASSERT_TRUE(area.Write(5, Bytes(512, 0x5A)));
  ASSERT_TRUE(area.Write(300, Bytes(1024, 0xA5)));
  area.AddFault({UserAreaFaultKind::ReadError, 7, 0, 0, 0});
  ASSERT_TRUE(area.Erase());
  Bytes sector(512, 0xFF);
  for (uint64_t lba : {5u, 300u, 301u}) {
    ASSERT_TRUE(area.Read(lba, sector));
    EXPECT_EQ(sector, Bytes(512, 0)) << lba;
  }
  EXPECT_EQ(area.HostRead(7, sector), HostTransfer::MediumError);
  EXPECT_EQ(area.HostWrite(5, Bytes(512, 1)), HostTransfer::Done);
}

TEST(UserAreaErase, EverySectorReadsZeroInMemory) {
  UserArea area(4096);
  Erases(area);
  EXPECT_EQ(area.ChunksInUse(), 1u);  // the write after the erase
}

// An erased chunk's memory is used again: what the new write does not cover reads as zeros, not
// as what the chunk held before the erase.
TEST(UserAreaErase, ARewrittenChunkHoldsOnlyTheNewWrite) {
  constexpr size_t kChunk = 128 * 512;
  UserArea area(4096);
  ASSERT_TRUE(area.Write(0, Bytes(kChunk, 0x77)));
  ASSERT_TRUE(area.Erase());
  ASSERT_TRUE(area.Write(200, Bytes(512, 0x33)));  // one sector of another chunk
  Bytes read(kChunk, 0xFF);
  ASSERT_TRUE(area.Read(128, read));
  Bytes expected(kChunk, 0);
  std::fill(expected.begin() + 72 * 512, expected.begin() + 73 * 512, 0x33);
  EXPECT_EQ(read, expected);
  ASSERT_TRUE(area.Read(0, read));
  EXPECT_EQ(read, Bytes(kChunk, 0));
  ASSERT_TRUE(area.Write(0, Bytes(kChunk, 0x44)));  // a whole chunk
  ASSERT_TRUE(area.Read(0, read));
  EXPECT_EQ(read, Bytes(kChunk, 0x44));
  EXPECT_EQ(area.ChunksInUse(), 2u);
}

TEST(UserAreaErase, EverySectorReadsZeroInABackingFile) {
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) /
                                     ("user_area_erase_" + std::to_string(::getpid()));
  {
    UserArea area(4096);
    ASSERT_TRUE(area.BackWithFile(file));
    Erases(area);
    EXPECT_EQ(std::filesystem::file_size(file), 4096u * 512);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace kx::sim
