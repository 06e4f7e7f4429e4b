/*
 * Builds a rich text editing window and runs its commands. The constructor makes the field and
 * buttons, Create prepares the temp folder and log path, SetData stores the settings, and
 * OnInitDialog then reads those settings to choose fonts, text limit and an edit or read-only
 * layout. Button clicks, menu choices and the field's find request meet in OnCommand, which
 * changes the field or opens a dialog. In the other direction, field signals lead to
 * RefreshButtons and onFieldChanged, which set the buttons and the bullet_ flag that the next
 * bullet command depends on. Uploads and downloads go to a BodyTransfer built for the call.
 */
#include "bodytext/body_dlg.h"

#include "bodytext/body_ids.h"
#include "bodytext/body_images.h"
#include "bodytext/body_rich_edit.h"
#include "bodytext/body_transfer.h"
#include "bodytext/find_replace.h"
#include "common/QvCommon.h"
#include "common/catalog_text.h"
#include "common/services/qt_translations.h"
#include "platform/interaction.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <limits>

namespace qv::body {
namespace {

// One row makes one button; command is also its key in buttons_ and part of its object name.
struct TemplateButton {
  int command;
  const char* caption;
  int x, y, w, h;  // dialog units
};
// The constructor, layoutTemplate and OnInitDialog all walk this table. Other methods index
// buttons_ directly by command, and a command without a row would give them a null pointer, so the
// rows they name must stay.
constexpr TemplateButton kTemplate[] = {
    {cmd::Cut, "CUT", 1, 1, 43, 10},
    {cmd::Copy, "COPY", 45, 1, 43, 10},
    {cmd::Paste, "PASTE", 89, 1, 43, 10},
    {cmd::Undo, "UNDO", 137, 1, 43, 10},
    {cmd::Find, "FIND", 185, 1, 43, 10},
    {cmd::Left, "LEFT", 1, 13, 43, 10},
    {cmd::Center, "CENTER", 45, 13, 43, 10},
    {cmd::Right, "RIGHT", 89, 13, 43, 10},
    {cmd::Bullet, "BULLET", 137, 13, 43, 10},
    {cmd::Font, "FONT", 185, 13, 43, 10},
    {cmd::InsertObject, "OBJ", 233, 13, 43, 10},
};
// x, y, width and height in dialog units. The second button row ends at 13 + 10 = 23, so the field
// starts at 24, and 24 + 74 reaches the template height of 98.
constexpr int kField[4] = {1, 24, 332, 74};
constexpr int kTemplateSize[2] = {335, 98};
// The template's font: the dialog units and, until the window font
// replaces it, the font of the window and its controls.
constexpr const char* kTemplateFace = "Arial";
constexpr int kTemplatePoints = 10;
constexpr int kPointsPerInch = 72;

struct MenuItem {
  int command;  // 0: separator
  const char16_t* japanese;
  const char16_t* english;
};
// There is no Chinese column: ShowContextMenu takes the English texts for lang 2 and then hands
// the menu to setPopupMenuCaption.
constexpr MenuItem kMenu[] = {
    {cmd::Cut, u"切り取り(&T)", u"Cu&t"},
    {cmd::Copy, u"ｺﾋﾟｰ(&C)", u"&Copy"},
    {cmd::Paste, u"貼り付け(&P)", u"&Paste"},
    {0, nullptr, nullptr},
    {cmd::Font, u"ﾌｫﾝﾄ(&F)...", u"&Font..."},
    {cmd::Bullet, u"箇条書き(&B)", u"&Bullet Style"},
    {0, nullptr, nullptr},
    {cmd::OpenObject, u"ｵﾌﾞｼﾞｪｸﾄを開く(&O)...", u"&Open Object..."},
};

// Rich edit's limit when it is given none.
constexpr int64_t kDefaultTextLimit = 64 * 1024;
// Largest picture file "Insert object" reads.
constexpr qint64 kMaxPictureBytes = 64 * kMiB;

// The basic colours of the font dialog, by language (0 Japanese, 1 English,
// 2 Chinese), and the colour row's label.
constexpr const char16_t* kColorNames[3][16] = {
    {u"黒", u"茶", u"緑", u"オリーブ", u"紺", u"紫", u"青緑", u"灰色", u"銀色", u"赤", u"黄緑", u"黄", u"青",
     u"赤紫", u"水色", u"白"},
    {u"Black", u"Maroon", u"Green", u"Olive", u"Navy", u"Purple", u"Teal", u"Gray", u"Silver", u"Red",
     u"Lime", u"Yellow", u"Blue", u"Fuchsia", u"Aqua", u"White"},
    {u"黑色", u"褐红色", u"绿色", u"橄榄色", u"藏青色", u"紫色", u"深青色", u"灰色", u"银色", u"红色",
     u"酸橙色", u"黄色", u"蓝色", u"紫红色", u"水绿色", u"白色"},
};
constexpr const char16_t* kColorLabel[3] = {u"色", u"Color", u"颜色"};

// Any value but 1 and 2, negative ones included, becomes 0, which keeps the index inside the
// three-row colour tables.
int langIndex(int16_t lang) { return lang == 1 || lang == 2 ? lang : 0; }

// The face the font system shows for font: a family alias such as "Sans
// Serif" or a face that is not installed becomes the face that stands in.
QString realFace(const QFont& font) { return QFontInfo(font).family(); }

// Numbered list styles give false, so RefreshButtons does not take them for bullets.
bool isBulletStyle(QTextListFormat::Style s) {
  return s == QTextListFormat::ListDisc || s == QTextListFormat::ListCircle ||
         s == QTextListFormat::ListSquare;
}

}  // namespace

CBodyTextDlg::CBodyTextDlg(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("BodyTextDlg"));
  setProperty("templateId", kDialogTemplate);
  templateFont_ = QFont(QString::fromLatin1(kTemplateFace));
  // Points to pixels in integer arithmetic: at 96 dpi, 10 * 96 / 72 gives 13.
  templateFont_.setPixelSize(kTemplatePoints * logicalDpiY() / kPointsPerInch);
  setFont(templateFont_);
  // The field keeps working with the address of settings_, which stays good because SetData
  // assigns into the same object.
  field_ = new CBodyRichEdit(&settings_, this);
  for (const TemplateButton& t : kTemplate) {
    auto* b = new QPushButton(QString::fromLatin1(t.caption), this);
    b->setObjectName(QStringLiteral("ctl%1").arg(t.command));
    b->setProperty("controlId", t.command);
    // A click must not take the keyboard focus away from the text field.
    b->setFocusPolicy(Qt::NoFocus);
    const int command = t.command;
    connect(b, &QPushButton::clicked, this, [this, command] { OnCommand(command); });
    buttons_[t.command] = b;
  }
  pasteTimer_.setInterval(kPasteTimerMs);
  pasteTimer_.setProperty("timerId", kPasteTimerId);
  // The paste button is polled because neither RefreshButtons nor onFieldChanged touches it. The
  // timer starts only in the edit layout.
  connect(&pasteTimer_, &QTimer::timeout, this,
          [this] { buttons_[cmd::Paste]->setEnabled(field_->canPaste()); });
  findReplace_ = std::make_unique<FindReplace>(field_, this);
  // The language is passed at each opening, so a change made through SetData reaches the dialog.
  openFindDialog = [this](bool replace) {
    findReplace_->setLang(settings_.lang);
    findReplace_->OpenFindDialog(replace);
  };
}

