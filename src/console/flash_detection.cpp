/*
 * Finds out which flash the first checked, supported drive carries and turns the matching
 * part-list row into settings. Detect() runs as a coroutine job: two off-thread drive phases fill
 * a shared DriveReads, which the main thread reads only after awaiting each phase. AfterReads()
 * then settles the ONFI name, matches the id bytes, fills the setting block, has the view apply
 * the choice and saves the file, and Finish() reports the outcome. The click handler takes the
 * gate before the job starts, and Ended() or the destructor gives it back, so re-scans that fire
 * in between are held.
 */
#include "console/flash_detection.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "console/strict_int.h"
#include "kxlib/bin_header.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "platform/profile_ini.h"
#include "platform/stop.h"
#include "production/drive_state.h"
#include "production/erase_and_limits.h"
#include "production/flash_tests.h"
#include "run/ap_global.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

constexpr size_t kIdBytes = 5;
constexpr size_t kChannelAt = 7;
constexpr size_t kBankAt = 8;
constexpr size_t kCeAt = 9;
constexpr size_t kBankMapAt = 10;
constexpr size_t kWorkBufferBytes = 131'072;
constexpr size_t kParamPageKept = 512;
// Used only while the drive is being examined; a successful match stores kDetectedDrvCurrent (3)
// in the settings instead.
constexpr uint8_t kDetectDrvCurrent = 2;  // the program is loaded with these neutral values
constexpr uint8_t kFinalEnableMode = 11;
constexpr std::string_view kFlashSection = "FlashSetting";

// Reads past the end give 0, so a short table can be matched and printed without a length check by
// the caller.
uint8_t At(std::span<const uint8_t> table, size_t i) {
  return i < table.size() ? table[i] : 0;
}

// A prefix test that ignores the last character of the listed part number: "AB12C" agrees with
// "AB12D-X" because both begin with "AB12". An empty part number never agrees, which also keeps
// size() - 1 from wrapping.
bool NameAgrees(std::string_view partNo, std::string_view onfiName) {
  if (partNo.empty()) return false;
  const size_t n = partNo.size() - 1;
  if (n > onfiName.size()) return false;
  return partNo.substr(0, n) == onfiName.substr(0, n);
}

// FlashVendorPartCount[v] is used as the first row of vendor v, and the last vendor starting at or
// before the row wins. With starts 0, 10 and 25, row 12 belongs to vendor 1. A vendor without
// parts shares its start with the next one and is passed over: with starts 0, 10 and 10, row 10
// goes to vendor 2.
int VendorOfRow(const FlashPartList& list, size_t vendorCount, size_t row) {
  int vendor = 0;
  for (size_t v = 0; v < std::min(vendorCount, kMaxFlashVendors); ++v)
    if (list.FlashVendorPartCount[v] <= row) vendor = static_cast<int>(v);
  return vendor;
}

// Bytes 44..63 of the parameter page, as a text that ends at its first zero byte.
std::string OnfiName(std::span<const uint8_t> page) {
  std::string name;
  for (size_t i = kOnfiNameAt; i < kOnfiNameAt + kOnfiNameBytes && i < page.size(); ++i) {
    if (page[i] == 0) break;
    name += static_cast<char>(page[i]);
  }
  return name;
}

