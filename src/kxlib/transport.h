// The lowest layer of the device library: one command to a drive's device path per call. The
// device is opened for the call and closed after it; nothing is retried and nothing is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "kxlib/ata_task_file.h"

namespace kx {

// SCSI pass-through. Results: 1 the call succeeded, 0 it failed (or the device did not open).
// A command, vendor packets included, also fails when its status is not GOOD, except SAT's "ATA
// pass-through information available": a refused vendor read has no echo to show the refusal.
// The buffer's size is the byte count of the data phase; a 1-byte phase travels as 2 bytes. The
// bytes transferred are reported for a call that succeeded, else 0. The time-outs of the fixed
// forms: reads 300 s on a path containing "usb", else 5 s; writes 10 s.
int ReadSCSICommandFixedTimeOut(std::string_view devicePath, std::span<const uint8_t> cdb,
                                std::span<uint8_t> buffer, uint32_t* transferred = nullptr);
int WriteSCSICommandFixedTimeOut(std::string_view devicePath, std::span<const uint8_t> cdb,
                                 std::span<const uint8_t> buffer, uint32_t* transferred = nullptr);
int ReadSCSICommandWithTimeOutValue(std::string_view devicePath, std::span<const uint8_t> cdb,
                                    std::span<uint8_t> buffer, uint32_t timeoutSeconds,
                                    uint32_t* transferred = nullptr);
int WriteSCSICommandWithTimeOutValue(std::string_view devicePath, std::span<const uint8_t> cdb,
                                     std::span<const uint8_t> buffer, uint32_t timeoutSeconds,
                                     uint32_t* transferred = nullptr);

// READ(10) / WRITE(10) of buffer.size() bytes (a multiple of 512) at lba. 1 or 0.
int SCSI_Read10(std::string_view devicePath, std::span<uint8_t> buffer, uint32_t lba);
int SCSI_Write10(std::string_view devicePath, std::span<const uint8_t> buffer, uint32_t lba);

// ATA pass-through. The device is opened exclusively: a drive busy with another call gives 0
// at once. Results: 1 Status.ERR clear, 0 ERR set or no device, -1 byte count above 65,536 (no
// call made) or the call failed, -3 (Ext read of READ DMA EXT) uncorrectable data. The returned
// registers are written back into taskFile, and on the Ext forms the returned high-order bytes
// into previous; an Ext command whose answer could not carry them leaves previous as it was
// and, when it succeeded, gives -1 (its returned value is not whole).
int ReadATACommandWithTimeOutValue(std::string_view devicePath, AtaTaskFile& taskFile,
                                   std::span<uint8_t> buffer, uint32_t timeoutSeconds);
int WriteATACommandWithTimeOutValue(std::string_view devicePath, AtaTaskFile& taskFile,
                                    std::span<const uint8_t> buffer, uint32_t timeoutSeconds);
int ReadATACommandWithTimeOutValueExt(std::string_view devicePath, AtaTaskFile& taskFile,
                                      AtaTaskFile& previous, std::span<uint8_t> buffer,
                                      uint32_t timeoutSeconds);
int WriteATACommandWithTimeOutValueExt(std::string_view devicePath, AtaTaskFile& taskFile,
                                       AtaTaskFile& previous, std::span<const uint8_t> buffer,
                                       uint32_t timeoutSeconds);

// Turns a SAT ATA PASS-THROUGH(12) block (Lba28) or (16) block (Lba48) into task files and
// sends it through the ATA functions above. direction 1 = data in (data.in), 0 = out or none
// (data.out). Results: 1 success, -1 empty device path, a phase with data against the direction
// (no call made) or -1 from below, -2 failure, -3 uncorrectable data, 0 the call took longer
// than timeoutSeconds.
int SendATACommandWithTimeOut(std::string_view devicePath, int direction,
                              std::span<const uint8_t> block, platform::DataPhase data,
                              platform::AtaAddressing addressing, uint32_t timeoutSeconds);

}  // namespace kx
