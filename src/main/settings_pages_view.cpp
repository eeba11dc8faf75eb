#include "main/settings_pages_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "console/flash_choice.h"
#include "console/form_parameters.h"
#include "console/program_files.h"
#include "console/strict_int.h"
#include "console/test_items.h"
#include "console/window_rules.h"
#include "kxlib/station.h"
#include "main/widget_names.h"
#include "run/run_records.h"
#include "ui_device_setting_page.h"
#include "ui_flash_setting_page.h"
#include "ui_identify_setting_page.h"
#include "ui_test_items_page.h"
#include "windows/window_support.h"

namespace kx::gui {
namespace {

// A small shape or label that tells a press with or without Ctrl (the hidden mode switches).
class PressArea final : public QLabel {
 public:
  PressArea(const QString& name, const QString& text, QWidget* parent,
            std::function<void(bool ctrl)> pressed)
      : QLabel(text, parent), pressed_(std::move(pressed)) {
    setObjectName(name);
    setAccessibleName(name);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_(event->modifiers().testFlag(Qt::ControlModifier));
  }

 private:
  std::function<void(bool)> pressed_;
};

}  // namespace

SettingsPagesView::SettingsPagesView(console::StationSession& session, UiPort& ui)
    : session_(session), ui_(ui), form_(session.Form()) {}

void SettingsPagesView::Build(QTabWidget* pages, std::function<void(bool)> specialShape) {
  pages_ = pages;
  const auto page = [this](std::string_view caption) {
    for (int k = 0; k < pages_->count(); ++k)
      if (pages_->tabText(k) == Q(caption)) return pages_->widget(k);
    return static_cast<QWidget*>(nullptr);
  };
  FillSettingsPage<Ui::TestItemsPage>(pages_, "Test Items");
  FillSettingsPage<Ui::FlashSettingPage>(pages_, "Flash Setting");
  FillSettingsPage<Ui::DeviceSettingPage>(pages_, "Device Setting");
  FillSettingsPage<Ui::IdentifySettingPage>(pages_, "Identify Setting");
  // The radio buttons of a group exclude each other only within it.
  const std::vector<std::vector<const char*>> groups = {
      {"SNDecimal", "SNHexadecimal"},
      {"LaterChk", "EarlyChk", "EraseChk", "InheritChk"},
      {"UIDDecimal", "UIDHexadecimal"}};
  for (const auto& names : groups) {
    auto* group = new QButtonGroup(pages_);
    for (const char* name : names)
      if (auto* radio = pages_->findChild<QRadioButton*>(name)) group->addButton(radio);
  }
  // The hidden switches: a Ctrl+press on either shape enters the special mode; a Ctrl+click on
  // "Type " shows or hides the DRAM options.
  for (auto [caption, name] :
       {std::pair{"F/W Setting", "SpecialTipShape"}, std::pair{"RDT F/W Setting", "Shape1"}}) {
    auto* shape = new PressArea(name, {}, page(caption), specialShape);
    shape->setGeometry(2, 2, 15, 15);
  }
  QWidget* dram = page("Dram Setting");
  auto* dramBox = new QGroupBox("DRAM", dram);
  dramBox->setObjectName("DramGroupBox");
  dramBox->setAccessibleName("DramGroupBox");
  dramBox->setGeometry(80, 2, 300, 120);
  dramBox->hide();
  auto* type = new PressArea("Label27", "Type ", dram, [dramBox](bool ctrl) {
    if (ctrl) dramBox->setVisible(!dramBox->isVisible());
  });
  type->setGeometry(4, 4, 60, 18);
  formView_ = std::make_unique<FormView>(form_, pages_);
}

bool SettingsPagesView::StartSession(QPushButton* loadIni, QPushButton* saveIni,
                                     std::function<void()> capsLockOff,
                                     std::function<void()> loaded) {
  session_.SetCapsLockOff(capsLockOff ? std::move(capsLockOff)
                                      : [] { windows::CapsLockOffWhereSupported(); });
  if (!session_.LoadAtStart()) return false;
  settingsPages_ = session_.Pages();
  formContext_ = &settingsPages_->Copy();
  settingsFiles_ = session_.Files();
  // Each only while the window offers it (a click that reaches a disabled button does nothing).
  connect(loadIni, &QPushButton::clicked, this,
          windows::Guarded(ui_, [this, loaded = std::move(loaded)] {
            if (!session_.Model().Actions().loadIni) return;
            // The load re-applies the lock itself (a file with an MPVersion locks the pages
            // again).
            settingsFiles_->INILoadBtnClick();
            ShowForm();
            if (loaded) loaded();
          }));
  // The save takes the controls itself: a refused number saves nothing.
  connect(saveIni, &QPushButton::clicked, this, windows::Guarded(ui_, [this] {
            if (!session_.Model().Actions().saveIni) return;
            formView_->Take();
            settingsFiles_->INISaveBtnClick();
          }));
  return true;
}

std::function<void()> SettingsPagesView::OperatorAction(void (*handler)(console::PagesContext&),
                                                        Combo combo) {
  return [this, handler, combo] {
    const int before = combo != nullptr ? (form_.*combo).index : -1;
    formView_->Take();
    try {
      handler(settingsPages_->Pages());
    } catch (const console::ConversionError&) {
      // The combo shows its choice as before.
      if (combo != nullptr) (form_.*combo).index = before;
      formView_->Show();
      throw;
    }
    formView_->Show();
  };
}

void SettingsPagesView::Bind() {
  if (!formContext_) return;
  console::FillFormChoices(form_, formContext_->channel_choices, formContext_->bank_choices,
                           TheRunRecords().HubPortCount);
  console::ReapplySettingsLock(form_);
  ShowForm();
  formView_->Bind(*settingsPages_);
  // START and the round read the pages through the model.
  session_.Model().SetFormPort(this);
  using F = console::FormState;
  const std::pair<const char*, Combo> flashChoices[] = {{"FlashVendorCmbx", &F::FlashVendorCmbx},
                                                        {"FlashCodeCmBx", &F::FlashCodeCmBx},
                                                        {"FlashChanCmBx", &F::FlashChanCmBx},
                                                        {"FlashBankCmBx", &F::FlashBankCmBx}};
  for (const auto& [name, combo] : flashChoices) {
    auto* box = pages_->findChild<QComboBox*>(name);
    if (box == nullptr) continue;
    const auto handler = combo == &F::FlashVendorCmbx ? &console::FlashVendorCmbxChange
                         : combo == &F::FlashCodeCmBx ? &console::FlashCodeCmBxChange
                                                      : &console::FlashInfoChange;
    connect(box, &QComboBox::activated, this,
            windows::Guarded(ui_, OperatorAction(handler, combo)));
  }
  for (const char* name : {"SataBinChk", "UsbBinChk"})
    if (auto* box = pages_->findChild<QCheckBox*>(name))
      connect(box, &QCheckBox::clicked, this,
              windows::Guarded(ui_, OperatorAction(&console::BinFileChkClick)));
  if (auto* items = pages_->findChild<QListWidget*>("FunCheckListBox"))
    connect(items, &QListWidget::itemChanged, this,
            windows::Guarded(ui_, OperatorAction(&console::FunCheckListBoxClickCheck)));
}

void SettingsPagesView::Take() {
  if (formView_) formView_->Take();
}

void SettingsPagesView::Show() {
  if (formView_) formView_->Show();
}

void SettingsPagesView::ConnectionChosen() {
  // The expected-drive choice belongs to the pages' state: its choice is the settings' at once.
  formView_->Take();
  if (formContext_ != nullptr) {
    console::ConnectionChkCmboxChange(*formContext_);
  } else {
    console::ChooseExpectedDrives(form_);
  }
}

void SettingsPagesView::EnterMode(bool engineering) {
  console::EnterMode(engineering, form_, ui_, [this] { Take(); });
  pages_->setTabVisible(6, true);  // "RD"
  // What the operator typed and has not taken yet stays on the controls.
  Show();
  // The firmware file choice sees the mode (the default firmware name, the special mode).
  if (settingsPages_) {
    console::BinFileChkClick(settingsPages_->Pages());
    formView_->Show();
  }
}

void SettingsPagesView::TakeTitleAnswer(const console::TitleCore& title) {
  console::TakeTitleAnswer(title, form_);
  Show();
  if (auto* edit = pages_->findChild<QLineEdit*>("SerialNumEdit"))
    edit->setText(Q(form_.SerialNumEdit.text));
  if (auto* check = pages_->findChild<QCheckBox*>("SNIncChk"))
    check->setChecked(form_.SNIncChk.checked);
}

void SettingsPagesView::ApplyChoices() {
  if (!settingsPages_) return;
  // The flash part of the settings applied when its list is there, then the test-item list's
  // check handler (which also chooses the firmware files).
  Take();
  session_.ApplyChoices();
  Show();
}

void SettingsPagesView::SelectFirstItem() {
  // The test-item list's first entry selected, and its sub page the one shown.
  if (formView_ && !form_.FunCheckListBox.entries.empty()) {
    formView_->Take();
    form_.FunCheckListBox.selected = 0;
    console::SubPageControl(form_.FunCheckListBox, form_.PageControl2);
    formView_->Show();
  }
  // The settings file's checksum only where the settings ask for it.
  form_.CRC32Label.visible = TheStation().SettingBlock.EnCRCLabel != 0;
  formView_->Show();
}

bool SettingsPagesView::TakeForm() {
  if (!formContext_) return true;
  bool taken = false;
  windows::Guarded(ui_, [this, &taken] {
    formView_->Take();
    taken = session_.PagesPort()->TakeForm();
  })();
  return taken;
}

void SettingsPagesView::ApplyFlashChoice() {
  if (!formContext_) return;
  windows::Guarded(ui_, [this] { session_.PagesPort()->ApplyFlashChoice(); })();
}

void SettingsPagesView::ShowForm() {
  windows::Guarded(ui_, [this] {
    if (formContext_) session_.PagesPort()->ShowForm();
    formView_->Show();
  })();
}

bool SettingsPagesView::ReadControls(ConsoleControls& controls) {
  if (!formContext_) return true;  // nothing loaded: the console's values stay
  bool read = false;
  windows::Guarded(ui_, [this, &controls, &read] {
    formView_->Take();
    read = session_.PagesPort()->ReadControls(controls);
  })();
  return read;
}

void SettingsPagesView::ShowCounters(std::string_view serial, std::string_view uid) {
  windows::Guarded(ui_, [&] {
    if (session_.PagesPort()) session_.PagesPort()->ShowCounters(serial, uid);
    // The edits are what the next take of the controls reads.
    for (const auto& [name, text] :
         {std::pair{"SerialNumEdit", serial}, std::pair{"UIDLEdit", uid}})
      if (auto* edit = pages_->findChild<QLineEdit*>(name))
        edit->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  })();
}

}  // namespace kx::gui