// Defined here because the header only forward declares FindReplace, and its unique_ptr needs the
// complete type to delete it.
CBodyTextDlg::~CBodyTextDlg() = default;

// The line is an argument of a fixed format, so a percent sign in a name or link is not read as a
// format directive.
void CBodyTextDlg::log(const QString& line) const { PutLog(u16(logPath_), u"%s", u16(line)); }

// Uses find and not operator[], so asking for an unknown command returns null and adds no empty
// entry to the map.
QPushButton* CBodyTextDlg::button(int command) const {
  auto it = buttons_.find(command);
  return it == buttons_.end() ? nullptr : it->second;
}

bool CBodyTextDlg::Create() {
  const char16_t* error = nullptr;
  char16_t temp[kPathChars] = {};
  char16_t ini[kPathChars] = {};
  // The steps stop at the first failure, and an empty folder name counts as one even when the call
  // returns 1. The members below are set only after all steps succeed.
  if (GetSysTempDir(temp) != 1 || temp[0] == 0)
    error = kTempNameError;
  else if (tempDirMake(temp, nullptr, nullptr) != 1)
    error = kTempMakeError;
  else if (iniDirMake(ini) != 1)
    error = kIniMakeError;
  if (error) {
    if (settings_.errormsg == 0)
      qv::messageBox(this, QString::fromUtf16(error), QString::fromUtf16(kControlName), mb::IconStop);
    return false;
  }
  // The closing slash lets file names be appended directly, as on the next line.
  tempFolder_ = paths::withSlash(fromU16Slot(temp, kPathChars));
  logPath_ = tempFolder_ + QString::fromUtf16(kLogFile);
  debug_ = GetIniDebug() != 0;
  return true;
}

