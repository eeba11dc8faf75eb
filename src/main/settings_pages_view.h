// The main window's settings pages: their Designer forms on the page control, bound to the pages'
// state (FormView) and to the session's page handlers, and given to the model as the pages START
// and the round read (console/form_port.h).
//
// The operator's choices (a combo's activated, never its index change) run the pages' handlers on
// what the controls hold, then show what they changed; a refused number ends the action with its
// message.
#pragma once

#include <QObject>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <memory>

#include "console/form_port.h"
#include "console/form_state.h"
#include "console/settings_files.h"
#include "console/settings_pages.h"
#include "console/station_model.h"
#include "console/station_session.h"
#include "console/title_form.h"
#include "main/form_view.h"
#include "run/ui_port.h"

namespace kx::gui {

class SettingsPagesView final : public QObject, public console::FormPort {
 public:
  SettingsPagesView(console::StationSession& session, UiPort& ui);

  // The forms on `pages` (one tab per settings page caption) and the pages' view on them.
  // `specialShape` gets a press on the hidden mode shapes (true: with Ctrl).
  void Build(QTabWidget* pages, std::function<void(bool ctrl)> specialShape);
  // The session's start-up load; then Load INI and Save INI run the settings files. `loaded`
  // runs after a load (the settings lock as the file left it).
  bool StartSession(QPushButton* loadIni, QPushButton* saveIni, std::function<void()> capsLockOff,
                    std::function<void()> loaded);
  // The choices filled, the settings shown, the handlers bound and the pages given to the model.
  void Bind();

  // The controls into the pages' state and back (nothing before the view is built).
  void Take();
  void Show();

  // The expected-drive choice chosen on the bottom bar.
  void ConnectionChosen();
  // The special or the engineering mode entered (console::EnterMode), the "RD" page shown.
  void EnterMode(bool engineering);
  // At the first show: the title window's answer, the choices applied, the first test item.
  void TakeTitleAnswer(const console::TitleCore& title);
  void ApplyChoices();
  void SelectFirstItem();

  bool TakeForm() override;
  void ApplyFlashChoice() override;
  void ShowForm() override;
  bool ReadControls(ConsoleControls& controls) override;
  void ShowCounters(std::string_view serial, std::string_view uid) override;

  // Null before Build / the start-up load made them.
  const std::unique_ptr<FormView>& View() const { return formView_; }
  console::SettingsPages* const& Pages() const { return settingsPages_; }
  console::FormContext* const& Context() const { return formContext_; }
  console::SettingsFiles* const& Files() const { return settingsFiles_; }

 private:
  using Combo = console::ComboState console::FormState::*;
  std::function<void()> OperatorAction(void (*handler)(console::PagesContext&),
                                       Combo combo = nullptr);

  console::StationSession& session_;
  UiPort& ui_;
  console::FormState& form_;
  QTabWidget* pages_ = nullptr;
  std::unique_ptr<FormView> formView_;
  console::SettingsPages* settingsPages_ = nullptr;
  console::FormContext* formContext_ = nullptr;
  console::SettingsFiles* settingsFiles_ = nullptr;
};

}  // namespace kx::gui
