// The command builders: one function per operation the station asks of a drive. Each builds one
// vendor packet or one standard command block, sends it through the port routing and returns a
// VcResult. What a sub-opcode means depends on what runs in the controller at that moment: its
// own code in vendor mode (VC_SYS_), the diagnostic program (VC_GDP_), the test program
// (VC_ST_, VC_TST_) or the drive's firmware. The standard ATA and SCSI commands (VC_STD_) go
// only to the kind of port that can carry them.
//
// Buffers: a builder moves `sectors` x 512 bytes from or into its buffer, which must hold them
// (else Failed, nothing sent). Builders never retry and never log; the layers below log.
#pragma once

#include <cstdint>
#include <span>

#include "kxlib/vendor_packet.h"

namespace kx {

// Sub-opcodes of the vendor protocol.
namespace subop {
// Controller's own code, vendor mode on, no program loaded.
constexpr uint8_t kSysGetControllerInfo = 0x80;
constexpr uint8_t kSysJumpToPram = 0x82;
constexpr uint8_t kSysEnableVendorCmd = 0x83;
constexpr uint8_t kSysReadRegister = 0x84;
constexpr uint8_t kSysWriteRegister = 0x85;
constexpr uint8_t kSysReadCodeFromMem = 0x86;
constexpr uint8_t kSysWriteCodeToMem = 0x87;
constexpr uint8_t kSysReadFlashId = 0x88;
constexpr uint8_t kSysReadFlashPage = 0x89;
constexpr uint8_t kSysWriteFlashPages = 0x8A;
constexpr uint8_t kSysEraseBlock = 0x8B;
// Diagnostic program.
constexpr uint8_t kGdpGetStatus = 0x00;
constexpr uint8_t kGdpExecProg1 = 0x01;
constexpr uint8_t kGdpExecProg2 = 0x02;
constexpr uint8_t kGdpExecProg3 = 0x03;
constexpr uint8_t kGdpExecProg4 = 0x04;
constexpr uint8_t kGdpReadFlashInfo = 0x05;
constexpr uint8_t kGdpReadResult = 0x06;
constexpr uint8_t kGdpReadLoaderBlockList = 0x07;
constexpr uint8_t kGdpWriteEraseCount = 0x08;
constexpr uint8_t kGdpReadFlashPagesRaw = 0x09;
constexpr uint8_t kGdpExecProg5 = 0x0A;
constexpr uint8_t kGdpWriteSpi = 0x0C;
constexpr uint8_t kGdpReadFlashPage = 0x0D;
constexpr uint8_t kGdpWriteSmartInfo = 0x0E;
constexpr uint8_t kGdpGetSpiState = 0x0F;
constexpr uint8_t kGdpReadOnfiParamPage = 0x10;
// Test program (its status read is the diagnostic program's 0x00).
constexpr uint8_t kTstFlashDiagnostic = 0x21;
constexpr uint8_t kTstReadResult = 0x22;
constexpr uint8_t kTstReadMem = 0x23;
constexpr uint8_t kTstWriteMem = 0x24;
constexpr uint8_t kTstDramDiagnostic = 0x25;
// Drive firmware.
constexpr uint8_t kFwReadLaterBadList = 0x00;
constexpr uint8_t kFwReadEraseCount = 0x01;
constexpr uint8_t kFwReadLoaderBlockPages = 0x04;
}  // namespace subop

constexpr uint8_t kStatusBusy = 0xAA;  // VC_GDP_GetStatus / VC_ST_GetReturn: still running
constexpr uint8_t kEchoByte = 0xE5;    // first reply byte of an echoing command, SATA path

// --- Controller's own code ---
VcResult VC_SYS_GetControllerInfo(int port, std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_SYS_JumpToPRAM(int port);
// mode 11 before loading a program or downloading, 1 waiting for a drive to leave loader
// mode, 10 asking the drive to go into loader mode.
VcResult VC_SYS_EnableVendorCmd(int port, uint8_t mode);
// The register's byte into value (unchanged unless Success).
VcResult VC_SYS_ReadRegister(int port, uint32_t address, uint8_t& value);
VcResult VC_SYS_WriteRegister(int port, uint32_t address, uint8_t value);
VcResult VC_SYS_ReadCodeFromMem(int port, uint8_t memoryKind, uint32_t address,
                                std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_SYS_WriteCodeToMem(int port, uint8_t memoryKind, uint32_t address,
                               std::span<const uint8_t> buffer, uint32_t sectors);
VcResult VC_SYS_ReadFlashId(int port, uint8_t channel, uint8_t ce, std::span<uint8_t> buffer,
                            uint32_t sectors);
VcResult VC_SYS_ReadFlashPage(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                              uint32_t sectors);
// pageMask bit n set: page slot n of this transfer is present.
VcResult VC_SYS_WriteFlashPages(int port, const FlashAddress& address, uint8_t pageMask,
                                std::span<const uint8_t> buffer, uint32_t sectors);
// A channel equal to the channel count means all channels.
VcResult VC_SYS_EraseBlock(int port, uint8_t channel, uint8_t ce, uint16_t block);

// --- Diagnostic program ---
VcResult VC_GDP_GetStatus(int port, uint8_t& status);
VcResult VC_GDP_ExecProg1(int port, uint8_t option);
VcResult VC_GDP_ExecProg2(int port, uint8_t option);
VcResult VC_GDP_ExecProg3(int port, uint8_t option);
VcResult VC_GDP_ExecProg4(int port, uint8_t option);
VcResult VC_GDP_ExecProg5(int port, uint8_t option);
VcResult VC_GDP_ReadFlashInfo(int port, std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_GDP_ReadResult(int port, std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_GDP_ReadLoaderBlockList(int port, std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_GDP_WriteEraseCount(int port, uint8_t channel, uint8_t ce,
                                std::span<const uint8_t> buffer, uint32_t sectors);
VcResult VC_GDP_ReadFlashPagesRaw(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                                  uint32_t sectors);
VcResult VC_GDP_WriteSpi(int port, uint32_t spiAddress, uint32_t length,
                         std::span<const uint8_t> buffer, uint32_t sectors);
VcResult VC_GDP_ReadFlashPage(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                              uint32_t sectors);
VcResult VC_GDP_WriteSmartInfo(int port, std::span<const uint8_t> buffer, uint32_t sectors);
// Reply byte 0 on both paths (0xA5 or 0xA7), no echo.
VcResult VC_GDP_GetSpiState(int port, uint8_t& state);
// One sector: the flash parameter page.
VcResult VC_GDP_ReadOnfiParamPage(int port, std::span<uint8_t> buffer);

// --- Test program ---
VcResult VC_ST_GetReturn(int port, uint8_t& status);
// result = reply byte 1 when reply byte 0 is 1, else 0xFF (no echo check).
VcResult VC_TST_FlashDiagnostic(int port, uint8_t kind, uint16_t argument, uint8_t& result);
VcResult VC_TST_ReadResult(int port, std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_TST_ReadMem(int port, uint8_t mode, uint32_t address, std::span<uint8_t> buffer,
                        uint32_t sectors);
VcResult VC_TST_WriteMem(int port, uint8_t mode, uint32_t address, std::span<const uint8_t> buffer,
                         uint32_t sectors);
VcResult VC_TST_DramDiagnostic(int port, uint32_t startAddress, uint32_t length,
                               std::span<const uint8_t> buffer, uint32_t sectors);

// --- Drive firmware ---
VcResult VC_ReadLaterBadList(int port, uint8_t selector, uint8_t bankIndex, uint32_t offset,
                             std::span<uint8_t> buffer, uint32_t sectors);
VcResult VC_ReadEraseCount(int port, uint8_t selector, uint8_t ceIndex, uint32_t offset,
                           std::span<uint8_t> buffer, uint32_t sectors);
// address.Channel is sent as 0xFF and address.Option3 as 0, whatever the caller gives.
VcResult VC_ReadLoaderBlockPages(int port, const FlashAddress& address, std::span<uint8_t> buffer,
                                 uint32_t sectors);
// A packet of 12 zero bytes, one sector in; for the USB command path.
VcResult VC_SYS_USB_GetSMARTInfo(int port, std::span<uint8_t> buffer, uint32_t sectors);

// --- Standard commands ---
// The ATA commands go only to SATA-command-path ports, INQUIRY and READ CAPACITY only to
// USB-command-path ports. Asked of the other kind, a builder sends nothing and returns a fixed
// result: Failed for IDENTIFY, SMART READ DATA and READ CAPACITY, Success for the others.
VcResult VC_STD_IdentifyDevice(int port, uint8_t count, std::span<uint8_t> buffer);
VcResult VC_STD_SetFeatures(int port, uint8_t feature, uint32_t value);
VcResult VC_STD_SmartReadData(int port, uint8_t count, std::span<uint8_t> buffer);
VcResult VC_STD_FlushCache(int port);
VcResult VC_STD_Standby(int port);
VcResult VC_STD_ReadNativeMaxAddress(int port);
VcResult VC_STD_SetMaxAddress(int port, uint32_t lba);
VcResult VC_STD_ReadNativeMaxAddressExt(int port);
VcResult VC_STD_SetMaxAddressExt(int port, uint32_t lbaLow32, uint32_t lbaHigh);
VcResult VC_STD_ReadLogExt(int port, uint16_t count, uint8_t logAddress, uint16_t page, bool dma,
                           std::span<uint8_t> buffer);
VcResult VC_STD_WriteLogExt(int port, uint16_t count, uint8_t logAddress, uint16_t page, bool dma,
                            std::span<const uint8_t> buffer);
constexpr size_t kInquiryLength = 40;
// 40 bytes into the buffer; on a SATA-command-path port Success with the buffer untouched.
VcResult VC_STD_Inquiry(int port, std::span<uint8_t> buffer);
VcResult VC_STD_ReadCapacity(int port, uint8_t count, std::span<uint8_t> buffer);
// Sector I/O through READ(10) / WRITE(10) in 12-byte blocks. On failure the buffer starts with
// the head of an RWErrorRecord (kind 2 read / 1 write, then the LBA, two 32-bit words) when it
// has room for it.
VcResult VC_STD_ReadSectors(int port, uint16_t count, uint32_t lba, std::span<uint8_t> buffer);
VcResult VC_STD_WriteSectors(int port, uint16_t count, uint32_t lba, std::span<uint8_t> buffer);

}  // namespace kx
