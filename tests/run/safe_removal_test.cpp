// Safe removal on the simulated station and the fake clock: one removal thread per selected
// drive, vetoes retried, the refresh afterwards and the warning when drives remain.
#include "run/safe_removal.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "refresh_test_support.h"

namespace kx {
namespace {

// Counts the removal requests per device instance on their way to the station.
class CountingEjector final : public platform::Ejector {
 public:
  explicit CountingEjector(platform::Ejector& inner) : inner_(inner) {}
  platform::EjectResult Eject(uint32_t devInst) override {
    {
      std::lock_guard lock(mutex_);
      ++requests_[devInst];
    }
    return inner_.Eject(devInst);
  }
  int Requests(uint32_t devInst) {
    std::lock_guard lock(mutex_);
    return requests_[devInst];
  }

 private:
  platform::Ejector& inner_;
  std::mutex mutex_;
  std::map<uint32_t, int> requests_;
};

class SafeRemovalTest : public testing::RefreshFixture {
 protected:
  platform::Backends Counted() {
    platform::Backends b = Backends();
    b.ejector = &ejector;
    return b;
  }
  CountingEjector ejector{station};
  platform::ScopedPlatform counted{Counted()};
  SafeRemoval removal{refresh, view, prompts};
};

TEST_F(SafeRemovalTest, WithoutAMatchedDriveNothingHappens) {
  testing::RunToEnd(refresh.EnumUSBDevice());
  view.safeRemove.reset();
  platform.debug.Clear();
  testing::RunToEnd(removal.SafeRmBtnClick());
  EXPECT_FALSE(view.safeRemove);
  EXPECT_EQ(RefreshesRun(), 0);
  EXPECT_TRUE(prompts.warnings.empty());
}

TEST_F(SafeRemovalTest, SelectedDrivesAreRemovedSideBySide) {
  for (int p = 1; p <= 4; ++p) PlugDrive(p);
  testing::RunToEnd(refresh.EnumUSBDevice());
  ASSERT_EQ(run->MatchedDeviceCount, 4u);
  testing::RunToEnd(removal.SafeRmBtnClick());
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(station.DriveAt(root, p), nullptr) << p;
  EXPECT_EQ(run->MatchedDeviceCount, 0u);
  EXPECT_EQ(view.safeRemove, SafeRemoveColour::Green);  // the refresh found none
  EXPECT_TRUE(prompts.warnings.empty());
  EXPECT_EQ(RefreshesRun(), 2);
}

TEST_F(SafeRemovalTest, AnUncheckedDriveStaysAndTheOperatorIsWarned) {
  PlugDrive(1);
  PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  const uint32_t kept = Live(1).ParentDevInst;
  view.unchecked = {1};
  testing::RunToEnd(removal.SafeRmBtnClick());
  EXPECT_EQ(station.DriveAt(root, 1), nullptr);
  EXPECT_NE(station.DriveAt(root, 2), nullptr);
  EXPECT_EQ(ejector.Requests(kept), 0);
  EXPECT_EQ(run->MatchedDeviceCount, 1u);
  EXPECT_EQ(view.safeRemove, SafeRemoveColour::WindowText);
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: Unable to remove all device!"});
}

TEST_F(SafeRemovalTest, AVetoedDriveIsAskedAgainAfterAPause) {
  struct Case {
    const char* name;
    int vetoes;
    int requests;     // removal requests the thread makes
    uint64_t paused;  // its pauses
    bool removed;
  };
  const Case cases[] = {
      {"no veto", 0, 1, 0, true},
      // Round 1: refused, pause, refused again; round 2 removes it.
      {"two vetoes", 2, 3, 500, true},
      // Round 3's second request removes it; round 4 finds it gone.
      {"five vetoes", 5, 7, 1500, true},
      // Refused for ever: five rounds, about 2.5 s of pauses.
      {"always", 1000, 10, 2500, false},
  };
  int port = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugDrive(port);
    testing::RunToEnd(refresh.EnumUSBDevice());
    const uint32_t devInst = Live(port - 1).ParentDevInst;
    station.ScriptEjectVeto(root, port, c.vetoes, "volume in use");
    const uint64_t before = platform.clock.TotalSleptMs();
    EjectDeviceThread(devInst);
    EXPECT_EQ(ejector.Requests(devInst), c.requests);
    EXPECT_EQ(platform.clock.TotalSleptMs() - before, c.paused);
    EXPECT_EQ(station.DriveAt(root, port) == nullptr, c.removed);
    ++port;
  }
}

TEST_F(SafeRemovalTest, AVetoForEverEndsWithTheWarningAfterTheRefresh) {
  PlugDrive(1);
  PlugDrive(2);
  testing::RunToEnd(refresh.EnumUSBDevice());
  station.ScriptEjectVeto(root, 2, 1000, "volume in use");
  testing::RunToEnd(removal.SafeRmBtnClick());
  EXPECT_EQ(station.DriveAt(root, 1), nullptr);
  EXPECT_NE(station.DriveAt(root, 2), nullptr);
  EXPECT_EQ(ejector.Requests(Live(1).ParentDevInst), 2 * kEjectRounds);
  EXPECT_EQ(prompts.warnings, std::vector<std::string>{"Warning: Unable to remove all device!"});
}

}  // namespace
}  // namespace kx
