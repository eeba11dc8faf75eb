#include "console/title_form.h"

namespace kx::console {

std::string TitleCore::Compose(const TitleTexts& t) const {
  if (form_ == 1) return t.workOrder + t.number;
  if (form_ != 2) return {};
  std::string s = t.piece1;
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

std::optional<char> TitleCore::FilterKey(char c) {
  constexpr char kEnter = '\r';
  constexpr char kBackspace = '\b';
  if (c == kEnter || c == kBackspace) return c;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (static_cast<unsigned char>(c) >= ' ') return std::nullopt;
  return c;
}

std::string TitleCore::CutPiece(int tag, std::string_view text) {
  const size_t max = tag == 1 ? kTitleMiddlePieceMax : kTitlePieceMax;
  return std::string(text.substr(0, max));
}

}  // namespace kx::console
