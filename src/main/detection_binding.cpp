#include "main/detection_binding.h"

#include <QLayout>
#include <QToolButton>

#include "console/form_parameters.h"
#include "console/program_files.h"
#include "console/settings_pages.h"
#include "console/strict_int.h"
#include "kxlib/station.h"
#include "main/widget_names.h"
#include "windows/flash_detect_result_dialog.h"
#include "windows/window_support.h"

namespace kx::gui {

DetectionBinding::DetectionBinding(DetectionParts parts, QWidget& window, QTabWidget& pages)
    : parts_(std::move(parts)),
      session_(*parts_.session),
      pagesView_(*parts_.pagesView),
      aux_(*parts_.aux),
      ui_(session_.Ui()) {
  console::DetectionGate& gate = session_.Gate();
  console::StationModel& model = session_.Model();
  detection_ = std::make_unique<console::FlashAutoDetect>(
      gate, static_cast<console::FlashDetectionView&>(*this), ui_, session_.ProgramFolder());
  gate.SetRefresh([&model] { model.rescanTimer(); });
  gate.onRunningChanged = [&model](bool running) {
    // A removal meanwhile arms no re-scan; START and Refresh wait for the refresh after it.
    model.SetDetectionRunning(running);
  };
  button_ = pages.findChild<QPushButton*>("FlashAutoDetectBtn");
  if (button_ == nullptr) {
    // The Flash Setting page's form has no button of its own: it goes below the page.
    for (int k = 0; k < pages.count(); ++k) {
      if (pages.tabText(k) != "Flash Setting") continue;
      QWidget* tab = pages.widget(k);
      button_ = Named(new QPushButton("Auto Detect", tab), "FlashAutoDetectBtn");
      if (tab->layout() != nullptr) tab->layout()->addWidget(button_);
    }
  }
  if (button_ != nullptr)
    connect(button_, &QPushButton::clicked, this,
            windows::Guarded(&ui_, [this] { FlashAutoDetectBtnClick(); }));
  // The engineering way in: a button the window never shows.
  auto* hidden = Named(new QToolButton(&window), "SpeedButton6");
  hidden->hide();
  connect(hidden, &QToolButton::clicked, this,
          windows::Guarded(&ui_, [this] { SpeedButton6Click(); }));
}

DetectionBinding::~DetectionBinding() = default;

void DetectionBinding::SpeedButton6Click() {
  // A cancelled prompt counts as a wrong password, as an empty answer always has.
  if (!console::AskPassword(ui_, parts_.password)) {
    ui_.Message(console::kPasswordFailText);
    return;
  }
  FlashAutoDetectBtnClick();
}

void DetectionBinding::FlashAutoDetectBtnClick() {
  // The hidden engineering button comes here too: it is held as the Auto Detect button is.
  if (!session_.Model().Actions().autoDetect) return;
  // The detection ends in the page's round trip: a number that trip would refuse ends it before
  // any drive is read or any setting changed.
  if (console::FormContext* context = pagesView_.Context(); context != nullptr) {
    pagesView_.Take();
    if (!console::GuardUi(ui_, [context] { console::CheckFormParameter(*context); })) return;
  }
  detection_->FlashAutoDetectBtnClick();
}

bool DetectionBinding::PortChecked(int port) const {
  const PortPanelWidget* panel = parts_.panels->Panel(port);
  return panel != nullptr && panel->Checked();
}

void DetectionBinding::SetIdle() {
  if (parts_.setIdle) parts_.setIdle();
}

Task<void> DetectionBinding::WaitPortsReady() {
  co_await session_.Model().Refresh().WaitPortsReady();
}

void DetectionBinding::ApplyDetected(const console::DetectedChoice& choice) {
  pagesView_.Take();
  console::ApplyDetectedChoice(choice, TheStation().SettingBlock, session_.Form(),
                               [this] { aux_.flashChoice->UpdateFlashList(); });
  pagesView_.Show();
  aux_.flashChoice->FlashInfoChange();
}

void DetectionBinding::ShowResult(const console::DetectionResults& results) {
  const Station& station = TheStation();
  aux_.flashInfo->Fill(station.FlashList, results, station.SettingBlock);
  aux_.flashInfo->exec();
}

void DetectionBinding::ChooseFirmwareFiles() {
  if (console::SettingsPages* pages = pagesView_.Pages(); pages != nullptr)
    console::BinFileChkClick(pages->Pages());
  pagesView_.Show();
}

}  // namespace kx::gui
