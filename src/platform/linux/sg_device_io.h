// DeviceIo on Linux: SCSI generic (sg_io_hdr) on /dev/sg* and /dev/sd* nodes; ATA commands
// travel as SAT ATA PASS-THROUGH(16).
//
// Each call opens the path's node (DeviceNodeOf, usb_device_path.h: a USB disk's path carries a
// tag before it) with O_RDWR | O_NONBLOCK, existing nodes only, sends one command and closes it.
// Cancellation by the calling thread's stop token:
// - on an sg character node the command goes out through the driver's asynchronous
//   write()/read() pair, and the wait in between also watches an eventfd that the token's stop
//   callback wakes. A stop ends the call at once with Cancelled. The command itself stays with
//   the kernel until it completes or its time-out expires; the sg driver moves data through its
//   own buffers and copies into ours only at read(), so our buffer is never written after the
//   call has returned.
// - on other nodes (block devices) the SG_IO ioctl cannot be interrupted: a stop is seen
//   before the command is sent, and the command's time-out bounds the wait.
#pragma once

#include <scsi/sg.h>

#include <array>
#include <cstdint>
#include <span>
#include <stop_token>

#include "platform/device_io.h"

namespace kx::platform::linux_backend {

class SgDeviceIo final : public DeviceIo {
 public:
  PassThroughResult Scsi(std::string_view devicePath, const ScsiCommand& command) override;
  PassThroughResult Ata(std::string_view devicePath, AtaCommand& command) override;
};

// ---- The pieces of a call that need no device (unit-tested on their own) ----

// SG_DXFER_NONE without data, else from the direction.
int SgTransferDirection(DataDirection direction, size_t length);

// The request header of one command. cdb, data and sense must outlive the call.
sg_io_hdr_t MakeSgHeader(std::span<const uint8_t> cdb, DataDirection direction,
                         std::span<uint8_t> data, uint32_t timeoutMs, std::span<uint8_t> sense);

// What the completed header says: host and driver errors become CallFailed (time-outs
// TimedOut); otherwise Done with the status byte, the sense written and the bytes moved.
PassThroughResult MapSgCompletion(const sg_io_hdr_t& header, std::span<const uint8_t> sense);

// The SAT ATA PASS-THROUGH(16) block of an ATA command, with CK_COND set so the device's
// registers come back in the sense data. Protocol: non-data, PIO in/out or DMA; the data
// length is given in bytes by the transport (T_LENGTH 3).
std::array<uint8_t, 16> MakeAtaPassThrough16(const AtaCommand& command);

// Writes the returned registers into command.current (and command.previous for a 48-bit
// return) from an ATA Status Return descriptor or the fixed-format ATA sense. When the sense
// carries neither: a GOOD command reads Status 0x50, Error 0; any other reads Status 0x51
// (ERR), Error 0x04 (ABRT), so the caller never takes a rejected command for a success.
void TakeAtaRegisters(const PassThroughResult& result, AtaCommand& command);

enum class WaitResult { Ready, Stopped, Failed };
// Waits until fd is readable or token is stopped (readable wins when both are true).
WaitResult WaitReadableOrStopped(int fd, std::stop_token token);

}  // namespace kx::platform::linux_backend
