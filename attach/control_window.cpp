// The control's window: creation (buttons, list window, work folder, created
// flag), layout, the buttons' commands and the keyboard.
#include "attach/attach_ctrl.h"
#include "attach/attach_ids.h"
#include "attach/attach_list_ctrl.h"
#include "common/QvCommon.h"
#include "common/catalog_text.h"
#include "common/services/qt_translations.h"
#include "encbridge/KsEncCom.h"
#include "platform/interaction.h"
#include "platform/keys.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QThread>

namespace qv::attach {

namespace {

// Listed from top to bottom: the index is also the button's place in the column.
constexpr int kMoveButtons[] = {ctl::MoveTop, ctl::MoveUp, ctl::MoveDown, ctl::MoveBottom};
// A pause comes before each attempt but the first, so a folder that cannot be made blocks the
// thread for about six seconds.
constexpr int kWorkFolderAttempts = 7;
constexpr unsigned long kWorkFolderRetryMs = 1000;
constexpr int kButtonWidth = 90, kMoveButtonWidth = 50, kButtonHeight = 19;
// The order buttons' column beside the list window: a gap and the buttons.
constexpr int kOrderGap = 10, kOrderColumn = kOrderGap + kMoveButtonWidth;
// The step is 22, which puts the four buttons 10, 32, 54 and 76 below the top.
constexpr int kOrderTop = 10, kOrderStep = kButtonHeight + 3;
// A caption that does not fit its button gets a smaller font, down to this.
constexpr double kMinCaptionPoints = 6.0;

}  // namespace

int captionRoom(const QPushButton& b) {
  const QStyle* style = b.style();
  // The frame is taken off on both sides, the style's button margin once.
  return b.width() - style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &b) -
         2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &b);
}

namespace {

// The font a button needs for its caption to fit its width.
void fitCaption(QPushButton* b) {
  QFont f = b->font();
  // A font sized in pixels reports a point size of -1, so it is shrunk by whole pixels instead.
  const bool points = f.pointSizeF() > 0;
  while (QFontMetrics(f).horizontalAdvance(b->text()) > captionRoom(*b)) {
    if (points) {
      // Tested before shrinking: 6.5 still goes to 6.0, but 6.0 stops, even if the caption is
      // still too wide.
      if (f.pointSizeF() - 0.5 < kMinCaptionPoints) break;
      f.setPointSizeF(f.pointSizeF() - 0.5);
    } else {
      if (f.pixelSize() <= kMinCaptionPoints) break;
      f.setPixelSize(f.pixelSize() - 1);
    }
    b->setFont(f);
  }
}

}  // namespace

void CAttachFiles5Ctrl::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs on every show; the windowBuilt_ test makes all but the first do nothing.
  createControlWindow();
}

void CAttachFiles5Ctrl::createControlWindow() {
  if (windowBuilt_) return;
  // Set before the work starts, because the message boxes below run an event loop that could lead
  // back here. created_ is set only at the end, which keeps paint and resize events from laying
  // out a half-built window.
  windowBuilt_ = true;
  // Qt's own texts (standard buttons, the file dialog) in the control's language.
  qv::useQtTranslations(lang_);
  // A click on the background activates the control and gives it the
  // keyboard (its key handler has the packet-size shortcut).
  setFocusPolicy(Qt::ClickFocus);
  laidOut_ = rect();
  initialLayout(laidOut_);
  AttachList& list = *list_;
  // A work folder that is already set is kept.
  if (workFolder_.isEmpty()) {
    char16_t out[qv::kPathChars] = {};
    bool made = false;
    for (int attempt = 0; attempt < kWorkFolderAttempts && !made; ++attempt) {
      if (attempt > 0) QThread::msleep(kWorkFolderRetryMs);
      made = tempDirMake(qv::u16(tempRoot_), u"Attach", out) == 1;
    }
    if (made) {
      setWorkFolder(qv::fromU16Slot(out, qv::kPathChars));
    } else {
      // When all attempts fail, the temp root itself serves as the work folder and creation goes
      // on after the message.
      workFolder_ = tempRoot_;
      list.ShowText(list.LoadMessage(msg::WorkFolderFailed), qv::mb::Ok);
    }
  }
  char16_t ini[qv::kPathChars] = {};
  if (iniDirMake(ini) != 1) list.ShowText(list.LoadMessage(msg::SettingsFolderFailed), qv::mb::Ok);
  // Built only once the work folder is settled. No separator is added, so the folder has to end
  // with a slash by now.
  loadListPath_ = workFolder_ + QString::fromUtf16(kLoadListFileName);
  created_ = true;
}

