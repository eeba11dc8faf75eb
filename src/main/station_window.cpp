/*
 * Builds the station's main window, runs it until the event loop ends, and makes label texts
 * readable to accessibility tools. RunStationWindow installs the label factory before it
 * constructs the window, then leaves early with the window's own failure code or goes on to the
 * callback, the title window and the event loop. Qt calls the factory when it needs an accessible
 * interface for an object, and a QLabel gets one whose text is read live from the widget.
 */
#include "main/station_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLabel>

namespace kx::gui {
namespace {

// A label named for tests and tools loses its text as accessible name: it is published as a
// read-only text instead.
class AccessibleLabel final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AccessibleLabel(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast picks the text-interface base: with two bases its address can differ from this, and
    // the caller gets a bare void pointer.
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    // An explicit accessible name wins; the label's text then stays reachable through the text
    // interface.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return Plain();
    return QAccessibleWidget::text(t);
  }
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // The end is exclusive: for "DRAM", start 1 and end 3 give "RA".
  QString text(int start, int end) const override { return Plain().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(Plain().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* start, int* end) const override {
    *start = *end = 0;
    return {};
  }

 private:
  QString Plain() const { return static_cast<const QLabel*>(widget())->text(); }
};

QAccessibleInterface* LabelFactory(const QString&, QObject* object) {
  if (auto* label = qobject_cast<QLabel*>(object)) return new AccessibleLabel(label);
  // Null leaves other objects to Qt's remaining factories.
  return nullptr;
}

}  // namespace

void InstallAccessibleLabelTexts() {
  QAccessible::installFactory(LabelFactory);
}

int RunStationWindow(MainWindowSetup setup, const std::function<void(MainWindow&)>& ready) {
  InstallAccessibleLabelTexts();
  MainWindow window(std::move(setup));
  // A failed start returns before the callback runs, so the callback never sees a half-started
  // window.
  if (window.StartFailure() != 0) return window.StartFailure();
  if (ready) ready(window);
  window.ShowTitleWindow();
  window.show();
  return QApplication::exec();
}

}  // namespace kx::gui
