// The main window started as the program starts it, on a folder holding the default settings
// with some keys changed and the station's sample part list and timing profile, and what the
// window tests do with it: press its controls, run a
// round, look at the batch panel.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/program_files.h"
#include "main/gui_test_support.h"
#include "platform/profile_ini.h"
#include "run/run_records.h"
#include "sim/stand_in_images.h"
#include "test_paths.h"

namespace kx::testing {

// [section] key=value changes of the default settings file.
struct Key {
  const char* section;
  const char* key;
  std::string value;
};

inline bool Has(const std::vector<std::string>& list, const std::string& item) {
  return std::ranges::find(list, item) != list.end();
}

// The steps a port ran, without START's partition check.
inline std::vector<std::string> Calls(const WindowFixture& f, int port) {
  std::vector<std::string> calls = f.rig->Steps().Calls(port);
  std::erase(calls, "HasNtfsPartition");
  return calls;
}

// The program started on a folder holding the default settings with `keys` changed and the
// station's sample part list and timing profile.
class StationWindow {
 public:
  // With `drive` the station's own steps work drives made so.
  // `parts` are lines added to the station's flash part list.
  explicit StationWindow(const std::vector<Key>& keys, int drives = 2,
                         const std::function<void(sim::SimDriveConfig&)>& drive = {},
                         const std::vector<Key>& parts = {})
      : f(drives, {"kxstation"}, "controls") {
    if (drive) {
      testing::StationRig::Options o;
      o.drives = drives;
      o.folder = f.dir.Path().string();
      o.console = false;
      o.realSteps = true;
      o.driveConfig = drive;
      f.rig.reset();
      f.rig = std::make_unique<testing::StationRig>(o);
    }
    std::filesystem::copy_file(testing::kDefaultSettings, f.dir.File("KXMPTOOL.ini"),
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* file : {"Flash.ini", "TMC.ini"})
      std::filesystem::copy_file(testing::kStationSamples + "/" + file, f.dir.File(file),
                                 std::filesystem::copy_options::overwrite_existing);
    // The simulated drives carry SPI flash, as the station's new folder says.
    WriteKeys(f.dir.File("KXMPTOOL.ini"), {{"FwSetting", "EnSPI", "1"}});
    WriteKeys(f.dir.File("KXMPTOOL.ini"), keys);
    WriteKeys(f.dir.File("Flash.ini"), parts);
    for (int k = 0; k < 4; ++k) f.ui.Push(std::optional<std::string>("1000"));  // plug-in limit
    gui::MainWindowSetup setup = f.Setup();
    f.window = std::make_unique<gui::MainWindow>(setup);
    // The first show applies the settings' flash part and chooses the firmware files.
    f.window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
    f.ui.replies.clear();
    f.ui.shown.clear();
  }

  static void WriteKeys(const std::string& path, const std::vector<Key>& keys) {
    platform::ProfileIni ini(path);
    for (const Key& k : keys) ASSERT_TRUE(ini.WriteString(k.section, k.key, k.value)) << k.key;
  }

  gui::MainWindow& W() { return *f.window; }

  // The operator's Refresh, served to its end.
  void Refresh() {
    W().RefreshBtnClick();
    testing::Settle(W());
  }

  template <class T>
  T* Control(const char* name) {
    T* control = W().findChild<T*>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // The operator's choice of an item in a combo box.
  void Choose(const char* combo, const QString& item) {
    QComboBox* box = Control<QComboBox>(combo);
    const int index = box->findText(item);
    ASSERT_GE(index, 0) << item.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }

  // The operator types a new text into an edit (replacing what it held).
  void Type(const char* edit, const char* text) {
    QLineEdit* e = Control<QLineEdit>(edit);
    e->selectAll();
    e->del();
    QTest::keyClicks(e, text);
  }

  void Unlock() {
    f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
    W().LockButton()->click();
    f.ui.shown.clear();
  }

  void ShowPage(const char* caption) {
    QTabWidget* pages = W().Pages();
    for (int k = 0; k < pages->count(); ++k)
      if (pages->tabText(k) == caption) pages->setCurrentIndex(k);
    ASSERT_EQ(pages->tabText(pages->currentIndex()), caption);
  }

  void Start() {
    // The firmware images under the names the firmware file choice gave the chosen part.
    const std::string sata = TheRunRecords().APGlobal.SataBinName;
    std::string error;
    ASSERT_TRUE(sim::WriteStandInImages(
        f.dir.Path().string() + "/",
        sim::StandInFirmwareImages(sata, console::UsbFirmwareName(sata)), error))
        << error;
    ASSERT_TRUE(W().StartButton()->isEnabled());
    W().StartButton()->click();
    testing::Settle(W());
  }

  std::string Saved(const char* key) {
    const std::string text = testing::TempDir::Read(f.dir.File("KXMPTOOL.ini"));
    const std::string prefix = std::string("\n") + key + "=";
    const size_t at = text.find(prefix);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + prefix.size();
    return text.substr(from, text.find_first_of("\r\n", from) - from);
  }

  WindowFixture f;
};

// The items a short round runs: the bus interface test and the download.
inline const std::vector<Key> kRoundKeys = {
    {"FlashSetting", "Channel", "4"},
    {"FwSetting", "DiffRatioRange", "10"},
    {"TestItems", "EnSataTest", "1"},
    {"TestItems", "EnDownload", "1"},
};

inline std::vector<Key> With(std::vector<Key> keys, const std::vector<Key>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// A round that hands out serial numbers and UIDs, each drive the next.
inline const std::vector<Key> kHandOutKeys =
    With(kRoundKeys, {{"DeviceSetting", "SerialNum", "KX0000000001"},
                      {"DeviceSetting", "SNAutoInc", "1"},
                      {"DeviceSetting", "UID", "5A0000001"},
                      {"DeviceSetting", "UIDAutoInc", "1"}});

// Runs `act` on the main thread while the next round works its drives: port 1's first item waits
// until it has run. The flag says whether it ran.
inline std::shared_ptr<std::atomic<bool>> WhileTheRoundRuns(StationWindow& s,
                                                            std::function<void()> act) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto asked = std::make_shared<std::atomic<bool>>(false);
  s.f.rig->Steps().OnStep("BusInterfaceTest", [&s, act = std::move(act), ran, asked](int port) {
    if (port != 0 || asked->exchange(true)) return;
    s.f.rig->PostToMain([act, ran] {
      act();
      *ran = true;
    });
    for (int wait = 0; wait < 10'000 && !*ran; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  return ran;
}

struct BatchPanelView {
  std::string label;
  QRgb colour = 0;
  bool whole = false;
};

inline BatchPanelView SeeBatchPanel(StationWindow& s) {
  auto* panel = s.Control<QWidget>("PanelBatchMode");
  auto* label = s.Control<QLabel>("LabelBatchModeRound");
  BatchPanelView view;
  view.label = label->text().toStdString();
  const QImage drawn = panel->grab().toImage();
  view.colour = drawn.pixel(4, drawn.height() / 2) & RGB_MASK;
  // On screen: the label's text fits the label, and the label shows in the page unclipped.
  const int text = label->fontMetrics().horizontalAdvance(label->text());
  view.whole = panel->isVisible() && label->isVisible() && text > 0 &&
               text <= label->contentsRect().width() &&
               label->visibleRegion().boundingRect() == label->rect();
  return view;
}

}  // namespace kx::testing
