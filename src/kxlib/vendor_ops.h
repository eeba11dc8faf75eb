// The vendor operations: the steps the production operations and the auxiliary windows compose
// from the command builders. Each turns one or more builders into a yes/no answer, adds the waits
// the controller needs (500 ms after a mode change, polling of a running program) and splits large
// flash transfers into chunks of at most 128 sectors. A failure is reported on the debug channel
// as "FAILED(<operation>)\r\n"; nothing is retried except the busy polling.
//
// Every wait goes through the platform's Sleeper: a stop request on the worker's port ends the
// wait and the operation fails. Buffers travel with their size; an operation never reads or
// writes past the span it is given (a transfer that would not fit fails before it is sent).
//
// Flash page transfers take the geometry from the port's run context (PortRunContext.Flash):
// SectorsPerPage sets the page slot (one page of one channel), Channels the "all channels" value
// of the channel byte. A transfer to or from an odd block starts in the controller's buffer at the
// second plane's area, SectorsPerPage x 4,096 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx {

constexpr uint32_t kProgramRamFlag = 0x40000000;  // ORed into code memory addresses
constexpr uint8_t kCodeMemoryKind = 3;
constexpr uint8_t kVendorModeFeature = 0xDC;  // SET FEATURES subcommand
constexpr uint32_t kModeChangeWaitMs = 500;
constexpr uint32_t kProgramStartWaitMs = 30;
constexpr uint32_t kBusyPollWaitMs = 3'000;
constexpr uint32_t kMaxChunkSectors = 128;

// Final statuses of the diagnostic program kinds 1, 3, 4 and 5 (the callers compare them).
constexpr uint8_t kGdpDoneKind1 = 14;
constexpr uint8_t kGdpDoneKind3 = 10;
constexpr uint8_t kGdpDoneKind4 = 18;
constexpr uint8_t kGdpDoneKind5 = 23;

// The test program's buffer that the bus test fills and reads back.
constexpr uint32_t kTestBufferAddress = 0xB0084000;
constexpr uint32_t kTestBufferSectors = 64;
constexpr size_t kTestBufferBytes = kTestBufferSectors * 512;  // 16,384 16-bit words
constexpr int kBusTestRounds = 10;
constexpr uint16_t kBusTestFirstSeed = 4'096;
constexpr uint16_t kBusTestSeedStep = 11;

constexpr size_t kLoaderReadClearBytes = 131'072;
constexpr size_t kControllerInfoBytes = 104;
constexpr uint32_t kRawChannelStride = 32'768;  // controller offset step of the raw page read

// --- Mode and program control ---

// SET FEATURES 0xDC with "K" (on) or "X" (off). A USB-command-path port is always in vendor
// mode: nothing is sent and the answer is true.
bool VA_SetVendorMode(int port, bool on);
// VC_SYS_EnableVendorCmd(mode); then 500 ms and vendor mode on. A refused enable fails quietly.
bool VA_EnableVendorCmd(int port, uint8_t mode);
// Starts the program in controller RAM, waits 500 ms and switches vendor mode on (that answer
// is not looked at).
bool VA_JumpToPRAM(int port);
// Code memory (kind 3) at address | 0x40000000; dumped as "11_RCO.raw" / "12_RCI.raw".
bool VA_WriteCodeToMem(int port, std::span<const uint8_t> buffer, uint32_t sectors,
                       uint32_t address);
bool VA_ReadCodeFromMem(int port, std::span<uint8_t> buffer, uint32_t sectors, uint32_t address);
// Starts diagnostic program kind 1..5 with the option byte, then polls its status: 30 ms after
// the start, then every 3,000 ms while it answers busy (0xAA) and `wait` is set. True when it
// finished; its final status is in `status`. Without `wait` a program still busy at the first
// poll fails after one further 3,000 ms.
bool VA_GDP_ExecProg(int port, int kind, uint8_t option, uint8_t& status, bool wait);
// Polls the test program's status (no initial wait), as VA_GDP_ExecProg does.
bool VA_ST_WaitReturn(int port, uint8_t& status, bool wait);

// --- Test program ---

// 1 when the diagnostic reports no failure (result byte 0xFF); else 0 with the code in result.
int VA_FlashDiagnostic(int port, uint8_t kind, uint16_t argument, uint8_t& result);
// The DRAM diagnostic over [start, start + length), one sector of parameters from buffer.
bool VA_DramDiagnostic(int port, std::span<const uint8_t> buffer, uint32_t startAddress,
                       uint32_t length);