// Needs font_, which initialLayout makes first. The button is owned by the control as its parent;
// buttons_ only keeps a pointer for lookup.
QPushButton* CAttachFiles5Ctrl::makeButton(int controlId, int captionId, const QRect& geometry) {
  auto* b = new QPushButton(catalogText(captionId, lang_), this);
  b->setObjectName(QStringLiteral("ctl%1").arg(controlId));
  b->setProperty("controlId", controlId);
  b->setGeometry(geometry);
  b->setFont(font_);
  // Has to follow text, geometry and font, since it measures all three.
  fitCaption(b);
  // Reached with Tab from the list (a click leaves the focus where it is).
  b->setFocusPolicy(Qt::TabFocus);
  connect(b, &QPushButton::clicked, this, [this, controlId] { onButton(controlId); });
  b->show();
  buttons_.push_back(b);
  return b;
}

QPushButton* CAttachFiles5Ctrl::button(int controlId) const {
  for (QPushButton* b : buttons_)
    if (b->property("controlId").toInt() == controlId) return b;
  // Buttons left out by the mode or the settings have no entry, so callers must test for null.
  return nullptr;
}

void CAttachFiles5Ctrl::initialLayout(const QRect& client) {
  const int L = client.left(), T = client.top();
  // Computed from the width because QRect::right() is one less than left plus width.
  const int R = client.left() + client.width(), B = client.top() + client.height();
  if (makeFontData(this, lang_, kButtonFont, &font_) != 1) {
    qv::messageBox(this, QStringLiteral("font make error!!!"), QString(), qv::mb::Ok);
    // A failed font is not fatal: the buttons use the default font.
    font_ = QFont();
  }
  int left = L + 10;
  if (mode_ >= 1) {
    // For a top of 0, Add File is at 5, Add From Document at 27, Delete at 52 and Delete All at
    // 74. Without Add From Document, Delete moves up to 35; without either add button, it starts
    // at 5.
    int y = T + 5;
    auto row = [&](int id, int caption) {
      makeButton(id, caption, QRect(L + 10, y, kButtonWidth, kButtonHeight));
      return y + kButtonHeight;
    };
    if (notFileAdd_ == 0) {
      y = row(ctl::AddFile, msg::CaptionAddFile) + 3;
      if (dispFromDocument_ == 1)
        y = row(ctl::AddFromDocument, msg::CaptionAddFromDocument) + 6;
      else
        y += 8;
    }
    y = row(ctl::Delete, msg::CaptionDelete) + 3;
    row(ctl::DeleteAll, msg::CaptionDeleteAll);
    left = L + 110;
  }
  int right = left + 10 < R ? R - 10 : R;
  const bool order = mode_ >= 1 && dispOrder_ == 1;
  // Room for the order buttons, as every later layout leaves it.
  if (order && left + kOrderColumn < right - kOrderColumn) right -= kOrderColumn;
  listWindow_->setGeometry(QRect(left, T + 4, right - left, (B - 4) - (T + 4)));
  listWindow_->SetLangFont(lang_);
  listWindow_->InitColumns();
  list_->RebuildRows();
  list_->setQuiet(errormsg_);
  list_->setLogPath(logPath_);
  listWindow_->show();
  if (order) {
    // The move buttons' captions are the catalog entries of their ids.
    for (int i = 0; i < 4; ++i) makeButton(kMoveButtons[i], kMoveButtons[i], orderButtonRect(right, T, i));
  }
}

QRect CAttachFiles5Ctrl::orderButtonRect(int listRight, int top, int i) {
  return QRect(listRight + kOrderGap, top + kOrderTop + i * kOrderStep, kMoveButtonWidth, kButtonHeight);
}

