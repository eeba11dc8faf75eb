// What a port panel shows, decided without widgets: the drawing of a port after a refresh or a
// round (hidden, matched, capacity, pass, fail with its code), the plug-in counter text, the
// yield text, the panel grid, the layout file's panel values and the coalescing of the workers'
// progress notices into at most one repaint per panel and frame. The main window applies these
// to its widgets and keeps no rule of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/port_record.h"

namespace kx::console {

// Colours as 0xRRGGBB. kButtonFace stands for the system's button-face colour.
constexpr uint32_t kPanelYellow = 0xFFFF00;
constexpr uint32_t kPanelGreen = 0x00FF00;
constexpr uint32_t kPanelRed = 0xFF0000;
constexpr uint32_t kButtonFace = 0xF0F0F0;

// Test item 16: the temperature check, whose failure shows the temperature.
constexpr int kTemperatureItem = 16;

struct PanelDrawing {
  bool visible = false;
  uint32_t colour = kButtonFace;
  bool helpButtonVisible = false;
  bool checkBoxVisible = false;
  // Set only where the drawing changes the control; nullopt leaves it as it was.
  std::optional<std::string> caption;
  std::optional<std::string> serialNumber;
  std::optional<std::string> wwn;
  std::optional<std::string> plugInText;
  bool plugInOverLimit = false;  // the counter label is red, else in the panel's colour
  bool resetGauge = false;       // the main gauge goes to 0 (a drive without serial number)
};

// The drawing of port r after a refresh or a round. A port whose worker still runs is not drawn
// (its panel follows the progress notices); callers skip it.
PanelDrawing DrawPort(const PortRecord& r, uint32_t plugInCount, uint32_t maxPlugInCount,
                      bool enSelectDevice);

// The caption of a failed drive ("Fail (C00)(42)", "(T00)  Fail", ...).
std::string FailCaption(const PortRecord& r);
// The caption of a drive the round did not test ("Not tested: " and why).
std::string NotTestedCaption(const PortRecord& r);
// A drive whose row is not in the result log: its pass, or what its failure caption adds.
inline constexpr std::string_view kNotRecordedPassCaption = "Not recorded (Pass)";
inline constexpr std::string_view kNotRecordedSuffix = ", not recorded";

// "count / limit", or "Over count / limit" above the limit.
std::string PlugInText(uint32_t count, uint32_t limit);

// "%d / %d" with the passes and the total.
std::string YieldText(uint32_t numberOfPass, uint32_t totalTestCount);

// A panel's place.
struct PanelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PanelRect&) const = default;
};

// Rows of the grid: the area's height over the panel's, 0 when the panel is higher than the
// area (the start-up takes 1 then; the re-flow does nothing).
int PanelRows(int areaHeight, int panelHeight);
// Panel i of the grid: column i / rows, row i mod rows.
PanelRect GridRect(int port, int rows, int panelWidth, int panelHeight);

// The layout file "Style.cs": section "Style", key "PortPanel" + i, value
// "Left l Top t Width w Height h".
inline constexpr std::string_view kLayoutFile = "Style.cs";
inline constexpr std::string_view kStyleSection = "Style";
inline constexpr std::string_view kMainSection = "Main";
inline constexpr std::string_view kStyleNull = "NULL";
std::string PanelName(int port);  // "PortPanel" + i
std::string FormatStyleValue(const PanelRect& rect);
// Four words each followed by an integer; the words are not checked. A value with fewer than
// four integers, or with a negative width or height, is not used (the panel keeps its grid
// place): a cut value would place a panel nobody can see.
std::optional<PanelRect> ParseStyleValue(std::string_view value);

// Which panels the workers' notices have changed since the last frame. A notice marks its port;
// a frame takes marked ports once each, those marked longest ago first. A frame takes at most
// kPanelsPerFrame of them: when all 50 drives change step together, the window paints their
// panels over a few frames instead of stopping for all of them in one.
inline constexpr size_t kPanelsPerFrame = 6;
class PanelRepaintQueue {
 public:
  // True when the port was not yet marked (the caller schedules a frame when none is pending).
  bool Mark(int port);
  // The `most` ports marked longest ago (all when fewer); the rest stay marked.
  std::vector<int> Take(size_t most = SIZE_MAX);
  // True when the port was marked (it is not any more).
  bool Unmark(int port);
  bool Empty() const { return marked_.empty(); }

 private:
  std::vector<int> marked_;  // in the order they were marked
};

}  // namespace kx::console
