// START: the pre-run checks of the settings, the selected drives and the firmware files, the
// round kind, the round (several in batch mode) and the settings written back.
#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <optional>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/text_and_bytes.h"
#include "kxlib/text_format.h"
#include "kxlib/vendor_commands.h"
#include "platform/platform.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "production/program_image.h"
#include "run/main_thread.h"
#include "run/production_console.h"
#include "run/production_worker.h"

namespace kx {

namespace {

constexpr uint8_t kAllSataSpeeds = 0x0E;
constexpr size_t kIdentifyBufferBytes = 8'192;
constexpr size_t kSataCapabilitiesByte = 152;  // low byte of IDENTIFY word 76
constexpr size_t kGdpBufferBytes = 131'072;
// The diagnostic program's SPI state: whether the drive has SPI flash (any other value matches
// either setting).
constexpr uint8_t kSpiStatePresent = 0xA5;
constexpr uint8_t kSpiStateAbsent = 0xA7;
constexpr uint8_t kMinSnLengthForTwoFiles = 12;
constexpr uint16_t kMinPagesPerBlockForTwoFiles = 65;
constexpr uint8_t kMaxCapacityChoice = 10;  // "1024 G"

// The capacity in GB of the capacity choice (0 "Don't Care", then 2, 4, ... 1024 GB).
uint32_t CapacityOfChoice(uint8_t choice) {
  return choice <= kMaxCapacityChoice ? 1u << choice : 0;
}

// The drive work as a step of its own.
Task<void> OffMainWork(std::function<void()> work) {
  co_await OffMainThread(std::move(work));
}

// Gives the port's run context fresh copies of the station's records before the main thread
// talks to the port.
void FreshContext(int port) {
  Station& station = TheStation();
  station.BeginPortRun(port);
  station.EndPortRun(port);
}

}  // namespace

bool ProductionConsole::TakeControls() {
  return view_.TakeFormParameters() && view_.ReadControls(Controls);
}

void ProductionConsole::Unlock() {
  TheRunRecords().RunInProgress = 0;
  view_.WindowLocked(false);
}

bool ProductionConsole::SettingsChecksPass() {
  if (!SettingsUsable()) return false;
  Station& station = TheStation();
  RunRecords& run = TheRunRecords();
  const SettingBlockRecord& s = station.SettingBlock;
  if (s.Capacity != 0 && CapacityOfChoice(s.Capacity) != station.FlashParam.CapacityGB) {
    const std::vector<int> columns = ResultLogColumns(Controls.TestItemList);
    for (PortRecord& r : run.PortStatusTable) {
      if (r.Present == 0) continue;
      for (int id : columns) r.ItemStatus[static_cast<size_t>(id)] = ItemOff;
      r.FinalResult = RunNone;
    }
    Message("Please make sure the Flash parameter selection!");
    return false;
  }
  if (run.APGlobal.SpecialMode == 0) {
    if (s.Channel < 1 || s.Channel > 4) {
      Message("Please check total channel's number, only support 1, 2, 3, and 4 channel");
      return false;
    }
    if (s.Bank != 1 && s.Bank != 2 && s.Bank != 4) {
      Message("Please check total bank's number, only support 1, 2, and 4 bank");
      return false;
    }
  }
  if (Controls.SataBinChk && Controls.UsbBinChk && s.SNLength < kMinSnLengthForTwoFiles) {
    Message(
        "When mptool download SATA and USB codes to flash simultaneously, the length of SN is'nt "
        "less than 12");
    return false;
  }
  if (s.EnBarCode != 0) {
    const int ports = PortsToVisit(run.HubPortCount);
    for (int a = 0; a < ports; ++a) {
      for (int b = a + 1; b < ports; ++b) {
        const auto ia = static_cast<size_t>(a);
        const auto ib = static_cast<size_t>(b);
        if (run.PortStatusTable[ia].Supported == 1 && run.PortStatusTable[ib].Supported == 1 &&
            run.APGlobal.PortBarcodeSN[ia] == run.APGlobal.PortBarcodeSN[ib]) {
          Message("The SN isn't unique");
          return false;
        }
      }
    }
  }
  return true;
}

Task<bool> ProductionConsole::DriveChecksPass(std::span<const int> selected) {
  std::string failure;
  ShowDriveChecks(true);
  co_await OffMainWork([this, selected, &failure] { failure = DriveChecks(selected); });
  // Cancelled (a close request or an abort): START ends without a word.
  if (JobCancelRequested()) co_return false;
  if (failure.empty()) co_return true;
  Message(failure);
  co_return false;
}

std::string ProductionConsole::DriveChecks(std::span<const int> selected) {
  Station& station = TheStation();
  const SettingBlockRecord& s = station.SettingBlock;
  std::vector<uint8_t> buffer(kGdpBufferBytes, 0);
  for (int port : selected) {
    // A close request or an abort ends the checks between two drives (START then ends).
    if (closeRequested_ || platform::StopRequested()) return {};
    FreshContext(port);
    PortDeviceRecord& device = station.PortDevice[static_cast<size_t>(port)];
    if (IsLoaderDevice(port)) {
      device.SataSpeed = kAllSataSpeeds;
    } else {
      if (steps_.HasNtfsPartition(port) && s.EnNoCheckPartition == 0) {
        std::string text;
        AppendFormat(text,
                     "Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.",
                     port + 1);
        return text;
      }
      std::vector<uint8_t> identify(kIdentifyBufferBytes, 0);
      if (GetIdentifyData(port, identify, 1)) {
        device.SataSpeed = identify[kSataCapabilitiesByte];
        DebugPrint("######### - SSD SATA speed 0x%.2X", device.SataSpeed);
      }
    }
    if (port != selected.front() || closeRequested_ || platform::StopRequested()) continue;
    uint8_t flags = 0;
    if (!LoadGDPToPRAM(port, buffer, flags, 0)) continue;
    uint8_t state = 0;
    VC_GDP_GetSpiState(port, state);
    DebugPrint("######### - SPI return value is 0x%X", state);
    const uint8_t enSpi = station.FlashParam.EnSPI;
    if ((enSpi == 0 && state == kSpiStatePresent) || (enSpi == 1 && state == kSpiStateAbsent))
      return "Missmatch between EnSPI and SSD.";
  }
  return {};
}

ProductionConsole::RoundPlan ProductionConsole::NormalRoundChecks() {
  Station& station = TheStation();
  const SettingBlockRecord& s = station.SettingBlock;
  const APGlobalRecord& g = TheRunRecords().APGlobal;
  if (std::ranges::all_of(s.TestItemEnable, [](uint32_t on) { return on == 0; }))
    return RoundPlan::Skip;
  if (s.TestItemEnable[8] == 0 && s.TestItemEnable[9] == 0 && s.TestItemEnable[11] == 0)
    return RoundPlan::Run;
  FirmwareFiles = {};
  if (!Controls.SataBinChk && !Controls.UsbBinChk) {
    Message("At lease one bin file needed!");
    return RoundPlan::Refuse;
  }
  if (Controls.SataBinChk && Controls.UsbBinChk &&
      station.FlashParam.PagesPerBlock < kMinPagesPerBlockForTwoFiles) {
    Message(
        "The Block Page number of flash is too small, then MP can't download SATA and USB codes "
        "simultaneously");
    return RoundPlan::Refuse;
  }
  FirmwareFileList& files = FirmwareFiles;
  // Each file with its kind: a USB image alone is the first file, and the download customises
  // its header page as a USB image.
  const auto add = [&](const std::string& name, FirmwareImageKind kind) {
    files.Kind[files.FileCount] = kind;
    files.FilePath[files.FileCount++] = Paths.ProgramFolder + name;
  };
  if (Controls.SataBinChk) add(g.SataBinName, FirmwareImageKind::Sata);
  if (Controls.UsbBinChk) add(g.UsbBinName, FirmwareImageKind::Usb);
  for (size_t k = 0; k < files.FileCount; ++k) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(files.FilePath[k], error)) {
      Message("Can't open: " + files.FilePath[k]);
      return RoundPlan::Skip;
    }
    files.FileSizeKB[k] = static_cast<uint32_t>(GetFileSizeKB(files.FilePath[k]));
  }
  return RoundPlan::Run;
}

