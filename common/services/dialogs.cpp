/*
 * Runs two small modal dialogs, one for a number and one for a file name, and tests for a
 * three-key chord. Each exported dialog function builds its dialog on the stack, runs it, and
 * writes the caller's value back only after OK. The checks sit in the accept overrides, so a
 * refused entry keeps the dialog open. Texts come from the catalog in the language passed in.
 */
#include "common/services/dialogs.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/services/fonts.h"
#include "common/services/message_ids.h"
#include "platform/format.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/text.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {
namespace {

// These numbers serve twice: as object names of the two buttons and as return codes of the
// exported dialog functions.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
// Room for any 32-bit value, "-2147483648" included.
constexpr int kIntFieldChars = 11;

// The connections name QDialog::accept, but the call is virtual, so OK reaches the checks in the
// dialog's own accept. The box is a child of the dialog and is deleted with it.
QDialogButtonBox* okCancel(QDialog* dialog, int16_t lang) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  box->button(QDialogButtonBox::Ok)->setObjectName(QString::number(kIdOk));
  QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QString::number(kIdCancel));
  cancel->setText(loadText(msg::kCancel, lang));
  QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

// The exports take no owner: the dialogs sit over the active window.
QWidget* dialogParent() { return QApplication::activeWindow(); }

// The characters a file name cannot contain.
constexpr char16_t kInvalidNameChars[] = u"\\:/*?\"<>|";

}  // namespace

PacketSizeDialog::PacketSizeDialog(int32_t value, int16_t lang, QWidget* parent)
    : QDialog(parent), lang_(lang), value_(value) {
  setObjectName(QStringLiteral("129"));
  setWindowTitle(loadText(msg::kPacketSizeTitle, lang));
  // Must come before the font is used, so that the Windows face below can resolve to an installed
  // one.
  installFontSubstitutes();
  setFont(QFont(QStringLiteral("\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af"), 9));
  auto* label = new QLabel(loadText(msg::kPacketSizeLabel, lang), this);
  label->setObjectName(QStringLiteral("10003"));
  // The starting value is shown without a range check; a 0, for example, is refused only when OK
  // is pressed.
  edit_ = new QLineEdit(QString::number(value), this);
  edit_->setObjectName(QStringLiteral("1000"));
  edit_->setMaxLength(kIntFieldChars);
  label->setBuddy(edit_);
  auto* unit = new QLabel(QStringLiteral("KByte"), this);
  unit->setObjectName(QStringLiteral("kbyte"));
  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(edit_, 1);
  row->addWidget(unit);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(okCancel(this, lang));
  edit_->selectAll();
}

// Closes the dialog only for a whole number within the limits, both ends included. Until then
// value_ keeps the number given to the constructor.
void PacketSizeDialog::accept() {
  bool ok = false;
  // Empty text, letters and numbers too big for an int all clear ok. Eleven digits such as
  // 99999999999 fit the field but overflow here, and get the same range message as 19.
  const int v = edit_->text().trimmed().toInt(&ok);
  if (!ok || v < kMinPacketKiB || v > kMaxPacketKiB) {
    messageBox(this, formatMessage(loadText(msg::kPacketSizeRange, lang_), {kMinPacketKiB, kMaxPacketKiB}),
               loadText(msg::kCaption, lang_), mb::Ok | mb::IconExclamation);
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  value_ = v;
  QDialog::accept();
}

RenameDialog::RenameDialog(const QString& name, int16_t lang, QWidget* parent)
    : QDialog(parent), lang_(lang), previous_(name) {
  setObjectName(QStringLiteral("10098"));
  setWindowTitle(loadText(msg::kRenameTitle, lang));
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("10004"));
  // A longer name is shown whole (a limit would cut it); the field never grows past it.
  edit_->setMaxLength(std::max<int>(kRenameMaxChars, static_cast<int>(name.size())));
  edit_->setText(name);
  edit_->setMinimumWidth(360);
  QFont font;
  // The font is applied only on a result of 1; otherwise the dialog keeps the font it already has.
  if (makeFontData(this, lang, kFontButtons, &font) == 1) {
    setFont(font);
    edit_->setFont(font);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(okCancel(this, lang));
  edit_->selectAll();
}

QString RenameDialog::name() const { return edit_->text().trimmed(); }

// Refuses a name holding one of the nine forbidden characters and puts the original name back, so
// the typed text is lost. An empty name passes here; nRenameDlg treats it as a cancel.
void RenameDialog::accept() {
  const QString text = edit_->text().trimmed();
  for (const char16_t c : std::u16string_view(kInvalidNameChars)) {
    if (text.contains(QChar(c))) {
      messageBox(this, loadText(msg::kBadNameCharacters, lang_), loadText(msg::kRenameTitle, lang_), mb::Ok);
      edit_->setText(previous_);
      edit_->setFocus();
      edit_->selectAll();
      return;
    }
  }
  QDialog::accept();
}

}  // namespace qv

extern "C" {

// A null value starts the dialog at 0 and drops the number entered, yet OK still returns 1. After
// Cancel, *value is unchanged.
int32_t nIniSetDlg(int32_t* value, int16_t lang) {
  qv::PacketSizeDialog dialog(value ? *value : 0, lang, qv::dialogParent());
  const int code = dialog.exec() == QDialog::Accepted ? qv::kIdOk : qv::kIdCancel;
  if (code == qv::kIdOk && value) *value = dialog.value();
  return code;
}

// The buffer is both input and output and must have room for kPathChars units, whatever the length
// of the name in it.
int32_t nRenameDlg(char16_t* name, int16_t lang) {
  if (!name) return qv::kIdCancel;
  qv::RenameDialog dialog(qv::fromU16Slot(name, qv::kPathChars), lang, qv::dialogParent());
  if (dialog.exec() != QDialog::Accepted) return qv::kIdCancel;
  const QString result = dialog.name();
  // The name arrives trimmed, so a field of blanks counts as empty: the result is 2 and the buffer
  // keeps the old name.
  if (result.isEmpty()) return qv::kIdCancel;
  qv::toU16(result, name, qv::kPathChars);
  return qv::kIdOk;
}

// Returns 1 when the key completes Ctrl+Alt+B, whichever of the three is pressed last. Alt is read
// from flags, and each case checks the keys that the message itself does not prove.
int32_t CheckCtrlAltB(int32_t key, int32_t repeat, int32_t flags) {
  (void)repeat;
  if (!(flags & qv::keyflag::AltDown)) return 0;
  switch (key) {
    case qv::vk::Control: return qv::keyDownAtMessage(qv::vk::B) ? 1 : 0;
    case qv::vk::Menu: return qv::keyDownAtMessage(qv::vk::B) && qv::keyDownNow(qv::vk::Control) ? 1 : 0;
    case qv::vk::B: return qv::keyDownNow(qv::vk::Control) ? 1 : 0;
    default: return 0;
  }
}

}  // extern "C"
