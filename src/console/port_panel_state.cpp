/*
 * Works out what a port's panel shows, as plain values with no widget touched. DrawPort picks one
 * of three paths, not tested, not matched or matched, and fills the drawing with the help of the
 * caption and counter functions. The grid functions and the style value pair work on plain
 * rectangles, and what FormatStyleValue writes ParseStyleValue reads back. Only PanelRepaintQueue
 * holds state between calls.
 */
#include "console/port_panel_state.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "run/test_item_table.h"

namespace kx::console {
namespace {

// Values go through C varargs, so callers pass c_str() and ints that match the format. Text beyond
// 159 characters is cut.
std::string Format(const char* format, auto... values) {
  char text[160];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

}  // namespace

std::string FailCaption(const PortRecord& r) {
  // An error code without a row leaves both texts empty, so the caption still forms, as in "Fail
  // ()(- -)".
  const TestItemRow* row = FindTestItem(r.ReportedErrorCode);
  const std::string code(row != nullptr ? row->Code : std::string_view());
  const std::string name(row != nullptr ? row->ItemName : std::string_view());
  if (r.ErrorCount >= 2) return Format("Fail (%s)(- -)", code.c_str());
  // %2.2d pads to two digits: code C00 with SubError 5 gives "Fail (C00)(05)". The error counts
  // are tested before the temperature, so a temperature failure shows its reading only when
  // neither count case applies.
  if (r.ErrorCount == 1)
    return Format("Fail (%s)(%2.2d)", code.c_str(), static_cast<int>(r.SubError));
  if (r.ItemStatus[kTemperatureItem] == ItemFail)
    return Format("Fail (%s), Temperature:%d", code.c_str(), static_cast<int>(r.Temperature));
  return Format("(%s) %s Fail", code.c_str(), name.c_str());
}

std::string NotTestedCaption(const PortRecord& r) {
  return "Not tested: " + r.NotTested;
}

std::string PlugInText(uint32_t count, uint32_t limit) {
  const std::string text = std::to_string(count) + " / " + std::to_string(limit);
  // Reaching the limit is not yet over it: 100 of 100 gives "100 / 100", 101 gives "Over 101 /
  // 100". DrawPort sets plugInOverLimit by the same comparison, so text and colour agree.
  return count > limit ? "Over " + text : text;
}

std::string YieldText(uint32_t numberOfPass, uint32_t totalTestCount) {
  return Format("%d / %d", static_cast<int>(numberOfPass), static_cast<int>(totalTestCount));
}

PanelDrawing DrawPort(const PortRecord& r, uint32_t plugInCount, uint32_t maxPlugInCount,
                      bool enSelectDevice) {
  PanelDrawing d;
  // Tested first, so a reason for not testing wins over Supported and over any FinalResult in the
  // record.
  if (!r.NotTested.empty()) {
    // Found and selected, but the round could not start it: its panel stays and says so, also
    // when the drive no longer answers.
    d.visible = true;
    d.colour = kPanelRed;
    d.helpButtonVisible = r.Supported != 0;
    d.checkBoxVisible = enSelectDevice && r.Supported != 0;
    d.plugInText = PlugInText(plugInCount, maxPlugInCount);
    d.plugInOverLimit = plugInCount > maxPlugInCount;
    d.caption = NotTestedCaption(r);
    return d;
  }
  if (r.Supported == 0) {
    // A device that was not matched: the caption says so, the panel stays hidden.
    if (r.Present != 0) d.caption = "Not KX";
    return d;
  }
  d.visible = true;
  d.colour = kPanelYellow;
  d.helpButtonVisible = true;
  d.checkBoxVisible = enSelectDevice;
  d.plugInText = PlugInText(plugInCount, maxPlugInCount);
  d.plugInOverLimit = plugInCount > maxPlugInCount;
  std::string caption;
  if (!r.SerialNumber.empty()) {
    d.serialNumber = r.SerialNumber;
  } else {
    // The capacity is only a stand-by caption: a pass or fail below replaces it, while the gauge
    // reset stays.
    caption = std::to_string(r.CapacityMB) + " MB";
    d.resetGauge = true;
  }
  if (!r.WWN.empty()) d.wwn = r.WWN;
  if (r.FinalResult == RunPass) {
    // A pass without its row in the result log is no pass: the drive goes back to be run again.
    caption = r.RowMissing != 0 ? std::string(kNotRecordedPassCaption) : "Pass";
    d.colour = r.RowMissing != 0 ? kPanelRed : kPanelGreen;
  } else if (r.FinalResult == RunFail) {
    caption = FailCaption(r);
    if (r.RowMissing != 0) caption += kNotRecordedSuffix;
    d.colour = kPanelRed;
  }
  // A drive with a serial number and no result yet has no caption here, so the control keeps its
  // text.
  if (!caption.empty()) d.caption = caption;
  return d;
}

int PanelRows(int areaHeight, int panelHeight) {
  if (panelHeight <= 0 || areaHeight <= 0) return 0;
  return areaHeight / panelHeight;
}

PanelRect GridRect(int port, int rows, int panelWidth, int panelHeight) {
  // Guards the divisions below against zero; one row puts the panels side by side.
  if (rows <= 0) rows = 1;
  // Fills column by column: port 7 with 3 rows lands in column 2, row 1.
  return {(port / rows) * panelWidth, (port % rows) * panelHeight, panelWidth, panelHeight};
}

std::string PanelName(int port) {
  return "PortPanel" + std::to_string(port);
}

std::string FormatStyleValue(const PanelRect& rect) {
  return "Left " + std::to_string(rect.left) + " Top " + std::to_string(rect.top) + " Width " +
         std::to_string(rect.width) + " Height " + std::to_string(rect.height);
}

std::optional<PanelRect> ParseStyleValue(std::string_view value) {
  int numbers[4] = {};
  size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  };
  // Each pass reads one word and one number, so "Left 10 Top 20 Width 300 Height 200" gives {10,
  // 20, 300, 200}. The order alone decides which number is which, and text after the fourth is
  // ignored.
  for (int& n : numbers) {
    skipBlanks();
    const size_t wordStart = at;
    while (at < value.size() && value[at] != ' ' && value[at] != '\t') ++at;
    if (at == wordStart) return std::nullopt;
    skipBlanks();
    const char* first = value.data() + at;
    const auto [end, ec] = std::from_chars(first, value.data() + value.size(), n);
    // Covers a missing number, one that is not an integer and one too large for int.
    if (ec != std::errc()) return std::nullopt;
    at += static_cast<size_t>(end - first);
  }
  PanelRect rect{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (rect.width < 0 || rect.height < 0) return std::nullopt;
  return rect;
}

bool PanelRepaintQueue::Mark(int port) {
  // A port already marked keeps its older place, so frequent notices do not push it back in the
  // queue.
  if (std::find(marked_.begin(), marked_.end(), port) != marked_.end()) return false;
  marked_.push_back(port);
  return true;
}

std::vector<int> PanelRepaintQueue::Take(size_t most) {
  // Taking the smaller count first keeps the iterator inside the vector and the default SIZE_MAX
  // out of the signed cast.
  const auto end = marked_.begin() + static_cast<std::ptrdiff_t>(std::min(most, marked_.size()));
  std::vector<int> ports(marked_.begin(), end);
  marked_.erase(marked_.begin(), end);
  return ports;
}

bool PanelRepaintQueue::Unmark(int port) {
  const auto it = std::find(marked_.begin(), marked_.end(), port);
  if (it == marked_.end()) return false;
  // One erase is enough, since Mark never stores a port twice.
  marked_.erase(it);
  return true;
}

}  // namespace kx::console
