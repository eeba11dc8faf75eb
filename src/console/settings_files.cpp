#include "console/settings_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>

#include "console/strict_int.h"
#include "kxlib/crc32.h"
#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "kxlib/usb_enumeration.h"
#include "platform/file_replace.h"
#include "platform/profile_ini.h"
#include "platform/regular_file.h"
#include "production/flash_part_list.h"
#include "production/settings_file.h"
#include "production/timing_profile.h"
#include "run/result_log.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

std::string Format(const char* format, const std::string& value) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += value;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The part of a path after its last folder separator.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Upper(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Whether two paths name the same file, upper-cased as the station compares file names.
bool SameFile(const std::string& a, const std::string& b) {
  const auto canonical = [](const std::string& path) {
    std::error_code error;
    const auto full = std::filesystem::weakly_canonical(path, error);
    return Upper(error ? path : full.string());
  };
  return canonical(a) == canonical(b);
}

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

// The dialog's filter in the form the UiPort shows ("INI file(*.ini)").
std::string_view DialogFilter(std::string_view filter) {
  return filter.substr(0, filter.find('|'));
}

std::string PortCountKey(size_t port) {
  return "PortCount" + std::to_string(port + 1);
}

uint32_t ReadCount(const platform::ProfileIni& ini, std::string_view section, std::string_view key,
                   uint32_t def) {
  return static_cast<uint32_t>(std::max(ini.ReadInt(section, key, static_cast<int32_t>(def)), 0));
}

// Opens the dialog kept in `dialog` in its folder (the program's folder the first time); the
// chosen file's folder is where the next use starts.
std::optional<std::string> AskFile(UiPort& ui, FileDialogState& dialog, bool save,
                                   std::string_view caption, std::string_view ext,
                                   std::string_view filter, const std::string& program_folder) {
  dialog.default_ext = ext;
  dialog.filter = filter;
  dialog.file_name.clear();
  if (dialog.initial_dir.empty()) dialog.initial_dir = program_folder;
  auto chosen = save ? ui.SaveFileName(caption, dialog.initial_dir, DialogFilter(filter),
                                       UiPort::ExistingFile::AskReplace)
                     : ui.OpenFileName(caption, dialog.initial_dir, DialogFilter(filter));
  if (!chosen) return std::nullopt;
  if (FileNameOf(*chosen).find('.') == std::string::npos) *chosen += ext;
  dialog.file_name = *chosen;
  if (const std::string folder = FolderOf(*chosen); !folder.empty()) dialog.initial_dir = folder;
  return chosen;
}

}  // namespace

void ShowYield(FormState& form, const SettingBlockRecord& settings) {
  form.YieldEdit.text =
      std::to_string(settings.NumberOfPass) + " / " + std::to_string(settings.TotalTestCount);
}

void ReapplySettingsLock(FormState& form) {
  const bool unlocked = form.SettingsUnlocked;
  for (PageState& page : form.PageControl1) page.enabled = unlocked;
  if (unlocked) return;
  form.INISaveBtn.enabled = false;
  form.SpeedButton8.checked = true;
}

SettingsFiles::SettingsFiles(FormContext form_context, UiPort& ui, ConsolePaths& paths,
                             IniText& ini, Station& station, RunRecords& run)
    : ctx_(std::move(form_context)),
      ui_(ui),
      paths_(paths),
      ini_(ini),
      station_(station),
      run_(run) {}

