#include "attach/attach_item.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace qv::attach {

QString replaceForbidden(const QString& text) {
  // \ : / * ? " < > | as bits of two 64-bit words (all are ASCII).
  static constexpr auto kForbidden = [] {
    std::array<uint64_t, 2> bits{};
    for (const char16_t c : std::u16string_view(u"\\:/*?\"<>|")) bits[c >> 6] |= uint64_t{1} << (c & 63);
    return bits;
  }();
  auto forbidden = [](char16_t c) { return c < 0x80 && ((kForbidden[c >> 6] >> (c & 63)) & 1) != 0; };
  // Most names have none: they are shared, not copied.
  const auto* p = reinterpret_cast<const char16_t*>(text.constData());
  if (std::none_of(p, p + text.size(), forbidden)) return text;
  QString out = text;
  for (QChar& c : out)
    if (forbidden(c.unicode())) c = u'_';
  return out;
}

QString safeFileName(const QString& text) {
  QString out = replaceForbidden(text);
  for (QChar& c : out)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u'_';
  // Tested last, because these names would mean the folder itself or its parent.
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
