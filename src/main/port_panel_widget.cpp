#include "main/port_panel_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "kxlib/port_device.h"

namespace kx::gui {
namespace {

// The labels' column is as wide as the widest label of the station ("Port50:WWN UID" in the
// panel's font), so every panel's edits start at the same place.
int LabelWidth(const QWidget* panel) {
  return panel->fontMetrics().horizontalAdvance(QString("Port%1:WWN UID").arg(kPortCount)) + 2;
}

QLineEdit* LabelledEdit(QWidget* parent, const QString& name, const QString& label, int top) {
  const int width = LabelWidth(parent);
  auto* text = new QLabel(label, parent);
  text->setGeometry(4, top, width, 18);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setAccessibleName(name);
  edit->setReadOnly(true);
  edit->setGeometry(6 + width, top, kPanelWidth - 12 - width, 18);
  return edit;
}

// A port's gauge, drawn flat: its frame, the part done in the highlight colour and, when shown, the
// percentage over it. The style's shaded, rounded bar took most of a frame's drawing, and a
// station's 50 gauges move all through a round.
class PanelGauge final : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.setPen(colours.color(QPalette::Mid));
    painter.setBrush(colours.base());
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    const qint64 span = qint64{maximum()} - minimum();
    const qint64 done = span > 0 ? (qint64{value()} - minimum()) * inside.width() / span : 0;
    const QRect filled(
        inside.topLeft(),
        QSize(static_cast<int>(std::clamp<qint64>(done, 0, inside.width())), inside.height()));
    painter.fillRect(filled, colours.highlight());
    if (!isTextVisible()) return;
    // The text in the highlighted text colour over the part done, in the text colour elsewhere.
    const QString shown = text();
    painter.setClipRect(filled);
    painter.setPen(colours.color(QPalette::HighlightedText));
    painter.drawText(inside, Qt::AlignCenter, shown);
    painter.setClipRect(inside.adjusted(filled.width(), 0, 0, 0));
    painter.setPen(colours.color(QPalette::Text));
    painter.drawText(inside, Qt::AlignCenter, shown);
  }
};

// QProgressBar::setValue repaints the bar at once, each time with a flush of the window: a frame
// of 50 workers' progress took 50 of them. With the bar's updates held over the change, the bar is
// painted with the window's next paint, together with everything else that changed.
void SetGauge(QProgressBar* bar, int value) {
  if (bar->value() == value) return;
  bar->setUpdatesEnabled(false);
  bar->setValue(value);
  bar->setUpdatesEnabled(true);  // schedules the bar's update
}

}  // namespace

PortPanelWidget::PortPanelWidget(int port, QWidget* parent) : QFrame(parent), port_(port) {
  const QString n = QString::number(port);
  const QString shown = QString::number(port + 1);
  setObjectName("PortPanel" + n);
  setAccessibleName("PortPanel" + n);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);
  setAutoFillBackground(true);
  resize(kPanelWidth, kPanelHeight);

  caption_ = new QLabel(this);
  caption_->setObjectName("PortCaption" + n);
  caption_->setGeometry(4, 2, kPanelWidth - 58, 18);  // up to the "?" button
  caption_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont bold = caption_->font();
  bold.setBold(true);
  caption_->setFont(bold);

  help_ = new QPushButton("?", this);
  help_->setObjectName("PortBitBtn" + n);
  help_->setAccessibleName("PortBitBtn" + n);
  help_->setGeometry(kPanelWidth - 52, 2, 22, 18);
  connect(help_, &QPushButton::clicked, this, [this] { emit HelpClicked(port_); });

  check_ = new QCheckBox(this);
  check_->setObjectName("PortCheckBox" + n);
  check_->setAccessibleName("PortCheckBox" + n);
  check_->setGeometry(kPanelWidth - 26, 2, 20, 18);
  check_->setChecked(true);
  check_->hide();

  sn_ = LabelledEdit(this, "PortLEdit" + n, "Port" + shown + ":SN", 21);
  wwn_ = LabelledEdit(this, "PortLEditWWN" + n, "Port" + shown + ":WWN UID", 40);

  gauge_ = new PanelGauge(this);
  gauge_->setObjectName("PortCGuage" + n);
  gauge_->setAccessibleName("PortCGuage" + n);
  gauge_->setGeometry(4, 59, kPanelWidth - 8, 16);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);

  gaugeP_ = new PanelGauge(this);
  gaugeP_->setObjectName("PortCGuageP" + n);
  gaugeP_->setAccessibleName("PortCGuageP" + n);
  gaugeP_->setGeometry(4, 76, kPanelWidth - 8, 8);
  gaugeP_->setTextVisible(false);
  gaugeP_->hide();

  plugIn_ = new QLabel(this);
  plugIn_->setObjectName("PortPlugInCounterLabel" + n);
  plugIn_->setAccessibleName("PortPlugInCounterLabel" + n);
  plugIn_->setGeometry(4, 85, 120, 16);

  cycle_ = new QLabel(this);
  cycle_->setObjectName("PortCycleCounterLabel" + n);
  cycle_->setAccessibleName("PortCycleCounterLabel" + n);
  cycle_->setGeometry(128, 85, kPanelWidth - 132, 16);
  // Each part fills its own background with the panel's colour, so Qt repaints a changed part
  // alone; a part that does not fill it is repainted together with the panel under it.
  for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    part->setAutoFillBackground(true);
  // The edits, the "?" button and the gauges show nothing in the panel's colour: with a colour of
  // their own a change of the panel's colour does not repaint them.
  for (QWidget* part : std::initializer_list<QWidget*>{sn_, wwn_, help_, gauge_, gaugeP_}) {
    QPalette own = part->palette();
    own.setColor(QPalette::Window, own.color(QPalette::Window));
    part->setPalette(own);
  }
  SetColour(console::kButtonFace);
  hide();
}