Task<void> ProductionConsole::ExecuteBtnClick() {
  AssertMainThread("ProductionConsole::ExecuteBtnClick");
  if (starting_) co_return;  // START pressed again while it runs
  starting_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{starting_};
  std::exception_ptr failure;
  try {
    co_await StartRounds();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The job's owner tells the failure; the window is usable again.
    RunEvent = true;
    view_.WaitPanelShown(false);
    Unlock();
  }
  // However START ends, a close requested meanwhile closes the window now.
  if (closeRequested_.exchange(false)) view_.CloseRequested();
  if (failure) std::rethrow_exception(failure);
}

Task<void> ProductionConsole::StartRounds() {
  Station& station = TheStation();
  RunRecords& run = TheRunRecords();
  SettingBlockRecord& s = station.SettingBlock;
  const bool batch = station.DeviceOptions.EnBatchMode.load() != 0;
  outcome_ = StartOutcome{};
  outcome_.pressed = true;
  lastMessage_.clear();
  if (!view_.ReadControls(Controls)) {
    NoteRefusal();
    co_return;
  }
  Batch.BatchContinue = 1;
  if (batch) Batch.BatchAllPassed = 1;
  Batch.BatchRoundsLeft = batch && Controls.RepeatTimes != 0 ? Controls.RepeatTimes : 1;

  while (Batch.BatchRoundsLeft > 0 && Batch.BatchContinue.load() != 0) {
    // This round's elapsed time counts from here; however the round ends, it stands then and
    // START's checks are over.
    elapsed_.Start(platform::TheClock().TickMs());
    lastMessage_.clear();
    struct RoundShown {
      ProductionConsole& console;
      ~RoundShown() {
        console.elapsed_.Stop();
        console.ShowDriveChecks(false);
      }
    } roundShown{*this};
    if (batch && Controls.RepeatTimes != 0) {
      std::string label;
      AppendFormat(label, "Batch Mode Round %u", Controls.RepeatTimes - Batch.BatchRoundsLeft + 1);
      view_.BatchRoundShown(label);
      view_.BatchPanelColourShown(kColourYellow);
    }
    view_.WindowLocked(true);
    run.RunInProgress = 1;
    // Every way out of a round that works no drive fails the batch and ends it: its panel then
    // turns red, as after a round whose drives failed.
    if (!TakeControls()) {
      NoteRefusal();
      Unlock();
      break;
    }
    const std::vector<int> selected = SelectedIdleDrives();
    bool checked = SettingsChecksPass() && !closeRequested_;
    if (checked) checked = co_await DriveChecksPass(selected);
    checked = checked && !closeRequested_;
    if (closeRequested_ || JobCancelRequested()) {
      NoteRefusal("stopped before the round");
      Unlock();
      break;
    }
    if (!checked || s.ResPercentage < s.DefPercentage ||
        s.ResPercentage - s.DefPercentage < s.DiffRatioRange) {
      if (checked) Message("Please adjust the ResPercentage and DefPercentage values!");
      NoteRefusal();
      Unlock();
      break;
    }
    TableMode = 0;
    RebuildMode = 0;
    if (Controls.ActivePage == "RD") {
      if (Controls.ClaimNewChk)
        RebuildMode = 1;
      else if (Controls.GetDefTabChk || Controls.PutDefTabChk || Controls.GetLaterTabChk ||
               Controls.PutLaterTabChk)
        TableMode = 1;
    }
    RoundPlan plan = RoundPlan::Run;
    if (TableMode == 0 && RebuildMode == 0) plan = NormalRoundChecks();
    if (plan == RoundPlan::Refuse || closeRequested_ || JobCancelRequested()) {
      NoteRefusal();
      Unlock();
      break;
    }
    int result = 1;
    // A round that runs no drive (a firmware file missing, no test item enabled) tests none.
    if (plan == RoundPlan::Skip) NoteRefusal(lastMessage_.empty() ? kNoTestItemText : "");
    if (plan == RoundPlan::Run) {
      if (s.BarCodeInputMode == 1 && (s.EnBarCode != 0 || s.EnPPID != 0))
        run.APGlobal.BarcodeQueueArmed = 1;
      std::optional<std::string> logFailure;
      try {
        result = co_await RunProductionRound(elapsed_.Origin());
      } catch (const LogDirectoryError& error) {
        logFailure = LogDirectoryText(error);
      }
      if (logFailure) {
        RecordFailed(*logFailure);
        NoteRefusal(*logFailure);
        Unlock();
        break;
      }
      if (!tableOperation_) NoteRound(result);
      // A settings file that is not written back is told, unless the window keeps the settings
      // from being saved (they were never loaded onto its controls) or refused a number.
      if (TakeControls() && (!SettingsSaveAllowed || SettingsSaveAllowed()) && !SaveSettings())
        RecordFailed(std::string(kSettingsSaveFailedText) + Paths.IniPath + ".");
    }
    Unlock();
    view_.StartEnabled(result != 0);
    if (view_.StartVisibleAndEnabled()) view_.FocusStart();
    if (run.APGlobal.AutoExecuteQuit != 0) view_.QuitRequested();
    Batch.BatchRoundsLeft -= 1;
  }
  if (batch)
    view_.BatchPanelColourShown(Batch.BatchAllPassed.load() != 0 ? kColourLime : kColourRed);
}

}  // namespace kx
