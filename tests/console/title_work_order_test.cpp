// The title window's and the work-order window's cores: the serial number each form composes,
// the pieces' key filter and length cut, and the work order's answers.
#include <gtest/gtest.h>

#include <string>

#include "console/title_form.h"
#include "console/work_order.h"
#include "support/scripted_ui.h"

namespace kx::console {
namespace {

// Form 1 joins work order and number directly, while form 2 puts hyphens between its three pieces.
// An empty outer piece takes its hyphen with it, giving "X1-Z", and an empty middle piece removes
// both, giving "ABC1234Z". Form 3 ignores the texts but still takes over the auto-increase flag.
TEST(TitleCoreTest, SerialNumberOfEachForm) {
  struct Case {
    const char* name;
    uint8_t form;
    // Filled by position: work order, number, the three pieces, then the auto-increase flag.
    TitleTexts texts;
    std::string serial;
  };
  const Case cases[] = {
      {"work order and number", 1, {"WO12", "0001", "", "", "", false}, "WO120001"},
      {"work order alone", 1, {"WO12", "", "", "", "", false}, "WO12"},
      {"three pieces", 2, {"", "", "ABC1234", "X1", "Z", false}, "ABC1234-X1-Z"},
      {"middle piece empty", 2, {"", "", "ABC1234", "", "Z", false}, "ABC1234Z"},
      {"first piece empty", 2, {"", "", "", "X1", "Z", false}, "X1-Z"},
      {"last piece empty", 2, {"", "", "ABC", "X1", "", false}, "ABC-X1"},
      {"all empty", 2, {"", "", "", "", "", false}, ""},
      {"no text input", 3, {"WO", "1", "A", "B", "C", true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TitleCore title(c.form);
    EXPECT_EQ(title.ShowsWorkOrder(), c.form == 1);
    EXPECT_EQ(title.ShowsPieces(), c.form == 2);
    title.Ok(c.texts);
    EXPECT_EQ(title.TitleSerialNumber(), c.serial);
    EXPECT_EQ(title.TitleAutoIncrease(), c.texts.autoIncrease ? 1u : 0u);
  }
  // Closing the form without Ok leaves an empty serial number and auto-increase off.
  TitleCore cancelled(2);
  cancelled.Cancel();
  EXPECT_EQ(cancelled.TitleSerialNumber(), "");
  EXPECT_EQ(cancelled.TitleAutoIncrease(), 0u);
}

TEST(TitleCoreTest, KeyFilterAndLengthCut) {
  struct Key {
    char32_t in;
    // No value means the key is dropped. Carriage return, backspace and 0x03 pass through
    // unchanged, but 0x7F and 0x85 are dropped although they are control characters too, so a
    // plain "not printable" check would not satisfy this table.
    std::optional<char32_t> out;
  };
  // Only ASCII digits and letters are typed; letters of other scripts ("é", the full-width "Ａ",
  // the Cyrillic "А" that looks like "A") are dropped like any other printable character.
  const Key keys[] = {{U'a', U'A'},           {U'z', U'Z'},         {U'Q', U'Q'},
                      {U'7', U'7'},           {U'#', std::nullopt}, {U'-', std::nullopt},
                      {U' ', std::nullopt},   {U'~', std::nullopt}, {U'\r', U'\r'},
                      {U'\b', U'\b'},         {U'\x03', U'\x03'},   {U'\x7f', std::nullopt},
                      {U'é', std::nullopt},   {U'É', std::nullopt}, {U'\u00A0', std::nullopt},
                      {U'Ａ', std::nullopt},  {U'А', std::nullopt}, {U'٣', std::nullopt},
                      {U'\x85', std::nullopt}};
  // The cast prints a failing key as its code number; a char32_t cannot be streamed to a narrow
  // stream in C++20.
  for (const Key& k : keys)
    EXPECT_EQ(TitleCore::FilterKey(k.in), k.out) << static_cast<uint32_t>(k.in);

  // The piece index counts from zero. The middle piece keeps 4 characters and the outer two keep
  // 7, matching "ABC1234-X1-Z"; shorter text comes back as it is.
  EXPECT_EQ(TitleCore::CutPiece(1, "ABCDEFGHIJ"), "ABCD");
  EXPECT_EQ(TitleCore::CutPiece(0, "ABCDEFGHIJ"), "ABCDEFG");
  EXPECT_EQ(TitleCore::CutPiece(2, "ABCDEFGHIJ"), "ABCDEFG");
  EXPECT_EQ(TitleCore::CutPiece(1, "AB"), "AB");
  EXPECT_EQ(TitleCore::CutPiece(0, ""), "");
}

// Start takes both answers or neither: with "W01" and no key number, the worker id reads back
// empty as well. Only emptiness counts, so " " and " K " are accepted and kept with their blanks.
TEST(WorkOrderCoreTest, BothAnswersOrAnInputError) {
  struct Case {
    const char* name;
    std::string worker;
    std::string key;
    bool taken;
  };
  const Case cases[] = {
      {"both", "W01", "K99", true},
      {"empty key number", "W01", "", false},
      {"empty worker id", "", "K99", false},
      {"both empty", "", "", false},
      {"a blank is an answer", " ", " K ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new ScriptedUi for each case keeps an earlier refusal's message out of the comparison
    // below.
    testing::ScriptedUi ui;
    WorkOrderCore w(ui);
    EXPECT_EQ(w.Start(c.worker, c.key), c.taken);
    EXPECT_EQ(w.Answered(), c.taken);
    EXPECT_EQ(w.WorkorderWorkerId(), c.taken ? c.worker : "");
    EXPECT_EQ(w.WorkorderKeyNumber(), c.taken ? c.key : "");
    // Comparing the whole list also proves that a refusal shows its message exactly once, even
    // with both answers empty, and that success shows none.
    EXPECT_EQ(ui.Texts(),
              c.taken ? std::vector<std::string>{} : std::vector<std::string>{"Input error"});
    // The week code stays empty whether or not the answers were taken.
    EXPECT_EQ(w.WorkorderWeekCode(), "");
  }
}

}  // namespace
}  // namespace kx::console
