#include "run/production_worker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "kxlib/bridge_chip.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/transport.h"
#include "kxlib/vendor_commands.h"
#include "platform/append_file.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "production/system_tables.h"
#include "run/result_log.h"
#include "run/test_item_table.h"

namespace kx {

namespace {

constexpr uint32_t kCodeRebuild = 2;
constexpr uint32_t kCodeLoaderBlock = 34;
constexpr uint32_t kCodeBadBlockOver = 37;
constexpr uint32_t kCodeEraseCount = 63;
constexpr uint32_t kCodeSnLength = 65;
constexpr uint32_t kCodeSmartInfo = 71;
constexpr uint32_t kCodePpidLength = 80;
constexpr uint32_t kCodeDramFirst = 59;  // 59, 60, 61 for self-test codes 25, 26, 27
constexpr uint8_t kOverCountMark = 0xBB;
constexpr uint32_t kBridgeKindCmd32 = 7;
constexpr uint32_t kImageCheckLba = 500;
constexpr uint32_t kDefectFileTries = 100'000;
constexpr size_t kModelBytes = 40;
constexpr size_t kFirmwareBytes = 8;
constexpr size_t kVendorBytes = 8;
constexpr size_t kProductBytes = 16;
constexpr size_t kSerialBytes = 20;
constexpr size_t kInquiryModelAt = 8;  // vendor and product identification
constexpr size_t kInquiryModelBytes = 24;
constexpr size_t kInquiryRevisionAt = 32;  // product revision level
constexpr size_t kInquiryRevisionBytes = 4;

// Thrown at a check point once the port's stop request is set: the worker ends there.
struct WorkerStopped {};

enum class Ran { Off, Skipped, Passed, Failed };

// The text padded (or cut) to n bytes with `pad`.
std::string Padded(std::string_view text, size_t n, char pad) {
  std::string out(text.substr(0, n));
  out.resize(n, pad);
  return out;
}

bool FileExists(const std::string& path) {
  return platform::PathExists(path);
}

class Worker {
 public:
  Worker(const WorkerParam& param, const WorkerEnvironment& env)
      : param_(param),
        env_(env),
        steps_(*env.Steps),
        s_(param.SettingCopy()),
        port_(param.Port),
        records_(*param.Form),
        record_(records_.PortStatusTable[static_cast<size_t>(param.Port)]),
        buffer_(kWorkerBufferBytes, 0) {}

  void Run() {
    Start();
    if (PreChecks()) Items();
    End();
  }

 private:
  // --- Check points and writes ---
  void CheckPoint() const {
    if (records_.StopRequested(port_)) throw WorkerStopped{};
  }
  template <class Write>
  void Record(Write&& write) {
    if (!records_.WriteResult(port_, write)) throw WorkerStopped{};
  }
  template <class Update>
  void Show(Update&& update) {
    if (!records_.UpdateProgress(port_, update)) throw WorkerStopped{};
  }
  void SetStatus(int item, int32_t state) {
    Record([&](PortRecord& r) { r.ItemStatus[static_cast<size_t>(item)] = state; });
  }
  // The first 2,048 bytes of the work buffer into the port's slot of the code.
  void CopyDetail(uint32_t code) {
    CheckPoint();
    records_.WriteErrorDetail(port_, code, buffer_);
    CheckPoint();
  }
  void Fail(uint32_t code, bool copyDetail) {
    failed_ = true;
    Record([&](PortRecord& r) {
      r.ErrorCode = code;
      r.ReportedErrorCode = code;
    });
    if (copyDetail) CopyDetail(code);
  }
  void Gauge() {
    gauge_ = std::min<uint32_t>(gauge_ + step_, 100);
    Show([&](PortProgress& p) { p.MainGauge = gauge_; });
  }
  ProductionSteps::Buffer Cleared() {
    std::fill_n(buffer_.begin(), kClearedBufferBytes, uint8_t{0});
    return buffer_;
  }
  bool On(int item) const { return s_.TestItemEnable[static_cast<size_t>(item)] != 0; }
  const std::string& DevicePath() const { return param_.Context->Route->DevicePath; }
  bool UsbCommandPath() const { return param_.Context->Route->UsbCmdPath != 0; }