QRect CBodyTextDlg::dialogUnits(int x, int y, int w, int h) const {
  // Dialog units of the template's font (the window font set later does not
  // change them): a quarter of its average character width, an eighth of
  // its height.
  const QFontMetrics fm(templateFont_);
  const int letters =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Average letter width, rounded: 52 letters measuring 370 pixels give 370 / 26 = 14, then (14 +
  // 1) / 2 = 7.
  const int baseX = (letters / 26 + 1) / 2;
  const int baseY = fm.height();
  // Adding half the divisor rounds to the nearest pixel. With baseX 7, a width of 43 units is (301
  // + 2) / 4 = 75; with baseY 16, a height of 10 units is (160 + 4) / 8 = 20.
  auto px = [&](int v) { return (v * baseX + 2) / 4; };
  auto py = [&](int v) { return (v * baseY + 4) / 8; };
  return QRect(px(x), py(y), px(w), py(h));
}

void CBodyTextDlg::layoutTemplate() {
  for (const TemplateButton& t : kTemplate) buttons_[t.command]->setGeometry(dialogUnits(t.x, t.y, t.w, t.h));
  field_->setGeometry(dialogUnits(kField[0], kField[1], kField[2], kField[3]));
  // Qt sets WA_Resized once a size has been asked for explicitly; such a size is kept unless it is
  // 0 by 0.
  if (size() == QSize(0, 0) || !testAttribute(Qt::WA_Resized))
    resize(dialogUnits(0, 0, kTemplateSize[0], kTemplateSize[1]).size());
}

// Needs the settings from SetData beforehand, and is meant to run once: a second run would connect
// every signal again.
void CBodyTextDlg::OnInitDialog() {
  // Qt's own dialogs and buttons in the control's language.
  useQtTranslations(settings_.lang);
  // The field font is tried only when the window font was made; otherwise the template font stays
  // in use. templateFont_ itself is left alone because dialogUnits measures with it.
  if (makeFontData(this, settings_.lang, 0, &windowFont_) == 1) {
    setFont(windowFont_);
    if (makeFontData(this, settings_.lang, 2, &fieldFont_) == 1) {
      field_->setFont(fieldFont_);
      // Text that carries no font of its own is drawn in the document's default font, so the
      // document needs it as well as the widget.
      field_->document()->setDefaultFont(fieldFont_);
    }
  }
  // Read before layoutTemplate, which may resize the window.
  const QSize given = size();
  layoutTemplate();
  const int32_t limit = settings_.limit();
  // Three cases: kNoLimit becomes the largest 64-bit value, a positive limit is used as it is, and
  // zero or another negative value falls back to 65536.
  field_->setTextLimit(limit == BodySettings::kNoLimit ? std::numeric_limits<int64_t>::max()
                       : limit > 0                     ? limit
                                                       : kDefaultTextLimit);
  if (debug_) log(QStringLiteral("debug flag ON"));

  // Taken once, because the buttons are dressed or hidden only here; resizing and button updates
  // follow this copy.
  editLayout_ = settings_.editMode();
  if (editLayout_) {
    const qreal dpr = devicePixelRatioF();
    for (const TemplateButton& t : kTemplate) {
      QPushButton* b = buttons_[t.command];
      const QPixmap image = buttonImage(t.command, settings_.lang, dpr);
      b->setProperty("imageId", buttonImageId(t.command, settings_.lang));
      // The picture takes the place of the caption, and the label moves to the tooltip.
      b->setText(QString());
      b->setIcon(QIcon(image));
      b->setIconSize(QSize(kImageWidth, kImageHeight));
      b->setToolTip(buttonLabel(t.command, settings_.lang));
    }
    // Qt ignores setChecked on a button that is not checkable, so RefreshButtons could not show
    // the alignment or bullet state without this.
    for (int c : {cmd::Left, cmd::Center, cmd::Right, cmd::Bullet}) buttons_[c]->setCheckable(true);
    buttons_[cmd::Undo]->setEnabled(field_->document()->isModified());
    RefreshButtons();
    pasteTimer_.start();
  } else {
    for (auto& [id, b] : buttons_) b->hide();
    field_->setGeometry(rect());
    field_->setReadOnly(true);
    // Must follow setReadOnly, which resets the interaction flags itself. Without TextEditable
    // among them the field stays read-only, while selecting by keyboard becomes possible.
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  // Both signals are needed: cut and copy depend on the selection, alignment and bullets on where
  // the caret stands.
  connect(field_, &QTextEdit::selectionChanged, this, &CBodyTextDlg::RefreshButtons);
  connect(field_, &QTextEdit::cursorPositionChanged, this, &CBodyTextDlg::RefreshButtons);
  connectDocument();
  // The document's connections belong to the old document object, so a replacement has to be
  // connected anew and the buttons brought up to date.
  connect(field_, &CBodyRichEdit::documentReplaced, this, [this] {
    connectDocument();
    onFieldChanged();
    RefreshButtons();
  });
  connect(field_, &CBodyRichEdit::contextMenuRequested, this, &CBodyTextDlg::ShowContextMenu);
  connect(field_, &CBodyRichEdit::linkClicked, this, &CBodyTextDlg::OpenLink);
  connect(field_, &CBodyRichEdit::objectActivated, this, [this] { OpenObject(); });
  connect(field_, &CBodyRichEdit::findRequested, this, [this] { OnCommand(cmd::Find); });
  connect(field_, &CBodyRichEdit::packetSizeRequested, this, &CBodyTextDlg::PacketSizeDialog);
  ready_ = true;
  if (given.isValid() && !given.isEmpty() && testAttribute(Qt::WA_Resized)) {
    // resizeEvent leaves the field alone until ready_ is set, so the size read earlier is replayed
    // by a direct call.
    QResizeEvent e(given, given);
    resizeEvent(&e);
  }
}

void CBodyTextDlg::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (!ready_) return;
  // In the edit layout with the field at y = 48, a 400 by 300 window gives a field of 396 by 250;
  // in the read layout, where y is not subtracted, 396 by 298. The lower bound of 0 keeps tiny
  // windows from giving negative sizes.
  const QSize s = event->size();
  // The field keeps its place; below the buttons in edit mode.
  field_->resize(std::max(0, s.width() - 4), std::max(0, s.height() - 2 - (editLayout_ ? field_->y() : 0)));
}

void CBodyTextDlg::SetData(const BodySettings& s) {
  // The three strings go into one arg() call, which fills them in a single pass, so a text such as
  // %1 inside the name is not taken for a placeholder.
  log(QStringLiteral("SetData() mode=%1 lang=%2 action=%3 maxlength=%4 errormsg=%5 cancel=%6 progress=%7 "
                     "apendAction=%8 localID=%9 name=%10")
          .arg(s.mode)
          .arg(s.lang)
          .arg(s.action)
          .arg(s.maxlength)
          .arg(s.errormsg)
          .arg(s.cancel)
          .arg(s.progress)
          .arg(s.apendAction, s.localID, s.postName));
  // Only stores the values: fonts, text limit and layout chosen by OnInitDialog are not worked out
  // again, while dialogs and menus opened later read the new language.
  settings_ = s;
}

// The 64-bit length is capped at the largest int before the cast, so a huge text cannot turn into
// a negative size.
int CBodyTextDlg::GetData() {
  const int size =
      static_cast<int>(std::min<int64_t>(field_->reportedLength(), std::numeric_limits<int>::max()));
  log(QStringLiteral("GetData() size=%1").arg(size));
  return size;
}

bool CBodyTextDlg::GetReady() {
  log(QStringLiteral("GetReady() m_bReady=%1").arg(ready_ ? 1 : 0));
  return ready_;
}

bool CBodyTextDlg::GetModify() {
  const bool modified = field_->document()->isModified();
  log(QStringLiteral("GetModify() =%1").arg(modified ? 1 : 0));
  return modified;
}

ResultPair CBodyTextDlg::UpLoad(bool local, const QString& path) {
  // Built for each call, so it receives the folder, log path, debug flag and localIdChanged as
  // they are now; Create must have filled in the paths first.
  BodyTransfer t({field_, &settings_, this, tempFolder_, logPath_, debug_, localIdChanged});
  return t.UpLoad(local, path);
}

ResultPair CBodyTextDlg::DownLoad(int16_t apendMode, bool local, const QString& path) {
  BodyTransfer t({field_, &settings_, this, tempFolder_, logPath_, debug_, localIdChanged});
  return t.DownLoad(apendMode, local, path);
}

void CBodyTextDlg::connectDocument() {
  connect(field_->document(), &QTextDocument::contentsChanged, this, &CBodyTextDlg::onFieldChanged);
  // Needed beside contentsChanged, because clearing the modified flag without editing the text
  // emits only this signal.
  connect(field_->document(), &QTextDocument::modificationChanged, this, &CBodyTextDlg::onFieldChanged);
}

void CBodyTextDlg::onFieldChanged() {
  // Undo is offered while the document counts as modified, the same flag GetModify reports.
  if (editLayout_) buttons_[cmd::Undo]->setEnabled(field_->document()->isModified());
}

// ---------------------------------------------------------------- commands

void CBodyTextDlg::OnCommand(int command) {
  const bool readOnly = field_->isReadOnly();
  // Cases that break share the setFocus at the end; those that return set the focus themselves,
  // leave it to the method they call, or do not touch it.
  switch (command) {
    case cmd::Cut: field_->cut(); break;
    case cmd::Copy: field_->copy(); break;
    case cmd::Paste: field_->paste(); return;
    case cmd::Undo:
      if (!readOnly) field_->undo();
      break;
    case cmd::Find:
      // The member is public and may be empty, and calling an empty std::function throws.
      if (openFindDialog) openFindDialog(false);
      return;
    case cmd::Left:
    case cmd::Center:
    case cmd::Right:
      if (!readOnly)
        setAlignment(command == cmd::Left     ? Qt::AlignLeft
                     : command == cmd::Center ? Qt::AlignHCenter
                                              : Qt::AlignRight);
      field_->setFocus();
      // Changing the alignment moves neither caret nor selection, so no signal may come. The click
      // has also flipped the button's own checked state: pressing Left on left-aligned text would
      // release it, and this call presses it again.
      RefreshButtons();
      return;
    case cmd::Bullet:
      if (!readOnly) toggleBullets();
      field_->setFocus();
      // Also renews bullet_, so that the next press goes the opposite way.
      RefreshButtons();
      return;
    case cmd::Font:
      if (!readOnly) SetMyFont();
      return;
    case cmd::InsertObject:
      if (!readOnly) InsertObject();
      return;
    case cmd::OpenObject: OpenObject(); return;
    default: return;
  }
  field_->setFocus();
}

void CBodyTextDlg::setAlignment(Qt::Alignment alignment) {
  QTextBlockFormat f;
  f.setAlignment(alignment);
  QTextCursor c = field_->textCursor();
  // The format holds nothing but the alignment, so merging it keeps the other properties of each
  // selected paragraph, such as indents.
  c.mergeBlockFormat(f);
}

void CBodyTextDlg::toggleBullets() {
  QTextCursor c = field_->textCursor();
  // Groups the changes to all paragraphs into one undo step.
  c.beginEditBlock();
  // bullet_ is the state RefreshButtons last found at the caret; it decides for the whole
  // selection whether bullets are added or removed.
  if (!bullet_) {
    QTextListFormat list;
    list.setStyle(QTextListFormat::ListDisc);
    c.createList(list);
  } else {
    QTextDocument* doc = field_->document();
    const QTextBlock last = doc->findBlock(c.selectionEnd());
    // Walks from the block of the selection's start to that of its end, both included; without a
    // selection these are the same block. Blocks outside a list are passed over.
    for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
      if (QTextList* l = b.textList()) {
        l->remove(b);
        QTextCursor bc(b);
        // Read after the removal, since an earlier copy would still refer to the list and put the
        // block back into it. remove() hands the list's indent on to the block, hence the reset to
        // 0.
        QTextBlockFormat f = b.blockFormat();
        f.setIndent(0);
        bc.setBlockFormat(f);
      }
      if (b == last) break;
    }
  }
  c.endEditBlock();
}

