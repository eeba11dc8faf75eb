// The one number parser of the console's edits and prompts, and the guard at the UI boundary.
#include "console/strict_int.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/scripted_ui.h"

namespace kx::console {
namespace {

// nullopt: the text must be refused.
template <class T>
struct Case {
  const char* text;
  std::optional<T> value;
};

// T cannot be deduced from the nested braces, so callers spell it out. EXPECT rather than ASSERT
// lets the remaining rows run after one fails, and the streamed text tells which row it was.
template <class T>
void Check(std::initializer_list<Case<T>> cases) {
  for (const auto& c : cases) {
    // This tests whether a value is present, not whether it is nonzero, so the row {"0", 0} still
    // takes the comparing branch.
    if (c.value) {
      EXPECT_EQ(ParseStrictInt<T>(c.text), *c.value) << c.text;
    } else {
      EXPECT_THROW(ParseStrictInt<T>(c.text), ConversionError) << c.text;
    }
  }
}

TEST(StrictInt, SignDigitsAndNothingElse) {
  // One sign is allowed and must be followed by a digit. Leading zeros are accepted, while white
  // space is refused on both sides, unlike strtol, which skips it in front.
  Check<int32_t>({
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {"1A", std::nullopt},
      {"12abc", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"\t3", std::nullopt},
  });
}

TEST(StrictInt, RangeOfEachWidth) {
  // A plain cast would turn 256 into 0 and 300 into 44, so these rows catch silent wrapping. A
  // minus sign alone is no ground for refusal in an unsigned type: "-0" passes and "-1" does not.
  Check<uint8_t>({{"255", 255},
                  {"256", std::nullopt},
                  {"300", std::nullopt},
                  {"-1", std::nullopt},
                  {"-0", 0}});
  Check<uint16_t>({{"65535", 65535}, {"65536", std::nullopt}, {"-1", std::nullopt}});
  Check<uint32_t>({{"4294967295", 4294967295u}, {"4294967296", std::nullopt}});
  // The negative side reaches one further than the positive, so the limit depends on the sign:
  // 2147483648 is refused, yet -2147483648 is accepted.
  Check<int32_t>({{"2147483647", 2147483647},
                  {"2147483648", std::nullopt},
                  {"-2147483648", INT32_MIN},
                  {"-2147483649", std::nullopt}});
  // No wider standard type can be counted on here, so overflow must be noticed while parsing.
  // 18446744073709551616 is 2^64 and would wrap to 0.
  Check<uint64_t>({{"18446744073709551615", UINT64_MAX},
                   {"18446744073709551616", std::nullopt},
                   {"99999999999999999999999", std::nullopt}});
  Check<int64_t>({{"9223372036854775807", INT64_MAX},
                  {"-9223372036854775808", INT64_MIN},
                  {"9223372036854775808", std::nullopt},
                  {"-9223372036854775809", std::nullopt}});
  Check<int8_t>({{"127", 127}, {"-128", -128}, {"128", std::nullopt}, {"-129", std::nullopt}});
}

TEST(StrictInt, ErrorTextNamesTheTextAndTheRange) {
  const auto text = [](auto parse) {
    try {
      parse();
    } catch (const ConversionError& e) {
      return std::string(e.what());
    }
    // Reached when the parse succeeds, so a missing exception shows up as a readable mismatch.
    return std::string("no error");
  };
  EXPECT_EQ(text([] { ParseStrictInt<uint8_t>("abc"); }), "'abc' is not a valid integer value");
  EXPECT_EQ(text([] { ParseStrictInt<uint8_t>("300"); }), "'300' is out of range (0 to 255)");
  // "-1" is well formed, so it gets the range message and not the one for malformed text.
  EXPECT_EQ(text([] { ParseStrictInt<uint16_t>("-1"); }), "'-1' is out of range (0 to 65535)");
  EXPECT_EQ(text([] { ParseStrictInt<int32_t>("-2147483649"); }),
            "'-2147483649' is out of range (-2147483648 to 2147483647)");
}

TEST(GuardUi, AnErrorEndsTheActionWithItsMessage) {
  testing::ScriptedUi ui;
  int steps = 0;
  EXPECT_FALSE(GuardUi(ui, [&] {
    ++steps;
    ParseStrictInt<uint8_t>("x");
    ++steps;
  }));
  // Only the first increment ran, which shows that the exception left the action at the parse.
  EXPECT_EQ(steps, 1);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, "'x' is not a valid integer value");
  EXPECT_EQ(ui.shown[0].caption, "Error");
  EXPECT_EQ(ui.shown[0].icon, UiPort::Icon::Error);

  // An int is not a std::exception, yet it must also be stopped at the guard and add one message.
  EXPECT_FALSE(GuardUi(ui, [] { throw 5; }));
  EXPECT_EQ(ui.shown.size(), 2u);
  EXPECT_TRUE(GuardUi(ui, [&] { ++steps; }));
  EXPECT_EQ(ui.shown.size(), 2u);
}

}  // namespace
}  // namespace kx::console
