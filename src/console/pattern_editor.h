// The RDT pattern editor's core: the RDT task settings it edits, the pattern catalogue and the
// selected pattern sequence. The sequence file ("def.ps") is named but has no layout: loading
// and saving it change nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx::console {

inline constexpr const char* kPatternFileName = "def.ps";
inline constexpr const char* kSpecialModeText = "Enter Special mode";

struct RdtTaskSettingRecord {
  uint8_t RdtTask = 0;
  uint8_t ScanFactoryBad = 0;
  uint8_t EraseAll = 0;
  uint8_t SetRunTime = 0;
  uint16_t PatternRunTime = 0;  // minutes
  uint16_t RunLoopTimes = 0;
  uint16_t WaitTime = 0;  // minutes
  uint8_t LtsTask = 0;
  uint16_t LtsRunTime = 0;  // minutes
  uint8_t ReRdtTask = 0;
};

// The editor's record (main thread; zero at start).
RdtTaskSettingRecord& TheRdtTaskSetting();

using PatternBytes = std::array<uint8_t, 16>;
struct CataloguePattern {
  std::string name;
  PatternBytes bytes{};
};
std::vector<CataloguePattern> PatternCatalogue();  // the one entry "RW TEST"

// "RDT Task", "LTS Task" or "Re-RDT Task" by the last flag set in that order; empty for none.
std::string TaskGroupCaption(const RdtTaskSettingRecord& setting);

// The controls the record fills and "Done" takes back.
struct TaskControls {
  bool scanFactoryBad = false, eraseAll = false, setRunTime = false;
  std::string patternRunTime, runLoopTimes, waitTime, ltsRunTime;
  bool runLoopSet = false, ltsTest = false;
};
TaskControls ControlsOf(const RdtTaskSettingRecord& setting);
// "Load default": the controls the button sets (the combo boxes go to their first entry).
void LoadDefaults(TaskControls& controls);
// "Done": the controls into the record; a time whose enabling box is clear becomes 0 and a box
// whose time is 0 is cleared (in `controls` too). nullopt with the text that is not a number.
std::optional<std::string> TakeControls(TaskControls& controls, RdtTaskSettingRecord& setting);

// The selected sequence.
class PatternSequence {
 public:
  // A node from the ten parameter edits (5 of them before the data byte, 4 after; the one at
  // index 5 is skipped) and the data byte; nullopt with the text that is not a number.
  static std::optional<std::string> NodeFrom(const std::array<std::string, 10>& edits, uint8_t data,
                                             PatternBytes& node);
  void Append(const PatternBytes& node) { nodes_.push_back(node); }
  // Removes the node; an index out of range changes nothing.
  void Remove(int index);
  // Exchanges the node's bytes with the one before / after it; the index the selection moves to,
  // or -1 (no line selected) when it cannot move.
  int MoveUp(int index);
  int MoveDown(int index);
  void Clear() { nodes_.clear(); }
  const std::vector<PatternBytes>& Nodes() const { return nodes_; }
  // One line per node: "0. RW with data 0x5A".
  std::vector<std::string> Lines() const;

 private:
  std::vector<PatternBytes> nodes_;
};

// Bytes 1..10 of a pattern as the special mode's edits show them: "0x%02X" for the catalogue,
// "%02X" for a node of the sequence.
std::array<std::string, 10> CatalogueEdits(const PatternBytes& bytes);
std::array<std::string, 10> NodeEdits(const PatternBytes& bytes);
// "0x00" .. "0xff"
std::vector<std::string> DataByteTexts();

}  // namespace kx::console