// Safe to call from field signals and from OnCommand alike: setChecked does not emit clicked, so
// no command is triggered in return.
void CBodyTextDlg::RefreshButtons() {
  if (!editLayout_) return;
  const QTextCursor c = field_->textCursor();
  buttons_[cmd::Cut]->setEnabled(c.hasSelection());
  buttons_[cmd::Copy]->setEnabled(c.hasSelection());
  const Qt::Alignment a = c.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
  int pushed = 0;
  if (a == 0 || a == Qt::AlignLeft || a == Qt::AlignLeading) pushed = cmd::Left;
  if (a == Qt::AlignHCenter) pushed = cmd::Center;
  if (a == Qt::AlignRight || a == Qt::AlignTrailing) pushed = cmd::Right;
  // Justified text matches none of the cases, leaves pushed at 0 and so leaves the three buttons
  // as they were.
  if (pushed)
    for (int b : {cmd::Left, cmd::Center, cmd::Right}) buttons_[b]->setChecked(b == pushed);
  // Outside a list the bullet state is cleared and in a bullet list it is set; a list of another
  // style, such as a numbered one, keeps the last state.
  const QTextList* list = c.currentList();
  if (!list) {
    buttons_[cmd::Bullet]->setChecked(false);
    bullet_ = false;
  } else if (isBulletStyle(list->format().style())) {
    buttons_[cmd::Bullet]->setChecked(true);
    bullet_ = true;
  }
}

