/*
 * Reads the program and firmware files beside the tool and puts their versions and names into the
 * global record, the status bar and the caption. CheckBinFiles has to run before BinFileChkClick,
 * which uses the GDP path and version it stores. BinFileChkClick builds the file names from the
 * flash parameters, reads the file of each checked box, cuts fixed header fields out of its
 * content and then refreshes the form. The SATA file is handled before the USB file, and both
 * write ImageCodeText and FwVersionNumber, so the USB values stay when both files are there.
 */
#include "console/program_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <span>

#include "console/flash_choice.h"
#include "kxlib/bin_header.h"
#include "kxlib/flash_geometry.h"
#include "kxlib/station.h"
#include "platform/regular_file.h"
#include "production/bin_file.h"
#include "run/run_records.h"

namespace kx::console {

namespace {

constexpr std::string_view kCaptionFormatProduct = "T72";
constexpr std::string_view kCaptionToolVersion = "A.2.03.044(RC5)";

// A file beside the program: Missing, or its content (empty when it could not be read, so its
// fields read as empty).
struct ProgramFile {
  bool missing = true;
  std::string content;
};

ProgramFile ReadProgramFile(const std::string& path) {
  platform::FileReadResult file = platform::ReadRegularFile(path);
  ProgramFile result;
  // A file that exists but cannot be read is not missing: it comes back with empty content, and
  // CheckProgram then reports it as corrupt.
  result.missing = file.status == platform::FileReadStatus::Missing;
  if (file.Read()) result.content = std::move(file.content);
  return result;
}

// The field's bytes that the content holds, up to the first zero byte.
std::string TextField(std::string_view content, FileField field) {
  // substr throws when the start lies past the end, so a file too short for the field gives an
  // empty text. A field cut off by the file's end gives the bytes there are.
  if (field.At >= content.size()) return {};
  const std::string_view bytes = content.substr(field.At, field.Size);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

// The revision in ATA string order: each byte pair swapped, then up to the first zero byte.
std::string SwappedTextField(std::string_view content, FileField field) {
  // The buffer has the full field size, filled with zeros, so a short file still swaps in whole
  // pairs. "ABCD" becomes "BADC".
  std::string bytes(field.Size, '\0');
  if (field.At < content.size()) {
    const std::string_view held = content.substr(field.At, field.Size);
    std::copy(held.begin(), held.end(), bytes.begin());
  }
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes.substr(0, bytes.find('\0'));
}

void CheckProgram(PagesContext& pages, std::string_view name, std::string& libraryPath,
                  std::string& version) {
  const std::string path = pages.ProgramFolder + std::string(name);
  // Stored before the read, so the station gets the path even when the file is missing.
  libraryPath = path;
  const ProgramFile file = ReadProgramFile(path);
  if (file.missing) {
    version.clear();
    pages.Ui.Message("<WARNING> Can't find file : " + path, {}, UiPort::Icon::Warning);
    // Cleared here and not set back to 1, so a good second program cannot undo a missing first
    // one. A corrupt program only brings the warning below and leaves the flag alone.
    TheRunRecords().BinFilesOk = 0;
    return;
  }
  version = TextField(file.content, kProgramVersionField);
  // The station's text names the program; its path follows on a line of its own.
  if (version.empty())
    pages.Ui.Message("The " + std::string(name) + " is a corrupt file, please check it.\n" + path,
                     {}, UiPort::Icon::Warning);
}

// Characters [from, from + n) of the text; missing ones give an empty or shorter piece.
std::string_view Piece(std::string_view text, size_t from, size_t n) {
  // The same guard as in TextField: substr would throw for a start past the end.
  return from < text.size() ? text.substr(from, n) : std::string_view();
}

void ReportCorrupt(PagesContext& pages, const std::string& path) {
  // The sum is not computed at all in a special mode. A bad sum only warns; the caller goes on to
  // use the fields of the file.
  if (TheRunRecords().APGlobal.SpecialMode == 0 && !CheckBinFileSum(path))
    pages.Ui.Message("The " + path + " is a corrupt file, please check it.", {},
                     UiPort::Icon::Warning);
}

void LimitSerialNumberLength(FormState& form) {
  SpinState& spin = form.SNLengthSpin;
  if (form.UsbBinChk.checked) {
    spin.minimum = kUsbSerialNumberMinimum;
    int value = 0;
    const auto [end, error] =
        std::from_chars(spin.text.data(), spin.text.data() + spin.text.size(), value);
    // The whole text must be a number of at least 12: "", "8" and "12a" all become "12", while
    // "15" stays.
    if (error != std::errc() || end != spin.text.data() + spin.text.size() ||
        value < kUsbSerialNumberMinimum)
      spin.text = std::to_string(kUsbSerialNumberMinimum);
    form.SerialNumLabel.caption = std::string(kSerialNumberLabelUsb);
  } else {
    // Only the limit drops here; a length already entered is kept.
    spin.minimum = 1;
    form.SerialNumLabel.caption = std::string(kSerialNumberLabel);
  }
}

}  // namespace

void CheckBinFiles(PagesContext& pages) {
  Station& station = TheStation();
  APGlobalRecord& g = TheRunRecords().APGlobal;
  CheckProgram(pages, kGdpFileName, station.GdpProgramPath, g.GdpVersion);
  CheckProgram(pages, kSataTestFileName, station.TestProgramPath, g.SataTestVersion);
}

std::string CaptionTitle(std::string_view interfaceWord) {
  return "Kestrix " + std::string(kCaptionFormatProduct) + " " + std::string(interfaceWord) +
         " M.P. Tool " + std::string(kCaptionToolVersion);
}

void ShowCaptionString(PagesContext& pages) {
  const APGlobalRecord& g = TheRunRecords().APGlobal;
  const std::string title = CaptionTitle(pages.InterfaceWord);
  // Assigned afresh on each call, so the operator's part added below does not pile up.
  pages.Form.Caption = title;
  if (!g.WorkerID.empty() && !g.KeyNumber.empty())
    pages.Form.Caption += " WorkerID: " + g.WorkerID + " KeyNumber: " + g.KeyNumber;
  pages.Form.ApplicationTitle = title;
}

std::string SataFirmwareName(const FlashParamRecord& flash, bool defaultFirmwareMode) {
  if (defaultFirmwareMode) return std::string(kDefaultFirmwareName);
  std::string name(kFirmwareNameTemplate);
  // The code is written over the first 8 characters, "SYS_####", which leaves ".bin" untouched.
  BuildFlashCodeString(flash, std::span<char, 8>(name.data(), 8));
  return name;
}

std::string UsbFirmwareName(std::string_view sataName) {
  std::string name(sataName);
  // Index 4 is the first character after "SYS_": "SYS_S.bin" becomes "SYS_U.bin". The check keeps
  // the write inside a shorter name, which is returned unchanged.
  if (name.size() > 4) name[4] = 'U';
  return name;
}

std::string ProgramVersionText(std::string_view gdpFileName, std::string_view gdpVersion,
                               std::string_view sysFwVersion) {
  std::string text(gdpFileName);
  text += "(";
  text += Piece(gdpVersion, 0, 1);
  text += ".";
  text += Piece(gdpVersion, 1, 2);
  text += ".";
  text += Piece(gdpVersion, 3, 3);
  text += "), SYS(";
  // The pieces follow each other without gaps over 16 characters: "1234567890123456" gives
  // "1.23.456.789.01.23456". An empty version leaves only the five dots.
  constexpr std::array<FileField, 6> kSysPieces = {
      {{0, 1}, {1, 2}, {3, 3}, {6, 3}, {9, 2}, {11, 5}}};
  for (size_t i = 0; i < kSysPieces.size(); ++i) {
    if (i > 0) text += ".";
    text += Piece(sysFwVersion, kSysPieces[i].At, kSysPieces[i].Size);
  }
  text += ")";
  return text;
}

void BinFileChkClick(PagesContext& pages) {
  FormState& form = pages.Form;
  Station& station = TheStation();
  APGlobalRecord& g = TheRunRecords().APGlobal;
  // Comes first because the firmware name below is built from station.FlashParam, which has to
  // describe the chosen part by then.
  ChangeGlobalParameter(pages);
  // Cleared before the files are read, so an unchecked box or a missing file does not leave these
  // texts from an earlier choice.
  g.SysFwVersion.clear();
  g.UsbTagText.clear();
  g.ImageCodeText.clear();

  const std::string base = SataFirmwareName(station.FlashParam, g.DefaultFwMode != 0);
  std::string status;
  bool shown = false;
  // Joins the entries with " / ", so two checked boxes can show both files in one status text.
  const auto add = [&](const std::string& piece) {
    if (shown) status += " / ";
    status += piece;
    shown = true;
  };

  if (form.SataBinChk.checked) {
    g.SataBinName = base;
    const std::string path = pages.ProgramFolder + g.SataBinName;
    const ProgramFile file = ReadProgramFile(path);
    if (file.missing) {
      // A missing firmware file raises no message here; its bare name, without a version in
      // brackets, is the sign in the status bar.
      add(g.SataBinName);
    } else {
      // Both code bytes must exist, so the file needs at least 1310 bytes; a shorter one leaves
      // the code empty.
      if (file.content.size() > kSataImageCodeAt + 1) {
        std::array<char, 5> code{};
        // Bytes 34 12 in the file show as "1234". The uint8_t casts keep a byte above 7F from
        // being sign-extended to more digits than the buffer holds.
        std::snprintf(code.data(), code.size(), "%02X%02X",
                      static_cast<uint8_t>(file.content[kSataImageCodeAt + 1]),
                      static_cast<uint8_t>(file.content[kSataImageCodeAt]));
        g.ImageCodeText = code.data();
      }
      ReadBinHeaderInfo(path, station.GdpProgramPath);
      g.SysFwVersion = TextField(file.content, kSataVersionField);
      ReportCorrupt(pages, path);
      g.FwVersionNumber = TextField(file.content, kSataVersionNumberField);
      g.SysFwRevision = SwappedTextField(file.content, kSataRevisionField);
      // A file without a version adds nothing to the status bar. The revision has to be read
      // before this line, as it is part of the entry.
      if (!g.SysFwVersion.empty()) add(g.SataBinName + " (" + g.SysFwRevision + ")");
    }
  }

  if (form.UsbBinChk.checked) {
    // Derived from the base name, not from SataBinName, so it is right with the SATA box unchecked
    // too.
    g.UsbBinName = UsbFirmwareName(base);
    const std::string path = pages.ProgramFolder + g.UsbBinName;
    const ProgramFile file = ReadProgramFile(path);
    if (file.missing) {
      add(g.UsbBinName);
    } else {
      g.UsbTagText = TextField(file.content, kUsbTagField);
      g.ImageCodeText = g.UsbTagText;
      ReportCorrupt(pages, path);
      g.FwVersionNumber = TextField(file.content, kUsbVersionNumberField);
      if (!g.UsbTagText.empty()) add(g.UsbBinName + " (" + g.UsbTagText + ")");
    }
  }

  LimitSerialNumberLength(form);
  // The three panes must exist before panes 1 and 2 are written.
  form.StatusBar1.resize(3);
  form.StatusBar1[1] = shown ? status : std::string();
  ShowCaptionString(pages);
  const std::string gdpName = std::filesystem::path(station.GdpProgramPath).filename().string();
  // SysFwVersion comes from the SATA file alone, so with only the USB box checked the SYS part
  // shows just its dots.
  form.StatusBar1[2] = ProgramVersionText(gdpName, g.GdpVersion, g.SysFwVersion);
  form.SATAGroupBox.visible = form.SataBinChk.checked;
  form.USBGroupBox.visible = form.UsbBinChk.checked;
}

}  // namespace kx::console