void SettingsFiles::LoadPlugInCounters() {
  APGlobalRecord& g = run_.APGlobal;
  const platform::ProfileIni file(paths_.PlugInCountPath);
  switch (file.ReadStatus()) {
    case platform::FileReadStatus::Read:
      g.MaxPlugInCount = ReadCount(file, kPlugInSection, "MaxPlugInCount", kDefaultMaxPlugInCount);
      for (size_t port = 0; port < static_cast<size_t>(PortsToVisit(run_.HubPortCount)); ++port)
        g.PlugInCount[port] = ReadCount(file, kPlugInSection, PortCountKey(port), 0);
      plug_in_loaded_ = true;
      return;
    case platform::FileReadStatus::Missing:
      break;
    case platform::FileReadStatus::Refused:
    case platform::FileReadStatus::Failed:
      // A file this station cannot read is never replaced by a new one.
      g.MaxPlugInCount = kDefaultMaxPlugInCount;
      return;
  }
  const std::string answer =
      ui_.Input(kPlugInCaption, kPlugInPrompt, std::to_string(kDefaultMaxPlugInCount), false)
          .value_or(std::to_string(kDefaultMaxPlugInCount));
  g.MaxPlugInCount = ParseStrictInt<uint32_t>(answer);
  std::string text = "[" + std::string(kPlugInSection) + "]\n";
  text += "MaxPlugInCount=" + std::to_string(g.MaxPlugInCount) + "\n";
  for (size_t port = 0; port < kPortCount; ++port)
    text += PortCountKey(port) + "=" + std::to_string(g.PlugInCount[port]) + "\n";
  if (!platform::ReplaceFileWhole(paths_.PlugInCountPath, text))
    ui_.Error(std::string(kPlugInSaveFailedText) + paths_.PlugInCountPath + ".");
  plug_in_loaded_ = true;
}

bool SettingsFiles::Refuse(const std::string& text) {
  last_error_ = text;
  while (!last_error_.empty() && last_error_.back() == '\n') last_error_.pop_back();
  ui_.Error(text);
  return false;
}

bool SettingsFiles::LoadINIFile(const std::string& path) {
  controls_loaded_ = false;
  last_error_.clear();
  FormState& form = ctx_.form;
  form.UnlistedPartText.clear();
  SettingBlockRecord& settings = station_.SettingBlock;

  LoadPlugInCounters();
  form.INIFileEdit.text = FileNameOf(path);
  if (FileExists(path)) {
    char crc[24];
    std::snprintf(crc, sizeof crc, "CRC32: %X", GetFileCRC32(path));
    form.CRC32Label.caption = crc;
  } else {
    ui_.Error(
        Format("The %s file cann't be found, and the application will create the file!\n", path) +
        std::string(kDefaultsApplyText));
    form.CRC32Label.caption.clear();
  }
  const ToolIniLoad loaded = LoadToolIni(path, ini_, settings, station_.FlashParam, paths_.Station);
  if (form.SettingsUnlocked) form.SettingsUnlocked = settings.MPVersion == 0;
  std::vector<std::string> problems = loaded.problems;
  if (!loaded.lacking_sections.empty()) problems.push_back(loaded.lacking_sections);
  if (!problems.empty()) {
    // A damaged file is not the operator's settings: it is named with what is wrong, and the
    // load ends as an unreadable part list ends it.
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "\n") + problem;
    return Refuse(text);
  }
  // Keys the file lacks within the sections it holds may be newer than the tool that wrote it:
  // their defaults apply, and the operator is told which, before anything runs on them.
  if (!loaded.lacking_keys.empty()) ui_.Error(loaded.lacking_keys);

  const std::string log_path = platform::ProfileIni(path).ReadString("Setting", "LogPath", "log");
  paths_.LogDir = log_path == "log" ? paths_.ProgramFolder + "log/" : log_path;

  form.VolumeLabeledEdit.text = settings.DiskLabel;
  FFsFmtChange(ctx_);

  if (settings.ExtFlashFile.empty())
    return Refuse(Format("Please make sure the flash file %s exist!\n", settings.ExtFlashFile));
  const std::string list = Resolve(settings.ExtFlashFile);
  // A missing list is named where it was looked for: its format is not what is wrong.
  if (!FileExists(list)) return Refuse(Format("Please make sure the flash file %s exist!\n", list));
  if (!LoadFlashList(list, station_.FlashList, form.FlashVendorCount, form.FlashPartCount))
    return Refuse(Format("Please make sure the flash file %s format correct!\n", list));
  form.UnlistedPartText = UnlistedPart(path, list);
  SetFormParameter(ctx_);

  // The log folder, one level.
  std::string folder = paths_.LogDir;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directory(folder, error);
    if (error) throw LogDirectoryError(folder);
  }

  const platform::ProfileIni yield(paths_.LogDir + std::string(kYieldFileName));
  settings.TotalTestCount = ReadCount(yield, kYieldSection, "TotalTestCount", 0);
  settings.NumberOfPass = ReadCount(yield, kYieldSection, "NumberOfPass", 0);
  yield_loaded_ = yield.ReadStatus() == platform::FileReadStatus::Read ||
                  yield.ReadStatus() == platform::FileReadStatus::Missing;
  ShowYield(form, settings);

  station_.TimingProfilePath = paths_.ProgramFolder + std::string(kTimingProfileName);
  // A missing profile reads as the part's own timings; one that is there but damaged is not
  // what the engineer set, and ends the load as a damaged settings file does.
  const TimingProfileLoad timing =
      LoadTimingProfile(station_.TimingProfilePath, station_.FlashParam);
  if (!timing.problem.empty()) return Refuse(timing.problem);

  if (settings.EnBarCode != 0 && caps_lock_off) caps_lock_off();
  // Settings that could not be read are not the operator's: they are never saved over the file.
  controls_loaded_ = loaded.file == platform::FileReadStatus::Read ||
                     loaded.file == platform::FileReadStatus::Missing;
  return true;
}