void CBodyTextDlg::ShowContextMenu(const QPoint& fieldPos) {
  const bool edit = settings_.editMode();
  const bool selection = field_->textCursor().hasSelection();
  // Read mode can enable only Copy, which needs a selection, so without one there is no menu to
  // show.
  if (!edit && !selection) return;
  const int16_t lang = settings_.lang;
  const bool english = lang == 1 || lang == 2;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("menu%1").arg(lang == 1   ? menu::English
                                                  : lang == 2 ? menu::Chinese
                                                              : menu::Japanese));
  for (const MenuItem& item : kMenu) {
    if (!item.command) {
      menu.addSeparator();
      continue;
    }
    QAction* a = menu.addAction(QString::fromUtf16(english ? item.english : item.japanese));
    a->setData(item.command);
    // In edit mode, Font and Bullet have no condition and stay enabled.
    bool enabled = true;
    if (edit) {
      if (item.command == cmd::Cut || item.command == cmd::Copy) enabled = selection;
      if (item.command == cmd::Paste) enabled = field_->canPaste();
      if (item.command == cmd::OpenObject) enabled = field_->selectionIsObject();
    } else {
      enabled = item.command == cmd::Copy;
    }
    a->setEnabled(enabled);
  }
  if (lang == 2) setPopupMenuCaption(&menu);
  // The position is relative to the field's viewport and is mapped to the screen for the popup. A
  // result of 0 means there is no command to run.
  const int chosen = interaction().popupMenu(this, &menu, field_->viewport()->mapToGlobal(fieldPos));
  if (chosen) OnCommand(chosen);
}