  // Runs one enabled item: ItemRunning; ItemFail at once after an earlier failure (no caption);
  // else the item's caption, the step, and ItemPass or ItemFail.
  template <class Step>
  Ran Item(int id, bool enabled, Step&& step) {
    if (!enabled) return Ran::Off;
    SetStatus(id, ItemRunning);
    if (failed_) {
      SetStatus(id, ItemFail);
      return Ran::Skipped;
    }
    const std::string_view name = FindTestItem(static_cast<uint32_t>(id))->ItemName;
    Show([&](PortProgress& p) { p.Caption = name; });
    CheckPoint();
    const bool passed = step();
    CheckPoint();
    SetStatus(id, passed ? ItemPass : ItemFail);
    return passed ? Ran::Passed : Ran::Failed;
  }
  // An item whose failure records its own id with the detail copy, then the gauge step.
  template <class Step>
  void PlainItem(int id, Step&& step) {
    const Ran ran = Item(id, On(id), step);
    if (ran == Ran::Failed) Fail(static_cast<uint32_t>(id), true);
    if (ran != Ran::Off) Gauge();
  }

  // --- Start, pre-checks ---
  void Start() {
    Record([](PortRecord& r) {
      r.FinalResult = RunNone;
      r.YieldResult = RunNone;
      r.ErrorCode = 0;
      r.ItemStatus.fill(ItemOff);
    });
    Show([](PortProgress& p) {
      p.Caption = "Start";
      p.PanelColour = kColourYellow;
      p.MainGauge = 0;
      p.SecondGaugePosition = 0;
    });
    if (record_.DeviceKind == kBridgeKindCmd32) {
      CheckPoint();
      VC_BridgeCmd32(port_, 1);
    }
    // The round armed the port's watchdog as it started the thread.
    Show([&](PortProgress& p) {
      p.SerialNumber = record_.SerialNumber;
      p.WWN = record_.WWN;
    });
    step_ = s_.CheckedItemCount == 0 ? 0 : 100u / s_.CheckedItemCount;
  }

  bool PreChecks() {
    const PortDeviceRecord& device = TheStation().PortDevice[static_cast<size_t>(port_)];
    if (s_.EnKeepEraseCount != 0 && device.EraseCountKept == 0)
      return PreCheckFailed(kCodeEraseCount);
    if (s_.EnKeepSmartInfo != 0 && device.SmartKept == 0) return PreCheckFailed(kCodeSmartInfo);
    if (s_.EnReadRDTLog != 0) {
      CheckPoint();
      steps_.DumpRDTResult(port_, env_.ProgramFolder);
    }
    if (s_.EnCheckRDT != 0) {
      CheckPoint();
      std::string serial = record_.SerialNumber;
      std::string recorded;
      const uint32_t result =
          steps_.CheckRDTResult(port_, buffer_, serial, s_.CheckRDTMode, recorded);
      CheckPoint();
      if (serial != record_.SerialNumber) Record([&](PortRecord& r) { r.SerialNumber = serial; });
      if (result != 1) {
        DebugPrint("RDT Serial number = %s", recorded.c_str());
        return PreCheckFailed(result);
      }
    }
    if (s_.EnCheckSnLength != 0 && record_.SerialNumber.size() != s_.CheckSnLengthValue)
      return PreCheckFailed(kCodeSnLength);
    if (s_.EnPPID != 0 && record_.PPID.size() != s_.CheckPPIDLengthValue)
      return PreCheckFailed(kCodePpidLength);
    return true;
  }
  bool PreCheckFailed(uint32_t code) {
    Fail(code, false);
    return false;
  }