std::string SettingsFiles::UnlistedPart(const std::string& path, const std::string& list) const {
  const std::string& name = station_.SettingBlock.FlashUniName;
  const FlashPartList& parts = station_.FlashList;
  const auto count =
      static_cast<size_t>(std::clamp(ctx_.form.FlashPartCount, 0, int(kMaxFlashParts)));
  const auto held = std::span(parts.FlashPartTable).first(count);
  if (std::ranges::find(held, name, &FlashPart::UniName) != held.end()) return {};
  return path + ": FlashUniName=" + name +
         " in [FlashSetting] names no part of the flash part list " + list +
         ": choose the part on the Flash page or load another settings file";
}

// A relative path is taken below the program's folder; an absolute one, or one that already
// begins with the program's folder (IniPath as the start-up makes it), is used as it is.
std::string SettingsFiles::Resolve(const std::string& path) const {
  if (!path.empty() && path.front() == '/') return path;
  if (!paths_.ProgramFolder.empty() && path.starts_with(paths_.ProgramFolder)) return path;
  return paths_.ProgramFolder + path;
}

bool SettingsFiles::SaveINIFile(const std::string& path) {
  const std::string target = Resolve(path);
  const ToolIniSave saved =
      SaveToolIni(target, ini_, station_.SettingBlock, station_.FlashParam, paths_.Station);
  if (!saved.written) DebugPrint("Cannot save the settings to %s\r\n", target.c_str());
  return saved.written;
}

bool SettingsFiles::StartUpLoad() {
  paths_.IniPath = paths_.ProgramFolder + std::string(kSettingsFileName);
  bool ok = false;
  try {
    ok = LoadINIFile(paths_.IniPath);
  } catch (const LogDirectoryError& error) {
    Refuse(LogDirectoryText(error));
  } catch (const std::exception& error) {
    // A plug-in limit that is no number.
    Refuse(error.what());
  }
  return ok;
}

bool SettingsFiles::StartHoldsTheFile() const {
  return run_.RunInProgress != 0;
}

void SettingsFiles::LoadNamingTheLogFolder(const std::string& path) {
  try {
    LoadINIFile(path);
  } catch (const LogDirectoryError& error) {
    throw std::runtime_error(LogDirectoryText(error));
  }
}

void SettingsFiles::INILoadBtnClick() {
  if (StartHoldsTheFile()) return;
  GuardUi(ui_, [&] {
    FormState& form = ctx_.form;
    SettingBlockRecord& settings = station_.SettingBlock;
    if (settings.SupportCustIniFilePath != 0) {
      const std::string custom = settings.CustIniFilePath;
      paths_.IniPath = custom;
      if (!FileExists(custom)) {
        ui_.Ask("File " + custom + " does not exist.", "Confirm", UiPort::Icon::Question,
                UiPort::Buttons::Ok);
        return;
      }
      LoadNamingTheLogFolder(custom);
      if (flash_info_change) flash_info_change();
      ReapplySettingsLock(form);
      if (check_list_click) check_list_click();
      form.INISaveBtn.enabled = true;
      // The custom-path mode and its path stay as they were, whatever the file held.
      settings.SupportCustIniFilePath = 1;
      settings.CustIniFilePath = custom;
      return;
    }
    const auto chosen = AskFile(ui_, form.OpenDialog1, false, "Load INI", ".ini", kLoadFilter,
                                paths_.ProgramFolder);
    if (!chosen) return;
    if (SameFile(*chosen, Resolve(settings.ExtFlashFile))) {
      ui_.Message(kFlashSettingFileText);
      return;
    }
    paths_.IniPath = *chosen;
    LoadNamingTheLogFolder(*chosen);
    if (flash_info_change) flash_info_change();
    ReapplySettingsLock(form);
    if (check_list_click) check_list_click();
  });
}

