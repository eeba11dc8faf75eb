// A base for the tests' operators that answer messages and input boxes only: every file
// dialog is cancelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/ui_port.h"

namespace kx::testing {

class NoFileDialogs : public UiPort {
 public:
  std::optional<std::string> OpenFileName(std::string_view, std::string_view,
                                          std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> SaveFileName(std::string_view, std::string_view, std::string_view,
                                          ExistingFile) override {
    return std::nullopt;
  }
};

}  // namespace kx::testing
