// The per-port record of a production run. Two tables of them share the port index: the port
// scan table (what the last hub walk found) and the port status table (the live record of each
// port). The port scan fills the identity half, the round the drive's serial number, WWN and PPID,
// the worker the run half; the result files, the panels and the windows read it.
//
// Text fields are std::string holding at most TextSize::<field> - 1 characters (the widths the
// station gives them); SetBoundedText cuts to that width.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kxlib/port_device.h"
#include "kxlib/setting_block.h"

namespace kx {

// The status of one test item in PortRecord.ItemStatus.
enum ItemState : int32_t {
  ItemOff = 0,      // not enabled, or not reached in this run
  ItemPass = 1,     //
  ItemFail = -1,    // failed, or skipped because an earlier item failed
  ItemRunning = 2,  // started; stays when the worker is stopped from outside
};

// PortRecord.FinalResult and PortRecord.YieldResult.
enum RunResult : int32_t { RunNone = 0, RunPass = 1, RunFail = -1 };

// Result-log texts: "Pass", "Fail", "----" (not run) and "" (running, or any other value).
std::string_view ItemStateText(int32_t state);
// "Pass", "Fail", "" for none.
std::string_view RunResultText(int32_t result);

// PortRecord.InterfaceType, from the disk's path.
constexpr uint32_t kInterfaceIde = 1;
constexpr uint32_t kInterfaceScsi = 2;
constexpr uint32_t kInterfaceUsbStor = 3;

struct PortRecord {
  struct TextSize {
    static constexpr size_t UsbSerial = 80;
    static constexpr size_t DriverKeyName = 80;
    static constexpr size_t DeviceId = 80;
    static constexpr size_t DevicePath = 260;
    static constexpr size_t SerialNumber = 50;
    static constexpr size_t WWN = 18;
    static constexpr size_t PPID = 25;
  };

  uint32_t Present = 0;        // a device that is no hub hangs on the hub port
  uint32_t Supported = 0;      // matched to a disk with a recognised bridge: a usable drive
  uint32_t DeviceKind = 0;     // BridgeType; 0 = not matched
  uint32_t InterfaceType = 0;  // kInterfaceIde / Scsi / UsbStor
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string UsbSerial;
  std::string HubHandle;  // the hub the device hangs on
  std::string DriverKeyName;
  std::string DeviceId;     // instance id of the USB device; matched with the disks' parent ids
  std::string DevicePath;   // the disk's path; the port's route carries it to the device layer
  std::string DriveLetter;  // the drive's volume, found after partitioning
  uint32_t CapacityMB = 0;
  uint32_t Formatted = 0;  // 1 after a FAT32 format in this run
  uint32_t ErrorCode = 0;  // first failure of the last run: a TestItemTable id; 0 none
  uint32_t FlashTestResult = 0;
  int32_t YieldResult = RunNone;   // waiting to be counted in the yield counters
  uint32_t ReportedErrorCode = 0;  // the code shown; the report formatters refine it
  uint32_t SubError = 0;
  uint32_t ErrorCount = 0;
  uint8_t FlashTestFlag = 0;
  std::string SerialNumber;
  std::string WWN;
  std::string PPID;  // 23 characters used
  int8_t Temperature = 0;
  uint32_t DevInst = 0;
  uint32_t ParentDevInst = 0;  // the USB device that carries the disk: what safe removal ejects
  std::array<int32_t, kTestItemSlots> ItemStatus{};  // ItemState of item k at k; 0 unused
  int32_t FinalResult = RunNone;
  // What the last round's end says of the drive beside its result, so that neither is ever
  // shown as a pass: why the round did not test a drive that was found and selected (empty:
  // it was tested or not selected), and whether its row is missing from the result log.
  std::string NotTested;
  uint8_t RowMissing = 0;
};

using PortTable = std::array<PortRecord, kPortCount>;

// Sets a text field of `size` characters (the terminating zero included) to at most size - 1
// characters of text.
void SetBoundedText(std::string& field, std::string_view text, size_t size);

}  // namespace kx
