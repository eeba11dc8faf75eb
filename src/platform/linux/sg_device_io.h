// DeviceIo on Linux: SCSI generic (sg_io_hdr) on /dev/sg* and /dev/sd* nodes; ATA commands
// travel as SAT ATA PASS-THROUGH(16).
//
// Each call opens the path's node (DeviceNodeOf, usb_device_path.h: a USB disk's path carries a
// tag before it; existing nodes only, O_NONBLOCK so an open never waits), sends one
// command and closes it. SCSI calls share the node with other users; ATA calls open it with
// O_EXCL, so an ATA call on a drive that something else holds open fails at once (OpenFailed,
// EBUSY) instead of queueing behind the other user's command.
//
// The station prefers sg nodes, because the two kinds of node differ where it matters:
// - Exclusive opens: the sg driver refuses an O_EXCL open while the node is open at all, and any
//   open while an O_EXCL one holds it. On a block node O_EXCL only keeps out other exclusive
//   openers and mounts (it fails while a partition of the disk is mounted), not shared users.
// - Cancellation by the calling thread's stop token: on an sg node the command goes out through
//   the driver's asynchronous write()/read() pair, and the wait in between also watches an
//   eventfd that the token's stop callback wakes, so a stop ends the call at once with
//   Cancelled. The sg driver moves data through its own buffers and copies into ours only at
//   read(), so our buffer is never written after the call has returned. The SG_IO ioctl on a
//   block node cannot be interrupted: a stop is seen only before the command is sent.
// - Time-outs: the block layer rounds an SG_IO time-out below 7 s up to 7 s; the sg driver keeps
//   the time-out as given.
//
// A cancelled command is not ended: it stays with the kernel and holds the drive until it
// completes or its own time-out expires (the mid-layer's error handling then aborts it). The
// backend sends no reset after a cancel (SG_SCSI_RESET with SG_SCSI_RESET_DEVICE), because on
// neither kind of host does it end the command any sooner: libata has no device reset handler
// that the ioctl can call (the ioctl fails with EIO; libata resets only from its own error
// handler, after a time-out or an error), and usb-storage's device reset takes the same device
// lock that the running command holds, so the ioctl would block the cancelled worker until the
// command's time-out, which is what cancelling is there to avoid.
//
// What a real kernel answers, and how it is read here:
// - libata reports a command that it aborted on its own time-out as a completed command: host
//   status OK, CHECK CONDITION, ABORTED COMMAND. A status other than GOOD after a duration of at
//   least the time-out is therefore TimedOut.
// - The kernel's residue of a failed command is not a count of bytes moved (libata leaves it 0),
//   so `transferred` is reported only for a command the device completed: GOOD, or a RECOVERED
//   ERROR (the ATA registers of a pass-through with CK_COND).
// - A data phase above the queue's limit for pass-through commands (max_hw_sectors_kb) fails in
//   the kernel with a bare EINVAL or EIO; the backend checks the limit from sysfs first and fails
//   the call with EMSGSIZE and a debug line that names the limit.
// - The ATA registers come back in the sense data (CK_COND): the ATA Status Return descriptor
//   of descriptor-format sense carries the high-order bytes of a 48-bit command when its EXTEND
//   bit is set (libata sets it when the command block's EXTEND bit was set); fixed-format sense
//   carries only the low-order bytes and flags that say whether the high-order ones are zero.
//   libata answers a successful command in descriptor format and an ATA error in fixed format
//   (unless the device's D_SENSE is on); before Linux 6.10 its fixed format put the registers at
//   bytes 8..11 and 16..19 instead of 3..6 and 8..11, without the VALID bit.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/device_io.h"

namespace kx::platform::linux_backend {

enum class DeviceAccess : uint8_t { Shared, Exclusive };

class SgDeviceIo final : public DeviceIo {
 public:
  // sysfsRoot: where sysfs is mounted (a fixture tree in tests).
  explicit SgDeviceIo(std::string sysfsRoot = "/sys") : sysfsRoot_(std::move(sysfsRoot)) {}

  PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) override;
  PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) override;

 private:
  PassThroughResult Run(std::string_view devicePath, const ScsiCommand& command,
                        DeviceAccess access);

  std::string sysfsRoot_;
};

// ---- The pieces of a call that need no device (unit-tested on their own) ----

// open() flags of a call's node.
int SgOpenFlags(DeviceAccess access);

// SG_DXFER_NONE without data, else from the data's direction.
int SgTransferDirection(const DataPhase& data);

// The request header of one command. cdb, data and sense must outlive the call.
sg_io_hdr_t MakeSgHeader(std::span<const uint8_t> cdb, const DataPhase& data, uint32_t timeoutMs,
                         std::span<uint8_t> sense);

// What the completed header says: host and driver errors become CallFailed (time-outs
// TimedOut), a status other than GOOD that took the whole time-out TimedOut; otherwise Done
// with the status byte, the sense written and, for a completed command, the bytes moved.
PassThroughResult MapSgCompletion(const sg_io_hdr_t& header, std::span<const uint8_t> sense);

// The SAT ATA PASS-THROUGH(16) block of an ATA command, with CK_COND set so the device's
// registers come back in the sense data, and EXTEND set for a 48-bit command. Protocol:
// non-data, PIO in/out or DMA; the data length is given in bytes by the transport (T_LENGTH 3).
std::array<uint8_t, 16> MakeAtaPassThrough16(const AtaCommand& command);

// Writes the returned registers into command.registers from an ATA Status Return descriptor or
// fixed-format ATA sense (both of libata's layouts); for a 48-bit command also the previous
// registers, or highOrderLost when the answer cannot carry them. When the sense carries no
// registers: a GOOD command reads Status 0x50, Error 0; any other reads Status 0x51 (ERR),
// Error 0x04 (ABRT), so the caller never takes a rejected command for a success.
void TakeAtaRegisters(const PassThroughResult& result, AtaCommand& command);

// A device node as sysfs indexes it.
struct DeviceNode {
  enum class Kind : uint8_t { ScsiGeneric, Block, Other };
  Kind kind = Kind::Other;
  unsigned major = 0;
  unsigned minor = 0;
};

// The largest data phase the node's queue takes in one pass-through command: max_hw_sectors_kb
// of the disk's queue, found under <sysfsRoot>/dev/char/MAJ:MIN/device/block/*/queue for an sg
// node and <sysfsRoot>/dev/block/MAJ:MIN/queue (a partition: its disk's) for a block node.
struct QueueLimit {
  uint64_t bytes = 0;
  std::string source;  // the sysfs file it was read from
};
std::optional<QueueLimit> ReadQueueLimit(const std::string& sysfsRoot, const DeviceNode& node);

enum class WaitResult { Ready, Stopped, Failed };
// Waits until fd is readable or token is stopped (readable wins when both are true).
WaitResult WaitReadableOrStopped(int fd, std::stop_token token);

}  // namespace kx::platform::linux_backend
