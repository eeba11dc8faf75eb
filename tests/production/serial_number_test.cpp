/*
 * Table-driven tests that step serial-number strings in place, as hexadecimal and as decimal, and
 * compare the result.
 */
#include "production/serial_number.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

struct IncCase {
  std::string before;
  std::string after;
};

TEST(IncSerialNumberHex, Cases) {
  // A carry runs left while digits wrap: KX00F gives KX010, and FFFF becomes 0000 without growing.
  // Counting starts before a line feed or NUL; the NUL row needs its explicit length of 4.
  const IncCase cases[] = {
      {"KX00F", "KX010"},
      {"a9", "aA"},
      {"0ff", "100"},
      {"G", "0"},
      {"FFFF", "0000"},
      {"1E", "1F"},
      {"ab", "aC"},
      {"", ""},
      {"KX0F\nrest", "KX10\nrest"},
      {std::string("0F\0F", 4), std::string("10\0F", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::string text = c.before;
    IncSerialNumberHex(text);
    EXPECT_EQ(text, c.after);
  }
}

TEST(IncSerialNumberDec, Cases) {
  // A character that is not a digit becomes "0" and ends the increment.
  const IncCase cases[] = {{"SN0099", "SN0100"}, {"12A", "120"},    {"99", "00"}, {"", ""},
                           {"A9", "00"},         {"X7\n9", "X8\n9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    std::string text = c.before;
    IncSerialNumberDec(text);
    EXPECT_EQ(text, c.after);
  }
}

}  // namespace
}  // namespace kx