  // --- The items, in their fixed order; false once the worker ends early ---
  bool Items() {
    // 1: Flash Module Test; a failure ends the worker.
    Ran ran = Item(1, On(1), [&] { return steps_.FlashModuleTest(port_, Cleared(), 0); });
    if (ran == Ran::Failed) return EndWith(1);
    if (ran != Ran::Off) Gauge();
    // 2: Rebuild Bad Block (also for an update from A to B); a failure ends the worker.
    ran = Item(2, On(2) || s_.UpdateFirmwareA2B != 0, [&] {
      return steps_.RebuildBadBlock(port_, Cleared(), 0, s_.UpdateFirmwareA2B != 0);
    });
    if (ran == Ran::Failed) return EndWith(kCodeRebuild);
    if (ran != Ran::Off) Gauge();
    // A rebuild-only round rebuilds and ends.
    if (param_.Mode == kRoundRebuild) {
      CheckPoint();
      const bool rebuilt = steps_.RebuildBadBlock(port_, buffer_, 0, false);
      CheckPoint();
      if (!rebuilt && s_.CloseAfterRebuild == 0) Fail(kCodeRebuild, true);
      return false;
    }
    PlainItem(3, [&] { return steps_.BusInterfaceTest(port_, Cleared(), 0); });
    PlainItem(4, [&] { return FlashInterfaceTest(); });
    DramTest();
    if (!EraseAndLoaderBlocks()) return false;
    Preformat();
    Download();
    PlainItem(12, [&] { return WritePpid(); });
    PlainItem(9, [&] { return steps_.UploadFirmware(port_, buffer_, *env_.Files); });
    PlainItem(10, [&] { return steps_.RWTest(port_, buffer_); });
    TableCheckItem(11);
    PlainItem(13, [&] { return steps_.SetMaxLBA(port_, buffer_, s_.SetMaxLBAValue); });
    DiskFormat();
    CopyImage();
    PlainItem(16, [&] {
      int8_t temperature = 0;
      const bool ok =
          steps_.CheckTemperature(port_, buffer_, s_.CheckMaxTemperatureValue, temperature);
      Record([&](PortRecord& r) { r.Temperature = temperature; });
      return ok;
    });
    IdentityRead();
    PlainItem(17, [&] { return Equal(model_, Padded(s_.ModelNum, kModelBytes, ' ')); });
    PlainItem(18, [&] { return Equal(firmware_, Padded(s_.FirmwareVer, kFirmwareBytes, ' ')); });
    PlainItem(19, [&] { return Equal(vendor_, Padded(s_.VendorName, kVendorBytes, '\0')); });
    PlainItem(20, [&] { return Equal(product_, Padded(s_.ProductName, kProductBytes, '\0')); });
    CapacityItem(21, [&] {
      CheckPoint();
      WaitLeaveLoaderMode(port_, buffer_);
    });
    PlainItem(22, [&] { return SerialMaskMatches(); });
    CapacityItem(23, [] {});
    PlainItem(24, [&] { return steps_.RWTest(port_, buffer_); });
    PlainItem(25, [&] {
      return steps_.RWTestPercentageWithProgress(port_, buffer_, s_.RWTestPercentageCycle, false,
                                                 s_.RWTestPercentageValue);
    });
    PlainItem(26, [&] {
      return steps_.RWTestPercentageWithProgress(port_, buffer_, s_.WTestFullCycle, true, 100);
    });
    PlainItem(27, [&] {
      return steps_.RWTestPercentageWithProgress(port_, buffer_, s_.RWTestFullCycle, false, 100);
    });
    PlainItem(28, [&] { return steps_.EraseAllData(port_); });
    TableCheckItem(29);
    PlainItem(30, [&] {
      // A read that fails (a drive unplugged at this item) fails the item: no speed was seen.
      uint8_t value = 0;
      if (VC_SYS_ReadRegister(port_, kSata3SpeedRegister, value) != VcResult::Success) return false;
      return (value & 0xF0) != 0x10 && (value & 0xF0) != 0x20;
    });
    PlainItem(31, [&] { return CheckPpid(); });
    PlainItem(32, [&] { return steps_.RTestCompareWithZeroValue(port_, buffer_, 100); });
    return true;
  }
  bool EndWith(uint32_t code) {
    Fail(code, true);
    return false;
  }

  bool FlashInterfaceTest() {
    Record([](PortRecord& r) {
      r.FlashTestResult = 0;
      r.FlashTestFlag = 0;
    });
    uint8_t result = 0;
    uint8_t flag = 0;
    const bool ok = steps_.FlashInterfaceTest(port_, Cleared(), result, flag, 0);
    Record([&](PortRecord& r) {
      r.FlashTestResult = result;
      r.FlashTestFlag = flag;
    });
    return ok;
  }

  void DramTest() {
    uint8_t code = 0;
    const Ran ran = Item(5, On(5), [&] { return steps_.DramTest(port_, Cleared(), 0, code); });
    if (ran == Ran::Failed) {
      Fail(5, true);
      // Which DRAM failed, unless the drive has one.
      if (s_.OneDram == 0 && code >= 25 && code <= 27) Fail(kCodeDramFirst + code - 25u, true);
    }
    if (ran != Ran::Off) Gauge();
  }