void SettingsFiles::INISaveBtnClick() {
  if (StartHoldsTheFile()) return;
  GuardUi(ui_, [&] {
    // The Flash page shows the list's first part, which is not the part the settings named.
    if (const std::string& unlisted = ctx_.form.UnlistedPartText; !unlisted.empty()) {
      ui_.Error(unlisted);
      return;
    }
    // A refused number saves nothing and takes nothing.
    CheckFormParameter(ctx_);
    GetFormParameter(ctx_);
    SettingBlockRecord& settings = station_.SettingBlock;
    if (settings.SupportCustIniFilePath != 0) {
      paths_.IniPath = settings.CustIniFilePath;
    } else {
      const auto chosen = AskFile(ui_, ctx_.form.SaveDialog1, true, "Save INI", ".ini", kSaveFilter,
                                  paths_.ProgramFolder);
      if (!chosen) return;
      paths_.IniPath = *chosen;
    }
    if (!SaveINIFile(paths_.IniPath)) {
      ui_.Error("Cannot save the settings to " + Resolve(paths_.IniPath) + ".");
      return;
    }
    controls_loaded_ = true;
  });
}

void SettingsFiles::Close() {
  if (SaveAllowed() && !StartHoldsTheFile()) {
    // A refused number keeps its member; the settings are saved with the rest.
    GuardUi(ui_, [&] { GetFormParameter(ctx_); });
    std::vector<std::string> targets = {paths_.IniPath};
    if (paths_.IniPath.find(kSettingsFileName) == std::string::npos)
      targets.emplace_back(kSettingsFileName);
    for (const std::string& target : targets)
      if (!SaveINIFile(target)) ui_.Error("Cannot save the settings to " + Resolve(target) + ".");
  }
  WriteCounterFiles();
}

bool SettingsFiles::WriteCounterFiles() {
  const SettingBlockRecord& settings = station_.SettingBlock;
  bool all = true;
  if (yield_loaded_) {
    const std::string path = paths_.LogDir + std::string(kYieldFileName);
    platform::ProfileIni yield(path);
    yield.BeginBatch();
    bool written =
        yield.WriteString(kYieldSection, "TotalTestCount",
                          std::to_string(settings.TotalTestCount)) &&
        yield.WriteString(kYieldSection, "NumberOfPass", std::to_string(settings.NumberOfPass));
    written = yield.CommitBatch() && written;
    if (!written) ui_.Error(std::string(kYieldSaveFailedText) + path + ".");
    all = all && written;
  }
  if (plug_in_loaded_) {
    const APGlobalRecord& g = run_.APGlobal;
    platform::ProfileIni plug_in(paths_.PlugInCountPath);
    plug_in.BeginBatch();  // one replace of the file for all its keys
    bool written =
        plug_in.WriteString(kPlugInSection, "MaxPlugInCount", std::to_string(g.MaxPlugInCount));
    for (size_t port = 0; written && port < static_cast<size_t>(PortsToVisit(run_.HubPortCount));
         ++port)
      written = plug_in.WriteString(kPlugInSection, PortCountKey(port),
                                    std::to_string(g.PlugInCount[port]));
    written = plug_in.CommitBatch() && written;
    if (!written) ui_.Error(std::string(kPlugInSaveFailedText) + paths_.PlugInCountPath + ".");
    all = all && written;
  }
  return all;
}

}  // namespace kx::console
