/*
 * Converts between the RDT task record, the texts of its controls and the byte arrays of a pattern
 * sequence. ControlsOf fills the controls from the record and TakeControls brings them back;
 * NodeFrom builds a node from the edits, and the sequence then keeps, reorders and lists it.
 * Number edits share one parser, and a refusal returns the error text before the target is
 * changed. Edit i stands for pattern byte i + 1 throughout.
 */
#include "console/pattern_editor.h"

#include <charconv>
#include <cstdio>

#include "console/strict_int.h"

namespace kx::console {
namespace {

std::string Hex(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// An edit's value: decimal, or hexadecimal after "0x" or "$" (the pattern edits show their
// bytes as "0x1E" and take them back as they are shown); the caller keeps the low bits.
std::optional<int64_t> ParsePatternValue(std::string_view text) {
  // The sign is taken off before the base prefix, so "-0x1E" gives -30. The unsigned parse below
  // then refuses a second minus.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("$")) {
    base = 16;
    text.remove_prefix(1);
  } else if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // A bare sign or a bare "0x" leaves no text and is refused. The INT64_MAX limit keeps both the
  // cast and the negation in range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      value > uint64_t{INT64_MAX})
    return std::nullopt;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::optional<std::string> TakeNumber(const std::string& text, int64_t& value) {
  const auto parsed = ParsePatternValue(text);
  if (!parsed) return ConversionErrorText(text);
  value = *parsed;
  return std::nullopt;
}

}  // namespace

RdtTaskSettingRecord& TheRdtTaskSetting() {
  static RdtTaskSettingRecord setting;
  return setting;
}

std::vector<CataloguePattern> PatternCatalogue() {
  CataloguePattern rw{"RW TEST", {}};
  // Bytes not set here stay 0, so the first five edits show 0x1E and then four times 0x01.
  rw.bytes[1] = 0x1E;
  for (size_t i = 2; i <= 5; ++i) rw.bytes[i] = 1;
  return {rw};
}

std::string TaskGroupCaption(const RdtTaskSettingRecord& s) {
  // Later flags overwrite earlier ones: with RdtTask and ReRdtTask both set the caption is "Re-RDT
  // Task".
  std::string caption;
  if (s.RdtTask) caption = "RDT Task";
  if (s.LtsTask) caption = "LTS Task";
  if (s.ReRdtTask) caption = "Re-RDT Task";
  return caption;
}

TaskControls ControlsOf(const RdtTaskSettingRecord& s) {
  TaskControls c;
  c.scanFactoryBad = s.ScanFactoryBad != 0;
  c.eraseAll = s.EraseAll != 0;
  c.setRunTime = s.SetRunTime != 0;
  c.patternRunTime = std::to_string(s.PatternRunTime);
  c.runLoopTimes = std::to_string(s.RunLoopTimes);
  c.waitTime = std::to_string(s.WaitTime);
  c.ltsRunTime = std::to_string(s.LtsRunTime);
  c.runLoopSet = s.RunLoopTimes != 0;
  c.ltsTest = s.LtsRunTime != 0;
  return c;
}

// Loop count, wait time and LTS controls keep what they held.
void LoadDefaults(TaskControls& c) {
  c.scanFactoryBad = true;
  c.eraseAll = false;
  c.setRunTime = true;
  c.patternRunTime = "90";
}

std::optional<std::string> TakeControls(TaskControls& c, RdtTaskSettingRecord& s) {
  // The four texts are parsed into locals first, so a refused one leaves the record and the
  // controls as they were. A time is parsed even if its box is clear, so bad text there still
  // stops the take.
  int64_t runTime = 0, loops = 0, ltsTime = 0, wait = 0;
  if (auto e = TakeNumber(c.patternRunTime, runTime)) return e;
  if (auto e = TakeNumber(c.runLoopTimes, loops)) return e;
  if (auto e = TakeNumber(c.ltsRunTime, ltsTime)) return e;
  if (auto e = TakeNumber(c.waitTime, wait)) return e;
  s.ScanFactoryBad = c.scanFactoryBad;
  s.EraseAll = c.eraseAll;
  s.SetRunTime = c.setRunTime;
  // The casts keep the low 16 bits: 65626 is stored as 90, and 65536 as 0, which also clears the
  // box below.
  s.PatternRunTime = static_cast<uint16_t>(runTime);
  s.RunLoopTimes = static_cast<uint16_t>(loops);
  s.LtsRunTime = static_cast<uint16_t>(ltsTime);
  s.WaitTime = static_cast<uint16_t>(wait);
  // Clear boxes zero their times first; then zero times clear their boxes. A checked box with time
  // 0 therefore ends up unchecked. The wait time has no box and is kept as typed.
  if (!c.setRunTime) s.PatternRunTime = 0;
  if (!c.runLoopSet) s.RunLoopTimes = 0;
  if (!c.ltsTest) s.LtsRunTime = 0;
  if (s.PatternRunTime == 0) c.setRunTime = false, s.SetRunTime = 0;
  if (s.RunLoopTimes == 0) c.runLoopSet = false;
  if (s.LtsRunTime == 0) c.ltsTest = false;
  return std::nullopt;
}

std::optional<std::string> PatternSequence::NodeFrom(const std::array<std::string, 10>& edits,
                                                     uint8_t data, PatternBytes& node) {
  // Built in a local so that `node` changes only when the used edits have parsed. Edits 0 to 4
  // fill bytes 1 to 5, edits 6 to 9 fill bytes 7 to 10, and the rest stay 0 apart from byte 6.
  PatternBytes bytes{};
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i == 5) continue;  // the data byte's column takes the combo box
    int64_t value = 0;
    if (auto e = TakeNumber(edits[i], value)) return e;
    // Only the low eight bits are kept, so 0x1FF becomes 0xFF.
    bytes[1 + i] = static_cast<uint8_t>(value);
  }
  bytes[6] = data;
  node = bytes;
  return std::nullopt;
}

