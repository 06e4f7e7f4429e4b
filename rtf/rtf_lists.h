#pragma once
// List numbers as the rich text field shows them, for the RTF reader and writer.

#include <QString>
#include <QTextListFormat>

#include <utility>

namespace qv::rtf::detail {

// An item number as a list of this style shows it.
inline QString numberText(int style, int n) {
  switch (style) {
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha: {
      QString s;
      for (int v = n; v > 0; v = (v - 1) / 26) s.prepend(QChar(char16_t(u'a' + (v - 1) % 26)));
      return style == QTextListFormat::ListUpperAlpha ? s.toUpper() : s;
    }
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman: {
      if (n <= 0 || n >= 4000) break;
      static const std::pair<int, const char*> kRoman[] = {
          {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
          {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
      QString s;
      for (int v = n; const auto& [value, letters] : kRoman)
        for (; v >= value; v -= value) s += QLatin1String(letters);
      return style == QTextListFormat::ListUpperRoman ? s.toUpper() : s;
    }
    default: break;
  }
  return QString::number(n);
}

}  // namespace qv::rtf::detail
