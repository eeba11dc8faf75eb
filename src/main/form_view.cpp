#include "main/form_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

namespace kx::gui {
namespace {

using console::FormState;

template <class T>
struct Field {
  const char* name;
  T FormState::*member;
};

#define KX_FIELD(name) \
  { #name, &FormState::name }

const Field<console::CheckBoxState> kChecks[] = {
    KX_FIELD(CheckID1),
    KX_FIELD(CheckID2),
    KX_FIELD(CheckID3),
    KX_FIELD(CheckID4),
    KX_FIELD(CheckID5),
    KX_FIELD(UsbBinChk),
    KX_FIELD(SataBinChk),
    KX_FIELD(CopyImageCheckBox),
    KX_FIELD(SkipEraseGoodChkBox),
    KX_FIELD(KeepPreviousEraseCountChk),
    KX_FIELD(UpdateFirmwareChk),
    KX_FIELD(SNIncChk),
    KX_FIELD(UIDIncChk),
};
const Field<console::RadioState> kRadios[] = {
    KX_FIELD(SNDecimal),        KX_FIELD(SNHexadecimal), KX_FIELD(SnCheckPatternRB),
    KX_FIELD(SnCheckBarcodeRB), KX_FIELD(LaterChk),      KX_FIELD(EarlyChk),
    KX_FIELD(EraseChk),         KX_FIELD(InheritChk),    KX_FIELD(UIDDecimal),
    KX_FIELD(UIDHexadecimal),
};
const Field<console::EditState> kEdits[] = {
    KX_FIELD(VolumeLabeledEdit), KX_FIELD(ImagePathEdit),  KX_FIELD(CheckMaxTemperatureValue),
    KX_FIELD(MaxLBAValue),       KX_FIELD(LBA_Capacity),   KX_FIELD(IDEMACapacityEdit),
    KX_FIELD(SnCheckValueLd),    KX_FIELD(SnCheckMaskLd),  KX_FIELD(ModelNumEdit),
    KX_FIELD(FirmwareVerEdit),   KX_FIELD(SerialNumEdit),  KX_FIELD(VendorIDEdit),
    KX_FIELD(ProductIDEdit),     KX_FIELD(VendorNameEdit), KX_FIELD(ProductNameEdit),
    KX_FIELD(ManufStrEdit),      KX_FIELD(ProdStrEdit),    KX_FIELD(LeEncryption),
    KX_FIELD(OUILEdit),          KX_FIELD(UIDLEdit),       KX_FIELD(CapacityEdit),
    KX_FIELD(CapacityEdit2),     KX_FIELD(IDEMAEdit),      KX_FIELD(IDEMARatio),
};
const Field<console::SpinState> kSpins[] = {
    KX_FIELD(SNLengthSpin),   KX_FIELD(RWTestPercentageValue), KX_FIELD(RWTestPercentageCycle),
    KX_FIELD(WTestFullCycle), KX_FIELD(RWTestFullCycle),
};
const Field<console::ComboState> kCombos[] = {
    KX_FIELD(FmtTypeComboBox), KX_FIELD(FlashVendorCmbx), KX_FIELD(FlashCodeCmBx),
    KX_FIELD(FlashChanCmBx),   KX_FIELD(FlashBankCmBx),   KX_FIELD(DrvCurrentCmBx),
};
const Field<console::LabelState> kLabels[] = {
    KX_FIELD(SATAGroupBox),   KX_FIELD(USBGroupBox),        KX_FIELD(SerialNumLabel),
    KX_FIELD(FormatGroupBox), KX_FIELD(GenImageBn),         KX_FIELD(GroupBox7),
    KX_FIELD(BnKeyFile),      KX_FIELD(CalcIDEMAToRatioBn), KX_FIELD(RestoreReservedRatio),
};
const Field<console::CheckListState> kCheckLists[] = {KX_FIELD(FunCheckListBox)};

#undef KX_FIELD

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

void Flags(QWidget* w, const console::ControlFlags& f) {
  w->setVisible(f.visible);
  w->setEnabled(f.enabled);
}

template <class W, class T, class Fn>
void Each(QWidget* root, FormState& form, const T& table, int& bound, Fn fn) {
  for (const auto& field : table) {
    W* widget = root->findChild<W*>(field.name);
    if (widget == nullptr) continue;
    ++bound;
    fn(widget, form.*(field.member));
  }
}

}  // namespace

FormView::FormView(console::FormState& form, QWidget* root) : form_(form), root_(root) {
  int bound = 0;
  const auto name = [](QWidget* w, const auto&) { w->setAccessibleName(w->objectName()); };
  Each<QCheckBox>(root_, form_, kChecks, bound, name);
  Each<QRadioButton>(root_, form_, kRadios, bound, name);
  Each<QLineEdit>(root_, form_, kEdits, bound, name);
  Each<QSpinBox>(root_, form_, kSpins, bound, name);
  Each<QComboBox>(root_, form_, kCombos, bound, name);
  Each<QWidget>(root_, form_, kLabels, bound, name);
  Each<QListWidget>(root_, form_, kCheckLists, bound, name);
  bound_ = bound;
}

void FormView::Show() {
  int bound = 0;
  Each<QCheckBox>(root_, form_, kChecks, bound, [](QCheckBox* w, const auto& s) {
    Flags(w, s);
    w->setChecked(s.checked);
  });
  Each<QRadioButton>(root_, form_, kRadios, bound, [](QRadioButton* w, const auto& s) {
    Flags(w, s);
    w->setChecked(s.checked);
  });
  Each<QLineEdit>(root_, form_, kEdits, bound, [](QLineEdit* w, const auto& s) {
    Flags(w, s);
    if (s.max_length > 0) w->setMaxLength(static_cast<int>(s.max_length));
    if (w->text() != Q(s.text)) w->setText(Q(s.text));
  });
  Each<QSpinBox>(root_, form_, kSpins, bound, [](QSpinBox* w, const auto& s) {
    Flags(w, s);
    w->setRange(s.minimum, s.maximum);
    w->setValue(QString::fromStdString(s.text).toInt());
  });
  Each<QComboBox>(root_, form_, kCombos, bound, [](QComboBox* w, const auto& s) {
    Flags(w, s);
    // A rebuilt list sets nothing off: only the operator's choice (activated) is bound.
    const QSignalBlocker block(w);
    w->clear();
    for (const std::string& item : s.items) w->addItem(Q(item));
    w->setCurrentIndex(s.HasSelection() ? s.index : -1);
  });
  Each<QWidget>(root_, form_, kLabels, bound, [](QWidget* w, const auto& s) {
    Flags(w, s);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Q(s.caption));
    if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(Q(s.caption));
    if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(s.caption));
  });
  Each<QListWidget>(root_, form_, kCheckLists, bound, [](QListWidget* w, const auto& s) {
    Flags(w, s);
    const QSignalBlocker block(w);
    w->clear();
    for (const auto& entry : s.entries) {
      auto* item = new QListWidgetItem(Q(entry.text), w);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(entry.checked ? Qt::Checked : Qt::Unchecked);
    }
    w->setCurrentRow(s.selected);
  });
}

void FormView::Take() {
  int bound = 0;
  Each<QCheckBox>(root_, form_, kChecks, bound,
                  [](QCheckBox* w, auto& s) { s.checked = w->isChecked(); });
  Each<QRadioButton>(root_, form_, kRadios, bound,
                     [](QRadioButton* w, auto& s) { s.checked = w->isChecked(); });
  Each<QLineEdit>(root_, form_, kEdits, bound,
                  [](QLineEdit* w, auto& s) { s.text = w->text().toStdString(); });
  Each<QSpinBox>(root_, form_, kSpins, bound,
                 [](QSpinBox* w, auto& s) { s.text = std::to_string(w->value()); });
  Each<QComboBox>(root_, form_, kCombos, bound, [](QComboBox* w, auto& s) {
    s.index = w->currentIndex();
    if (s.index < 0) s.text = w->currentText().toStdString();
  });
  Each<QListWidget>(root_, form_, kCheckLists, bound, [](QListWidget* w, auto& s) {
    for (int row = 0; row < w->count() && static_cast<size_t>(row) < s.entries.size(); ++row)
      s.entries[static_cast<size_t>(row)].checked = w->item(row)->checkState() == Qt::Checked;
    s.selected = w->currentRow();
  });
}

}  // namespace kx::gui
