#include "platform/linux/sg_device_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/stop.h"

namespace kx::platform::linux_backend {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(SgHeader, DirectionLengthTimeOutAndSense) {
  const Bytes cdb = {0x28, 0, 0, 0, 0, 8, 0, 0, 1, 0};
  Bytes data(512);
  std::array<uint8_t, 32> sense{};
  struct Case {
    const char* name;
    DataDirection direction;
    size_t length;
    int expected;
  };
  const Case cases[] = {
      {"in", DataDirection::In, 512, SG_DXFER_FROM_DEV},
      {"out", DataDirection::Out, 512, SG_DXFER_TO_DEV},
      {"none", DataDirection::None, 512, SG_DXFER_NONE},
      {"in without data", DataDirection::In, 0, SG_DXFER_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sg_io_hdr_t h =
        MakeSgHeader(cdb, c.direction, std::span(data).first(c.length), 12'345, sense);
    EXPECT_EQ(h.interface_id, 'S');
    EXPECT_EQ(h.dxfer_direction, c.expected);
    EXPECT_EQ(h.dxfer_len, c.expected == SG_DXFER_NONE ? 0u : c.length);
    EXPECT_EQ(h.dxferp, c.expected == SG_DXFER_NONE ? nullptr : data.data());
    EXPECT_EQ(h.cmd_len, 10);
    EXPECT_EQ(h.cmdp, cdb.data());
    EXPECT_EQ(h.timeout, 12'345u);
    EXPECT_EQ(h.mx_sb_len, 32);
    EXPECT_EQ(h.sbp, sense.data());
  }
}

sg_io_hdr_t Completed(uint8_t status, uint16_t host, uint16_t driver, int resid = 0,
                      uint8_t senseWritten = 0) {
  sg_io_hdr_t h{};
  h.dxfer_len = 4096;
  h.status = status;
  h.host_status = host;
  h.driver_status = driver;
  h.resid = resid;
  h.sb_len_wr = senseWritten;
  return h;
}

TEST(SgCompletion, HostAndDriverErrorsAndStatus) {
  std::array<uint8_t, 32> sense{};
  sense[0] = 0x70;
  sense[2] = 0x05;
  sense[12] = 0x24;
  struct Case {
    const char* name;
    sg_io_hdr_t header;
    CallOutcome outcome;
    uint8_t status;
    uint32_t transferred;
    uint8_t senseLength;
  };
  const Case cases[] = {
      {"good", Completed(0, 0, 0), CallOutcome::Done, 0, 4096, 0},
      {"short transfer", Completed(0, 0, 0, 1024), CallOutcome::Done, 0, 3072, 0},
      {"bogus residue", Completed(0, 0, 0, 99999), CallOutcome::Done, 0, 0, 0},
      {"check condition with sense", Completed(0x02, 0, 0x08, 0, 18), CallOutcome::Done, 0x02, 4096,
       18},
      {"sense length bounded", Completed(0x02, 0, 0x08, 0, 200), CallOutcome::Done, 0x02, 4096, 32},
      {"DID_TIME_OUT", Completed(0, 0x03, 0), CallOutcome::TimedOut, 0, 0, 0},
      {"DRIVER_TIMEOUT", Completed(0, 0, 0x06), CallOutcome::TimedOut, 0, 0, 0},
      {"DID_NO_CONNECT", Completed(0, 0x01, 0), CallOutcome::CallFailed, 0, 0, 0},
      {"DID_BAD_TARGET", Completed(0, 0x04, 0), CallOutcome::CallFailed, 0, 0, 0},
      {"DID_ERROR", Completed(0, 0x07, 0), CallOutcome::CallFailed, 0, 0, 0},
      {"DRIVER_ERROR", Completed(0, 0, 0x04), CallOutcome::CallFailed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PassThroughResult r = MapSgCompletion(c.header, sense);
    EXPECT_EQ(r.outcome, c.outcome);
    if (c.outcome != CallOutcome::Done) {
      EXPECT_NE(r.systemError, 0);
      continue;
    }
    EXPECT_EQ(r.scsiStatus, c.status);
    EXPECT_EQ(r.transferred, c.transferred);
    EXPECT_EQ(r.senseLength, c.senseLength);
    if (c.senseLength) {
      EXPECT_EQ(r.SenseKey(), 5);
      EXPECT_EQ(r.Asc(), 0x24);
    }
  }
}

AtaCommand Command(uint8_t command, DataDirection direction, size_t length, bool dma, bool ext48,
                   Bytes& storage) {
  storage.assign(length, 0);
  AtaCommand c;
  c.current = {0x11, 0x22, 0x33, 0x44, 0x55, 0xE0, command, 0};
  c.previous = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xE0, command, 0};
  c.direction = direction;
  c.data = storage;
  c.dma = dma;
  c.ext48 = ext48;
  return c;
}

TEST(AtaPassThrough16, ProtocolFlagsAndRegisters) {
  Bytes storage;
  struct Case {
    const char* name;
    AtaCommand command;
    Bytes expected;
  };
  const Case cases[] = {
      {"IDENTIFY, PIO in",
       Command(0xEC, DataDirection::In, 512, false, false, storage),
       {0x85, 0x08, 0x2B, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xEC, 0}},
      {"PIO out",
       Command(0x30, DataDirection::Out, 512, false, false, storage),
       {0x85, 0x0A, 0x23, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0x30, 0}},
      {"DMA in, 48-bit",
       Command(0x25, DataDirection::In, 512, true, true, storage),
       {0x85, 0x0D, 0x2B, 0x66, 0x11, 0x77, 0x22, 0x88, 0x33, 0x99, 0x44, 0xAA, 0x55, 0xE0, 0x25,
        0}},
      {"DMA out",
       Command(0xCA, DataDirection::Out, 4096, true, false, storage),
       {0x85, 0x0C, 0x23, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xCA, 0}},
      {"non-data, 48-bit",
       Command(0x37, DataDirection::None, 0, false, true, storage),
       {0x85, 0x07, 0x20, 0x66, 0x11, 0x77, 0x22, 0x88, 0x33, 0x99, 0x44, 0xAA, 0x55, 0xE0, 0x37,
        0}},
      {"direction without data is non-data",
       Command(0xE7, DataDirection::In, 0, true, false, storage),
       {0x85, 0x06, 0x20, 0, 0x11, 0, 0x22, 0, 0x33, 0, 0x44, 0, 0x55, 0xE0, 0xE7, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cdb = MakeAtaPassThrough16(c.command);
    EXPECT_EQ(Bytes(cdb.begin(), cdb.end()), c.expected);
  }
}

// Features/Error .. Command/Status of a register set, for whole-set comparisons.
Bytes Registers(const AtaRegisters& r) {
  return {r.features, r.sectorCount, r.lbaLow, r.lbaMid, r.lbaHigh, r.device, r.command};
}

PassThroughResult WithSense(uint8_t status, const Bytes& sense) {
  PassThroughResult r;
  r.outcome = CallOutcome::Done;
  r.scsiStatus = status;
  r.senseLength = static_cast<uint8_t>(sense.size());
  std::copy(sense.begin(), sense.end(), r.sense.begin());
  return r;
}

TEST(AtaReturn, RegistersFromDescriptorAndFixedSense) {
  Bytes storage;
  {
    SCOPED_TRACE("descriptor, extended, after another descriptor");
    AtaCommand c = Command(0x25, DataDirection::In, 512, true, true, storage);
    const Bytes sense = {0x72, 0x01, 0x00, 0x1D, 0,    0,    0,
                         18,   0x02, 0x02, 0,    0,  // a sense-key-specific style descriptor first
                         0x09, 0x0C, 0x01, 0x40, 0xA1, 0xA2, 0xA3,
                         0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x40, 0x51};
    TakeAtaRegisters(WithSense(0x02, sense), c);
    // Error, count, LBA low/mid/high, device, Status; the high-order bytes in previous.
    EXPECT_EQ(Registers(c.current), (Bytes{0x40, 0xA2, 0xA4, 0xA6, 0xA8, 0x40, 0x51}));
    EXPECT_EQ(Registers(c.previous), (Bytes{0x66, 0xA1, 0xA3, 0xA5, 0xA7, 0xE0, 0x25}));
  }
  {
    SCOPED_TRACE("fixed format");
    AtaCommand c = Command(0xEC, DataDirection::In, 512, false, false, storage);
    // Information: error, status, device, count; command-specific: flags, LBA 7:0 .. 23:16.
    const Bytes sense = {0x70, 0,    0x01, 0x00, 0x50, 0xA0, 0x01, 10, 0,
                         0x12, 0x34, 0x56, 0,    0x1D, 0,    0,    0,  0};
    TakeAtaRegisters(WithSense(0x02, sense), c);
    EXPECT_EQ(Registers(c.current), (Bytes{0x00, 0x01, 0x12, 0x34, 0x56, 0xA0, 0x50}));
  }
  {
    SCOPED_TRACE("GOOD without return data");
    AtaCommand c = Command(0xEC, DataDirection::In, 512, false, false, storage);
    TakeAtaRegisters(WithSense(0x00, {}), c);
    EXPECT_EQ(c.current.status(), 0x50);
    EXPECT_EQ(c.current.error(), 0x00);
  }
  {
    SCOPED_TRACE("rejected without return data (fixed ILLEGAL REQUEST)");
    AtaCommand c = Command(0xEC, DataDirection::In, 512, false, false, storage);
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x05;
    sense[12] = 0x20;
    TakeAtaRegisters(WithSense(0x02, sense), c);
    EXPECT_EQ(c.current.status(), 0x51);
    EXPECT_EQ(c.current.error(), 0x04);
  }
  {
    SCOPED_TRACE("descriptor that overruns the sense is not read");
    AtaCommand c = Command(0xEC, DataDirection::In, 512, false, false, storage);
    const Bytes sense = {0x72, 0x0B, 0, 0, 0, 0, 0, 30, 0x09, 0x0C, 0, 0, 0};
    TakeAtaRegisters(WithSense(0x02, sense), c);
    EXPECT_EQ(c.current.status(), 0x51);
  }
}

TEST(SgDeviceIo, MissingNodeIsOpenFailed) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  EXPECT_EQ(io.Scsi("/dev/kx-no-such-node", command).outcome, CallOutcome::OpenFailed);
  EXPECT_EQ(io.Scsi("", command).outcome, CallOutcome::OpenFailed);
  AtaCommand ata;
  EXPECT_EQ(io.Ata("/dev/kx-no-such-node", ata).outcome, CallOutcome::OpenFailed);
}

TEST(SgDeviceIo, NodeWithoutScsiIsCallFailed) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  const PassThroughResult r = io.Scsi("/dev/null", command);
  EXPECT_EQ(r.outcome, CallOutcome::CallFailed);
  EXPECT_NE(r.systemError, 0);
}

TEST(SgDeviceIo, StoppedTokenSendsNothing) {
  SgDeviceIo io;
  const Bytes cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiCommand command;
  command.cdb = cdb;
  std::stop_source stop;
  StopScope scope(stop.get_token());
  stop.request_stop();
  EXPECT_EQ(io.Scsi("/dev/null", command).outcome, CallOutcome::Cancelled);
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

TEST(WaitReadableOrStopped, ReadyStoppedAndBoth) {
  {
    Pipe p;
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], {}), WaitResult::Ready);
  }
  {
    Pipe p;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], stop.get_token()), WaitResult::Stopped);
    ASSERT_EQ(::write(p.fds[1], "x", 1), 1);  // a finished command wins over a stop
    EXPECT_EQ(WaitReadableOrStopped(p.fds[0], stop.get_token()), WaitResult::Ready);
  }
  {
    Pipe p;
    std::stop_source stop;
    WaitResult result = WaitResult::Ready;
    std::thread waiter([&] { result = WaitReadableOrStopped(p.fds[0], stop.get_token()); });
    stop.request_stop();  // from another thread, while (or before) the waiter polls
    waiter.join();
    EXPECT_EQ(result, WaitResult::Stopped);
  }
}

}  // namespace
}  // namespace kx::platform::linux_backend
