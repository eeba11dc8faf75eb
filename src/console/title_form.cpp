/*
 * Builds the serial number from the title window's texts and keeps it with the auto-increase
 * choice. Results change only in Ok; Compose, FilterKey and CutPiece leave the object untouched.
 */
#include "console/title_form.h"

namespace kx::console {

std::string TitleCore::Compose(const TitleTexts& t) const {
  if (form_ == 1) return t.workOrder + t.number;
  // Any other form composes an empty text, so Ok then leaves an empty serial number.
  if (form_ != 2) return {};
  std::string s = t.piece1;
  // A dash needs text on both sides: "AB", "", "CD" gives "ABCD", not "AB--CD".
  if (!t.piece1.empty() && !t.piece2.empty()) s += '-';
  s += t.piece2;
  if (!t.piece2.empty() && !t.piece3.empty()) s += '-';
  s += t.piece3;
  return s;
}

void TitleCore::Ok(const TitleTexts& texts) {
  serialNumber_ = Compose(texts);
  autoIncrease_ = texts.autoIncrease ? 1 : 0;
}

std::optional<char32_t> TitleCore::FilterKey(char32_t c) {
  if ((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z')) return c;
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  // Enter and Backspace are among the control characters.
  if (c < U' ') return c;
  return std::nullopt;
}

std::string TitleCore::CutPiece(int tag, std::string_view text) {
  const size_t max = tag == 1 ? kTitleMiddlePieceMax : kTitlePieceMax;
  return std::string(text.substr(0, max));
}

}  // namespace kx::console
