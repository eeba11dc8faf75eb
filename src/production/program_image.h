// The programs the station loads into a drive controller's program RAM and starts there: the
// diagnostic program ("GDP.bin", or "GDP_OLD.bin" on request) for flash work, table work and the
// firmware download, and the test program ("satatest.bin") for the bus, flash interface and
// DRAM tests. A program image is read from its file, gets the flash configuration of the port's
// run context written into it, goes to controller memory chunk by chunk (each chunk read back)
// and is started. Every step that needs a program loads it afresh. The program paths are the
// station's (Station::GdpProgramPath, TestProgramPath); "GDP_OLD.bin" lies beside "GDP.bin".
//
// Each function takes the port index first and the caller's work buffer second (131,072 bytes
// in the worker); `address` is the controller memory address of the image (0 in every use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kx {

inline constexpr size_t kProgramImageSize = 131'072;
inline constexpr uint8_t kProgramImageFill = 0x66;  // pads a file shorter than the image
inline constexpr size_t kImageMagicOffset = 768;
inline constexpr size_t kProgramVersionOffset = 772;      // 6 characters
inline constexpr size_t kProgramFlashCodeOffset = 800;    // 4 characters
inline constexpr size_t kPatchedImageCopyBytes = 65'536;  // what the caller's buffer receives
inline constexpr uint32_t kProgramRegister = 0xB001041F;  // written 0 before the diagnostic load
inline constexpr uint8_t kLoadProgramMode = 11;           // VA_EnableVendorCmd before a load
inline constexpr uint8_t kHalfPagesTaskOption = 0x02;
inline constexpr const char* kOldGdpFileName = "GDP_OLD.bin";  // beside GdpProgramPath

// Reads the image from path (a shorter file padded with 0x66, a longer one cut at 131,072
// bytes); an image marked "GDP_" or "TST_" at byte 768 gets the flash configuration and the
// port's parameter block (both from the port's run context), and its first 65,536 bytes are
// copied into buffer. Then the image is written to controller memory at address in chunks
// (64 KB with the port's DMA transfer mode, else 32 KB), each chunk read back. False when the
// path is not a readable regular file of at most 16 MB (a missing file; a folder, device, FIFO
// or bigger file, refused with a debug line) or a write fails.
bool LoadProgramImage(int port, std::span<uint8_t> buffer, const std::string& path,
                      uint32_t address);

// Loads and starts the diagnostic program. flags is cleared, and set to 0x02 after a load when
// the port's flash part has half pages per block: the callers pass it on as option bits of the
// first task.
bool LoadGDPToPRAM(int port, std::span<uint8_t> buffer, uint8_t& flags, uint32_t address);
// The same with "GDP_OLD.bin" from the folder of the station's GdpProgramPath and without the
// register write.
bool LoadOldGDPToPRAM(int port, std::span<uint8_t> buffer, uint8_t& flags, uint32_t address);
bool LoadTestProgram(int port, std::span<uint8_t> buffer, uint32_t address);
// Loads the diagnostic program and runs its task 1 with the load flags OR optionBits, without
// waiting: 1 when the task's final status is 14, else 0.
int LoadAndRunGDP(int port, std::span<uint8_t> buffer, uint8_t optionBits, uint32_t address);

}  // namespace kx