  // Step E, before anything is written to the flash: the optional erase, then the loader-block
  // check; the worker ends here when anything has failed so far.
  bool EraseAndLoaderBlocks() {
    if (!On(7) && !On(8) && !On(9) && !On(11)) return true;
    if (On(6) || (On(7) && s_.EnEraseReBuildBad != 0)) {
      CheckPoint();
      steps_.EraseBlocks(port_, buffer_, 0);
    }
    if (!failed_) {
      CheckPoint();
      const bool found = steps_.CheckLoaderBlock(port_, buffer_, 0);
      CheckPoint();
      if (!found) Fail(kCodeLoaderBlock, true);
    }
    return !failed_;
  }

  void Preformat() {
    const Ran ran = Item(7, On(7), [&] {
      Record([](PortRecord& r) { r.FlashTestResult = 0; });
      return steps_.Preformat(port_, Cleared(), s_.EnEraseReBuildBad != 0, s_.EnLaterBad != 0,
                              s_.RepairUsedModule != 0, 0);
    });
    if (ran == Ran::Failed) {
      Fail(7, true);
      if (!records_.ClearErrorDetailAux(port_, 7)) CheckPoint();
    }
    if (ran != Ran::Off) Gauge();
  }

  void Download() {
    if (!On(8)) return;
    const std::string defectFile = DefectTableFileName(env_.LogDir, record_.SerialNumber);
    PlainItem(8, [&] {
      return steps_.DownloadFirmware(port_, buffer_, record_.SerialNumber, 0, record_.WWN,
                                     defectFile, env_.FwVersionNumber, *env_.Files);
    });
  }

  // Leaves loader mode first when the drive is in it (the result is not looked at).
  void LeaveLoaderIfNeeded() {
    CheckPoint();
    if (IsLoaderDevice(port_) || IsSataLoaderDevice(port_)) {
      CheckPoint();
      WaitLeaveLoaderMode(port_, buffer_);
    }
    CheckPoint();
  }
  // The first 23 bytes of the PPID field (a shorter PPID is followed by zero bytes).
  std::array<uint8_t, kPpidBytes> PpidBytes() const {
    std::array<uint8_t, kPpidBytes> bytes{};
    std::copy_n(record_.PPID.begin(), std::min(record_.PPID.size(), bytes.size()), bytes.begin());
    return bytes;
  }
  bool WritePpid() {
    LeaveLoaderIfNeeded();
    std::array<uint8_t, 512> block;
    block.fill(' ');
    const auto ppid = PpidBytes();
    std::ranges::copy(ppid, block.begin());
    if (VC_STD_WriteLogExt(port_, 1, kPpidLog, 0, false, block) != VcResult::Success) return false;
    CheckPoint();
    return VC_STD_Standby(port_) == VcResult::Success;
  }
  bool CheckPpid() {
    LeaveLoaderIfNeeded();
    std::array<uint8_t, 512> block{};
    VC_STD_ReadLogExt(port_, 1, kPpidLog, 0, false, block);
    const auto ppid = PpidBytes();
    if (std::equal(ppid.begin(), ppid.end(), block.begin())) {
      DebugPrint("######### - PPID success");
      return true;
    }
    DebugPrint("######### - PPID fail");
    DebugPrint("######### - %s", record_.PPID.c_str());
    return false;
  }

  // Items 11 and 29: the table check, then the later-bad totals 1..4 must all be 0.
  void TableCheckItem(int id) {
    const Ran ran = Item(id, On(id), [&] {
      if (!steps_.CheckTables(port_, buffer_)) return false;
      CheckPoint();
      WaitLeaveLoaderMode(port_, buffer_);
      CheckPoint();
      LaterBadTotals totals{};
      steps_.ReportLaterBad(port_, buffer_, totals);
      if (totals[1] == 0 && totals[2] == 0 && totals[3] == 0 && totals[4] == 0) return true;
      // The over-count block: 0xBB, then totals 0..4 as 32-bit little-endian values.
      buffer_[0] = kOverCountMark;
      for (size_t k = 0; k < 5; ++k)
        for (size_t b = 0; b < 4; ++b)
          buffer_[1 + k * 4 + b] =
              static_cast<uint8_t>(static_cast<uint32_t>(totals[k]) >> (8 * b));
      return false;
    });
    if (ran == Ran::Failed)
      Fail(buffer_[0] == kOverCountMark ? kCodeBadBlockOver : static_cast<uint32_t>(id), true);
    if (ran != Ran::Off) Gauge();
  }

