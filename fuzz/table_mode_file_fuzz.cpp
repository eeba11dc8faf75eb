// The table mode's files: any name the file dialog may answer, and any content of the chosen
// file. Input: one byte choosing the button and the drive's geometry, the name up to the first
// line feed, then the file's content. The button takes a name the table path holds whole (or
// refuses it and changes nothing); the file is then read as the round's put of that table reads
// it, and nothing is written past a page set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/form_state.h"
#include "console/pages_context.h"
#include "console/table_files.h"
#include "fuzz_temp_dir.h"
#include "kxlib/station.h"
#include "platform/platform.h"
#include "production/code_pages.h"
#include "production/table_text.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

class DropDebug final : public kx::platform::DebugSink {
 public:
  void Write(std::string_view) override {}
};

// Answers every file dialog with one name; every message is dropped.
class NameUi final : public kx::UiPort {
 public:
  explicit NameUi(std::string name) : name_(std::move(name)) {}
  Answer Ask(std::string_view, std::string_view, Icon, Buttons) override { return Answer::Ok; }
  std::optional<std::string> Input(std::string_view, std::string_view, std::string_view,
                                   bool) override {
    return std::nullopt;
  }
  std::optional<std::string> OpenFileName(std::string_view, std::string_view,
                                          std::string_view) override {
    return name_;
  }
  std::optional<std::string> SaveFileName(std::string_view, std::string_view, std::string_view,
                                          ExistingFile) override {
    return name_;
  }

 private:
  std::string name_;
};

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xC3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kx;
  using namespace kx::console;
  if (size < 1 || size > 64 * 1024) return 0;
  static DropDebug debug;
  static platform::ScopedPlatform scope({.debug = &debug});

  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string name(input.substr(0, lineEnd));
  const std::string_view content = input.substr(std::min(lineEnd + 1, input.size()));

  const auto& row = kTableFileButtons[data[0] & 3];
  static ScopedStation station;
  station->SettingBlock.*row.Member = std::string();
  FormState form;
  NameUi ui(name);
  PagesContext pages(form, ui, "/station/");
  const bool taken = TableFileButtonClick(pages, row.Button);
  const std::string& member = station->SettingBlock.*row.Member;
  Require(member.size() < SettingBlockRecord::TextSize::TablePath);
  Require(member == (form.*row.Edit).text);
  if (taken)
    Require(member == WithDefaultExtension(name, kTableFileExtension));
  else
    Require(member.empty());

  const std::string path = (FuzzTempDir("kx_table_mode_fuzz") / "table.txt").string();
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  FlashParamRecord flash;
  flash.Channels = static_cast<uint8_t>(1 + ((data[0] >> 2) & 7));
  flash.SectorsPerPage = (data[0] & 0x20) ? 1 : 2;
  const size_t setBytes = PageSetBytes(flash);
  std::vector<uint8_t> buffer(setBytes + kGuard, kGuardByte);
  const std::span<uint8_t> set(buffer.data(), setBytes);
  const int version = (data[0] & 0x40) ? 12 : 21;
  // The file read as the round's put of its table reads it.
  const bool defectTable =
      row.Button == TableFileButton::GetDefTab || row.Button == TableFileButton::PutDefTab;
  if (defectTable) {
    ReadDefectTableText(set, flash, path, version);
  } else {
    std::string error;
    if (const auto file = ParseLaterTableText(content, flash, error)) {
      BuildSystemTablePageSet(*file, set, flash);
      for (const LaterTableUnit& unit : file->Units) BuildLaterTablePageSet(unit, set, flash);
    }
  }
  Require(std::all_of(buffer.begin() + static_cast<ptrdiff_t>(setBytes), buffer.end(),
                      [](uint8_t b) { return b == kGuardByte; }));
  return 0;
}
