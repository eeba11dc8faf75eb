/*
 * Exercises the work buffers a station holds for its 50 ports, together with its two tables of
 * error-detail slots. Allocation is all or nothing: either every buffer and both tables exist
 * afterwards, or none do. The tests follow that cycle through sizes, slot bounds, freeing, memory
 * use and a forced shortage, with a byte budget standing in for real exhaustion.
 */
#include "kxlib/port_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "kxlib/station.h"
#include "platform/testing/test_platform.h"

namespace kx {
namespace {

class PortDeviceTest : public ::testing::Test {
 protected:
  // Declared before the station, so it is built first and destroyed last, and the station has a
  // platform for its whole life.
  platform::TestPlatform tp;
  ScopedStation st;
};

// A half-finished allocation fails this for either value of expected. The bad-block table is left
// out because AllocPortBuffers does not create it.
bool AllBuffersAllocated(Station& st, bool expected) {
  for (const PortDeviceRecord& p : st.PortDevice) {
    for (const HeapArray<uint8_t>* b :
         {&p.EarlyTableBuf, &p.DefectTableBuf, &p.BlockTableBuf, &p.EraseCountBuf, &p.SmartBuf}) {
      if (b->Allocated() != expected) return false;
    }
  }
  return st.PortErrorDetail.Allocated() == expected &&
         st.PortErrorDetailAux.Allocated() == expected;
}

TEST_F(PortDeviceTest, AllocGivesEveryPortItsBuffersAtTheirSizes) {
  ASSERT_TRUE(st->AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(*st, true));
  for (const PortDeviceRecord& p : st->PortDevice) {
    EXPECT_EQ(p.EarlyTableBuf.size(), 131'072u);
    EXPECT_EQ(p.DefectTableBuf.size(), 131'072u);
    EXPECT_EQ(p.BlockTableBuf.size(), 2'097'152u);
    EXPECT_EQ(p.EraseCountBuf.size(), 8'388'608u);
    EXPECT_EQ(p.SmartBuf.size(), 512u);
    EXPECT_FALSE(p.BadBlockTable.Allocated());
  }
  // The last byte of the last buffer is usable.
  st->PortDevice[49].EraseCountBuf.Span().back() = 0xA5;
  // Index 8,388,607 is the size less one, read back through the raw pointer to show that both
  // views reach the same byte.
  EXPECT_EQ(st->PortDevice[49].EraseCountBuf.data()[8'388'607], 0xA5);
}

TEST_F(PortDeviceTest, ErrorDetailSlotsAreZeroFilledAndDistinct) {
  EXPECT_TRUE(st->PortErrorDetail.Slot(0, 0).empty());  // nothing before the allocation
  ASSERT_TRUE(st->AllocPortBuffers());
  for (ErrorDetailTable* table : {&st->PortErrorDetail, &st->PortErrorDetailAux}) {
    for (int port : {0, 17, 49}) {
      for (int slot : {0, 7, 79}) {
        const auto s = table->Slot(port, slot);
        ASSERT_EQ(s.size(), 2'048u);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
      }
    }
  }
  // Fills one slot exactly, so the checks on the slots before and after it, and on the same slot
  // of the other table, would catch any overlap.
  std::fill_n(st->PortErrorDetail.Slot(3, 4).data(), 2'048, 0xEE);
  EXPECT_EQ(st->PortErrorDetail.Slot(3, 3)[2'047], 0);
  EXPECT_EQ(st->PortErrorDetail.Slot(3, 5)[0], 0);
  EXPECT_EQ(st->PortErrorDetailAux.Slot(3, 4)[0], 0);
  // Out of range: no buffer rather than someone else's.
  EXPECT_TRUE(st->PortErrorDetail.Slot(50, 0).empty());
  EXPECT_TRUE(st->PortErrorDetail.Slot(-1, 0).empty());
  EXPECT_TRUE(st->PortErrorDetail.Slot(0, 80).empty());
  EXPECT_TRUE(st->PortErrorDetail.Slot(0, -1).empty());
}

TEST_F(PortDeviceTest, FreeRightAfterAllocAndWithABadBlockTable) {
  ASSERT_TRUE(st->AllocPortBuffers());
  st->FreePortBuffers();  // no BadBlockTable anywhere yet
  EXPECT_TRUE(AllBuffersAllocated(*st, false));

  ASSERT_TRUE(st->AllocPortBuffers());
  // Allocated separately from the other buffers, yet FreePortBuffers has to release it as well.
  st->PortDevice[5].BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  st->FreePortBuffers();
  EXPECT_FALSE(st->PortDevice[5].BadBlockTable.Allocated());
  EXPECT_TRUE(st->PortErrorDetail.Slot(0, 0).empty());
  st->FreePortBuffers();  // twice is harmless
}

// The second number in statm is resident memory in pages, so the caller multiplies by the page
// size.
long ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

TEST_F(PortDeviceTest, AllocationTouchesAlmostNoMemory) {
  const long before = ResidentPages();
  ASSERT_TRUE(st->AllocPortBuffers());
  // Memory counts as resident only once it is touched. Clearing the buffers by hand would touch
  // all of them and go far past the 64 MB limit.
  const long grown = (ResidentPages() - before) * ::sysconf(_SC_PAGESIZE);
  // 537 MB of work buffers and 16 MB of error detail; an idle station holds a small part.
  EXPECT_LT(grown, 64L << 20);
}

TEST_F(PortDeviceTest, RunningOutOfMemoryFreesEverythingAndSaysSo) {
  // Enough for about half of the ports' work buffers.
  st->SetBufferBudgetForTest(25 * (10'748'416u) + 100);
  EXPECT_FALSE(st->AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(*st, false));
  // Compared right after the first failure, so it also proves that one failed call writes a single
  // line.
  EXPECT_EQ(tp.debug.Lines(), std::vector<std::string>{"AllocPortBuffers() fail\r\n"});

  // The error-detail tables failing last also leaves nothing behind.
  st->SetBufferBudgetForTest(50 * 10'748'416u + 8'192'000u);
  EXPECT_FALSE(st->AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(*st, false));

  st->SetBufferBudgetForTest(SIZE_MAX);
  // Succeeding after two failures shows that the cleanup leaves the station ready for another
  // attempt.
  EXPECT_TRUE(st->AllocPortBuffers());
}

}  // namespace
}  // namespace kx