// Output beyond 511 characters is cut off. Arguments pass through C varargs, so uint8_t values
// arrive as int and fit %d and %X.
std::string Format(const char* format, auto... args) {
  char text[512];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

size_t FlashVendorCount(const FlashPartList& list) {
  size_t v = 0;
  while (v < kMaxFlashVendors && !list.FlashVendorName[v].empty()) ++v;
  return v;
}

FlashMatch MatchFlashParts(const FlashPartList& list, size_t partCount, size_t vendorCount,
                           std::span<const uint8_t> table, bool onfi, std::string_view onfiName) {
  FlashMatch match;
  const size_t rows = std::min(partCount, kMaxFlashParts);
  // The scan doesn't stop at the first hit: a later match replaces vendor and part, while the
  // earlier ones remain in the candidates. Once the candidate arrays are full, further matches
  // still move vendor and part but are no longer listed.
  for (size_t r = 0; r < rows; ++r) {
    const FlashPart& part = list.FlashPartTable[r];
    bool same = true;
    for (size_t k = 0; k < kIdBytes; ++k) same = same && part.FlashId[k] == At(table, k);
    if (!same || (onfi && !NameAgrees(part.PartNo, onfiName))) continue;
    match.found = true;
    match.vendor = VendorOfRow(list, vendorCount, r);
    // Turns the list row into a position within the vendor: row 12 with a vendor start of 10 gives
    // part 2.
    match.part = static_cast<int>(r - list.FlashVendorPartCount[static_cast<size_t>(match.vendor)]);
    DetectionResults& c = match.candidates;
    if (c.DetectedCount < kMaxDetectedParts) {
      c.DetectedVendor[c.DetectedCount] = match.vendor;
      c.DetectedPartInVendor[c.DetectedCount] = match.part;
      ++c.DetectedCount;
    }
  }
  return match;
}

std::string NotFoundDetail(bool onfi, std::string_view onfiName, std::span<const uint8_t> t) {
  std::string text;
  if (onfi) text = "Flash's Part number: " + std::string(onfiName) + "\n";
  text += Format(
      "Flash's CE: %d\nFlash's Maker Code: %X\nFlash's Device Code: %X\nFlash's 3rd Code: "
      "%X\nFlash's 4th Code: %X\nFlash's 5th Code: %X\nSSD's total channel: %d\nSSD's total "
      "bank: %d\n",
      At(t, kCeAt), At(t, 0), At(t, 1), At(t, 2), At(t, 3), At(t, 4), At(t, kChannelAt),
      At(t, kBankAt));
  return text;
}

// The order matters around the rebuild: the vendor and the wanted part are in the form before
// rebuildPartList runs, and the part index is set after it, so that it refers to the new vendor's
// list.
void ApplyDetectedChoice(const DetectedChoice& choice, SettingBlockRecord& settings,
                         FormState& form, const std::function<void()>& rebuildPartList) {
  form.FlashVendorCmbx.index = choice.vendor;
  form.ChosenPartIndex = choice.part;
  form.UnlistedPartText.clear();  // the operator chose the detected part
  if (rebuildPartList) rebuildPartList();
  form.FlashCodeCmBx.index = choice.part;
  form.FlashChanCmBx.index = choice.channelIndex;
  form.FlashBankCmBx.index = choice.bankIndex;
  form.DrvCurrentCmBx.index = choice.drvCurrent;
  settings.Channel = choice.channel;
  settings.Bank = choice.bank;
  settings.DrvCurrent = choice.drvCurrent;
  // Without a bank map the FwBankSet values keep what they had, rather than being overwritten with
  // the zeros of an unset map.
  if (!choice.bankMapSet) return;
  uint8_t* map[] = {&settings.FwBankSet0, &settings.FwBankSet1, &settings.FwBankSet2,
                    &settings.FwBankSet3, &settings.FwBankSet4, &settings.FwBankSet5,
                    &settings.FwBankSet6, &settings.FwBankSet7};
  static_assert(std::size(map) == std::tuple_size_v<decltype(choice.bankMap)>);
  for (size_t k = 0; k < choice.bankMap.size(); ++k) *map[k] = choice.bankMap[k];
}

bool SaveFlashSetting(const std::string& path, const std::string& programFolder,
                      const SettingBlockRecord& s) {
  const std::string file =
      std::filesystem::path(path).is_absolute()
          ? path
          : (std::filesystem::path(programFolder) / std::filesystem::path(path)).string();
  platform::ProfileIni ini(file);
  ini.BeginBatch();
  const bool written = ini.WriteString(kFlashSection, "FlashUniName", s.FlashUniName) &&
                       ini.WriteInt(kFlashSection, "Channel", s.Channel) &&
                       ini.WriteInt(kFlashSection, "Bank", s.Bank) &&
                       ini.WriteInt(kFlashSection, "DrvCurrent", s.DrvCurrent);
  // CommitBatch() stands first so that the batch is closed even when a write failed; with the
  // operands swapped, a failed write would skip it. The writes above stop at the first failure,
  // and either kind of failure makes the result false.
  return ini.CommitBatch() && written;
}

// ---- DetectionGate ----

bool DetectionGate::Defer() {
  if (!running_) return false;
  ++deferred_;
  return true;
}

bool DetectionGate::Begin() {
  if (running_) return false;
  // The state changes before the callback, so a listener that asks Running() sees the new value.
  // Drop() keeps the same order.
  running_ = true;
  deferred_ = 0;
  if (onRunningChanged) onRunningChanged(true);
  return true;
}

void DetectionGate::Drop() {
  if (!running_) return;
  running_ = false;
  if (onRunningChanged) onRunningChanged(false);
}

void DetectionGate::End() {
  if (!running_) return;
  // The gate has to be open before the refresh runs; otherwise a refresh that consults Defer()
  // would be put off by the very detection that has just ended.
  Drop();
  // The drive was re-enumerated and re-matched meanwhile: one refresh takes the station in.
  if (refresh_) refresh_();
}

// The gate is asked when the timer fires, not when it is armed, so a timer armed before a
// detection is held back too. A deferred shot isn't armed again. The stored callback uses this
// object, which must therefore outlive a pending timer.
void GatedRescanTimer::Arm(uint32_t ms, std::function<void()> fire) {
  inner_.Arm(ms, [this, fire = std::move(fire)] {
    if (!gate_.Defer()) fire();
  });
}

// ---- FlashAutoDetect ----

struct FlashAutoDetect::DriveReads {
  bool loader = false;
  bool ntfs = false;
  bool paramOk = false;
  bool idOk = false;
  std::vector<uint8_t> page = std::vector<uint8_t>(kParamPageKept);
  std::vector<uint8_t> table = std::vector<uint8_t>(kFlashIdTableBytes);
};

namespace {

// The examined port's run context for one drive phase: released after it, also when the
// detection is dropped during it (after its drive work has ended).
class PortRun {
 public:
  explicit PortRun(int port) : port_(port) { TheStation().BeginPortRun(port); }
  ~PortRun() { TheStation().EndPortRun(port_); }
  // A copy would end the same port run twice.
  PortRun(const PortRun&) = delete;
  PortRun& operator=(const PortRun&) = delete;

 private:
  int port_;
};

}  // namespace

FlashAutoDetect::FlashAutoDetect(DetectionGate& gate, FlashDetectionView& view, UiPort& ui,
                                 std::string programFolder)
    : gate_(gate),
      view_(view),
      ui_(ui),
      programFolder_(std::move(programFolder)),
      job_(std::make_unique<Job>("flash auto-detection")) {}

FlashAutoDetect::~FlashAutoDetect() {
  // Asked before the job is destroyed. The gate must be released here because a dropped job
  // doesn't get to Ended(), and the refresh is left out because the window is going away.
  const bool running = job_->Running();
  job_.reset();  // stops the drive work and waits for it
  if (running) gate_.Drop();
}

void FlashAutoDetect::FlashAutoDetectBtnClick() {
  if (gate_.Running() || job_->Running()) return;
  // Checked before the gate is taken, so having no device causes neither a state change nor a
  // refresh.
  if (TheRunRecords().MatchedDeviceCount == 0) {
    ui_.Message(kNoDeviceText);
    return;
  }
  gate_.Begin();
  job_->Start(Detect(), [this](const std::exception_ptr& failure) { Ended(failure); });
}

Task<void> FlashAutoDetect::Detect() {
  RunRecords& run = TheRunRecords();
  found_ = false;
  onfi_ = false;
  table_.fill(0);
  port_ = -1;
  reads_ = std::make_unique<DriveReads>();
  // Takes the lowest port that is both supported and checked. If port 0 is unsupported, port 1
  // unchecked and port 2 fulfils both, port 2 is examined. If none does, Finish() shows the
  // not-found messages with a zeroed table.
  for (int i = 0; i < PortsToVisit(run.HubPortCount); ++i) {
    bool supported = false;
    run.ReadPort(i, [&](const PortRecord& r) { supported = r.Supported == 1; });
    if (supported && view_.PortChecked(i)) {
      port_ = i;
      break;
    }
  }
  if (port_ < 0) {
    Finish();
    co_return;
  }
  job_->Hold(port_);
  DriveReads* const reads = reads_.get();
  {
    // The inner block ends the port run before a message is shown or the ports are re-matched, so
    // the context isn't held across either.
    PortRun portRun(port_);
    OffMainThread guard([port = port_, reads, token = job_->Token()] {
      platform::StopScope scope(token);
      reads->loader = IsLoaderDevice(port);
      // The partition is looked for only when the device isn't in loader mode.
      reads->ntfs = !reads->loader && HasNtfsPartition(port);
    });
    co_await guard;
  }
  if (job_->CancelRequested()) co_return;
  // Returns without Finish(), so the operator sees the partition message and no "not found" text.
  // The port number is shown counting from 1.
  if (reads->ntfs && TheStation().SettingBlock.EnNoCheckPartition == 0) {
    ui_.Message(Format(
        "Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.", port_ + 1));
    view_.SetIdle();
    co_return;
  }
  co_await view_.WaitPortsReady();
  if (job_->CancelRequested()) co_return;
  {
    PortRun portRun(port_);
    FlashParamRecord& flash = TheStation().RunContext(port_).Flash;
    // These values go into the context before the drive work starts, because the diagnostic
    // program is loaded with them during the reads below.
    for (size_t b = 0; b < flash.BankMap.size(); ++b) flash.BankMap[b] = static_cast<uint8_t>(b);
    flash.DrvCurrent = kDetectDrvCurrent;
    flash.Banks = 0;
    OffMainThread drive([port = port_, reads, token = job_->Token()] {
      platform::StopScope scope(token);
      std::vector<uint8_t> buffer(kWorkBufferBytes);
      reads->paramOk = GetFlashParamTab(port, buffer, 0);
      if (reads->paramOk) std::copy_n(buffer.begin(), kParamPageKept, reads->page.begin());
      // Clears what the parameter read left behind, so that none of it can pass for id table
      // bytes.
      std::fill(buffer.begin(), buffer.end(), 0);
      reads->idOk = GetFlashIdTable(port, buffer, 0);
      if (reads->idOk) std::copy_n(buffer.begin(), kFlashIdTableBytes, reads->table.begin());
      EnableVendorCmd(port, kFinalEnableMode, 0);  // also after a failed read
    });
    co_await drive;
  }
  if (job_->CancelRequested()) co_return;
  AfterReads();
  Finish();
}

void FlashAutoDetect::Ended(const std::exception_ptr& failure) {
  // A step that failed ends the detection; the operator is shown why.
  if (failure) GuardUi(ui_, [&] { std::rethrow_exception(failure); });
  gate_.End();
}

void FlashAutoDetect::AfterReads() {
  Station& station = TheStation();
  const DriveReads& r = *reads_;
  const std::span<const uint8_t> page(r.page);
  if (r.paramOk && std::equal(page.begin(), page.begin() + 4, "ONFI")) {
    onfi_ = true;
    DebugPrint("######### - ONFI flash\r\n");
    results_.OnfiPartName = OnfiName(page);
    DebugPrint("######### - Flash full name is %s\r\n", results_.OnfiPartName.c_str());
  } else {
    onfi_ = false;
    results_.OnfiPartName.clear();
    DebugPrint(r.paramOk ? "######### - None ONFI flash\r\n"
                         : "######### - Get Flash parameter failed!\r\n");
  }
  SettingBlockRecord& s = station.SettingBlock;
  // Switches off only the name comparison; the name already read stays in the results, and the
  // match then rests on the five id bytes alone.
  if (s.EnGetFlashParamTab == 0) onfi_ = false;
  if (r.idOk) {
    std::copy(r.table.begin(), r.table.end(), table_.begin());
    results_.DetectedCount = 0;
    const FlashPartList& list = station.FlashList;
    const size_t vendors = FlashVendorCount(list);
    const FlashMatch match = MatchFlashParts(list, list.FlashVendorPartCount[vendors], vendors,
                                             table_, onfi_, results_.OnfiPartName);
    // The candidates carry an empty OnfiPartName, so the name is kept aside while the whole record
    // is replaced.
    const std::string name = results_.OnfiPartName;
    results_ = match.candidates;
    results_.OnfiPartName = name;
    if (match.found) {
      found_ = true;
      const APGlobalRecord& g = TheRunRecords().APGlobal;
      DetectedChoice choice;
      choice.vendor = match.vendor;
      choice.part = match.part;
      choice.channel = table_[kChannelAt];
      choice.bank = table_[kBankAt];
      choice.channelIndex = FindIntIndex(g.ChannelChoices, g.ChannelChoiceCount, choice.channel);
      choice.bankIndex = FindIntIndex(g.BankChoices, g.BankChoiceCount, choice.bank);
      s.Channel = choice.channel;
      s.Bank = choice.bank;
      if (IsGdpFlashCode08(station.BinHeaderInfo)) {
        choice.bankMapSet = true;
        // Table bytes 10 to 17 become the eight bank map entries.
        std::copy_n(table_.begin() + kBankMapAt, choice.bankMap.size(), choice.bankMap.begin());
        uint8_t* sets[] = {&s.FwBankSet0, &s.FwBankSet1, &s.FwBankSet2, &s.FwBankSet3,
                           &s.FwBankSet4, &s.FwBankSet5, &s.FwBankSet6, &s.FwBankSet7};
        for (size_t b = 0; b < choice.bankMap.size(); ++b) *sets[b] = choice.bankMap[b];
      }
      s.DrvCurrent = kDetectedDrvCurrent;
      view_.ApplyDetected(choice);
      // Saved after the view has applied the choice, so the file gets the setting block as that
      // step left it. A failed save is reported, but the detection still counts as found.
      if (!SaveFlashSetting(std::string(kFlashSettingFile), programFolder_, s))
        ui_.Error("Cannot write the flash settings into " + std::string(kFlashSettingFile) + "!");
    }
  }
}

void FlashAutoDetect::Finish() {
  if (found_) {
    view_.ShowResult(results_);
    view_.ChooseFirmwareFiles();
  } else {
    ui_.Message(kNotFoundText);
    ui_.Message(NotFoundDetail(onfi_, results_.OnfiPartName, table_));
  }
}

}  // namespace kx::console
