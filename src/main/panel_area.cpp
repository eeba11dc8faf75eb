#include "main/panel_area.h"

#include <QCheckBox>
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kxlib/debug_print.h"
#include "kxlib/station.h"
#include "main/widget_names.h"
#include "platform/profile_ini.h"
#include "run/run_records.h"
#include "windows/window_support.h"

namespace kx::gui {
namespace {

int PortsWithPanels() {
  return static_cast<int>(std::min<uint32_t>(TheRunRecords().HubPortCount, kPortCount));
}

}  // namespace

PanelArea::PanelArea(console::StationModel& model, UiPort& ui, std::string layoutFile)
    : model_(model), ui_(ui), layoutFile_(std::move(layoutFile)) {
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  connect(&frame_, &QTimer::timeout, this, windows::Guarded(ui_, [this] {
    // The frame's share less what this turn of the loop has drawn already.
    DrawWaiting(console::kPanelsPerFrame - std::min(drawnThisTurn_, console::kPanelsPerFrame));
    if (!repaint_.Empty()) frame_.start();
  }));
}

QScrollArea* PanelArea::CreateScrollArea(QWidget* parent) {
  scroll_ = Named(new QScrollArea(parent), "StyleScrollBox");
  area_ = new QWidget;
  area_->resize(0, 0);
  scroll_->setWidget(area_);
  scroll_->setWidgetResizable(false);
  return scroll_;
}

void PanelArea::BuildPanels(int designedHeight, bool pinned, std::function<void(int)> help) {
  const int rows = std::max(console::PanelRows(designedHeight, kPanelHeight), 1);
  area_->resize(0, 0);
  for (int port = 0; port < PortsWithPanels(); ++port) {
    auto* panel = new PortPanelWidget(port, area_);
    const console::PanelRect r = console::GridRect(port, rows, kPanelWidth, kPanelHeight);
    panel->setGeometry(r.left, r.top, r.width, r.height);
    panel->SetPinned(pinned);
    GrowArea(panel->geometry());
    connect(panel, &PortPanelWidget::Moved, this, windows::Guarded(ui_, [this](int p) {
              GrowArea(panels_[static_cast<size_t>(p)]->geometry());
            }));
    connect(panel, &PortPanelWidget::HelpClicked, this, windows::Guarded(ui_, help));
    connect(panel->CheckBox(), &QCheckBox::toggled, this,
            windows::Guarded(ui_,
                             [this, port](bool checked) { model_.SetPortChecked(port, checked); }));
    panels_[static_cast<size_t>(port)] = panel;
  }
}

void PanelArea::GrowArea(const QRect& rect) {
  area_->resize(std::max(area_->width(), rect.right() + 1),
                std::max(area_->height(), rect.bottom() + 1));
}

void PanelArea::ApplyLayoutFile(QWidget& window) {
  const platform::ProfileIni ini(layoutFile_);
  if (!ini.Exists()) return;
  area_->resize(0, 0);
  for (int port = 0; port < PortsWithPanels(); ++port) {
    PortPanelWidget* panel = panels_[static_cast<size_t>(port)];
    const std::string value =
        ini.ReadString(console::kStyleSection, console::PanelName(port), console::kStyleNull);
    if (value != console::kStyleNull) {
      if (const auto r = console::ParseStyleValue(value))
        panel->setGeometry(r->left, r->top, r->width, r->height);
    }
    GrowArea(panel->geometry());
  }
  window.setGeometry(ini.ReadInt(console::kMainSection, "Left", 0),
                     ini.ReadInt(console::kMainSection, "Top", 0),
                     ini.ReadInt(console::kMainSection, "Width", 600),
                     ini.ReadInt(console::kMainSection, "Height", 600));
}

void PanelArea::SaveLayout(const QWidget& window) const {
  platform::ProfileIni ini(layoutFile_);
  ini.BeginBatch();
  bool written = ini.EraseSection(console::kStyleSection);
  for (PortPanelWidget* p : panels_) {
    if (p == nullptr) continue;
    const QRect g = p->geometry();
    written = ini.WriteString(console::kStyleSection, console::PanelName(p->Port()),
                              console::FormatStyleValue({g.x(), g.y(), g.width(), g.height()})) &&
              written;
  }
  const QRect w = window.geometry();
  for (auto [key, value] : {std::pair{"Left", w.x()}, std::pair{"Top", w.y()},
                            std::pair{"Width", w.width()}, std::pair{"Height", w.height()}})
    written = ini.WriteInt(console::kMainSection, key, value) && written;
  written = ini.CommitBatch() && written;
  if (!written) DebugPrint("Cannot write %s\r\n", ini.Path().c_str());
}

void PanelArea::ResetLayout() {
  const int rows = console::PanelRows(scroll_->viewport()->height(), kPanelHeight);
  if (rows == 0) return;
  area_->resize(0, 0);
  for (PortPanelWidget* p : panels_) {
    if (p == nullptr) continue;
    const console::PanelRect r = console::GridRect(p->Port(), rows, kPanelWidth, kPanelHeight);
    p->setGeometry(r.left, r.top, r.width, r.height);
    GrowArea(p->geometry());
  }
}

void PanelArea::SetPinned(bool pinned) {
  for (PortPanelWidget* p : panels_)
    if (p != nullptr) p->SetPinned(pinned);
}

PortPanelWidget* PanelArea::Panel(int port) const {
  if (port < 0 || port >= kPortCount) return nullptr;
  return panels_[static_cast<size_t>(port)];
}

int PanelArea::PanelCount() const {
  return static_cast<int>(std::count_if(panels_.begin(), panels_.end(),
                                        [](const PortPanelWidget* p) { return p != nullptr; }));
}

void PanelArea::DrawPort(int port) {
  if (Panel(port) == nullptr) return;  // a port found after start-up has no panel
  const console::PortSnapshotPtr snap = model_.Snapshot(port);
  if (!snap) return;
  if (snap->WorkerActive) {
    // A worker's progress: drawn with a next frame, from the newest snapshot then.
    progressWaits_[static_cast<size_t>(port)] = true;
    Defer(port);
    return;
  }
  // A result is drawn at once while this turn of the event loop has drawn fewer than a frame's
  // share of panels; a whole station's results (a refresh, the round's end) follow over the next
  // frames.
  if (drawnThisTurn_ >= console::kPanelsPerFrame) {
    Defer(port);
    return;
  }
  repaint_.Unmark(port);
  Draw(port, *snap);
}

void PanelArea::Defer(int port) {
  if (repaint_.Mark(port) && !frame_.isActive()) frame_.start();
}

void PanelArea::Draw(int port, const console::PortSnapshot& snap) {
  if (drawnThisTurn_++ == 0) QTimer::singleShot(0, this, [this] { drawnThisTurn_ = 0; });
  PortPanelWidget* panel = panels_[static_cast<size_t>(port)];
  // Progress still waiting for its frame is drawn first: a result replaces only what it shows.
  if (std::exchange(progressWaits_[static_cast<size_t>(port)], false) || snap.WorkerActive)
    panel->ApplyProgress(snap.Progress);
  if (snap.WorkerActive) return;
  const PortRecord& r = snap.Record;
  panel->ApplyDrawing(console::DrawPort(r, snap.PlugInCount, snap.MaxPlugInCount,
                                        TheStation().SettingBlock.EnSelectDevice != 0));
  if (r.Present == 0 && r.Supported == 0) panel->ClearTexts();  // the drive was taken away
}

void PanelArea::FlushFrame() {
  DrawWaiting(SIZE_MAX);
}

void PanelArea::StopDrawing() {
  frame_.stop();
  repaint_ = {};
  progressWaits_ = {};
}

void PanelArea::DrawWaiting(size_t most) {
  for (int port : repaint_.Take(most))
    if (const console::PortSnapshotPtr snap = model_.Snapshot(port)) Draw(port, *snap);
}

}  // namespace kx::gui
