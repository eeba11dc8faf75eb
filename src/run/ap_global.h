// The production console's global state beyond the settings and the port records: firmware and
// program file names and versions, serial numbers kept for reuse, the bar-code values per port
// and the shared scanner buffers, run-state flags and modes, plug-in counters, the operator
// strings, the channel and bank choices, the command-line flags and the per-port watchdog timer
// ids. Two table lookups and Delay go with it.
//
// The record is read and written on the main thread. Workers read only FwVersionNumber, their
// own port's PortTimerId and their own port's PortBarcodeSN entry, all fixed before a round
// starts. The instance is RunRecords::APGlobal (run_records.h); the type cannot carry the
// station's old name, which C++ reserves (a leading underscore and a capital).
//
// Text members are std::string holding at most TextSize::<member> - 1 characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kxlib/flash_part.h"
#include "kxlib/port_device.h"
#include "kxlib/usb_enumeration.h"

namespace kx {

// The channel and bank counts the settings pages offer.
inline constexpr std::array<int32_t, 4> kChannelChoiceTable = {1, 2, 3, 4};
inline constexpr std::array<int32_t, 4> kBankChoiceTable = {1, 2, 3, 4};

struct APGlobalRecord {
  struct TextSize {
    static constexpr size_t BinPath = 260;
    static constexpr size_t SerialNumber = 40;  // ReuseSN, PortBarcodeSN, SavedSerialNum, BarcodeSN
    static constexpr size_t WWN = 18;           // PortBarcodeWWN, BarcodeWWN
    static constexpr size_t PPID = 25;          // PortBarcodePPID, BarcodePPID
  };

  // Two path buffers nothing fills; the main window copies them over the firmware file list's
  // paths at start-up.
  std::array<std::string, 2> BinPath;

  // Firmware and program files (the firmware file choice fills them).
  std::string SataBinName;
  std::string UsbBinName;
  std::string GdpVersion;       // 6 characters at byte 772 of the diagnostic program
  std::string SataTestVersion;  // 6 characters at byte 772 of the test program
  std::string SysFwVersion;     // 17 characters at byte 774 of the SATA firmware
  std::string SysFwRevision;    // 8 characters at byte 126, byte pairs swapped
  std::string UsbTagText;       // 4 characters at byte 816 of the USB firmware
  std::string FwVersionNumber;  // 3 characters: its number goes to the download and the tables
  std::string ImageCodeText;

  // Serial numbers kept for reuse, and the bar-code values.
  std::array<std::string, kPortCount> ReuseSN;
  std::array<std::string, kPortCount> PortBarcodeSN;
  uint32_t ReuseSNCount = 0;
  uint32_t ReuseSNNext = 0;
  std::string SavedSerialNum;
  std::string BarcodeSN;  // the shared serial-number scanner buffer
  uint8_t BarcodeQueueArmed = 0;
  std::array<std::string, kPortCount> PortBarcodeWWN;
  // The WWN the MES client gave for the serial number in BarcodeSN; handed to the drive that
  // takes that serial number, so it never lands on another port's record.
  std::string BarcodeWWN;
  std::array<std::string, kPortCount> PortBarcodePPID;
  std::string BarcodePPID;  // the shared PPID scanner buffer

  // The disk list of the last port scan.
  std::array<DiskInterfaceRecord, kDiskInterfaceMax> DiskInterface;

  // Run state.
  uint32_t SNPromptOpen = 0;
  uint32_t WWNPromptOpen = 0;
  uint32_t PPIDPromptOpen = 0;
  uint8_t SpecialMode = 0;
  uint8_t DefaultFwMode = 0;
  std::array<uint8_t, kPortCount> PortFlag{};  // cleared for a port whose drive went away

  // Plug-in counters.
  std::array<uint32_t, kPortCount> PlugInCount{};
  uint32_t MaxPlugInCount = 0;

  // Operator strings.
  std::string WorkerID;
  std::string KeyNumber;
  std::string WeekCode;  // nothing fills it

  // The channel and bank choices (the main window points them at the tables above).
  std::span<const int32_t> ChannelChoices;
  uint32_t ChannelChoiceCount = 0;
  std::span<const int32_t> BankChoices;
  uint32_t BankChoiceCount = 0;

  // Command-line flags.
  uint8_t AutoExecute = 0;
  uint8_t AutoExecuteQuit = 0;
  uint8_t CaptureAppImage = 0;
  uint8_t SingleExecuteResult = 0;

  // The watchdog timer id of each port: port index + 1 (set by the main window).
  std::array<uint32_t, kPortCount> PortTimerId{};
};

// The index of the first of `count` parts (at most the span's size) whose UniName equals the
// name exactly; 0 when none does, so a missing name and one found at index 0 answer alike.
int FindFlashByName(std::span<const FlashPart> parts, size_t count, std::string_view name);
// The index of the first of `count` values (at most the span's size) equal to the key; 0 when
// none is.
int FindIntIndex(std::span<const int32_t> values, size_t count, int32_t key);

// Returns once at least `ms` milliseconds have passed on the platform's clock, waiting through the
// platform's Sleeper in steps of at most kDelayStepMs (a fake clock moves at once). False, early,
// when the thread's stop token ends a wait. Drive work only: never on the main thread.
constexpr uint32_t kDelayStepMs = 10;
bool Delay(uint32_t ms);

}  // namespace kx
