// Numbers the operator types: one strict decimal parser for every number edit and prompt of the
// console, and one guard that keeps an error of an operator action from reaching the event loop.
//
// A number is an optional "+" or "-" followed by decimal digits and nothing else: no blanks, no
// "0x", no trailing text, never empty. Its value must fit the target type; a value outside it is
// refused, never cut to the type's low bits.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "run/ui_port.h"

namespace kx::console {

// The one error an operator action ends with; what() is the text the operator is shown.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The texts shown for a text that is no decimal integer, and for one outside the target's range.
std::string ConversionErrorText(std::string_view text);
std::string RangeErrorText(std::string_view text, uint64_t max_positive, uint64_t max_negative);

// Sign and magnitude of `text` when it is a decimal integer of at most the given magnitudes
// (0 for negatives: only "-0" passes); throws ConversionError otherwise.
struct ParsedInt {
  bool negative = false;
  uint64_t magnitude = 0;
};
ParsedInt ParseDecimal(std::string_view text, uint64_t max_positive, uint64_t max_negative);

template <std::integral T>
T ParseStrictInt(std::string_view text) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
  uint64_t maxNegative = 0;
  if constexpr (std::is_signed_v<T>)
    maxNegative = static_cast<uint64_t>(-(std::numeric_limits<T>::min() + 1)) + 1;
  const ParsedInt p = ParseDecimal(text, kMaxPositive, maxNegative);
  if (!p.negative) return static_cast<T>(p.magnitude);
  if constexpr (std::is_signed_v<T>) {
    if (p.magnitude == 0) return 0;
    return static_cast<T>(-static_cast<T>(p.magnitude - 1) - 1);
  }
  return 0;  // a negative value for an unsigned type is refused by ParseDecimal
}

// Runs an operator action. An exception it throws ends the action: the operator is shown its
// text (caption "Error") and false is returned. Nothing propagates to the caller.
bool GuardUi(UiPort& ui, const std::function<void()>& action);

}  // namespace kx::console
