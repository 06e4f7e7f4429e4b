/*
 * Paints the button pictures at run time and looks up the image number and name for a command and
 * language. The public functions search tables keyed by command and first fold lang into 0, 1 or
 * 2, which then serves as an array index. A picture is built from left to right: a sign in the
 * first 16 pixels, then the name, shrunk towards the remaining width. Nothing is cached, so a call
 * paints a new pixmap.
 */
#include "bodytext/body_images.h"

#include "bodytext/body_ids.h"
#include "common/catalog_text.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace qv::body {
namespace {

struct Label {
  int command;
  const char16_t* text[3];
};
// Searched by command, so the order of the rows is free. A command without a row has no name, and
// buttonImage then returns a null pixmap for it.
constexpr Label kLabels[] = {
    {cmd::Find, {u"検索", u"Find", u"查找"}},
    {cmd::Cut, {u"切り取り", u"Cut", u"剪切"}},
    {cmd::Copy, {u"コピー", u"Copy", u"复制"}},
    {cmd::Paste, {u"貼り付け", u"Paste", u"粘贴"}},
    {cmd::Undo, {u"元に戻す", u"Undo", u"撤销"}},
    {cmd::Font, {u"フォント", u"Font", u"字体"}},
    {cmd::Left, {u"左揃え", u"Left", u"左对齐"}},
    {cmd::Center, {u"中央揃え", u"Center", u"居中"}},
    {cmd::Right, {u"右揃え", u"Right", u"右对齐"}},
    {cmd::Bullet, {u"箇条書き", u"Bullet", u"项目符号"}},
    {cmd::InsertObject, {u"オブジェクト", u"Object", u"对象"}},
};

constexpr QColor kInk(0x20, 0x30, 0x60);
constexpr QColor kAccent(0x1E, 0x6F, 0xD9);

// The sign in a 14 by 14 square at (1, 1).
void drawSign(QPainter& p, int command) {
  // Changes to pen, brush and font stay on the painter after a case ends; buttonImage therefore
  // sets its own font and pen before it writes the name.
  p.setPen(QPen(kInk, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // Four text lines at y 3.5, 6.5, 9.5 and 12.5. A span holds the left and right x: {2, 10} is a
  // short line from the left edge.
  auto lines = [&](const int(&spans)[4][2]) {
    for (int i = 0; i < 4; ++i)
      p.drawLine(QPointF(spans[i][0], 3.5 + 3 * i), QPointF(spans[i][1], 3.5 + 3 * i));
  };
  switch (command) {
    case cmd::Left: lines({{2, 14}, {2, 10}, {2, 14}, {2, 8}}); break;
    case cmd::Center: lines({{2, 14}, {4, 12}, {2, 14}, {5, 11}}); break;
    case cmd::Right: lines({{2, 14}, {6, 14}, {2, 14}, {8, 14}}); break;
    case cmd::Bullet:
      for (int i = 0; i < 3; ++i) {
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(3.5, 4 + 4 * i), 1.3, 1.3);
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(6.5, 4 + 4 * i), QPointF(14, 4 + 4 * i));
      }
      break;
    case cmd::Find:
      p.drawEllipse(QPointF(6.5, 6.5), 4, 4);
      p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
      break;
    case cmd::Cut:
      p.drawEllipse(QPointF(4.5, 11.5), 2.3, 2.3);
      p.drawEllipse(QPointF(11.5, 11.5), 2.3, 2.3);
      p.drawLine(QPointF(6, 9.5), QPointF(12, 2));
      p.drawLine(QPointF(10, 9.5), QPointF(4, 2));
      break;
    case cmd::Copy:
      p.drawRect(QRectF(2.5, 2.5, 7, 8));
      // The white fill lets the front sheet hide the corner of the sheet behind it.
      p.setBrush(Qt::white);
      p.drawRect(QRectF(6.5, 5.5, 7, 8));
      break;
    case cmd::Paste:
      p.drawRect(QRectF(3, 3, 10, 11));
      p.setBrush(kAccent);
      p.drawRect(QRectF(5.5, 1.5, 5, 3));
      break;
    case cmd::Undo: {
      QPainterPath arc;
      arc.moveTo(4, 7);
      arc.cubicTo(6, 2, 14, 3, 13, 9);
      arc.cubicTo(12.5, 12, 10, 13.5, 7, 13.5);
      p.drawPath(arc);
      p.setBrush(kInk);
      p.drawPolygon(QPolygonF({QPointF(1.5, 8), QPointF(6.5, 8.5), QPointF(3.5, 4)}));
      break;
    }
    case cmd::Font: {
      QFont f = p.font();
      f.setPixelSize(13);
      f.setBold(true);
      p.setFont(f);
      p.setPen(kInk);
      p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("A"));
      p.setPen(QPen(kAccent, 1.5));
      p.drawLine(QPointF(3, 14.5), QPointF(13, 14.5));
      break;
    }
    case cmd::InsertObject:
      p.drawRect(QRectF(1.5, 2.5, 13, 11));
      p.setBrush(kAccent);
      // Without a pen neither the mountains nor the disc gets an outline.
      p.setPen(Qt::NoPen);
      p.drawPolygon(
          QPolygonF({QPointF(2.5, 13), QPointF(7, 7), QPointF(10, 10.5), QPointF(12, 8.5), QPointF(14, 13)}));
      p.setBrush(QColor(0xF2, 0xB1, 0x1A));
      p.drawEllipse(QPointF(11, 5.5), 1.5, 1.5);
      break;
    default: break;
  }
}

