/*
 * Reduces a QTextDocument to lists of strings, so that two documents can be compared with one
 * equality check and a mismatch prints readably. describe() walks the blocks, starts each line
 * with blockDescription() and appends one bracketed entry per run, whose format runDescription()
 * turns into tokens. A property without a token here goes unnoticed in a comparison. itemTexts()
 * and paragraphs() give narrower views of the same blocks.
 */
#pragma once
// Helpers of the RTF tests: canonical descriptions of paragraphs and runs.

#include "rtf/rtf.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>

#include <ostream>

// GoogleTest finds this through argument-dependent lookup, so it has to stay in QString's own
// namespace, the global one, and not move into rtftest.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace rtftest {

inline QByteArray fixture(const char* name) {
  QFile f(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/fixtures/rtf/") +
          QString::fromUtf8(name));
  // A fixture that cannot be opened looks like an empty file; the caller notices only because its
  // read or comparison fails.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline QString colorToken(const QBrush& b) { return b.color().name(); }

// "family size b i u s fg#rrggbb bg#rrggbb href:<url> cs:<charset> img:<raw size>", "-" for an
// unset family or size. With a code page, cs: gives the charset a font has or would be written with.
inline QString runDescription(const QTextCharFormat& f, int codePage = 0) {
  QStringList t;
  const QStringList families = f.fontFamilies().toStringList();
  const QString family = families.isEmpty() ? QString() : families.first();
  t << (family.isEmpty() ? QStringLiteral("-") : family);
  t << (f.hasProperty(QTextFormat::FontPointSize) ? QString::number(f.fontPointSize()) : QStringLiteral("-"));
  if (f.fontWeight() >= QFont::DemiBold) t << QStringLiteral("b");
  if (f.fontItalic()) t << QStringLiteral("i");
  if (f.fontUnderline()) t << QStringLiteral("u");
  if (f.fontStrikeOut()) t << QStringLiteral("s");
  if (f.hasProperty(QTextFormat::ForegroundBrush)) t << QStringLiteral("fg") + colorToken(f.foreground());
  if (f.hasProperty(QTextFormat::BackgroundBrush)) t << QStringLiteral("bg") + colorToken(f.background());
  if (f.isAnchor() && !f.anchorHref().isEmpty()) t << QStringLiteral("href:") + f.anchorHref();
  // A charset stored on the font wins over the default for the code page. This lets a font without
  // the property compare equal to one that was read back with that default.
  if (codePage > 0 && !family.isEmpty()) {
    const QVariant cs = f.property(qv::rtf::kCharsetProperty);
    t << QStringLiteral("cs:") +
             QString::number(cs.isValid() ? cs.toInt() : qv::rtf::defaultCharset(family, codePage));
  }
  if (f.isImageFormat())
    t << QStringLiteral("img:") +
             QString::number(f.property(qv::rtf::kRawGroupProperty).toByteArray().size());
  return t.join(u' ');
}

inline QString blockDescription(const QTextBlock& b) {
  const QTextBlockFormat bf = b.blockFormat();
  QString align = QStringLiteral("l");
  // The mask drops vertical flags; what is neither centred, justified nor right, including no
  // alignment at all, counts as "l".
  const Qt::Alignment h = bf.alignment() & Qt::AlignHorizontal_Mask;
  if (h & Qt::AlignHCenter)
    align = QStringLiteral("c");
  else if (h & Qt::AlignJustify)
    align = QStringLiteral("j");
  else if (h & Qt::AlignRight)
    align = QStringLiteral("r");
  QString list = QStringLiteral("-");
  if (const QTextList* l = b.textList())
    list = QStringLiteral("%1/%2").arg(int(l->format().style())).arg(l->format().indent());
  return QStringLiteral("%1 %2 lm%3 rm%4 ti%5")
      .arg(align, list)
      .arg(bf.leftMargin())
      .arg(bf.rightMargin())
      .arg(bf.textIndent());
}

// Paragraphs with their runs, consecutive runs of equal description merged.
inline QStringList describe(const QTextDocument& doc, int codePage = 0) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    QString line = blockDescription(b) + QStringLiteral(" |");
    QString lastDesc;
    QString text;
    auto flushRun = [&] {
      // Text still pending belongs to lastDesc, so a flush must come before lastDesc is
      // overwritten. Fragments "ab" and "cd" of equal description thus give one entry [abcd|...],
      // and the flush before the first fragment adds nothing.
      if (!text.isEmpty()) line += QStringLiteral(" [") + text + QStringLiteral("|") + lastDesc + u']';
      text.clear();
    };
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fr = it.fragment();
      const QString d = runDescription(fr.charFormat(), codePage);
      if (d != lastDesc) flushRun();
      lastDesc = d;
      text += fr.text();
    }
    // No change of description follows the last run, so it is flushed here.
    flushRun();
    out << line;
  }
  return out;
}

// The list number of every paragraph ("" outside lists).
inline QStringList itemTexts(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    out << (b.textList() ? b.textList()->itemText(b) : QString());
  return out;
}

inline QStringList paragraphs(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

}  // namespace rtftest
