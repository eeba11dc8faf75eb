// Topology, device paths, routing by path and parallel calls on many drives.
#include <gtest/gtest.h>

#include <thread>

#include "support/sim_test_support.h"

namespace kx::sim::testing {
namespace {

// Builds a READ(10) command block: opcode 0x28, the LBA most significant byte first in bytes 2 to
// 5 and the block count in bytes 7 and 8. For lba 135 and count 128, bytes 2 to 5 are 00 00 00 87
// and bytes 7 and 8 are 00 80.
Bytes Read10(uint32_t lba, uint16_t count, size_t blockLength = 10) {
  Bytes cdb{0x28,         0, uint8_t(lba >> 24),  uint8_t(lba >> 16), uint8_t(lba >> 8),
            uint8_t(lba), 0, uint8_t(count >> 8), uint8_t(count),     0};
  // Zero padding makes the 12-byte form without moving a field. A length below 10 would cut off
  // the end of the command instead.
  cdb.resize(blockLength, 0);
  return cdb;
}

// WRITE(10) places LBA and count as READ(10) does, so replacing the opcode is enough.
Bytes Write10(uint32_t lba, uint16_t count, size_t blockLength = 10) {
  Bytes cdb = Read10(lba, count, blockLength);
  cdb[0] = 0x2A;
  return cdb;
}

TEST(SimStation, PathsFollowTheUsbLocationAndCarryUsb) {
  // A path is the root hub's number, a dash, the port on that root, then a dot and a port for each
  // further hub. ext2 sits on port 7 of ext, which sits on port 2 of root 1, so its port 4 reads
  // 1-2.7.4.
  SimStation station;
  const HubId root1 = station.AddRootHub(4);
  const HubId root2 = station.AddRootHub(2);
  const HubId ext = station.AddHub(root1, 2, 7);
  const HubId ext2 = station.AddHub(ext, 7, 4);
  EXPECT_EQ(station.DevicePath(root1, 3), "sim/usbstor/1-3");
  EXPECT_EQ(station.DevicePath(root2, 1), "sim/usbstor/2-1");
  EXPECT_EQ(station.DevicePath(ext, 5), "sim/usbstor/1-2.5");
  EXPECT_EQ(station.DevicePath(ext2, 4), "sim/usbstor/1-2.7.4");
  EXPECT_EQ(station.PortCount(ext), 7);
  // A hub's port is taken; ports are numbered from 1.
  EXPECT_THROW(station.Plug(root1, 2), std::invalid_argument);
  EXPECT_THROW(station.Plug(root1, 0), std::invalid_argument);
  EXPECT_THROW(station.Plug(root1, 5), std::invalid_argument);
  EXPECT_THROW(station.AddHub(7, 1, 4), std::invalid_argument);
}

TEST(SimStation, RoutesEachPathToItsDriveAndUnknownPathsFailToOpen) {
  SimStation station;
  const HubId root = station.AddRootHub(2);
  const HubId ext = station.AddHub(root, 1, 4);
  SimDriveConfig a, b;
  // Different chip ids let the inquiry reply tell which drive answered.
  a.inquiry.chipId = ChipId("k701");
  b.frontEnd = FrontEndKind::MakerUsb;
  b.inquiry.chipId = ChipId("k712");
  auto driveA = station.Plug(ext, 4, a);
  auto driveB = station.Plug(root, 2, b);
  for (auto [path, chip] : {std::pair{"sim/usbstor/1-1.4", "k701"}, {"sim/usbstor/1-2", "k712"}}) {
    Bytes inquiry(40, 0);
    // Byte 4 of the INQUIRY, 0x28, asks for 40 bytes, the size of the buffer; the chip id is its
    // last four.
    ASSERT_TRUE(
        Send(station, path, {0x12, 0, 0, 0, 0x28, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, inquiry)
            .Good());
    EXPECT_EQ(std::string(inquiry.begin() + 36, inquiry.end()), chip);
  }
  // One call in each log shows that neither drive also saw the other's inquiry.
  EXPECT_EQ(driveA->LoggedCalls().size(), 1u);
  EXPECT_EQ(driveB->LoggedCalls().size(), 1u);
  EXPECT_EQ(station.DriveByPath("sim/usbstor/1-2"), driveB);

  // 1-1 is the external hub itself and 1-1.3 an empty port on it, so a well-formed path without a
  // drive fails just like a foreign one.
  for (const char* path : {"", "sim/usbstor/1-1", "sim/usbstor/1-1.3", "/dev/sg0"}) {
    EXPECT_EQ(Send(station, path, {0x00, 0, 0, 0, 0, 0}).outcome, CallOutcome::OpenFailed) << path;
    platform::AtaCommand ata;
    EXPECT_EQ(station.Ata(path, ata).outcome, CallOutcome::OpenFailed) << path;
  }
}

TEST(SimStation, UnpluggedDriveFailsToOpenAndReplugKeepsThePath) {
  SimStation station;
  const HubId root = station.AddRootHub(1);
  auto first = station.Plug(root, 1);
  const std::string path = station.DevicePath(root, 1);
  station.Unplug(root, 1);
  EXPECT_TRUE(first->Detached());
  EXPECT_EQ(station.DriveAt(root, 1), nullptr);
  EXPECT_EQ(Send(station, path, {0x00, 0, 0, 0, 0, 0}).outcome, CallOutcome::OpenFailed);
  // A call made through a drive handle kept from before fails: the device is gone.
  platform::ScsiCommand tur;
  const Bytes cdb{0x00, 0, 0, 0, 0, 0};
  tur.cdb = cdb;
  EXPECT_EQ(first->Scsi(tur).outcome, CallOutcome::CallFailed);
  auto second = station.Plug(root, 1);
  // The path stays with the port while the drive object is new, so a kept handle must be looked up
  // again after a replug.
  EXPECT_NE(second, first);
  EXPECT_EQ(Send(station, path, cdb).outcome, CallOutcome::Done);
}

TEST(SimStation, AtaCallsReachTheBridgedDriveOnly) {
  SimStation station;
  const HubId root = station.AddRootHub(2);
  SimDriveConfig usb;
  usb.frontEnd = FrontEndKind::MakerUsb;
  station.Plug(root, 1);
  station.Plug(root, 2, usb);
  for (int port : {1, 2}) {
    Bytes identify(512);
    platform::AtaCommand c;
    c.registers.current.Command = 0xEC;
    c.registers.current.Device = 0xE0;
    c.data = platform::DataPhase::In(identify);
    const auto r = station.Ata(station.DevicePath(root, port), c);
    // Both front ends complete the call. The USB drive's refusal shows only in the registers:
    // status 0x51 has the error bit set, and error 0x04 is the abort bit.
    ASSERT_EQ(r.outcome, CallOutcome::Done);
    if (port == 1) {
      EXPECT_EQ(c.registers.current.Status(), 0x50);
      EXPECT_EQ(r.transferred, 512u);
      EXPECT_EQ(identify[510], 0xA5);
    } else {
      EXPECT_EQ(c.registers.current.Status(), 0x51);
      EXPECT_EQ(c.registers.current.Error(), 0x04);
    }
  }
}

TEST(SimStation, FiftyWorkersOnFiftyDrivesAtOnce) {
  SimStation station;
  const HubId root = station.AddRootHub(10);
  std::vector<std::string> paths;
  for (int port = 1; port <= 10; ++port) {
    const HubId hub = station.AddHub(root, port, 5);
    for (int p = 1; p <= 5; ++p) {
      SimDriveConfig config;
      config.userSectors = 1 << 16;
      if (p % 2) config.frontEnd = FrontEndKind::MakerUsb;
      station.Plug(hub, p, config);
      paths.push_back(station.DevicePath(hub, p));
    }
  }
  std::vector<int> failures(paths.size(), 0);
  std::vector<std::thread> workers;
  for (size_t w = 0; w < paths.size(); ++w) {
    // w is captured by value because the loop changes it while the threads run. Each worker writes
    // only its own element of failures, so the counts need no lock.
    workers.emplace_back([&, w] {
      Bytes out(64 * 1024), in(64 * 1024);
      for (int round = 0; round < 20; ++round) {
        // Rounds write adjoining ranges that never overlap: 7 to 134, then 135 to 262. The last
        // ends at LBA 2566, well inside the 65,536 sectors.
        const uint32_t lba = uint32_t(round) * 128 + 7;
        std::fill(out.begin(), out.end(), uint8_t(w * 7 + round));
        if (!Send(station, paths[w], Write10(lba, 128, 12), DataDirection::Out, out).Good() ||
            !Send(station, paths[w], Read10(lba, 128, 12), DataDirection::In, in).Good() ||
            in != out)
          ++failures[w];
      }
    });
  }
  for (auto& t : workers) t.join();
  for (size_t w = 0; w < paths.size(); ++w) EXPECT_EQ(failures[w], 0) << paths[w];
  // Each drive holds only its own worker's data.
  auto drive = station.DriveByPath(paths[3]);
  // LBA 2439 starts the last round's range, which worker 3 filled with 3 * 7 + 19 = 40. In that
  // round the 50 workers' fill bytes all differ, so another worker's data would show.
  EXPECT_EQ(drive->ReadUserSectors(19 * 128 + 7, 1), Bytes(512, uint8_t(3 * 7 + 19)));
}

}  // namespace
}  // namespace kx::sim::testing
