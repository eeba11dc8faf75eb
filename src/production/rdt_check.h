// The RDT mark check: before production a drive has gone through a burn-in (RDT) or a long-term
// stress run (LTS) under its own test firmware, which leaves a result mark in a block near the end
// of the first die. The check finds the newest mark with the diagnostic program, turns its result
// flags into an error code of the test item table and, for RDT, compares the serial number the
// burn-in recorded with the drive's. A passing mark sets PortDevice.RdtPassed, which the
// pre-format passes on as its RDT option bit.
//
// The search starts at block (blocks per die + extended blocks - 1) and goes down while the block
// is at least 0.9 x blocks per die; each block costs a 10 ms pause, vendor mode off and on, and one
// page read. A flash part whose die code gives no dies has no first die: the mark is "not found".
// In RDT mode a flash part with 0 pages per block has no last page to find a whole mark on: the
// check fails ("not found", with a debug line) before it sends the drive anything.
// The check sends only reads, vendor-mode switches and the program load; it writes no flash.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kx {

// Result codes (test item table ids).
inline constexpr uint32_t kRdtCheckPass = 1;
inline constexpr uint32_t kRdtNotFound = 64;           // "Check RDT Result"
inline constexpr uint32_t kRdtBadBlocksOverSpec = 66;  // "BB/plane Over Spec"
inline constexpr uint32_t kRdtUpperProgFail = 67;      // "Upper Prog. Fail Over Spec"
inline constexpr uint32_t kRdtEccFail = 68;            // "ECC Fail Happen"
inline constexpr uint32_t kRdtSerialMismatch = 70;     // "Check RDT Serial"
inline constexpr uint32_t kRdtDramScreen = 74;         // "RDT DRAM SCREEN"
inline constexpr uint32_t kLtsNotFound = 76;           // "Check LTS Result"
inline constexpr uint32_t kLtsDram = 77;               // "LTS DRAM"
inline constexpr uint32_t kLtsNandScreen = 78;         // "LTS NAND SCREEN"

inline constexpr uint16_t kRdtPrimingPage = 20;
inline constexpr uint8_t kRdtPrimingSectors = 8;
inline constexpr uint16_t kLtsMarkPage = 2;
inline constexpr size_t kRdtSerialPageAt = 808;  // 16-bit page number on the mark page
inline constexpr size_t kRdtSerialAt = 24;
inline constexpr size_t kRdtSerialMaxLength = 20;
inline constexpr uint32_t kRdtCheckWaitMs = 10;

// mode: 0 RDT, other values LTS (the settings' CheckRDTMode). driveSerial is the port's serial
// number, replaced by the recorded one with EnNoCheckRDTSn and EnKeepRDTSN; recordedSerial gets
// the serial number the burn-in recorded (RDT, at most 20 characters, never past its page).
uint32_t CheckRDTResult(int port, std::span<uint8_t> buffer, std::string& driveSerial, uint8_t mode,
                        std::string& recordedSerial);

}  // namespace kx
