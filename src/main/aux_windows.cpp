/*
 * Creates the auxiliary dialogs around the main window, destroys them, and runs the two that ask
 * the operator something at a given moment, the title and the work order. Create has to come
 * first; until then, and after DeleteWindows, the title and work order calls take their
 * null-window exits. The title's last result is kept so that AcceptedTitle can later hand out its
 * data.
 */
#include "main/aux_windows.h"

#include "console/window_rules.h"
#include "kxlib/station.h"
#include "main/settings_pages_view.h"
#include "windows/detail_dialog.h"
#include "windows/error_dialog.h"
#include "windows/flash_detect_result_dialog.h"
#include "windows/flash_reader_dialog.h"
#include "windows/input_box_dialog.h"
#include "windows/pattern_dialog.h"
#include "windows/rdt_reader_dialog.h"
#include "windows/title_dialog.h"
#include "windows/work_order_dialog.h"

namespace kx::gui {

// The MES client and the flash choice page are made before the dialogs that take references to
// them. The callbacks capture pages by reference, so it must outlive flashChoice.
void AuxWindows::Create(QWidget& parent, console::FormState& form, SettingsPagesView& pages,
                        UiPort& ui, const std::string& programFolder) {
  console::MesClientConfig config;
  config.programFolder = programFolder;
  mes = std::make_unique<console::MesClient>(config);
  flashChoice = std::make_unique<FormFlashChoicePage>(
      form,
      [&pages]() -> console::PagesContext* {
        // Looked up at each call, so the answer is null while no pages exist.
        return pages.Pages() ? &pages.Pages()->Pages() : nullptr;
      },
      [&pages] { pages.Take(); }, [&pages] { pages.Show(); });
  title = new windows::TitleDialog(TheStation().SettingBlock.ShowTitle, &parent);
  error = new windows::ErrorDialog(programFolder, &parent);
  flashInfo = new windows::FlashDetectResultDialog(*flashChoice, ui, &parent);
  detail = new windows::DetailDialog(&parent);
  workOrder = new windows::WorkOrderDialog(ui, &parent);
  pattern = new windows::PatternDialog(ui, programFolder, &parent);
  rdtReader = new windows::RdtReaderDialog(ui, programFolder, &parent);
  inputBox = new windows::InputBoxDialog(ui, *mes, &parent);
  readFlash = new windows::FlashReaderDialog(ui, programFolder, &parent);
  // The error and detail windows are modal; the detail window's reads run on its own thread, so
  // it is shown without a nested event loop.
  error->setWindowModality(Qt::ApplicationModal);
  detail->setWindowModality(Qt::ApplicationModal);
}

// Safe to repeat, since each pointer is nulled after its delete. The dialogs are also children of
// the parent widget, so this has to run before the parent destroys them and leaves the pointers
// dangling.
void AuxWindows::DeleteWindows() {
  // The last made goes first.
  const auto remove = [](auto*&... windows) { ((delete windows, windows = nullptr), ...); };
  remove(readFlash, inputBox, rdtReader, pattern, workOrder, detail, flashInfo, error, title);
}

int AuxWindows::ShowTitle() {
  // -1 means not shown and differs from QDialog's Rejected (0) and Accepted (1); titleResult stays
  // unchanged.
  if (title == nullptr || TheStation().SettingBlock.ShowTitle == 0) return -1;
  titleResult = title->exec();
  return titleResult;
}

const console::TitleCore* AuxWindows::AcceptedTitle() const {
  if (title == nullptr || titleResult != QDialog::Accepted) return nullptr;
  // Points into the dialog, so it is valid until DeleteWindows.
  return &title->Core();
}

AuxWindows::WorkOrder AuxWindows::AskWorkOrder() {
  if (workOrder == nullptr || TheStation().DeviceOptions.EnableWorkOrder == 0)
    return WorkOrder::NotAsked;
  // The dialog's exec result is not used; the answer is judged from its core afterwards.
  workOrder->exec();
  return console::TakeWorkOrderAnswer(workOrder->Core()) ? WorkOrder::Answered : WorkOrder::Refused;
}

}  // namespace kx::gui
