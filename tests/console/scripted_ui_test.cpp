// The scripted operator the console tests answer prompts with.
#include "support/scripted_ui.h"

#include <gtest/gtest.h>

namespace kx::testing {
namespace {

TEST(ScriptedUi, AnswersInOrderAndRecordsEveryText) {
  ScriptedUi ui;
  ui.Push(UiPort::Answer::Cancel);
  ui.Push(std::optional<std::string>("1234"));
  ui.Message("hello", "Info");
  EXPECT_FALSE(ui.WarningOkCancel("sure?"));
  EXPECT_EQ(ui.Password("Password", "Enter"), std::optional<std::string>("1234"));
  EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"hello", "sure?", "Enter"}));
  EXPECT_TRUE(ui.shown[2].masked);
  EXPECT_TRUE(ui.replies.empty());
}

}  // namespace
}  // namespace kx::testing
