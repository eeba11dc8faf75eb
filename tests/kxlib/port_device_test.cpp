#include "kxlib/port_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/testing/test_platform.h"

namespace kx {
namespace {

class PortDeviceTest : public ::testing::Test {
 protected:
  platform::TestPlatform tp;
  void SetUp() override { ResetPortDevices(); }
  void TearDown() override {
    SetPortBufferBudgetForTest(SIZE_MAX);
    ResetPortDevices();
  }
};

bool AllBuffersAllocated(bool expected) {
  for (const PortDeviceRecord& p : PortDevice) {
    for (const HeapArray<uint8_t>* b :
         {&p.EarlyTableBuf, &p.DefectTableBuf, &p.BlockTableBuf, &p.EraseCountBuf, &p.SmartBuf}) {
      if (b->Allocated() != expected) return false;
    }
  }
  return PortErrorDetail.Allocated() == expected && PortErrorDetailAux.Allocated() == expected;
}

TEST_F(PortDeviceTest, AllocGivesEveryPortItsBuffersAtTheirSizes) {
  ASSERT_TRUE(AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(true));
  for (const PortDeviceRecord& p : PortDevice) {
    EXPECT_EQ(p.EarlyTableBuf.size(), 131'072u);
    EXPECT_EQ(p.DefectTableBuf.size(), 131'072u);
    EXPECT_EQ(p.BlockTableBuf.size(), 2'097'152u);
    EXPECT_EQ(p.EraseCountBuf.size(), 8'388'608u);
    EXPECT_EQ(p.SmartBuf.size(), 512u);
    EXPECT_FALSE(p.BadBlockTable.Allocated());
  }
  // The last byte of the last buffer is usable.
  PortDevice[49].EraseCountBuf.Span().back() = 0xA5;
  EXPECT_EQ(PortDevice[49].EraseCountBuf.data()[8'388'607], 0xA5);
}

TEST_F(PortDeviceTest, ErrorDetailSlotsAreZeroFilledAndDistinct) {
  EXPECT_TRUE(PortErrorDetail.Slot(0, 0).empty());  // nothing before the allocation
  ASSERT_TRUE(AllocPortBuffers());
  for (ErrorDetailTable* table : {&PortErrorDetail, &PortErrorDetailAux}) {
    for (int port : {0, 17, 49}) {
      for (int slot : {0, 7, 79}) {
        const auto s = table->Slot(port, slot);
        ASSERT_EQ(s.size(), 2'048u);
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }));
      }
    }
  }
  std::fill_n(PortErrorDetail.Slot(3, 4).data(), 2'048, 0xEE);
  EXPECT_EQ(PortErrorDetail.Slot(3, 3)[2'047], 0);
  EXPECT_EQ(PortErrorDetail.Slot(3, 5)[0], 0);
  EXPECT_EQ(PortErrorDetailAux.Slot(3, 4)[0], 0);
  // Out of range: no buffer rather than someone else's.
  EXPECT_TRUE(PortErrorDetail.Slot(50, 0).empty());
  EXPECT_TRUE(PortErrorDetail.Slot(-1, 0).empty());
  EXPECT_TRUE(PortErrorDetail.Slot(0, 80).empty());
  EXPECT_TRUE(PortErrorDetail.Slot(0, -1).empty());
}

TEST_F(PortDeviceTest, FreeRightAfterAllocAndWithABadBlockTable) {
  ASSERT_TRUE(AllocPortBuffers());
  FreePortBuffers();  // no BadBlockTable anywhere yet
  EXPECT_TRUE(AllBuffersAllocated(false));

  ASSERT_TRUE(AllocPortBuffers());
  PortDevice[5].BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  FreePortBuffers();
  EXPECT_FALSE(PortDevice[5].BadBlockTable.Allocated());
  EXPECT_TRUE(PortErrorDetail.Slot(0, 0).empty());
  FreePortBuffers();  // twice is harmless
}

long ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident;
}

TEST_F(PortDeviceTest, AllocationTouchesAlmostNoMemory) {
  const long before = ResidentPages();
  ASSERT_TRUE(AllocPortBuffers());
  const long grown = (ResidentPages() - before) * ::sysconf(_SC_PAGESIZE);
  // 537 MB of work buffers and 16 MB of error detail; an idle station holds a small part.
  EXPECT_LT(grown, 64L << 20);
}

TEST_F(PortDeviceTest, RunningOutOfMemoryFreesEverythingAndSaysSo) {
  // Enough for about half of the ports' work buffers.
  SetPortBufferBudgetForTest(25 * (10'748'416u) + 100);
  EXPECT_FALSE(AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(false));
  EXPECT_EQ(tp.debug.Lines(), std::vector<std::string>{"AllocPortBuffers() fail\r\n"});

  // The error-detail tables failing last also leaves nothing behind.
  SetPortBufferBudgetForTest(50 * 10'748'416u + 8'192'000u);
  EXPECT_FALSE(AllocPortBuffers());
  EXPECT_TRUE(AllBuffersAllocated(false));

  SetPortBufferBudgetForTest(SIZE_MAX);
  EXPECT_TRUE(AllocPortBuffers());
}

TEST_F(PortDeviceTest, ResetClearsEveryRecord) {
  PortDevice[7].DevicePath = "/dev/sg7";
  PortDevice[7].UsbCmdPath = 1;
  PortDevice[7].LoaderBlock = {1, 2, 3, 4};
  PortDevice[7].SataSpeed = 3;
  PortDevice[7].BadBlockTable.AllocateZeroed(kBadBlockTableCounts);
  ResetPortDevices();
  EXPECT_TRUE(PortDevice[7].DevicePath.empty());
  EXPECT_EQ(PortDevice[7].UsbCmdPath, 0);
  EXPECT_EQ(PortDevice[7].LoaderBlock[3], 0);
  EXPECT_EQ(PortDevice[7].SataSpeed, 0);
  EXPECT_FALSE(PortDevice[7].BadBlockTable.Allocated());
}

}  // namespace
}  // namespace kx