void PatternSequence::Remove(int index) {
  if (index < 0 || static_cast<size_t>(index) >= nodes_.size()) return;
  nodes_.erase(nodes_.begin() + index);
}

int PatternSequence::MoveUp(int index) {
  if (index <= 0 || static_cast<size_t>(index) >= nodes_.size()) return -1;
  std::swap(nodes_[static_cast<size_t>(index)], nodes_[static_cast<size_t>(index) - 1]);
  return index - 1;
}

int PatternSequence::MoveDown(int index) {
  // Adding 1 to the index, not subtracting it from the size, avoids an unsigned wrap when the
  // sequence is empty.
  if (index < 0 || static_cast<size_t>(index) + 1 >= nodes_.size()) return -1;
  std::swap(nodes_[static_cast<size_t>(index)], nodes_[static_cast<size_t>(index) + 1]);
  return index + 1;
}

// The numbers are current positions, so lines fetched before a move or removal no longer match.
// Byte 6 is the data byte that NodeFrom stored.
std::vector<std::string> PatternSequence::Lines() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < nodes_.size(); ++i)
    lines.push_back(std::to_string(i) + ". RW with data 0x" + Hex("%02X", nodes_[i][6]));
  return lines;
}

// The "0x" prefix lets NodeFrom read these texts back as hexadecimal. Edit 5 shows byte 6, but
// NodeFrom takes that byte from its `data` argument.
std::array<std::string, 10> CatalogueEdits(const PatternBytes& bytes) {
  std::array<std::string, 10> edits;
  for (size_t i = 0; i < edits.size(); ++i) edits[i] = Hex("0x%02X", bytes[1 + i]);
  return edits;
}

std::array<std::string, 10> NodeEdits(const PatternBytes& bytes) {
  std::array<std::string, 10> edits;
  for (size_t i = 0; i < edits.size(); ++i) edits[i] = Hex("%02X", bytes[1 + i]);
  return edits;
}

// An entry's index equals its byte value, so entry 90 is "0x5a".
std::vector<std::string> DataByteTexts() {
  std::vector<std::string> texts;
  for (unsigned v = 0; v < 256; ++v) texts.push_back(Hex("0x%02x", v));
  return texts;
}

}  // namespace kx::console