void PortPanelWidget::SetCaption(const QString& caption) {
  if (caption_->text() == caption) return;
  caption_->setText(caption);
  setAccessibleDescription(caption);
}

void PortPanelWidget::SetColour(uint32_t rgb) {
  if (rgb == colour_ && paints_ > 0) return;
  colour_ = rgb;
  // The palette, not a style sheet: a style sheet re-polishes every child at each change.
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor::fromRgb(rgb));
  setPalette(p);
}

void PortPanelWidget::ApplyDrawing(const console::PanelDrawing& d) {
  ++paints_;
  SetColour(d.colour);
  help_->setVisible(d.helpButtonVisible);
  check_->setVisible(d.checkBoxVisible);
  if (d.plugInText) {
    plugIn_->setText(QString::fromStdString(*d.plugInText));
    if (d.plugInOverLimit) {
      QPalette red = plugIn_->palette();
      red.setColor(QPalette::WindowText, Qt::red);
      plugIn_->setPalette(red);
    } else {
      plugIn_->setPalette(QPalette());  // the panel's own
    }
  }
  if (d.serialNumber) sn_->setText(QString::fromStdString(*d.serialNumber));
  if (d.wwn) wwn_->setText(QString::fromStdString(*d.wwn));
  if (d.resetGauge) SetGauge(gauge_, 0);
  if (d.caption) SetCaption(QString::fromStdString(*d.caption));
  setVisible(d.visible);
}

void PortPanelWidget::ApplyProgress(const PortProgress& p) {
  ++paints_;
  SetCaption(QString::fromStdString(p.Caption));
  SetColour(p.PanelColour);
  SetGauge(gauge_, static_cast<int>(std::min<uint32_t>(p.MainGauge, 100)));
  gaugeP_->setVisible(p.SecondGaugeVisible);
  if (p.SecondGaugeVisible) {
    // The scale may exceed an int: shown in thousandths.
    const uint64_t scale = std::max<uint64_t>(p.SecondGaugeScale, 1);
    gaugeP_->setRange(0, 1000);
    SetGauge(gaugeP_,
             static_cast<int>(std::min<uint64_t>(p.SecondGaugePosition, scale) * 1000 / scale));
    // A palette change re-polishes the bar: only when the colour changes.
    const QColor colour = QColor::fromRgb(p.SecondGaugeColour);
    if (gaugeP_->palette().color(QPalette::Highlight) != colour) {
      QPalette bar = gaugeP_->palette();
      bar.setColor(QPalette::Highlight, colour);
      gaugeP_->setPalette(bar);
    }
  }
  cycle_->setVisible(p.CycleCounterVisible);
  const auto setText = [](auto* widget, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    if (widget->text() != shown) widget->setText(shown);
  };
  if (p.CycleCounterVisible) setText(cycle_, p.CycleCounterText);
  setText(sn_, p.SerialNumber);
  setText(wwn_, p.WWN);
}

void PortPanelWidget::ClearTexts() {
  SetCaption({});
  sn_->clear();
  wwn_->clear();
  plugIn_->clear();
}

void PortPanelWidget::mousePressEvent(QMouseEvent* event) {
  if (pinned_ || event->button() != Qt::LeftButton || cursor().shape() != Qt::ArrowCursor) {
    QFrame::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  grab_ = event->position().toPoint();
  raise();
}

void PortPanelWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QFrame::mouseMoveEvent(event);
  move(mapToParent(event->position().toPoint() - grab_));
}

void PortPanelWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_) return QFrame::mouseReleaseEvent(event);
  dragging_ = false;
  emit Moved(port_);
}

}  // namespace kx::gui
