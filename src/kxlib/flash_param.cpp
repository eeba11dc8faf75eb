/*
 * Reads and writes text in fixed-width fields; a text that fills its field has no terminating
 * zero, so reading also stops at the field's end.
 */
#include "kxlib/flash_param.h"

#include <algorithm>

namespace kx {

std::string_view FixedFieldText(std::span<const char> field) {
  const auto end = std::find(field.begin(), field.end(), '\0');
  return {field.data(), static_cast<size_t>(end - field.begin())};
}

void SetFixedFieldText(std::span<char> field, std::string_view text) {
  const size_t n = std::min(field.size(), text.size());
  std::copy_n(text.begin(), n, field.begin());
  std::fill(field.begin() + n, field.end(), '\0');
}

}  // namespace kx
