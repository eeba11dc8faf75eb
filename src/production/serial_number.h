// Serial-number and UID advance after each started drive. The text is taken up to its first LF
// (or NUL); its length never changes and a carry out of the first character is dropped.
#pragma once

#include <string>

namespace kx {

// Hexadecimal: each visited character is upper-cased; "F" carries, "9" becomes "A", any
// character that is not a hexadecimal digit becomes "0" and ends the increment.
void IncSerialNumberHex(std::string& text);
// Decimal: "9" carries, any character that is not a digit becomes "0" and ends the increment.
void IncSerialNumberDec(std::string& text);

}  // namespace kx
