#include "production/serial_number.h"

#include <cctype>

namespace kx {

namespace {

// Applies `step` to the characters from the last towards the first while it reports a carry.
template <typename Step>
void Increment(std::string& text, Step step) {
  size_t end = text.find_first_of(std::string_view("\n\0", 2));
  if (end == std::string::npos) end = text.size();
  for (size_t i = end; i-- > 0;)
    if (!step(text[i])) return;
}

}  // namespace

void IncSerialNumberHex(std::string& text) {
  Increment(text, [](char& c) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == 'F') {
      c = '0';
      return true;
    }
    if (c == '9')
      c = 'A';
    else if ((c >= '0' && c <= '8') || (c >= 'A' && c <= 'E'))
      ++c;
    else
      c = '0';
    return false;
  });
}

void IncSerialNumberDec(std::string& text) {
  Increment(text, [](char& c) {
    if (c == '9') {
      c = '0';
      return true;
    }
    if (c >= '0' && c <= '8')
      ++c;
    else
      c = '0';
    return false;
  });
}

}  // namespace kx
