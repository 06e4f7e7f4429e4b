/*
 * Builds a font from a face name and point size kept in the catalog, and makes sure the face can
 * show the script of the language. A request flows from device resolution to a description, then
 * through a list of candidate faces until one covers the needed writing system. Windows faces
 * resolve through Qt's process-wide substitution table, which is filled once before the first face
 * is looked up.
 */
#include "common/services/fonts.h"

#include "common/QvCommon.h"
#include "common/services/catalog.h"
#include "common/services/message_ids.h"
#include "platform/text.h"

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QScreen>
#include <QWidget>

#include <mutex>

namespace qv {
namespace {

constexpr int kDefaultDpi = 96;

// Windows faces of the catalog and dialogs, and the installed faces that
// stand in for them (first installed one wins).
const struct {
  const char16_t* face;
  const char16_t* substitutes[2];
} kSubstitutes[] = {
    {u"MS UI Gothic", {u"Noto Sans CJK JP", u"Noto Serif CJK JP"}},
    {u"\uff2d\uff33 \u30b4\u30b7\u30c3\u30af", {u"Noto Sans CJK JP", u"Noto Serif CJK JP"}},  // MS Gothic
    {u"\uff2d\uff33 \uff30\u30b4\u30b7\u30c3\u30af",
     {u"Noto Sans CJK JP", u"Noto Serif CJK JP"}},  // MS PGothic
    {u"MS Gothic", {u"Noto Sans CJK JP", u"Noto Serif CJK JP"}},
    {u"MS PGothic", {u"Noto Sans CJK JP", u"Noto Serif CJK JP"}},
    {u"Arial Unicode MS", {u"Noto Sans CJK JP", u"Liberation Sans"}},
    {u"SimSun", {u"Noto Sans CJK SC", u"Noto Serif CJK SC"}},
    {u"SimSum", {u"Noto Sans CJK SC", u"Noto Serif CJK SC"}},  // as the catalog spells it
    {u"Arial", {u"Liberation Sans", nullptr}},
};

QStringList installedSubstitutes(const char16_t* const (&list)[2]) {
  QStringList out;
  for (const char16_t* s : list) {
    if (s && QFontDatabase::hasFamily(QString::fromUtf16(s))) out << QString::fromUtf16(s);
  }
  return out;
}

// Both signs of height end up as a pixel size, so -12 and 12 give the same font. A height of 0
// leaves Qt's default size, because setPixelSize needs a positive number.
QFont fontOf(const QString& face, int32_t height, int32_t weight) {
  QFont font(face);
  if (height < 0)
    font.setPixelSize(-height);
  else if (height > 0)
    font.setPixelSize(height);  // cell height: close enough
  font.setWeight(static_cast<QFont::Weight>(weight));
  font.setStyleStrategy(QFont::PreferDefault);
  return font;
}

// Any accepts a face without looking it up, even one that is not installed. For other systems the
// resolved family is tested, not the name asked for.
bool covers(const QString& face, QFontDatabase::WritingSystem system) {
  if (system == QFontDatabase::Any) return true;
  const QString family = resolvedFamily(face);
  return !family.isEmpty() && QFontDatabase::writingSystems(family).contains(system);
}

}  // namespace

void installFontSubstitutes() {
  static std::once_flag once;
  // Concurrent callers wait here until the table is filled. Fonts installed after the first call
  // are not picked up as substitutes.
  std::call_once(once, [] {
    for (const auto& s : kSubstitutes) {
      const QStringList installed = installedSubstitutes(s.substitutes);
      if (!installed.isEmpty()) QFont::insertSubstitutions(QString::fromUtf16(s.face), installed);
    }
  });
}

FontDescription fontDescription(int dpiY, int16_t lang, int16_t kind) {
  int32_t faceId = msg::kButtonFontFace, sizeId = msg::kButtonFontSize;
  if (kind == kFontList) faceId = msg::kListFontFace, sizeId = msg::kListFontSize;
  if (kind == kFontBody) faceId = msg::kBodyFontFace, sizeId = msg::kBodyFontSize;
  FontDescription d;
  d.face = loadText(faceId, lang);
  const int64_t points = parseLeadingInt(loadText(sizeId, lang));
  // Points become pixels at 72 points to the inch, rounded toward zero: 9 points at 96 dpi give
  // 864 / 72 = 12, stored as -12, and 10 points give 13.33, stored as -13.
  d.height = static_cast<int32_t>(-(points * dpiY / 72));
  d.charSet = getCharacterSet(lang);
  return d;
}

QFontDatabase::WritingSystem writingSystemOf(uint8_t charSet) {
  switch (charSet) {
    case kCharsetAnsi: return QFontDatabase::Latin;
    case kCharsetShiftJis: return QFontDatabase::Japanese;
    case kCharsetHangul: return QFontDatabase::Korean;
    case kCharsetGb2312: return QFontDatabase::SimplifiedChinese;
    case kCharsetBig5: return QFontDatabase::TraditionalChinese;
    default: return QFontDatabase::Any;
  }
}

QString resolvedFamily(const QString& face) {
  if (face.isEmpty()) return {};
  installFontSubstitutes();
  if (QFontDatabase::hasFamily(face)) return face;
  for (const QString& s : QFont::substitutes(face))
    if (QFontDatabase::hasFamily(s)) return s;
  // Font matching can pick a family unrelated to the face, so a name returned from here says
  // nothing about script coverage; covers tests that separately.
  return QFontInfo(QFont(face)).family();
}

bool makeFont(const FontDescription& description, QFontDatabase::WritingSystem system, QFont* font) {
  if (!font) return false;
  installFontSubstitutes();
  // The description's own face goes first, so the fallbacks are tried only when it is empty or
  // lacks the script.
  QStringList faces{description.face};
  // The fallbacks are read from the Japanese table whatever the language.
  for (int32_t id : msg::kFallbackFaces) faces << loadText(id, kLangJapanese);
  for (const QString& face : faces) {
    // The empty test is needed because covers would accept a missing catalog entry when the system
    // is Any.
    if (face.isEmpty() || !covers(face, system)) continue;
    *font = fontOf(face, description.height, description.weight);
    return true;
  }
  return false;
}

int deviceDpiY(void* dc) {
  if (dc) {
    // A widget handle is a QWidget*, whose QPaintDevice part sits elsewhere:
    // tell the two apart by the application's widget list.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      const QWidgetList widgets = QApplication::allWidgets();
      for (QWidget* w : widgets)
        if (static_cast<void*>(w) == dc) return w->logicalDpiY();
    }
    // The handle must have been a QPaintDevice* when it became a void*. A pointer to a derived
    // class whose QPaintDevice part is not at its start would be read at the wrong address.
    return static_cast<QPaintDevice*>(dc)->logicalDpiY();
  }
  // Without a GUI application there is no screen to ask, and the result is 96.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return qRound(screen->logicalDotsPerInchY());
  }
  return kDefaultDpi;
}

}  // namespace qv

// font must point to a constructed QFont, since the result is assigned to it; null gives 0. The
// character set chosen for lang decides which script the face has to cover.
extern "C" int32_t makeFontData(void* dc, int16_t lang, int16_t kind, void* font) {
  const qv::FontDescription d = qv::fontDescription(qv::deviceDpiY(dc), lang, kind);
  return qv::makeFont(d, qv::writingSystemOf(d.charSet), static_cast<QFont*>(font)) ? 1 : 0;
}