  void DiskFormat() {
    const Ran ran = Item(14, On(14), [&] {
      CheckPoint();
      if (!WaitLeaveLoaderMode(port_, buffer_)) return false;
      CheckPoint();
      const int partitioned = env_.IsWin2000 ? steps_.WriteDefaultMBR(DevicePath())
                                             : steps_.CreateSinglePartition(DevicePath(), port_);
      if (partitioned == 0) return false;
      // The volume counts once the program may open it: the host makes a new partition's node
      // root's and hands it to the station's group a moment later.
      std::string letter;
      std::string refused;  // why the volume found at the last look could not be opened
      bool found = false;
      for (uint32_t attempt = 0; attempt < kDriveLetterTries && !found; ++attempt) {
        if (!platform::TheSleeper().SleepMs(kDriveLetterWaitMs)) throw WorkerStopped{};
        CheckPoint();
        refused.clear();
        found = steps_.GetDriveLetterOfDisk(DevicePath(), letter) != 0 &&
                steps_.VolumeAccessible(letter, refused) != 0;
      }
      if (!found) {
        if (!refused.empty()) DebugPrint("Cannot open %s (%s)", letter.c_str(), refused.c_str());
        return false;
      }
      Record([&](PortRecord& r) { r.DriveLetter = letter; });
      CheckPoint();
      if (steps_.FormatDiskFAT32(DevicePath(), s_.DiskLabel, port_) == 0) return false;
      Record([](PortRecord& r) { r.Formatted = 1; });
      return true;
    });
    if (ran == Ran::Failed) Fail(14, false);
    if (ran == Ran::Failed || ran == Ran::Skipped) Record([](PortRecord& r) { r.Formatted = 0; });
    if (ran != Ran::Off) Gauge();
  }

  // Item 15 (with the download only); no gauge step.
  void CopyImage() {
    const Ran ran = Item(15, On(8) && On(15), [&] {
      CheckPoint();
      if (!WaitLeaveLoaderMode(port_, buffer_)) return false;
      CheckPoint();
      if (steps_.FlushGhostImg(DevicePath(), s_.CopyImagePath) == 0) return false;
      for (int k = 0; k < 2; ++k) {
        CheckPoint();
        if (UsbCommandPath())
          SCSI_Read10(DevicePath(), std::span(buffer_).first(kClearedBufferBytes), kImageCheckLba);
        else
          VC_STD_FlushCache(port_);
      }
      CheckPoint();
      return steps_.CheckImgPattern(DevicePath()) != 0;
    });
    if (ran == Ran::Failed) Fail(15, false);
  }

  // Step I: the drive's identity strings, read even after a failure.
  void IdentityRead() {
    bool wanted = false;
    for (int id : {17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 29, 30}) wanted = wanted || On(id);
    if (!wanted) return;
    CheckPoint();
    if (UsbCommandPath()) {
      UsbIdentityRead();
      return;
    }
    if (!GetIdentifyData(port_, buffer_, 1)) return;
    std::array<uint8_t, 512> identify;
    std::copy_n(buffer_.begin(), identify.size(), identify.begin());
    SwapBytePairs(identify);
    std::copy_n(identify.begin() + 54, kModelBytes, model_.begin());
    std::copy_n(identify.begin() + 46, kFirmwareBytes, firmware_.begin());
    std::copy_n(identify.begin() + 20, kSerialBytes, serial_.begin());
    const std::string serial(serial_.data(), BoundedLength(serial_, kSerialBytes));
    if (!serial.empty()) Record([&](PortRecord& r) { r.SerialNumber = serial; });
  }
  // The maker's USB device has no IDENTIFY data. Its INQUIRY gives the model (the vendor and
  // product identification, 24 characters) and the firmware revision (the product revision
  // level, 4), both blank-padded to their fields as INQUIRY pads its texts, so that they compare
  // with the blank-padded settings. The vendor name, product name and serial number are those
  // of the controller's configuration, which the downloaded USB image carries and the drive
  // detail window shows; the names without their blank padding, the serial number blank-padded
  // to 20 like an IDENTIFY serial number.
  void UsbIdentityRead() {
    std::array<uint8_t, kInquiryLength> reply{};
    if (VC_STD_Inquiry(port_, reply) == VcResult::Success) {
      model_.fill(' ');
      std::copy_n(reply.begin() + kInquiryModelAt, kInquiryModelBytes, model_.begin());
      firmware_.fill(' ');
      std::copy_n(reply.begin() + kInquiryRevisionAt, kInquiryRevisionBytes, firmware_.begin());
    }
    CheckPoint();
    const auto usb = ReadConfigUsbIdentity(port_, buffer_);
    if (!usb) return;
    std::copy_n(usb->VendorName.begin(), std::min(usb->VendorName.size(), kVendorBytes),
                vendor_.begin());
    std::copy_n(usb->ProductName.begin(), std::min(usb->ProductName.size(), kProductBytes),
                product_.begin());
    if (usb->SerialNumber.empty()) return;
    serial_.fill(' ');
    std::copy_n(usb->SerialNumber.begin(), std::min(usb->SerialNumber.size(), kSerialBytes),
                serial_.begin());
    Record([&](PortRecord& r) { r.SerialNumber = std::string(serial_.begin(), serial_.end()); });
  }
  template <size_t N>
  static bool Equal(const std::array<char, N>& drive, const std::string& expected) {
    return std::memcmp(drive.data(), expected.data(), N) == 0;
  }