void CBodyTextDlg::PacketSizeDialog() {
  int32_t size = GetIniBlockSize();
  // The dialog changes size through the pointer; it is stored only on a result of 1, so otherwise
  // the setting stays as it was.
  if (nIniSetDlg(&size, settings_.lang) == 1) SetIniBlockSize(size);
  field_->setFocus();
}

int CBodyTextDlg::MessageBox(int textId, int captionId, QWidget* owner) {
  return qv::messageBox(owner ? owner : this, catalogText(textId, settings_.lang),
                        catalogText(captionId, settings_.lang),
                        textId < msg::WarningFrom ? mb::IconInformation : mb::IconExclamation);
}

void CBodyTextDlg::OpenLink(const QString& link) {
  QString text = link.trimmed();
  if (text.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) text.prepend(QLatin1String("http://"));
  // Strict parsing makes a malformed link invalid where the tolerant mode would try to repair it.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != u"http" && scheme != u"https" && scheme != u"mailto")) {
    log(QStringLiteral("link not opened[%1]").arg(link));
    return;
  }
  interaction().openUrl(url);
}

// ---------------------------------------------------------------- font and objects

void CBodyTextDlg::SetMyFont() {
  const QTextCharFormat f = field_->currentCharFormat();
  // Supplies whatever the character format at the caret leaves unset, such as the family or size.
  const QFont base = field_->document()->defaultFont();
  Interaction::FontChoice initial;
  initial.font = base;
  const QStringList families = f.fontFamilies().toStringList();
  if (!families.isEmpty()) initial.font.setFamilies(families);
  initial.font.setFamilies({realFace(initial.font)});
  for (const char16_t* name : kColorNames[langIndex(settings_.lang)])
    initial.colorNames.push_back(QString::fromUtf16(name));
  initial.colorLabel = QString::fromUtf16(kColorLabel[langIndex(settings_.lang)]);
  // Qt reports 0 when the text has no size of its own; the default font's size then stays.
  if (f.fontPointSize() > 0) initial.font.setPointSizeF(f.fontPointSize());
  initial.font.setBold(f.fontWeight() >= QFont::Bold);
  initial.font.setItalic(f.fontItalic());
  initial.font.setUnderline(f.fontUnderline());
  initial.font.setStrikeOut(f.fontStrikeOut());
  // Text without a colour of its own has no brush and is offered as black.
  initial.color = f.foreground().style() == Qt::NoBrush ? QColor(Qt::black) : f.foreground().color();
  const auto chosen = interaction().fontDialog(this, initial);
  if (!chosen) {
    field_->setFocus();
    return;
  }
  // Starts empty, so the merge below changes only the properties set here and keeps others, such
  // as a background colour.
  QTextCharFormat apply;
  apply.setFontFamilies({realFace(chosen->font)});
  // A font measured in pixels reports -1 points; the size of the text is then left unchanged.
  if (chosen->font.pointSizeF() > 0) apply.setFontPointSize(chosen->font.pointSizeF());
  // Weights are reduced to two: 600 becomes Normal, 900 becomes Bold.
  apply.setFontWeight(chosen->font.weight() >= QFont::Bold ? QFont::Bold : QFont::Normal);
  apply.setFontItalic(chosen->font.italic());
  apply.setFontUnderline(chosen->font.underline());
  apply.setFontStrikeOut(chosen->font.strikeOut());
  apply.setForeground(chosen->color);
  field_->mergeCurrentCharFormat(apply);
  field_->setFocus();
}

