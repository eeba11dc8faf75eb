#include "console/rdt_reader_window.h"

namespace kx::console {

std::string RdtErrorCode(uint8_t flags) {
  if (flags & 0x01) return "[P07]";
  if (flags & 0x02) return "[P05]";
  if (flags & 0x04) return "[P06]";
  return {};
}

RdtWindowView RdtWindowViewOf(const RdtDumpResult& result) {
  RdtWindowView view;
  if (!result.message.empty()) view.message = result.message;
  // The lamps and texts follow the information page once it was read: a written tree, or a
  // failure after the result folders (the reports are then still empty).
  const bool infoRead = result.outcome == RdtDumpOutcome::Written || !result.driveName.empty();
  if (!infoRead) return view;
  view.overall = result.flags == 0 ? Lamp::Green : Lamp::Red;
  view.errorCode = RdtErrorCode(result.flags);
  for (size_t position = 0; position < kRdtPanels; ++position) {
    const std::string& caption = result.reports.captions[position];
    if (caption.empty()) continue;  // a position without a die in use
    RdtPanelView& panel = view.panels[static_cast<size_t>(kRdtPanelOfPosition[position])];
    panel.caption = caption;
    panel.text = result.reports.texts[position];
    // Yellow for P05, then red for P06 or P07: the last colour that applies stays.
    panel.lamp = Lamp::Green;
    if (caption.find("[P05]") != std::string::npos) panel.lamp = Lamp::Yellow;
    if (caption.find("[P06]") != std::string::npos) panel.lamp = Lamp::Red;
    if (caption.find("[P07]") != std::string::npos) panel.lamp = Lamp::Red;
    if (panel.lamp != Lamp::Green) view.overall = Lamp::Red;
  }
  return view;
}

}  // namespace kx::console
