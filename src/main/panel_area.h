// The main window's port panels in their scroll area: one panel per hub port (at most 50), laid
// out on a grid or as "Style.cs" keeps them, and drawn from the model's port snapshots.
//
// A worker's progress is drawn at most once per frame (kFrameMs) from the port's newest snapshot,
// however many notices came meanwhile; a port's result is drawn at once. Neither a frame nor one
// turn of the event loop draws more than console::kPanelsPerFrame panels: when every drive
// changes step together, or a refresh or the round's end brings every port's result, the other
// panels follow with the next frames (those waiting longest first), so the window never stops
// to paint all 50 at once.
#pragma once

#include <QObject>
#include <QScrollArea>
#include <QTimer>
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "console/port_panel_state.h"
#include "console/station_model.h"
#include "main/port_panel_widget.h"
#include "run/ui_port.h"

namespace kx::gui {

inline constexpr int kFrameMs = 16;

class PanelArea final : public QObject {
 public:
  // `layoutFile`: the path of "Style.cs".
  PanelArea(console::StationModel& model, UiPort& ui, std::string layoutFile);

  // The scroll area (named "StyleScrollBox") with its empty panel area, under `parent`.
  QScrollArea* CreateScrollArea(QWidget* parent);
  // The widget the panels lie on (null before CreateScrollArea).
  QWidget* Area() const { return area_; }

  // One panel per hub port on the designed grid; `help` gets a panel's "?" (port 0-based).
  void BuildPanels(int designedHeight, bool pinned, std::function<void(int port)> help);
  // The panels' and `window`'s places as "Style.cs" keeps them, when it exists.
  void ApplyLayoutFile(QWidget& window);
  // Writes "Style.cs" from the panels and `window`.
  void SaveLayout(const QWidget& window) const;
  // The panels on the grid that fits the scroll area's height.
  void ResetLayout();
  void SetPinned(bool pinned);

  PortPanelWidget* Panel(int port) const;
  int PanelCount() const;

  // A port's snapshot drawn (its progress with the next frame while its worker runs).
  void DrawPort(int port);
  // Draws every panel waiting for a next frame now.
  void FlushFrame();
  // Whether panels wait for a next frame.
  bool Waiting() const { return !repaint_.Empty(); }
  // Nothing more drawn of what waits (the window closes).
  void StopDrawing();

 private:
  void GrowArea(const QRect& rect);
  // The port drawn with the next frames.
  void Defer(int port);
  // The port's snapshot: a worker's progress, or its result.
  void Draw(int port, const console::PortSnapshot& snap);
  // The `most` ports waiting longest.
  void DrawWaiting(size_t most);

  console::StationModel& model_;
  UiPort& ui_;
  std::string layoutFile_;
  QScrollArea* scroll_ = nullptr;
  QWidget* area_ = nullptr;
  std::array<PortPanelWidget*, kPortCount> panels_{};
  console::PanelRepaintQueue repaint_;
  std::array<bool, kPortCount> progressWaits_{};  // a worker's progress waits for its frame
  size_t drawnThisTurn_ = 0;                      // panels drawn in this turn of the loop
  QTimer frame_;
};

}  // namespace kx::gui
