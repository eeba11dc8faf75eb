#include "console/station_session.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "console/flash_choice.h"
#include "console/form_parameters.h"
#include "console/program_files.h"
#include "console/strict_int.h"
#include "console/test_items.h"
#include "kxlib/station.h"
#include "platform/file_replace.h"
#include "platform/program_folder.h"
#include "platform/regular_file.h"
#include "run/ap_global.h"
#include "run/one_shot_timer.h"
#include "run/result_log.h"
#include "run/run_records.h"

namespace kx::console {
namespace {

namespace fs = std::filesystem;

std::string WithSeparator(std::string folder) {
  if (folder.empty()) return "./";
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool Exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

}  // namespace

StationSession::StationSession(SessionOptions options)
    : options_(std::move(options)),
      ui_(*options_.ui),
      folder_(WithSeparator(fs::absolute(options_.programFolder).lexically_normal().string())) {
  if (options_.rescanTimer) rescan_ = options_.rescanTimer();
  if (!rescan_) rescan_ = std::make_unique<QtOneShotTimer>();
  auto gated = std::make_unique<GatedRescanTimer>(*rescan_, gate_);
  gatedRescan_ = gated.get();
  StationModel::Options model;
  model.Steps = options_.steps;
  model.WatchdogTimers = options_.watchdogTimers;
  model.RescanTimer = std::move(gated);
  model_ = std::make_shared<StationModel>(ui_, std::move(model));
  ConsolePaths& paths = model_->Console().Paths;
  paths.ProgramFolder = folder_;
  paths.LogDir = folder_ + std::string(kLogFolderName) + "/";
  paths.IniPath = folder_ + std::string(kSettingsFileName);
  paths.PlugInCountPath = folder_ + std::string(kPlugInCountFileName);
  if (!options_.stationFiles.pc_ini.empty()) paths.Station = options_.stationFiles;
  // Settings the controls did not load, or that name a part the list does not hold, are never
  // saved over the operator's file (START, the round's counters, the close); with such a part
  // START refuses the round.
  model_->SetSettingsSaveGate([this] { return files_ && files_->SaveAllowed(); });
  model_->Console().SettingsRefusal = [this] { return form_.UnlistedPartText; };
  gate_.SetRefresh([this] { model_->rescanTimer(); });
}

StationSession::~StationSession() {
  if (pagesPort_) model_->SetFormPort(nullptr);
  files_.reset();
  pagesPort_.reset();
  pages_.reset();
  model_.reset();
}

bool StationSession::Fail(std::string why) {
  failure_ = std::move(why);
  return false;
}

bool StationSession::PrepareFolder() {
  const fs::path folder(folder_);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return Fail("cannot make the program folder " + folder.string() + ": " + error.message());
  // Any station file, a result log or a counter file: the station's own folder.
  const std::string_view own[] = {kSettingsFileName, kPartListFileName, kTimingProfileName,
                                  kPlugInCountFileName, kLogFolderName};
  const bool isNew =
      std::ranges::none_of(own, [&](std::string_view name) { return Exists(folder / name); });
  if (isNew && !options_.samplesFolder.empty()) {
    const fs::path samples(options_.samplesFolder);
    // The samples are copied as they are: the settings file holds the sample product (the
    // list's SLC part, the identity the simulated drives answer, the items they pass).
    for (std::string_view name : {kPartListFileName, kTimingProfileName, kSettingsFileName}) {
      const platform::FileReadResult sample = platform::ReadRegularFile((samples / name).string());
      if (!sample.Read())
        return Fail(sample.message.empty()
                        ? "cannot read the sample file " + (samples / name).string()
                        : sample.message);
      // The folder is what refuses a write here (read-only, full): it is named, not the sample.
      const platform::FileWriteResult copied =
          platform::ReplaceFileWhole((folder / name).string(), sample.content);
      if (!copied)
        return Fail("the program folder " + folder.string() + " refused " + std::string(name) +
                    ": " + std::error_code(copied.error, std::generic_category()).message());
    }
    seeded_ = true;
  }
  Station& station = TheStation();
  station.RawDumpFolder = folder;
  if (options_.folderReady) {
    if (std::string why = options_.folderReady(*this); !why.empty()) return Fail(std::move(why));
  }
  return true;
}

bool StationSession::LoadAtStart() {
  Station& station = TheStation();
  RunRecords& run = TheRunRecords();
  // The program files, before the settings (their messages come again after the load).
  run.BinFilesOk = 1;
  PagesContext early(form_, ui_, folder_);
  CheckBinFiles(early);
  station.TransferMode = 2;
  // The Flash page's channel and bank choices; the pages' copy keeps them.
  APGlobalRecord& g = run.APGlobal;
  g.ChannelChoices = kChannelChoiceTable;
  g.ChannelChoiceCount = kChannelChoiceTable.size();
  g.BankChoices = kBankChoiceTable;
  g.BankChoiceCount = kBankChoiceTable.size();
  FillFormChoices(form_, g.ChannelChoices, g.BankChoices, 0);
  pages_ = std::make_unique<SettingsPages>(form_, ui_, folder_);
  pagesPort_ = std::make_unique<PagesFormPort>(*pages_, form_, ui_);
  model_->SetFormPort(pagesPort_.get());
  files_ = std::make_unique<SettingsFiles>(pages_->Copy(), ui_, model_->Console().Paths,
                                           model_->Console().Ini, station, run);
  files_->caps_lock_off = capsLockOff_;
  pages_->Wire(*files_);
  station.SettingBlock = SettingBlockRecord{};
  // The one load path (its messages shown, the last one kept).
  if (!files_->StartUpLoad()) {
    const std::string& why = files_->LastError();
    return Fail(why.empty() ? "cannot load the settings " + model_->Console().Paths.IniPath : why);
  }
  if (station.SettingBlock.EnCheckToolOnRemoteDisk != 0 && platform::OnNetworkFileSystem(folder_)) {
    failureStatus_ = 1;
    return Fail("the program folder " + folder_ + " is on a network file system");
  }
  if (options_.settingsLoaded) {
    if (std::string why = options_.settingsLoaded(*this); !why.empty()) {
      ui_.Error(why);
      return Fail(std::move(why));
    }
    // The controls show what the hook changed.
    SetFormParameter(pages_->Copy());
  }
  CheckBinFiles(pages_->Pages());
  return true;
}

bool StationSession::ChooseDailyLog() {
  if (TheStation().SettingBlock.EnWriteLogFileNameEnd != 0) return true;
  try {
    model_->Console().ChooseDailyLogFile();
  } catch (const LogDirectoryError& e) {
    ui_.Error(LogDirectoryText(e));
    return Fail(LogDirectoryText(e));
  }
  return true;
}

bool StationSession::AllocatePortBuffers() {
  if (TheStation().AllocPortBuffers()) return true;
  ui_.Error("No memory for the port buffers.");
  return Fail("no memory for the port buffers");
}

void StationSession::ApplyChoices() {
  if (!pages_) return;
  const std::string& list = TheStation().SettingBlock.ExtFlashFile;
  const bool listThere = !list.empty() && Exists(fs::path(folder_) / list);
  GuardUi(ui_, [&] {
    if (listThere) FlashInfoChange(pages_->Pages());
    FunCheckListBoxClickCheck(pages_->Pages());
  });
}

}  // namespace kx::console
