// Loading and saving the settings: the settings file at start-up, at the operator's request
// ("Load INI", "Save INI") and at close, with what depends on it: the plug-in counter file, the
// settings file's name and checksum, the log folder, the flash part list, the yield counter file
// and the timing profile. Every write replaces its file whole.
//
// Decisions of this implementation:
// - "Controls hold loaded settings": set when a load has shown its file on the controls (or the
//   operator saved the controls explicitly), cleared when a load starts. While it is clear, the
//   close saves no settings: a start-up or Load INI that failed never writes the form's defaults
//   or the previous file's controls over the operator's settings file.
// - A counter file is written at close only when its values were read (or set) in this run, so a
//   load that failed before reading them never writes zeros over the counts; a counter file that
//   cannot be written is told to the operator.
// - A settings file that is damaged (empty, binary, none of the station's sections, cut mid-line,
//   a value out of its key's range, a negative number) ends the load with its problems named,
//   like an unreadable part list: its defaults are never shown as the operator's settings nor
//   saved over the file.
// - A file cut short at a line end: a file that lacks whole sections the station writes into
//   every file it saves ([Setting], [TestItems], [DeviceSetting], [FlashSetting], [FwSetting])
//   was cut (or is no whole settings file) and ends the load like a file cut mid-line; no
//   station ever wrote one, and its defaults would take the product's part, geometry, serial
//   numbers or firmware settings. A file that holds those sections but lacks some of their keys
//   (cut within its last section, or written by a tool older than the keys) loads: the first
//   keys it lacks are named, with the file, and their defaults apply.
// - A missing settings file is named with its path, and that the defaults apply.
// - Settings naming a flash part the part list does not hold: the Flash page shows the list's
//   first part as always, but START refuses (ProductionConsole::SettingsRefusal) and no save
//   (START's, the round's counters, Save INI, the close) writes the settings until the
//   operator chooses a part on the Flash page or another settings file is loaded: the file
//   keeps the part it named.
// - A message about a file names its path (the part list where it was looked for, the log
//   folder that cannot be made on a line of its own).
// - A settings save the operator asked for (Save INI, the close) that cannot be written is told
//   to the operator.
// - While START runs (its checks and its round) the settings file is START's: Load INI, Save INI
//   and the close's settings save do nothing. The round saves the serial number and UID it hands
//   out before its drives run and only then shows them on the edits; a save in between would
//   put numbers already handed out back into the file.
// - The plug-in limit the operator types is a strict decimal number (strict_int.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "console/form_parameters.h"
#include "console/form_state.h"
#include "production/ini_text.h"
#include "run/production_console.h"
#include "run/ui_port.h"

namespace kx {
class RunRecords;
class Station;
}  // namespace kx

namespace kx::console {

inline constexpr std::string_view kSettingsFileName = "KXMPTOOL.ini";
inline constexpr std::string_view kYieldFileName = "KXSSD.log";
// Our own text, followed by the file's path and ".".
inline constexpr std::string_view kYieldSaveFailedText = "Cannot write the yield counter file ";
inline constexpr std::string_view kTimingProfileName = "TMC.ini";
inline constexpr std::string_view kYieldSection = "TestRecord";
inline constexpr uint32_t kDefaultMaxPlugInCount = 1000;
inline constexpr std::string_view kPlugInCaption = "Initiate Max value of PlugInCounter";
inline constexpr std::string_view kPlugInPrompt = "PlugInCounter Value";
inline constexpr std::string_view kFlashSettingFileText =
    "The file is a setting file for flash, please choose a correct setting file for MP tool";
inline constexpr std::string_view kLoadFilter = "INI file(*.ini)|*.ini";
inline constexpr std::string_view kSaveFilter = "EEPROM INI file(*.ini)|*.ini";
// Our own line after the missing settings file's message.
inline constexpr std::string_view kDefaultsApplyText = "The default settings apply.";

// YieldEdit: "%d / %d" with NumberOfPass and TotalTestCount.
void ShowYield(FormState& form, const SettingBlockRecord& settings);

// The settings lock as the program itself applies it (not the operator's click): unlocked pages
// are enabled; otherwise every page and "Save INI" are disabled and the lock button is down.
void ReapplySettingsLock(FormState& form);

class SettingsFiles {
 public:
  // `form_context` names the form, the station's records and the pages' hooks; `paths` and
  // `ini` are the window's (the production console's) settings file path, log folder and the
  // text of the current settings file.
  SettingsFiles(FormContext form_context, UiPort& ui, ConsolePaths& paths, IniText& ini,
                Station& station, RunRecords& run);

  // The pages' other handlers the loads run afterwards (set by the window's model).
  std::function<void()> flash_info_change;  // the flash choice applied and shown
  std::function<void()> check_list_click;   // the test-item list's check handler
  // Caps Lock off when bar codes are scanned (the keyboard belongs to the view).
  std::function<void()> caps_lock_off;

  // The one load path. True when the flash part list loaded and everything after it ran. Throws
  // ConversionError (a plug-in limit that is no number) or LogDirectoryError (the log folder
  // cannot be made); the caller's guard shows the message.
  bool LoadINIFile(const std::string& path);
  // Writes the settings block into `path` (below the program's folder unless absolute or already
  // naming it). False when the file was not written.
  bool SaveINIFile(const std::string& path);

  // Start-up: IniPath = the program's folder + "KXMPTOOL.ini", then the load. False when the
  // program must end (the messages have been shown; LastError() holds the last of them).
  bool StartUpLoad();
  // The operator's buttons. Each is guarded: an error ends the action with its message.
  void INILoadBtnClick();
  void INISaveBtnClick();
  // The window closes: the controls into the settings and the settings into the settings file
  // (and "KXMPTOOL.ini" beside the program when another file is current), only while the
  // controls hold loaded settings; then the counter files.
  void Close();

  bool ControlsHoldLoadedSettings() const { return controls_loaded_; }
  // Whether a save may write the settings into the settings file: the controls hold loaded
  // settings, and the part they name is the list's or the operator's choice.
  bool SaveAllowed() const { return controls_loaded_ && ctx_.form.UnlistedPartText.empty(); }
  // Why the last load ended early (empty when it ran to its end).
  const std::string& LastError() const { return last_error_; }
  // The yield counters were reset by the operator (they are written at close).
  void YieldCountersSet() { yield_loaded_ = true; }
  // The yield and plug-in counter files, each one this station loaded (or may make); false when
  // one was not written (the operator has been told). The close writes them; the headless run at
  // its end.
  bool WriteCounterFiles();

 private:
  void LoadPlugInCounters();
  // Why the settings of `path` cannot make a round when the part they name is not in the
  // part list `list` just loaded; empty when it is.
  std::string UnlistedPart(const std::string& path, const std::string& list) const;
  // The load of the operator's buttons: a log folder that cannot be made is named.
  void LoadNamingTheLogFolder(const std::string& path);
  // Shows why the load ends, keeps it as LastError(); false.
  bool Refuse(const std::string& text);
  std::string Resolve(const std::string& path) const;
  bool StartHoldsTheFile() const;

  FormContext ctx_;
  UiPort& ui_;
  ConsolePaths& paths_;
  IniText& ini_;
  Station& station_;
  RunRecords& run_;
  bool controls_loaded_ = false;
  bool plug_in_loaded_ = false;
  bool yield_loaded_ = false;
  std::string last_error_;
};

}  // namespace kx::console
