// The main window's auxiliary windows: made once the start-up has loaded the settings, children of
// the main window, deleted with it (before the MES client and the flash page they use). The title
// and the work-order windows are asked at the first show.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "console/form_state.h"
#include "console/mes_exchange.h"
#include "console/title_form.h"
#include "main/flash_choice_page.h"
#include "run/ui_port.h"

namespace kx::windows {
class TitleDialog;
class ErrorDialog;
class FlashDetectResultDialog;
class DetailDialog;
class WorkOrderDialog;
class PatternDialog;
class RdtReaderDialog;
class InputBoxDialog;
class FlashReaderDialog;
}  // namespace kx::windows

namespace kx::gui {

class SettingsPagesView;

// The windows, in the order they are made (null before Create).
struct AuxWindows {
  AuxWindows() = default;
  AuxWindows(const AuxWindows&) = delete;
  AuxWindows& operator=(const AuxWindows&) = delete;
  ~AuxWindows() { DeleteWindows(); }

  void Create(QWidget& parent, console::FormState& form, SettingsPagesView& pages, UiPort& ui,
              const std::string& programFolder);
  void DeleteWindows();

  // Before the first show: the title window, modally, when the settings ask for it; the
  // dialog's result (-1: not shown).
  int ShowTitle();
  // The title window's answer when the operator accepted it.
  const console::TitleCore* AcceptedTitle() const;
  // The work order asked when the settings ask for it: what became of it.
  enum class WorkOrder { NotAsked, Answered, Refused };
  WorkOrder AskWorkOrder();

  std::unique_ptr<console::MesClient> mes;
  std::unique_ptr<FormFlashChoicePage> flashChoice;
  windows::TitleDialog* title = nullptr;
  windows::ErrorDialog* error = nullptr;
  windows::FlashDetectResultDialog* flashInfo = nullptr;
  windows::DetailDialog* detail = nullptr;
  windows::WorkOrderDialog* workOrder = nullptr;
  windows::PatternDialog* pattern = nullptr;
  windows::RdtReaderDialog* rdtReader = nullptr;
  windows::InputBoxDialog* inputBox = nullptr;
  windows::FlashReaderDialog* readFlash = nullptr;
  int titleResult = -1;
};

}  // namespace kx::gui