// Fills the first 32,768 bytes of buffer with the 16-bit words (seed + index) mod 65,536 and
// writes them to the test program's buffer.
bool VC_TST_WriteBuffer(int port, std::span<uint8_t> buffer, uint8_t mode, uint16_t seed);
// Reads the test program's buffer back into buffer (cleared first); 1 when every word is
// (seed + index) mod 65,536, else 0.
int VC_TST_VerifyBuffer(int port, std::span<uint8_t> buffer, uint8_t mode, uint16_t seed);
// Ten rounds of write and verify with the seeds 4,096 + 11 x round; false at the first failure.
bool VA_TST_BusTest(int port, std::span<uint8_t> buffer, uint8_t mode);
// One sector of the flash interface test's result list.
bool VA_TST_ReadResult(int port, std::span<uint8_t> buffer);

// --- Flash page transfers ---
// The option bytes are the caller's (FlashAddress bytes 9, 10 and 11). A channel equal to the
// port's Flash.Channels means every channel; channel c's page lies at byte c x SectorsPerPage x 512
// of the buffer (the page set).

// One page (SectorsPerPage sectors) of the channel, or of every channel, through the
// controller's page read or, with useDiagnosticProgram, the diagnostic program's. 1 or 0.
int VA_ReadFlashPages(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                      uint8_t option9, uint8_t option10, std::span<uint8_t> buffer,
                      uint8_t option11, bool useDiagnosticProgram);
// `sectors` sectors of one channel's raw page into the start of buffer, through the diagnostic
// program; controller offset channel x 32,768. The all-channels form has no defined layout and
// is refused (0). 1 or 0.
int VA_ReadFlashPagesRaw(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                         uint8_t option9, uint8_t option10, std::span<uint8_t> buffer,
                         uint32_t sectors, uint8_t option11);
// `sectors` sectors from buffer in chunks of at most 128 sectors, all to the same first page;
// each chunk carries the page mask of its page slots counted from the call's first slot (slots
// from 8 on have no bit). On the USB command path, where the chunk offset and the page mask do
// not reach the drive, a transfer of more than one chunk is refused (nothing is sent).
bool VA_WriteFlashPages(int port, uint8_t channel, uint8_t ce, uint16_t block, uint16_t page,
                        uint8_t option9, uint8_t option10, std::span<const uint8_t> buffer,
                        uint32_t sectors, uint8_t option11);
// Clears the first 131,072 bytes of buffer (at most its size), then reads `sectors` sectors of
// the loader block's page in chunks through the firmware's loader page read; the plane offset
// follows the parity of planeSelect. 1 once the reads are sent, whatever they answered: the
// callers judge a page by its content. Sectors that would not fit in buffer are not read. On the
// USB command path, where the chunk offset does not reach the drive, a read of more than one
// chunk is refused (0, nothing sent, the buffer cleared).
int VA_ReadLoaderBlockPages(int port, uint8_t ce, uint16_t block, uint16_t planeSelect,
                            uint16_t page, uint8_t option9, uint8_t option10,
                            std::span<uint8_t> buffer, uint32_t sectors);
bool VA_EraseBlock(int port, uint8_t channel, uint8_t ce, uint16_t block);

// --- One-command wrappers: true when the builder succeeds ---

bool VA_GDP_WriteEraseCount(int port, std::span<const uint8_t> buffer, uint32_t sectors,
                            uint8_t channel, uint8_t ce);
bool VA_GDP_WriteSmartInfo(int port, std::span<const uint8_t> buffer, uint32_t sectors);
bool VA_GDP_ReadOnfiParamPage(int port, std::span<uint8_t> buffer);
bool VA_GDP_ReadFlashInfo(int port, std::span<uint8_t> buffer, uint32_t sectors);
bool VA_ReadFlashId(int port, uint8_t channel, uint8_t ce, std::span<uint8_t> buffer,
                    uint32_t sectors);
bool VA_GDP_ReadLoaderBlockList(int port, std::span<uint8_t> buffer, uint32_t sectors);
bool VA_ReadRegister(int port, uint32_t address, uint8_t& value);
bool VA_WriteRegister(int port, uint32_t address, uint8_t value);
// Clears the first byte of buffer, then reads the 4-sector result block of the last run.
bool VA_GDP_ReadResult(int port, std::span<uint8_t> buffer);
// The first 104 bytes of the controller information sector (at most out.size()).
bool VA_GetControllerInfo(int port, std::span<uint8_t> out);

}  // namespace kx