  // Items 21 and 23: the capacity is read before the item's status (also after a failure).
  template <class Before>
  void CapacityItem(int id, Before&& before) {
    if (!On(id)) return;
    before();
    CheckPoint();
    const uint32_t sectors = GetCapacitySectors(port_);
    const uint32_t expected =
        id == 21 ? kIdemaBaseSectors + kIdemaSectorsPerGB * (uint32_t{s_.IDEMACapacity} - 50u)
                 : s_.LBACapacity;
    PlainItem(id, [&] { return sectors == expected; });
  }

  bool SerialMaskMatches() const {
    const bool pattern = s_.SnCheckPattern != 0;
    const std::string expected =
        pattern ? s_.SnCheckValue : Padded(env_.BarcodeSN, kSerialBytes, ' ');
    for (size_t at = 0; at < expected.size(); ++at) {
      if (at >= s_.SnCheckMask.size() || s_.SnCheckMask[at] != '#') continue;
      const char drive = at < kSerialBytes ? serial_[at] : '\0';
      if (drive != expected[at]) return false;
    }
    return true;
  }

  // --- End ---
  void End() {
    const DeviceOptionsRecord& options = *env_.Options;
    const bool batch = options.EnBatchMode.load() != 0;
    Record([&](PortRecord& r) {
      r.FinalResult = r.YieldResult = failed_ ? RunFail : RunPass;
      env_.Workers->MarkFinished(port_);
      // Written under the port lock, so a stopped worker never writes them. A drive that passes
      // leaves the batch's result alone: it is failed once any drive of any round failed.
      if (!batch || !failed_) return;
      if (options.BatchStopOnError.load() == 1) env_.Batch->BatchContinue = 0;
      env_.Batch->BatchAllPassed = 0;
    });
    Show([](PortProgress& p) {
      p.MainGauge = 100;
      p.Watchdog = WatchdogRequest::Kill;
    });
  }

  const WorkerParam& param_;
  const WorkerEnvironment& env_;
  const ProductionSteps& steps_;
  const SettingBlockRecord& s_;
  const int port_;
  RunRecords& records_;
  const PortRecord& record_;  // read by the worker alone while it runs
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
  uint32_t step_ = 0;
  uint32_t gauge_ = 0;
  std::array<char, kModelBytes> model_{};
  std::array<char, kFirmwareBytes> firmware_{};
  std::array<char, kVendorBytes> vendor_{};
  std::array<char, kProductBytes> product_{};
  std::array<char, kSerialBytes> serial_{};
};

}  // namespace

std::string DefectTableFileName(const std::string& logDir, const std::string& serial) {
  const std::string base = logDir + FileNameSafe(serial);
  std::string name = base + "_EB.txt";
  for (uint32_t n = 0; n < kDefectFileTries && FileExists(name); ++n)
    name = base + "(" + std::to_string(n) + ")_EB.txt";
  return name;
}

void PortWorkerThread(const WorkerParam& param, const WorkerEnvironment& env) {
  platform::StopScope scope(param.Stop);
  try {
    Worker(param, env).Run();
  } catch (const WorkerStopped&) {
    // Stopped from outside: nothing more is written.
  }
}

}  // namespace kx