void CAttachFiles5Ctrl::relayout(const QRect& client) {
  if (!windowBuilt_) {
    log(QStringLiteral("Handle NULL"));
    return;
  }
  const int R = client.left() + client.width(), B = client.top() + client.height();
  const bool order = mode_ >= 1 && dispOrder_ == 1;
  const int x = client.left() + 10 + (mode_ >= 1 ? 100 : 0);
  // Repeats the sums of initialLayout: a width of 400 with order buttons gives 400 - 110 - 10 - 60
  // = 220 again. The two must change together, or the list jumps on the first resize.
  const int width = R - x - 10 - (order ? kOrderColumn : 0);
  listWindow_->setGeometry(x, 4, width, B - 8);
  listWindow_->show();
  if (order) {
    // Where creation put them: the same place before and after a resize.
    for (int i = 0; i < 4; ++i)
      if (QPushButton* b = button(kMoveButtons[i]))
        b->setGeometry(orderButtonRect(x + width, client.top(), i));
  }
}

void CAttachFiles5Ctrl::pressButton(int controlId) {
  // click() takes the same path as the mouse, including the log line and the communicating check
  // in onButton. A missing or disabled button is ignored.
  if (QPushButton* b = button(controlId); b && b->isEnabled()) b->click();
}

void CAttachFiles5Ctrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(220, 220, 220));
  // Paint and resize share laidOut_, so whichever comes first does the layout and the other finds
  // nothing to do.
  if (created_ && rect() != laidOut_) {
    laidOut_ = rect();
    relayout(laidOut_);
  }
}

void CAttachFiles5Ctrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (created_ && rect() != laidOut_) {
    laidOut_ = rect();
    relayout(laidOut_);
  }
}

void CAttachFiles5Ctrl::keyPressEvent(QKeyEvent* event) {
  QWidget::keyPressEvent(event);
  const qv::KeyMessage m = qv::keyMessage(*event);
  if (CheckCtrlAltB(m.key, m.repeat, m.flags)) packetSizeDialog();
}

void CAttachFiles5Ctrl::packetSizeDialog() {
  log(QStringLiteral("Packet Size Set Dlg Open"));
  int32_t size = GetIniBlockSize();
  // The dialog starts from the stored size, and only OK writes the result back.
  if (nIniSetDlg(&size, lang_) == qv::answer::Ok) SetIniBlockSize(size);
}

void CAttachFiles5Ctrl::setHostDeleteButtonEnabled(bool enabled) {
  // Does nothing in view mode, where no Delete button is made.
  if (QPushButton* b = button(ctl::Delete)) b->setEnabled(enabled);
}

void CAttachFiles5Ctrl::onButton(int controlId) {
  static const struct {
    int id;
    const char16_t* line;
  } lines[] = {
      {ctl::AddFile, u"Add File Button Click"},   {ctl::DeleteAll, u"All Delete File Button Click"},
      {ctl::Delete, u"Delete File Button Click"}, {ctl::AddFromDocument, u"Add Document Button Click"},
      {ctl::MoveTop, u"▲ Button Click"},          {ctl::MoveUp, u"△ Button Click"},
      {ctl::MoveDown, u"▽ Button Click"},         {ctl::MoveBottom, u"▼ Button Click"},
  };
  // Logged before the communicating check, so a refused click leaves a trace too.
  for (const auto& l : lines)
    if (l.id == controlId) log(QString::fromUtf16(l.line));
  // Keeps the buttons from changing the list while a transfer is using it.
  if (settings_.communicating) {
    log(QStringLiteral("Now Communicating"));
    return;
  }
  switch (controlId) {
    case ctl::AddFile: listWindow_->AddFileSelect(); break;
    case ctl::DeleteAll: listWindow_->DeleteAll(); break;
    case ctl::Delete: listWindow_->DeleteSelected(); break;
    // The list is not touched here; whoever handles the event supplies the files.
    case ctl::AddFromDocument: emit addFromDocument(); break;
    case ctl::MoveTop:
    case ctl::MoveUp:
    case ctl::MoveDown:
    // One offset turns all four button ids into move codes, so both sets must keep the same order
    // and spacing.
    case ctl::MoveBottom: listWindow_->MoveRows(controlId + move::kButtonOffset); break;
    default: break;
  }
}

void CAttachFiles5Ctrl::keyReleaseEvent(QKeyEvent* event) {
  // The returned message is not used here; a release triggers no command.
  qv::keyMessage(*event);
  QWidget::keyReleaseEvent(event);
}

}  // namespace qv::attach
