// The files beside the program: the diagnostic program "GDP.bin" and the test program
// "satatest.bin" (checked at start-up), the system firmware files named after the chosen flash
// part (the firmware file choice, with their versions and byte-sum check), and the window
// caption that names the station and its operator.
#pragma once

#include <string>
#include <string_view>

#include "console/pages_context.h"
#include "kxlib/flash_param.h"

namespace kx::console {

inline constexpr std::string_view kGdpFileName = "GDP.bin";
inline constexpr std::string_view kSataTestFileName = "satatest.bin";
inline constexpr std::string_view kFirmwareNameTemplate = "SYS_####.bin";
inline constexpr std::string_view kDefaultFirmwareName = "SYS_S.bin";
inline constexpr std::string_view kSerialNumberLabelUsb = "Serial Number (12-20) ";
inline constexpr std::string_view kSerialNumberLabel = "Serial Number (20) ";
inline constexpr int kUsbSerialNumberMinimum = 12;

// Header fields of the files (byte offset, characters).
struct FileField {
  size_t At;
  size_t Size;
};
inline constexpr FileField kProgramVersionField = {772, 6};
inline constexpr FileField kSataRevisionField = {126, 8};  // byte pairs swapped
inline constexpr FileField kSataVersionField = {774, 17};
inline constexpr FileField kSataVersionNumberField = {774, 3};
inline constexpr FileField kUsbVersionNumberField = {777, 3};
inline constexpr FileField kUsbTagField = {816, 4};
inline constexpr size_t kSataImageCodeAt = 1308;  // two bytes, shown second byte first

// The program file check: each program's path beside the program goes to the device library,
// its version into the global state; a missing file is reported and disables START for the run
// (BinFilesOk 0), a file without a version is reported as corrupt.
void CheckBinFiles(PagesContext& pages);

// "Kestrix T72 <interface word> M.P. Tool A.2.03.044(RC5)".
std::string CaptionTitle(std::string_view interfaceWord);
// The caption (with the operator's worker id and key number when both are given) and the
// application title.
void ShowCaptionString(PagesContext& pages);

// The SATA firmware file's name: the flash code of `flash` written over "SYS_####.bin" (a
// position without a letter keeps the template's character), "SYS_S.bin" in default-firmware
// mode. The USB file's name is the SATA name with its fifth character "U".
std::string SataFirmwareName(const FlashParamRecord& flash, bool defaultFirmwareMode);
std::string UsbFirmwareName(std::string_view sataName);

// "GDP.bin(1.23.456), SYS(...)": the diagnostic program's file name and dotted version, and the
// system firmware's dotted version; missing characters give empty pieces.
std::string ProgramVersionText(std::string_view gdpFileName, std::string_view gdpVersion,
                               std::string_view sysFwVersion);

// The firmware file choice (the "SATA" and "USB" boxes, and after every change of the test-item
// list, flash auto-detection and a mode change): the chosen part applied, the firmware names,
// versions and checks, the serial number's length limits, the status bar, the caption and the
// firmware groups.
void BinFileChkClick(PagesContext& pages);

}  // namespace kx::console
