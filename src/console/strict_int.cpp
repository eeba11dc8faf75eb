/*
 * Parses typed decimal text into a sign and a magnitude, and runs operator actions behind a
 * catch-all. ParseDecimal reports refused text by throwing ConversionError with a message from the
 * two text helpers; inside an action run by GuardUi, that message goes to the UiPort and the
 * caller gets false.
 */
#include "console/strict_int.h"

#include <exception>

namespace kx::console {

std::string ConversionErrorText(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid integer value";
}

std::string RangeErrorText(std::string_view text, uint64_t max_positive, uint64_t max_negative) {
  const std::string minimum = max_negative == 0 ? "0" : "-" + std::to_string(max_negative);
  return "'" + std::string(text) + "' is out of range (" + minimum + " to " +
         std::to_string(max_positive) + ")";
}

ParsedInt ParseDecimal(std::string_view text, uint64_t max_positive, uint64_t max_negative) {
  ParsedInt out;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    out.negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) throw ConversionError(ConversionErrorText(text));
  const uint64_t limit = out.negative ? max_negative : max_positive;
  for (const char c : digits) {
    // Characters are judged left to right, so with limit 127 "999x" gets the range text: the third
    // 9 is refused before the x is seen.
    if (c < '0' || c > '9') throw ConversionError(ConversionErrorText(text));
    const auto d = static_cast<uint64_t>(c - '0');
    // Tested before the multiplication, so the new magnitude stays within limit and cannot wrap,
    // even at the largest uint64_t. With limit 127, "128" arrives as 12 and 8: 12 equals 127 / 10
    // and 8 > 7, so it is refused.
    if (out.magnitude > limit / 10 || (out.magnitude == limit / 10 && d > limit % 10))
      throw ConversionError(RangeErrorText(text, max_positive, max_negative));
    out.magnitude = out.magnitude * 10 + d;
  }
  // "-0" is zero for any type.
  if (out.magnitude == 0) out.negative = false;
  return out;
}

bool GuardUi(UiPort& ui, const std::function<void()>& action) {
  try {
    action();
    return true;
  } catch (const std::exception& error) {
    ui.Error(error.what());
  } catch (...) {
    ui.Error("The action ended with an unknown error.");
  }
  return false;
}

}  // namespace kx::console
