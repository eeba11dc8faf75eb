// The main window's flash auto-detection: the detection itself (console/flash_detection.h), the
// Auto Detect button below the Flash Setting page, the hidden engineering button (password, then
// the detection) and what the detection asks of the window: the checked ports, the idle state, the
// refresh's vendor-mode wait, the flash page's choice, the result window and the firmware files.
// Made with the auxiliary windows (it uses the flash page and the result window) and dropped
// before them.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <memory>

#include "console/flash_detection.h"
#include "console/operator_modes.h"
#include "console/station_session.h"
#include "main/aux_windows.h"
#include "main/panel_area.h"
#include "main/settings_pages_view.h"
#include "run/job.h"

namespace kx::gui {

struct DetectionParts {
  console::StationSession* session = nullptr;
  SettingsPagesView* pagesView = nullptr;
  AuxWindows* aux = nullptr;
  PanelArea* panels = nullptr;
  console::PasswordCheck password;
  // The window's idle state after the partition guard stopped the detection.
  std::function<void()> setIdle;
};

class DetectionBinding final : public QObject, private console::FlashDetectionView {
 public:
  // The button goes on the Flash Setting page of `pages` (unless a form brought its own), the
  // hidden button under `window`.
  DetectionBinding(DetectionParts parts, QWidget& window, QTabWidget& pages);
  ~DetectionBinding() override;

  QPushButton* Button() const { return button_; }
  console::FlashAutoDetect& Detection() { return *detection_; }

 private:
  void FlashAutoDetectBtnClick();
  // The hidden button: the detection after the engineering password.
  void SpeedButton6Click();
  bool PortChecked(int port) const override;
  void SetIdle() override;
  Task<void> WaitPortsReady() override;
  void ApplyDetected(const console::DetectedChoice& choice) override;
  void ShowResult(const console::DetectionResults& results) override;
  void ChooseFirmwareFiles() override;

  DetectionParts parts_;
  console::StationSession& session_;
  SettingsPagesView& pagesView_;
  AuxWindows& aux_;
  UiPort& ui_;
  std::unique_ptr<console::FlashAutoDetect> detection_;
  QPushButton* button_ = nullptr;
};

}  // namespace kx::gui