// Japanese, English or Chinese; every other lang is Japanese.
int16_t known(int16_t lang) { return lang == kLangEnglish || lang == kLangChinese ? lang : kLangJapanese; }

}  // namespace

// Copy in lang 1 gives 218; lang 7 folds to 0 and gives 207.
int buttonImageId(int command, int16_t lang) {
  lang = known(lang);
  for (const ButtonImage& b : kButtonImages)
    if (b.command == command) return b.image[lang];
  return 0;
}

QString buttonLabel(int command, int16_t lang) {
  lang = known(lang);
  for (const Label& l : kLabels)
    if (l.command == command) return QString::fromUtf16(l.text[lang]);
  return {};
}

QPixmap buttonImage(int command, int16_t lang, qreal devicePixelRatio) {
  lang = known(lang);
  const QString label = buttonLabel(command, lang);
  if (label.isEmpty()) return {};
  const qreal dpr = std::max<qreal>(1.0, devicePixelRatio);
  // Sized in device pixels, 108 by 24 at a ratio of 1.5; the ratio set on the pixmap lets the
  // painting keep its 72 by 16 coordinates.
  QPixmap pixmap(QSize(kImageWidth, kImageHeight) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  drawSign(p, command);
  // The name, as large as fits beside the sign (11 px down to 7 px).
  QFont font(lang == 1 ? QStringLiteral("Liberation Sans") : QStringLiteral("Noto Sans CJK JP"));
  // Chinese and Japanese share code points for characters they draw differently, so Chinese needs
  // its own font.
  if (lang == 2) font.setFamily(QStringLiteral("Noto Sans CJK SC"));
  const QRectF room(17, 0, kImageWidth - 18, kImageHeight);
  // The room is 54 pixels wide. The first size that fits wins; if none does, the font stays at 7
  // px.
  for (int px = 11; px >= 7; --px) {
    font.setPixelSize(px);
    if (QFontMetricsF(font).horizontalAdvance(label) <= room.width()) break;
  }
  p.setFont(font);
  p.setPen(kInk);
  p.drawText(room, Qt::AlignVCenter | Qt::AlignHCenter | Qt::TextSingleLine, label);
  return pixmap;
}

}  // namespace qv::body
