/*
 * Maps item states and run results to fixed display words, and cuts text to field widths.
 */
#include "run/port_record.h"

namespace kx {

std::string_view ItemStateText(int32_t state) {
  switch (state) {
    case ItemPass:
      return "Pass";
    case ItemFail:
      return "Fail";
    case ItemOff:
      return "----";
    default:
      return "";
  }
}

std::string_view RunResultText(int32_t result) {
  switch (result) {
    case RunPass:
      return "Pass";
    case RunFail:
      return "Fail";
    default:
      return "";
  }
}

void SetBoundedText(std::string& field, std::string_view text, size_t size) {
  // Size 18 keeps 17 characters; without the zero test, size - 1 would wrap and nothing would be
  // cut.
  field.assign(text.substr(0, size == 0 ? 0 : size - 1));
}

}  // namespace kx