void CBodyTextDlg::InsertObject() {
  Interaction::OpenFileRequest request;
  request.title = catalogText(msg::EditBody, settings_.lang);
  request.filter = QStringLiteral("Pictures|*.png;*.jpg;*.jpeg;*.bmp;*.gif||");
  const auto answer = interaction().openFiles(this, request);
  if (answer.paths.isEmpty()) {
    field_->setFocus();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QImage image;
  const QString path = answer.paths.front();
  // The size is checked before decoding. A larger file leaves image null and ends in the same
  // message as one that cannot be read.
  if (QFileInfo(path).size() <= kMaxPictureBytes) {
    QImageReader reader(path);
    // Applies the orientation stored in the picture, so the width and height used below are those
    // of the turned image.
    reader.setAutoTransform(true);
    image = reader.read();
  }
  if (!image.isNull()) {
    // The counter gives each picture its own name; a repeated name would replace the resource of
    // an earlier picture.
    const QString name = QStringLiteral("qvbody-object-%1").arg(++objectCount_);
    field_->document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat format;
    // Must equal the resource name above, since the document finds the picture through it.
    format.setName(name);
    format.setWidth(image.width());
    format.setHeight(image.height());
    field_->textCursor().insertImage(format);
  }
  // Restored before the message box, so that the wait cursor does not stay over it.
  QApplication::restoreOverrideCursor();
  if (image.isNull()) {
    MessageBox(msg::ObjectFailed, msg::EditBody);
    return;
  }
  field_->setFocus();
}

void CBodyTextDlg::OpenObject() {
  if (!field_->selectionIsObject()) return;
  QTextCursor c = field_->textCursor();
  QTextCursor probe(field_->document());
  // charFormat describes the character before the cursor, so probing at the selection's end reads
  // the object's format whichever way it was selected.
  probe.setPosition(c.selectionEnd());
  const QString name = probe.charFormat().toImageFormat().name();
  const QVariant resource = field_->document()->resource(QTextDocument::ImageResource, QUrl(name));
  // A resource may be held as an image, a pixmap or encoded bytes; the forms are tried in turn
  // until one gives a picture.
  QImage image = resource.value<QImage>();
  if (image.isNull()) image = resource.value<QPixmap>().toImage();
  if (image.isNull()) image.loadFromData(resource.toByteArray());
  bool opened = false;
  char16_t out[kPathChars] = {};
  if (!image.isNull() && tempDirMake(u16(tempFolder_), u"BodyObject", out) == 1) {
    const QString copy = paths::withSlash(fromU16Slot(out, kPathChars)) + QStringLiteral("object.png");
    // The copy is opened only if saving succeeded, and it is a PNG whatever format the picture
    // came from.
    opened = image.save(copy, "PNG") && interaction().openUrl(QUrl::fromLocalFile(copy));
  }
  // A missing picture, a folder that could not be made, a failed save and a failed opening all end
  // in this one message.
  if (!opened) MessageBox(msg::ObjectFailed, msg::EditBody);
}

}  // namespace qv::body
