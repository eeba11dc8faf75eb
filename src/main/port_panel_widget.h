// One port's panel: its caption and colour, the serial number and WWN edits, the "?" button,
// the selection box, both gauges and the two counter labels. It shows what it is given (a
// drawing of console/port_panel_state.h or a worker's progress) and decides nothing. The
// caption is also the panel's accessible description, so it can be read from outside.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "console/port_panel_state.h"
#include "run/port_progress.h"

namespace kx::gui {

inline constexpr int kPanelWidth = 236;
inline constexpr int kPanelHeight = 104;

class PortPanelWidget final : public QFrame {
  Q_OBJECT
 public:
  PortPanelWidget(int port, QWidget* parent);

  int Port() const { return port_; }
  void ApplyDrawing(const console::PanelDrawing& drawing);
  void ApplyProgress(const PortProgress& progress);
  // The caption, serial number, WWN and plug-in counter texts empty.
  void ClearTexts();
  void SetCaption(const QString& caption);
  QString Caption() const { return caption_->text(); }
  void SetColour(uint32_t rgb);
  uint32_t Colour() const { return colour_; }
  bool Checked() const { return check_->isChecked(); }
  // Pinned panels cannot be dragged.
  void SetPinned(bool pinned) { pinned_ = pinned; }
  // How often the panel's look was changed (the repaint coalescing shows in it).
  int Paints() const { return paints_; }

  QLineEdit* SerialEdit() const { return sn_; }
  QLineEdit* WwnEdit() const { return wwn_; }
  QPushButton* HelpButton() const { return help_; }
  QCheckBox* CheckBox() const { return check_; }
  QProgressBar* Gauge() const { return gauge_; }
  QProgressBar* SecondGauge() const { return gaugeP_; }
  QLabel* PlugInLabel() const { return plugIn_; }
  QLabel* CycleLabel() const { return cycle_; }

 signals:
  void HelpClicked(int port);
  void Moved(int port);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int port_;
  uint32_t colour_ = console::kButtonFace;
  bool pinned_ = true;
  bool dragging_ = false;
  QPoint grab_;
  int paints_ = 0;
  QLabel* caption_;
  QLineEdit* sn_;
  QLineEdit* wwn_;
  QPushButton* help_;
  QCheckBox* check_;
  QProgressBar* gauge_;
  QProgressBar* gaugeP_;
  QLabel* plugIn_;
  QLabel* cycle_;
};

}  // namespace kx::gui
