// The small drive-level operations that the port refresh, the START checks, the worker and the
// windows share: the drive's erase-count tables and SMART block kept before a run, IDENTIFY and
// capacity in three units, the quick read/write test over the whole capacity, the vendor-mode
// switches, and the detection of a controller in its loader mode with the wait until it has
// left it.
//
// A controller in loader mode answers with a fixed model text instead of the drive's own; most
// production steps first call WaitLeaveLoaderMode so that they talk to the normal firmware.
// Each call touches only its own port's drive and PortDevice buffers and the caller's buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kx {

// Model texts of a controller in loader mode. The USB text is compared on its 23 characters
// (the last a blank), the SATA texts on their first 36.
inline constexpr std::string_view kUsbLoaderModel = "Generic QDL USB Loader ";
inline constexpr std::string_view kGenericSataLoaderModel = "Generic QDL SATA Loader Loader Device";
inline constexpr std::string_view kKestrixSataLoaderModel = "Kestrix KXR30X SATA SSD Loader Device";

// PortDevice.EraseCountBuf holds one 128 KB table per slot; slot = channel x 16 + CE index, so
// CE indexes 0..15 have slots (a larger index is skipped with a debug line).
constexpr size_t kEraseCountSlotBytes = 131'072;

// Copies the drive's erase-count tables into PortDevice.EraseCountBuf (the buffer holds at least
// 128 KB) and answers true; a failed read leaves whatever the buffer held in the slot. A table
// is read in one transfer of at most 64 KB. Per bank:
// the tables of Banks chip enables, each also stored a second time for its bank's second half;
// otherwise Banks x Dies chip enables. The geometry comes from the port's run context.
bool ReadEraseCountTables(int port, std::span<uint8_t> buffer, bool perBank);

// Reads the 512-byte SMART block into the buffer and into PortDevice.SmartBuf. On failure a line
// goes to the console and SmartBuf is left as it was.
bool GetSmartInfo(int port, std::span<uint8_t> buffer);

bool GetIdentifyData(int port, std::span<uint8_t> buffer, uint8_t sectorCount);
uint32_t GetCapacitySectors(int port);  // 512-byte sectors
uint32_t GetCapacityMB(int port);       // sectors / 2,048
uint64_t GetCapacityBytes(int port);    // sectors x 512

// The "R/W Test": pattern and zero writes in every stride-th GiB, then the first and the last
// sector. A failed pattern test leaves its RWErrorRecord at the start of the buffer (64 KB).
bool RWTest(int port, std::span<uint8_t> buffer);

bool SetVendorMode(int port, bool on);
// The flag is not used.
bool EnableVendorCmd(int port, uint8_t mode, int flag);

// True when the drive answers with a loader model text; a failed INQUIRY or IDENTIFY is false.
bool IsLoaderDevice(int port);
// True only for the maker's own SATA loader text on a SATA-command-path port.
bool IsSataLoaderDevice(int port);
// True when the drive is not (or no longer) in loader mode and answers the vendor read with
// E5 'K' 'X'; false when it does not within about 20 s (or the port's stop request ends a wait).
// The buffer takes the one-sector vendor read.
bool WaitLeaveLoaderMode(int port, std::span<uint8_t> buffer);

}  // namespace kx
