// The main window's small widget helpers: a text as a QString and a control named for the tests
// and the accessibility tools alike.
#pragma once

#include <QString>
#include <string_view>

namespace kx::gui {

inline QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <class W>
W* Named(W* widget, const QString& name) {
  widget->setObjectName(name);
  widget->setAccessibleName(name);
  return widget;
}

}  // namespace kx::gui
