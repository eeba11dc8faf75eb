/*
 * Tests small pieces of the console's operator handling apart from any real window. Command line
 * text becomes flags and ticked items, key presses advance a small state machine, and prompts are
 * answered by a ScriptedUi: a reply is pushed before the call that asks for it, and what was shown
 * is checked afterwards. The settings lock and the counter reset take their password check as a
 * function, so they need no password file. The stored password and the instance lock work in
 * temporary folders.
 */
#include "console/operator_modes.h"

#include <gtest/gtest.h>

#include <array>

#include "console/engineering_password.h"
#include "console/instance_lock.h"
#include "console/wait_strip.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace kx::console {
namespace {

using testing::ScriptedUi;

// The size of start tells the parser how many items exist. As start is a copy, the caller's vector
// stays as it was and can serve as the expected value too.
std::vector<bool> Checked(std::string_view line, std::vector<bool> start) {
  ApplyItemSwitches(ParseCommandLine(line, static_cast<int>(start.size())), start);
  return start;
}

TEST(CommandLine, SwitchesAreSubstrings) {
  const std::vector<bool> none(20, false);
  std::vector<bool> want(20, false);
  want[1] = want[3] = want[12] = true;  // entry 1 through "InitFunc12"
  EXPECT_EQ(Checked("/opt/kx/kxstation InitFunc3 InitFunc12", none), want);

  std::vector<bool> all(20, true);
  std::vector<bool> only0(20, false);
  only0[0] = true;
  // The clear has to be applied before the single items; done afterwards it would wipe entry 0 as
  // well.
  EXPECT_EQ(Checked("kxstation ClearInitFunc InitFunc0", all), only0);
  EXPECT_EQ(Checked("kxstation InitFunc0", all), all);    // never unchecks
  EXPECT_EQ(Checked("kxstation initfunc3", none), none);  // case matters

  const CommandLineSwitches quit = ParseCommandLine("kxstation AutoExecuteQuit", 0);
  EXPECT_TRUE(quit.autoExecute);
  EXPECT_TRUE(quit.autoExecuteQuit);
  // One unbroken word carries three switches, and AutoExecute is found with no space after it.
  // Quit needs its own full text, so autoExecuteQuit stays false.
  const CommandLineSwitches flags =
      ParseCommandLine("kxstation AutoExecuteCaptureAppImageSingleExecuteResult", 0);
  EXPECT_TRUE(flags.autoExecute);
  EXPECT_FALSE(flags.autoExecuteQuit);
  EXPECT_TRUE(flags.captureAppImage);
  EXPECT_TRUE(flags.singleExecuteResult);
  EXPECT_EQ(JoinCommandLine({"kxstation", "InitFunc3", "AutoExecute"}),
            "kxstation InitFunc3 AutoExecute");
}

// Each key in turn adds a bit: G gives 1, O makes it 3 and D makes it 7. A key out of turn puts
// the state back to 0, and a G that does so is not counted as a new start, so G, G, O, D ends at
// 0.
TEST(HotKeys, OnlyTheSequenceEntersTheEngineeringMode) {
  struct Case {
    const char* name;
    std::vector<HotKey> keys;
    std::vector<uint8_t> states;
  } cases[] = {
      {"in order", {HotKey::CtrlG, HotKey::CtrlO, HotKey::CtrlD}, {1, 3, 7}},
      {"G twice", {HotKey::CtrlG, HotKey::CtrlG, HotKey::CtrlO, HotKey::CtrlD}, {1, 0, 0, 0}},
      {"G after O", {HotKey::CtrlG, HotKey::CtrlO, HotKey::CtrlG, HotKey::CtrlO}, {1, 3, 0, 0}},
      {"D first", {HotKey::CtrlD, HotKey::CtrlG}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HotKeySequence seq;
    std::vector<uint8_t> states;
    // Press returns no value once the mode is entered; 255 keeps such a press apart from the
    // expected states.
    for (HotKey key : c.keys) states.push_back(seq.Press(key).value_or(255));
    EXPECT_EQ(states, c.states);
  }
  HotKeySequence seq;
  for (HotKey key : {HotKey::CtrlG, HotKey::CtrlO, HotKey::CtrlD}) seq.Press(key);
  EXPECT_TRUE(seq.Engineering());
  EXPECT_FALSE(seq.Press(HotKey::CtrlG).has_value());  // final
  EXPECT_TRUE(seq.Engineering());
}

const PasswordCheck kRight = [](std::string_view typed) { return typed == "secret"; };

TEST(SettingsLock, PasswordUnlocksAndTheButtonLocksAgain) {
  ScriptedUi ui;
  SettingsLock lock;
  // The first argument is true for a click on the button and false for a call the program makes
  // itself. No reply is queued yet.
  LockView v = lock.Click(false, ui, kRight);  // start-up
  EXPECT_FALSE(v.pagesEnabled);
  EXPECT_FALSE(v.saveEnabled);
  EXPECT_EQ(v.buttonDown, true);

  ui.Push(std::optional<std::string>("wrong"));
  v = lock.Click(true, ui, kRight);
  EXPECT_FALSE(v.changed);
  EXPECT_FALSE(lock.Unlocked());
  ASSERT_EQ(ui.shown.size(), 1u);  // the prompt only: a wrong password is not reported
  EXPECT_TRUE(ui.shown[0].masked);
  EXPECT_EQ(ui.shown[0].caption, kPasswordCaption);

  // An empty optional is a cancelled prompt, not an empty text; like a wrong password it changes
  // nothing.
  ui.Push(std::optional<std::string>());  // cancelled
  EXPECT_FALSE(lock.Click(true, ui, kRight).changed);

  ui.Push(std::optional<std::string>("secret"));
  v = lock.Click(true, ui, kRight);
  EXPECT_TRUE(v.pagesEnabled);
  EXPECT_TRUE(v.saveEnabled);
  EXPECT_EQ(v.buttonDown, false);

  v = lock.Click(false, ui, kRight);  // "Load INI" while unlocked: pages stay enabled
  EXPECT_TRUE(v.pagesEnabled);
  // Without a value the view gives no button position, unlike the false that unlocking returned.
  EXPECT_FALSE(v.buttonDown.has_value());
  EXPECT_TRUE(lock.Unlocked());

  v = lock.Click(true, ui, kRight);  // the button again: locked, no prompt
  EXPECT_FALSE(v.pagesEnabled);
  EXPECT_FALSE(v.saveEnabled);
  EXPECT_EQ(v.buttonDown, true);
  EXPECT_TRUE(ui.replies.empty());
}

// The port prompt and the password prompt both appear in each case, even for port 0 or a text that
// is no number; a message, if there is one, comes third.
TEST(PlugInCounterReset, OnlyAPortOfTheStation) {
  struct Case {
    const char* name;
    std::optional<std::string> port;
    const char* password;
    // Zero-based index of the cleared counter, one less than the port: port 3 clears counts[2].
    // Empty when the reset is refused.
    std::optional<int> reset;
    const char* message;
  } cases[] = {
      {"port 3", "3", "secret", 2, "The Port 3 be reset successfully"},
      {"cancel keeps 1", std::nullopt, "secret", 0, "The Port 1 be reset successfully"},
      {"port 0", "0", "secret", std::nullopt, nullptr},
      {"port 51", "51", "secret", std::nullopt, nullptr},
      {"beyond the hub ports", "9", "secret", std::nullopt, nullptr},
      {"wrong password", "3", "nope", std::nullopt, nullptr},
      {"no number", "x3", "secret", std::nullopt, "'x3' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    ui.Push(c.port);
    ui.Push(std::optional<std::string>(c.password));
    std::array<uint32_t, 50> counts;
    counts.fill(5);
    int redraws = 0;
    // The 8 hub ports set the limit, not the 50 counters, so port 9 is refused although counts[8]
    // exists.
    EXPECT_EQ(ResetPlugInCounter(ui, kRight, 8, counts, [&] { ++redraws; }), c.reset);
    std::array<uint32_t, 50> want;
    want.fill(5);
    if (c.reset) want[static_cast<size_t>(*c.reset)] = 0;
    EXPECT_EQ(counts, want);
    EXPECT_EQ(redraws, c.reset ? 1 : 0);
    if (c.message != nullptr) {
      ASSERT_EQ(ui.shown.size(), 3u);
      EXPECT_EQ(ui.shown[2].text, c.message);
    } else {
      EXPECT_EQ(ui.shown.size(), 2u);
    }
  }
}

TEST(WaitStrip, SweepsFromMinus240ToZero) {
  WaitStrip strip;
  std::vector<int> seen{strip.X()};
  // With the start position, seen gets 122 entries. The 240 units take 120 steps, 2 a step on
  // average, and step 121 returns to the start.
  for (int k = 0; k < 121; ++k) {
    strip.Step();
    seen.push_back(strip.X());
  }
  EXPECT_EQ(seen[0], -240);
  EXPECT_EQ(seen[120], 0);
  EXPECT_EQ(seen[121], -240);  // 121 positions, then again
  for (int x : seen) EXPECT_LE(x, 0);
}

TEST(EngineeringPassword, DefaultIsKeptHashedAndCanBeChanged) {
  constexpr std::string_view kDefault = "pelmorx";  // the password every station has had
  testing::TempDir dir("console_modes");
  const std::string path = dir.File("station.ini");
  const EngineeringPassword password(path);
  EXPECT_FALSE(password.Check("wrong"));
  EXPECT_TRUE(password.Check(kDefault));
  const std::string text = testing::TempDir::Read(path);
  // An encoded Argon2 hash begins with this marker, so the two searches together show that the
  // file holds a hash and not the plain text.
  EXPECT_NE(text.find("$argon2"), std::string::npos);
  EXPECT_EQ(text.find(kDefault), std::string::npos);

  ASSERT_TRUE(password.Change("n3w"));
  EXPECT_TRUE(password.Check("n3w"));
  // The default has to stop working after a change, so a lasting fallback to it would fail here.
  EXPECT_FALSE(password.Check(kDefault));
}

TEST(InstanceLock, SecondHolderIsRefused) {
  testing::TempDir dir("console_modes");
  InstanceLock first(dir.Path().string());
  ASSERT_TRUE(first.Acquire());
  // Asking again on the object that holds the lock succeeds; a second object on the same folder is
  // refused, even within one process.
  EXPECT_TRUE(first.Acquire());
  InstanceLock second(dir.Path().string());
  EXPECT_FALSE(second.Acquire());
}

}  // namespace
}  // namespace kx::console
