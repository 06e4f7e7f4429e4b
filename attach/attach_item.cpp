#include "attach/attach_item.h"

namespace qv::attach {

QString replaceForbidden(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    switch (c.unicode()) {
      case u'\\':
      case u':':
      case u'/':
      case u'*':
      case u'?':
      case u'"':
      case u'<':
      case u'>':
      case u'|': c = u'_'; break;
      default: break;
    }
  }
  return out;
}

QString safeFileName(const QString& text) {
  QString out = replaceForbidden(text);
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'_';
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) out.prepend(u'_');
  return out;
}

bool isOwnFileName(const QString& fileName) {
  for (const char16_t* own : {kLoadListFileName, kInfoFileName, kLocalDataFileName})
    if (fileName.compare(QString::fromUtf16(own), Qt::CaseInsensitive) == 0) return true;
  return false;
}

QString AttachItem::safeName() const { return safeFileName(serverName.isEmpty() ? name : serverName); }

}  // namespace qv::attach
