// What the main window shows of its settings and files, from the program folder's own files
// through the start-up load, the first show, "Load INI" and the operator's choices: the status
// bar's panels, the settings file's name and checksum, the product model, the batch panel, the
// yield, the lock that a loaded file puts back, and the test items' sub pages.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <initializer_list>

#include "kxlib/crc32.h"
#include "main/gui_test_support.h"
#include "platform/profile_ini.h"
#include "sim/stand_in_images.h"
#include "test_paths.h"

namespace kx {
namespace {

using testing::WindowFixture;

struct Key {
  const char* section;
  const char* key;
  std::string value;
};

// The default settings file at `path`, with the keys a case sets.
void WriteSettings(const std::string& path, std::initializer_list<Key> keys) {
  std::filesystem::copy_file(testing::kDefaultSettings, path,
                             std::filesystem::copy_options::overwrite_existing);
  platform::ProfileIni ini(path);
  for (const Key& k : keys) ASSERT_TRUE(ini.WriteString(k.section, k.key, k.value)) << k.key;
}

void WriteYield(const std::string& logDir, int pass, int total) {
  std::filesystem::create_directories(logDir);
  platform::ProfileIni yield(logDir + "KXSSD.log");
  EXPECT_TRUE(yield.WriteString("TestRecord", "TotalTestCount", std::to_string(total)));
  EXPECT_TRUE(yield.WriteString("TestRecord", "NumberOfPass", std::to_string(pass)));
}

// A station folder with the sample part list and timing profile and the default settings (4
// channels, 2 banks, the keys given), started as the program starts its window and shown.
struct ShownWindow {
  explicit ShownWindow(const std::string& name, std::initializer_list<Key> keys = {},
                       const std::function<void(WindowFixture&)>& before = {})
      : f(1, {"kxstation"}, name) {
    for (const char* file : {"Flash.ini", "TMC.ini"})
      std::filesystem::copy_file(std::string(KX_TOOLS) + "/station/" + file, f.dir.File(file),
                                 std::filesystem::copy_options::overwrite_existing);
    WriteSettings(f.dir.File("KXMPTOOL.ini"), {{"FlashSetting", "Channel", "4"}});
    platform::ProfileIni ini(f.dir.File("KXMPTOOL.ini"));
    for (const Key& k : keys) EXPECT_TRUE(ini.WriteString(k.section, k.key, k.value)) << k.key;
    f.dir.Write("KXPlugInCount.log", "[PlugInRecord]\nMaxPlugInCount=1000\n");
    if (before) before(f);
    gui::MainWindowSetup setup = f.Setup();
    window = std::make_unique<gui::MainWindow>(setup);
    EXPECT_EQ(window->StartFailure(), 0);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  ~ShownWindow() { testing::SettledClose(*window); }

  template <class W = QWidget>
  W* Control(const char* name) const {
    for (W* w : window->findChildren<W*>())
      if (w->accessibleName() == QString::fromUtf8(name)) return w;
    ADD_FAILURE() << "no control " << name;
    return nullptr;
  }
  std::string Status(int panel) const {
    const std::string name = "StatusBar1Panel" + std::to_string(panel);
    auto* label = Control<QLabel>(name.c_str());
    return label != nullptr ? label->text().toStdString() : std::string("?");
  }
  void Unlock() {
    f.ui.Push(std::optional<std::string>(std::string(testing::kTestPassword)));
    window->LockButton()->click();
    ASSERT_TRUE(window->SaveIniButton()->isEnabled());
  }
  bool PagesEnabled() const {
    for (int k = 0; k < window->Pages()->count(); ++k)
      if (!window->Pages()->widget(k)->isEnabled()) return false;
    return true;
  }
  // The operator's "Load INI" with `path` chosen in its dialog.
  void LoadIni(const std::string& path) {
    f.ui.Push(std::optional<std::string>(path));
    auto* load = Control<QPushButton>("INILoadBtn");
    ASSERT_NE(load, nullptr);
    load->click();
  }

  WindowFixture f;
  std::unique_ptr<gui::MainWindow> window;
};

// The first panel's line for the part: "Flash: <name>(<info word>), Channel: .., Bank: ..".
bool FlashLine(const std::string& line, const std::string& part) {
  return line.starts_with("Flash: " + part + ", Channel: ") &&
         line.find(", Bank: ") != std::string::npos;
}

TEST(WindowShows, TheStatusBarShowsTheFlashChoiceTheFirmwareFilesAndTheProgramVersions) {
  // The SATA image of the settings' part (WBG) beside the program; the other parts have none.
  ShownWindow s("status", {}, [](WindowFixture& f) {
    std::string error;
    ASSERT_TRUE(sim::WriteStandInImages(
        f.dir.Path(), sim::StandInFirmwareImages("FDCCBAHA.bin", "FDCCUAHA.bin"), error))
        << error;
  });
  EXPECT_EQ(s.Status(0), "Flash: WBG(0x0852), Channel: 4, Bank: 2");
  EXPECT_EQ(s.Status(1), "FDCCBAHA.bin (KX1.021 )");
  const std::string versions = s.Status(2);
  EXPECT_EQ(versions.rfind("GDP.bin(", 0), 0u) << versions;
  EXPECT_TRUE(versions.ends_with(", SYS(0.21.101.010.12.40000)")) << versions;
  EXPECT_EQ(s.Status(3), "");

  // The operator chooses the second vendor (its first part) and then its second part.
  s.Unlock();
  auto* vendor = s.Control<QComboBox>("FlashVendorCmbx");
  auto* part = s.Control<QComboBox>("FlashCodeCmBx");
  ASSERT_NE(vendor, nullptr);
  ASSERT_NE(part, nullptr);
  QTest::keyClick(vendor, Qt::Key_Down);
  EXPECT_EQ(vendor->currentText(), "Cellix");
  EXPECT_TRUE(FlashLine(s.Status(0), "CX32(0x0A8A)")) << s.Status(0);
  EXPECT_EQ(s.Status(1), "BDCBBBHA.bin");  // no such file: its name alone
  EXPECT_TRUE(s.Status(2).ends_with(", SYS(.....)")) << s.Status(2);
  QTest::keyClick(part, Qt::Key_Down);
  EXPECT_TRUE(FlashLine(s.Status(0), "CX64(0x2A53)")) << s.Status(0);
}

TEST(WindowShows, TheSettingsFilesChecksumIsShownOnlyWhereTheSettingsAskForIt) {
  for (const char* enabled : {"1", "0"}) {
    SCOPED_TRACE(enabled);
    ShownWindow s(std::string("crc") + enabled, {{"Setting", "EnCRCLabel", enabled}});
    auto* crc = s.Control<QLabel>("CRC32Label");
    ASSERT_NE(crc, nullptr);
    char expected[24];
    std::snprintf(expected, sizeof expected, "CRC32: %X",
                  GetFileCRC32(s.f.dir.File("KXMPTOOL.ini")));
    EXPECT_EQ(crc->text().toStdString(), expected);
    EXPECT_EQ(crc->isVisible(), std::string(enabled) == "1");
    auto* name = s.Control<QLineEdit>("INIFileEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "KXMPTOOL.ini");
    EXPECT_TRUE(name->isReadOnly());
  }
}

TEST(WindowShows, LoadIniShowsTheFileItsProductModelBatchPanelAndYield) {
  ShownWindow s("loadini", {}, [](WindowFixture& f) { WriteYield(f.dir.File("log/"), 3, 5); });
  auto* product = s.Control<QLabel>("ProdModalPanel");
  auto* batch = s.Control("PanelBatchMode");
  auto* yield = s.Control<QLineEdit>("YieldEdit");
  auto* name = s.Control<QLineEdit>("INIFileEdit");
  auto* crc = s.Control<QLabel>("CRC32Label");
  ASSERT_TRUE(product && batch && yield && name && crc);
  // The batch panel stands on the "Batch Mode" page: shown there when the page is offered.
  const auto batchShown = [&] {
    QTabWidget* pages = s.window->Pages();
    for (int k = 0; k < pages->count(); ++k) {
      if (pages->tabText(k) != "Batch Mode") continue;
      if (!pages->isTabVisible(k)) return batch->isVisible();
      pages->setCurrentIndex(k);
      return batch->isVisible() && batch->width() > 0;
    }
    return false;
  };
  // The default product ("KX") shows no model; no batch mode.
  EXPECT_FALSE(product->isVisible());
  EXPECT_FALSE(batchShown());
  EXPECT_EQ(yield->text(), "3 / 5");
  const QString startCrc = crc->text();

  const std::string otherLog = s.f.dir.File("otherlog/");
  WriteYield(otherLog, 7, 9);
  std::filesystem::create_directories(s.f.dir.File("cfg"));
  const std::string other = s.f.dir.File("cfg/line2.ini");
  WriteSettings(other, {{"FlashSetting", "Channel", "4"},
                        {"Setting", "ProductModel", "KX-PRO 512"},
                        {"RDSetting", "EnBatchMode", "1"},
                        {"Setting", "LogPath", otherLog}});
  s.LoadIni(other);
  EXPECT_EQ(name->text(), "line2.ini");
  EXPECT_NE(crc->text(), startCrc);
  EXPECT_TRUE(product->isVisible());
  EXPECT_EQ(product->text(), "KX-PRO 512");
  EXPECT_TRUE(batchShown());
  EXPECT_EQ(yield->text(), "7 / 9");

  // Back to a file without them: both are hidden again.
  s.LoadIni(s.f.dir.File("KXMPTOOL.ini"));
  EXPECT_EQ(name->text(), "KXMPTOOL.ini");
  EXPECT_FALSE(product->isVisible());
  EXPECT_FALSE(batchShown());
  EXPECT_EQ(yield->text(), "3 / 5");
}

TEST(WindowShows, ALoadedFileWithAnMPVersionLocksTheUnlockedPagesAgain) {
  struct Case {
    const char* mpVersion;
    bool unlocked;
  };
  for (const Case c : {Case{"1", false}, Case{"0", true}}) {
    SCOPED_TRACE(c.mpVersion);
    ShownWindow s(std::string("relock") + c.mpVersion);
    s.Unlock();
    ASSERT_TRUE(s.PagesEnabled());
    const std::string other = s.f.dir.File("line.ini");
    WriteSettings(other, {{"FlashSetting", "Channel", "4"}, {"Setting", "MPVersion", c.mpVersion}});
    s.LoadIni(other);
    EXPECT_EQ(s.PagesEnabled(), c.unlocked);
    EXPECT_EQ(s.window->SaveIniButton()->isEnabled(), c.unlocked);
    EXPECT_EQ(s.window->LockButton()->isChecked(), !c.unlocked);
    // A locked station asks for the password again; an unlocked one locks with the button.
    if (!c.unlocked) s.Unlock();
    if (c.unlocked) s.window->LockButton()->click();
    EXPECT_EQ(s.PagesEnabled(), !c.unlocked);
  }
}

TEST(WindowShows, TheTestItemListShowsThePageOfTheChosenItem) {
  ShownWindow s("subpages");
  s.Unlock();
  auto* list = s.Control<QListWidget>("FunCheckListBox");
  auto* pages = s.Control<QTabWidget>("PageControl2");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(pages, nullptr);
  const auto choose = [&](const char* entry) {
    const QList<QListWidgetItem*> found = list->findItems(entry, Qt::MatchExactly);
    if (found.size() != 1) return false;
    const QRect rect = list->visualItemRect(found[0]);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    return list->currentItem() == found[0];
  };
  const auto visibleTabs = [pages] {
    std::vector<std::string> tabs;
    for (int k = 0; k < pages->count(); ++k)
      if (pages->isTabVisible(k)) tabs.push_back(pages->tabText(k).toStdString());
    return tabs;
  };
  // The first show selected the first entry, whose page is shown.
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(visibleTabs(), std::vector<std::string>{"OP_FlashModule"});

  struct Case {
    const char* entry;
    const char* page;  // "": an item without a page of its own
    const char* shown;
    const char* notShown;
  };
  const Case cases[] = {
      {"Download", "OP_Download", "SNLengthSpin", "CheckID1"},
      {"Preformat", "OP_PFormat", "LaterChk", "SNLengthSpin"},
      {"Flash Module Test", "OP_FlashModule", "CheckID1", "LaterChk"},
      {"Bus Interface Test", "", nullptr, "CheckID1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(choose(c.entry));
    if (*c.page == '\0') {
      EXPECT_TRUE(visibleTabs().empty());
      EXPECT_FALSE(pages->isVisible());
    } else {
      EXPECT_EQ(visibleTabs(), std::vector<std::string>{c.page});
      EXPECT_TRUE(pages->isVisible());
      EXPECT_EQ(pages->tabText(pages->currentIndex()).toStdString(), c.page);
    }
    if (c.shown != nullptr) {
      EXPECT_TRUE(s.Control(c.shown)->isVisible());
    }
    EXPECT_FALSE(s.Control(c.notShown)->isVisible());
  }
  // A key in the list picks the entry above, and its page.
  ASSERT_TRUE(choose("Download"));
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentItem()->text(), "Preformat");
  EXPECT_EQ(visibleTabs(), std::vector<std::string>{"OP_PFormat"});
}

}  // namespace
}  // namespace kx
