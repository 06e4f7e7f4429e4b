#include "common/services/catalog.h"

#include "common/QvCommon.h"
#include "platform/text.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <optional>

namespace qv {
namespace {

// Replacement ids of the Chinese table: base id -> Chinese id.
constexpr struct {
  int32_t base;
  int32_t chinese;
} kChineseIds[] = {
    {305, 10103}, {453, 10108}, {525, 10102}, {526, 10107}, {602, 10099},
    {707, 10100}, {715, 10104}, {716, 10105}, {717, 10106}, {835, 10101},
};

constexpr int32_t kEnglishOffset = 1000;
// Resource ids are 16 bits wide.
constexpr int32_t kMaxStringId = 0xFFFF;

// One entry of a language file (keys are decimal ids); null when missing.
// The file is opened and parsed on every call: nothing is cached.
std::optional<QString> fileEntry(const char* file, int32_t key) {
  QFile f(QStringLiteral(":/qv/catalog/") + QLatin1String(file));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject table = QJsonDocument::fromJson(f.readAll()).object();
  const auto it = table.constFind(QString::number(key));
  if (it == table.constEnd() || !it->isString()) return std::nullopt;
  return it->toString();
}

}  // namespace

int32_t catalogTableId(int32_t id, int16_t lang) {
  // Wraps like the 32-bit arithmetic it stands for.
  if (lang == kLangEnglish) return static_cast<int32_t>(static_cast<uint32_t>(id) + kEnglishOffset);
  if (lang == kLangChinese) {
    for (const auto& r : kChineseIds)
      if (r.base == id) return r.chinese;
  }
  return id;
}

QString catalogStoredText(int32_t tableId, int16_t lang) {
  if (lang == kLangChinese) {
    // The Chinese entries are found by the low 16 bits of the id.
    const auto text = fileEntry("zh.json", tableId & kMaxStringId);
    if (text && !text->isEmpty()) return *text;
    return QString::number(tableId) + QStringLiteral(" notfound");
  }
  // The string table has no id beyond 16 bits: such an id is a missing string.
  if (tableId < 0 || tableId > kMaxStringId) return {};
  // Japanese entries sit at their base id, English ones 1000 above it.
  if (auto text = fileEntry("ja.json", tableId)) return *text;
  if (tableId > kEnglishOffset) {
    if (auto text = fileEntry("en.json", tableId - kEnglishOffset)) return *text;
  }
  return {};
}

QString loadTextById(int32_t tableId, int16_t lang) {
  char16_t buffer[kTextChars];
  utf16LoadChar(tableId, lang, kTextChars, buffer);
  return fromU16(buffer);
}

QString loadText(int32_t baseId, int16_t lang) {
  char16_t buffer[kTextChars];
  utf16LLoadChar(baseId, lang, kTextChars, buffer);
  return fromU16(buffer);
}

}  // namespace qv

extern "C" {

int32_t GetResID(int32_t id, int16_t lang) { return qv::catalogTableId(id, lang); }

void utf16LoadChar(int32_t id, int16_t lang, int32_t size, char16_t* out) {
  if (!out || size <= 0) return;
  qv::toU16(qv::catalogStoredText(id, lang), out, static_cast<std::size_t>(size));
}

void utf16LLoadChar(int32_t id, int16_t lang, int32_t size, char16_t* out) {
  utf16LoadChar(GetResID(id, lang), lang, size, out);
}

uint8_t getCharacterSet(int16_t lang) {
  switch (lang) {
    case qv::kLangJapanese: return qv::kCharsetShiftJis;
    case qv::kLangEnglish: return qv::kCharsetAnsi;
    case qv::kLangChinese: return qv::kCharsetGb2312;
    default: return qv::kCharsetDefault;
  }
}

}  // extern "C"
