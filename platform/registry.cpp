/*
 * Parses the registry text file into an in-memory Model, answers queries from it and writes
 * changed models back. Each query normalises its key path, loads the file and searches the keys in
 * order; nothing is cached, so the file is the only state shared between calls. Readers go through
 * load and treat an unusable file as holding no data. Writers go through loadForWrite, change the
 * model and pass it to save, which writes out what the model holds, so comment lines and skipped
 * lines are not carried over.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdlib>
#include <vector>

namespace qv::registry {

namespace {

constexpr const char* kDefaultFile = "/etc/qv/registry.reg";
const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");

// One value as it stands in the file. Types other than strings and dwords
// (hex:, hex(n):) are kept as raw text so that a rewrite loses nothing.
struct Entry {
  QString name;  // empty: the default value
  // When true, value holds the parsed string or dword; when false, raw is what save writes back
  // and readValue reports nothing.
  bool known = false;
  Value value;
  QString raw;  // the text after "=" when !known
};

// Entry names are unique within a key, ignoring case, because entries are added through setEntry,
// which replaces a match.
struct Key {
  QString path;  // as first written, normalised
  std::vector<Entry> entries;
};

// Paths are unique ignoring case, since ensureKey looks for a match before it adds. A pointer or
// reference to a Key lasts only until keys grows or shrinks.
struct Model {
  std::vector<Key> keys;  // file order
};

// Hive abbreviations, trailing and doubled separators.
QString normaliseKey(const QString& key) {
  // Skipping empty parts drops leading, trailing and doubled separators: "hklm\SOFTWARE\\App\"
  // becomes "HKEY_LOCAL_MACHINE\SOFTWARE\App". A blank or separators-only path gives "", which
  // callers take as no key.
  QStringList parts = key.trimmed().split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  static const std::pair<const char*, const char*> kHives[] = {{"HKLM", "HKEY_LOCAL_MACHINE"},
                                                               {"HKCU", "HKEY_CURRENT_USER"},
                                                               {"HKCR", "HKEY_CLASSES_ROOT"},
                                                               {"HKU", "HKEY_USERS"},
                                                               {"HKCC", "HKEY_CURRENT_CONFIG"}};
  // Only the first component can be a hive; a deeper key that happens to be called "HKU" keeps its
  // name. Once replaced, the full name matches none of the abbreviations, so the loop may safely
  // run on.
  for (const auto& [abbrev, full] : kHives)
    if (parts[0].compare(QLatin1String(abbrev), Qt::CaseInsensitive) == 0) parts[0] = QLatin1String(full);
  return parts.join(QLatin1Char('\\'));
}

bool sameKey(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// b is a or lies below a.
bool atOrBelow(const QString& b, const QString& a) {
  // Equal lengths can only mean the same key. For a longer path, the separator test keeps "A\BC"
  // from counting as below "A\B", which a plain prefix comparison would accept.
  if (b.size() == a.size()) return sameKey(a, b);
  return b.size() > a.size() && b.at(a.size()) == QLatin1Char('\\') && sameKey(b.left(a.size()), a);
}

// Maps both spellings of the default value to the empty name that Entry stores. load applies it to
// quoted names too, so a line naming "@" in quotes and a bare @ line set the same entry.
QString valueName(const QString& name) { return name == QLatin1String("@") ? QString() : name; }

QString decode(const QByteArray& bytes) {
  // A byte-order mark decides the encoding. Without one the bytes are tried as UTF-8, and a single
  // invalid sequence makes the whole text fall back to Latin-1, so the two are never mixed.
  if (bytes.startsWith("\xFF\xFE")) return QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
  if (bytes.startsWith("\xFE\xFF")) return QStringDecoder(QStringDecoder::Utf16BE)(bytes.mid(2));
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);  // REGEDIT4 files in a legacy code page
}

// Reads a quoted string starting at s[pos] == '"'. On success pos is just
// past the closing quote. Only \\ and \" are escapes; any other backslash
// stands for itself.
std::optional<QString> readQuoted(const QString& s, qsizetype& pos) {
  // On failure, pos is left as it was. A string with no closing quote on the line is a failure,
  // not a shortened value.
  if (pos >= s.size() || s.at(pos) != QLatin1Char('"')) return std::nullopt;
  QString out;
  for (qsizetype i = pos + 1; i < s.size(); ++i) {
    const QChar c = s.at(i);
    if (c == QLatin1Char('"')) {
      pos = i + 1;
      return out;
    }
    // Both quotes and backslashes are taken literally after a backslash, so "C:\\dir\new" reads as
    // C:\dir\new: the pair collapses to one, while \n stays two characters.
    if (c == QLatin1Char('\\') && i + 1 < s.size() &&
        (s.at(i + 1) == QLatin1Char('\\') || s.at(i + 1) == QLatin1Char('"'))) {
      out += s.at(++i);
      continue;
    }
    out += c;
  }
  return std::nullopt;
}

// The inverse of readQuoted for text without line breaks. Those are not escaped here, which is why
// writeValue refuses them beforehand.
QString quote(const QString& s) {
  QString out = QStringLiteral("\"");
  for (const QChar c : s) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('"')) out += QLatin1Char('\\');
    out += c;
  }
  return out + QLatin1Char('"');
}

Key* findKey(Model& m, const QString& path) {
  for (Key& k : m.keys)
    if (sameKey(k.path, path)) return &k;
  return nullptr;
}

Key& ensureKey(Model& m, const QString& path) {
  // The path must already be normalised, because lookup compares the text as it stands. An
  // existing key keeps its first spelling and its place in the file.
  if (Key* k = findKey(m, path)) return *k;
  m.keys.push_back(Key{path, {}});
  return m.keys.back();
}

void removeKeyTree(Model& m, const QString& path) {
  // Subkeys are separate Key items rather than children of this one, so they have to be found by
  // path.
  std::erase_if(m.keys, [&](const Key& k) { return atOrBelow(k.path, path); });
}

// Replaces a matching entry in place or appends a new one. Repeated lines in a file therefore
// leave the last value at the position of the first.
void setEntry(Key& key, Entry entry) {
  for (Entry& e : key.entries)
    if (e.name.compare(entry.name, Qt::CaseInsensitive) == 0) {
      entry.name = e.name;  // a value keeps the spelling of its name
      e = std::move(entry);
      return;
    }
  key.entries.push_back(std::move(entry));
}

void removeEntry(Key& key, const QString& name) {
  std::erase_if(key.entries, [&](const Entry& e) { return e.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// The value part of a line: "text", dword:xxxxxxxx, - (delete) or other raw
// types. Returns false for a malformed value.
bool parseValue(const QString& text, Entry& entry, bool& remove) {
  remove = false;
  if (text == QLatin1String("-")) {
    remove = true;
    return true;
  }
  if (text.startsWith(QLatin1Char('"'))) {
    qsizetype pos = 0;
    auto s = readQuoted(text, pos);
    // Only blanks may follow the closing quote. A line such as "a"="b" ; note is malformed and
    // gets skipped as a whole.
    if (!s || !text.mid(pos).trimmed().isEmpty()) return false;
    entry.known = true;
    entry.value = Value{Value::Kind::String, *s, 0};
    return true;
  }
  if (text.startsWith(QLatin1String("dword:"), Qt::CaseInsensitive)) {
    const QString digits = text.mid(6).trimmed();
    // Eight hex digits are the most that fit in 32 bits. For example, dword:0000001f gives 31,
    // while nine digits are refused even when the leading ones are zero.
    if (digits.isEmpty() || digits.size() > 8) return false;
    bool ok = false;
    const uint32_t v = digits.toUInt(&ok, 16);
    if (!ok) return false;
    entry.known = true;
    entry.value = Value{Value::Kind::Dword, {}, v};
    return true;
  }
  // Only the prefix is checked; the type number and the bytes are passed through unexamined.
  if (text.startsWith(QLatin1String("hex"), Qt::CaseInsensitive)) {
    entry.raw = text;
    return true;
  }
  return false;
}

// Parses the file. Nothing for a missing file or one without a header;
// malformed lines inside are skipped.
std::optional<Model> load(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString text = decode(f.readAll());
  QStringList lines = text.split(QLatin1Char('\n'));
  qsizetype i = 0;
  while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
  // A blank file also gives nothing here; loadForWrite tells that case apart from an unrecognised
  // one.
  if (i == lines.size()) return std::nullopt;
  // Trimming also removes the carriage return left by CRLF line ends, without which the exact
  // comparison would fail.
  const QString header = lines[i].trimmed();
  if (header != kHeader5 && header != kHeader4) return std::nullopt;
  ++i;

  Model m;
  // The key that receives the value lines; null while no usable section is open, and values met
  // then are dropped.
  Key* current = nullptr;
  for (; i < lines.size(); ++i) {
    QString line = lines[i].trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Cleared before the model changes, because ensureKey and removeKeyTree can move or erase
      // the keys it points into. It also stops values under a malformed or deleting section from
      // landing in the previous key.
      current = nullptr;
      if (!line.endsWith(QLatin1Char(']'))) continue;
      QString name = line.mid(1, line.size() - 2);
      // A "[-path]" section removes what earlier lines built at or below that path. A later
      // section with the same path starts again from empty.
      const bool remove = name.startsWith(QLatin1Char('-'));
      if (remove) name = name.mid(1);
      name = normaliseKey(name);
      if (name.isEmpty()) continue;
      if (remove)
        removeKeyTree(m, name);
      else
        current = &ensureKey(m, name);
      continue;
    }
    // A value; hex data may continue over lines ending in a backslash.
    while (line.endsWith(QLatin1Char('\\')) && i + 1 < lines.size()) {
      // The backslash goes and the next line is joined without its indentation: "hex:01,\"
      // followed by "  02" becomes "hex:01,02".
      line.chop(1);
      line += lines[++i].trimmed();
    }
    // Tested after the joining, so the continuation lines of a dropped value are consumed with it
    // instead of being read as lines of their own.
    if (!current) continue;
    Entry entry;
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
      pos = 1;
    } else {
      auto name = readQuoted(line, pos);
      if (!name) continue;
      entry.name = valueName(*name);
    }
    while (pos < line.size() && line.at(pos).isSpace()) ++pos;
    if (pos >= line.size() || line.at(pos) != QLatin1Char('=')) continue;
    bool remove = false;
    if (!parseValue(line.mid(pos + 1).trimmed(), entry, remove)) continue;
    if (remove)
      removeEntry(*current, entry.name);
    else
      setEntry(*current, std::move(entry));
  }
  return m;
}

// The model for a writer: an empty one for a missing or empty file, nothing
// for a file that exists but cannot be read as a registry file (it is left
// untouched rather than overwritten).
std::optional<Model> loadForWrite(const QString& path) {
  // Telling a missing file from an unreadable one matters here: returning an empty model for the
  // latter would make the next save wipe it.
  const QFileInfo info(path);
  if (!info.exists()) return Model{};
  if (auto m = load(path)) return m;
  // Reached only when load refused the file, so the second read merely asks whether it holds
  // nothing but blanks.
  QFile f(path);
  if (f.open(QIODevice::ReadOnly) && decode(f.readAll()).trimmed().isEmpty()) return Model{};
  return std::nullopt;
}

// Output is UTF-8 without a mark and with the version 5 header, whatever form was read. Raw values
// that were continued over several lines come out on one line.
bool save(const QString& path, const Model& m) {
  QString out = kHeader5 + QStringLiteral("\n");
  for (const Key& k : m.keys) {
    out += QStringLiteral("\n[") + k.path + QStringLiteral("]\n");
    for (const Entry& e : k.entries) {
      out += e.name.isEmpty() ? QStringLiteral("@") : quote(e.name);
      out += QLatin1Char('=');
      // Raw text goes back unquoted. A dword is padded to eight digits, so 31 is written as
      // dword:0000001f.
      if (!e.known)
        out += e.raw;
      else if (e.value.kind == Value::Kind::Dword)
        out += QStringLiteral("dword:%1").arg(e.value.dword, 8, 16, QLatin1Char('0'));
      else
        out += quote(e.value.text);
      out += QLatin1Char('\n');
    }
  }
  // The result is not examined, since a folder that could not be made shows up as a failure to
  // open the file below.
  QDir().mkpath(QFileInfo(path).absolutePath());
  // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short
  // write leaves the old registry as it was.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = out.toUtf8();
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

}  // namespace

QString filePath() {
  const char* env = std::getenv("QV_REGISTRY_FILE");
  // A variable that is set but empty counts as unset.
  if (env && *env) return QFile::decodeName(env);
  return QString::fromLatin1(kDefaultFile);
}

std::optional<Value> readValue(const QString& key, const QString& name) {
  const QString path = normaliseKey(key);
  if (path.isEmpty()) return std::nullopt;
  auto m = load(filePath());
  if (!m) return std::nullopt;
  const Key* k = findKey(*m, path);
  if (!k) return std::nullopt;
  // Converted the same way as the names in the model, so "" and "@" both find the default value.
  const QString wanted = valueName(name);
  for (const Entry& e : k->entries)
    if (e.name.compare(wanted, Qt::CaseInsensitive) == 0)
      return e.known ? std::optional<Value>(e.value) : std::nullopt;
  return std::nullopt;
}

std::optional<QString> readString(const QString& key, const QString& name) {
  // No conversion between kinds: a dword asked for as a string gives nothing, as a missing value
  // does.
  auto v = readValue(key, name);
  if (!v || v->kind != Value::Kind::String) return std::nullopt;
  return v->text;
}

std::optional<uint32_t> readDword(const QString& key, const QString& name) {
  auto v = readValue(key, name);
  if (!v || v->kind != Value::Kind::Dword) return std::nullopt;
  return v->dword;
}

bool keyExists(const QString& key) {
  const QString path = normaliseKey(key);
  if (path.isEmpty()) return false;
  auto m = load(filePath());
  if (!m) return false;
  // A key section also brings its parents into being.
  for (const Key& k : m->keys)
    if (atOrBelow(k.path, path)) return true;
  return false;
}

QStringList subKeys(const QString& key) {
  const QString path = normaliseKey(key);
  QStringList names;
  if (path.isEmpty()) return names;
  auto m = load(filePath());
  if (!m) return names;
  for (const Key& k : m->keys) {
    // The length test leaves out the key itself, which atOrBelow would accept.
    if (k.path.size() <= path.size() || !atOrBelow(k.path, path)) continue;
    // Takes the component right after the key and its separator. With key "A", the section "A\B\C"
    // yields "B" even if "A\B" has no section of its own; the first spelling met is the one
    // returned.
    const QString child = k.path.mid(path.size() + 1).section(QLatin1Char('\\'), 0, 0);
    bool seen = false;
    for (const QString& n : names) seen = seen || sameKey(n, child);
    if (!seen) names << child;
  }
  return names;
}

bool writeValue(const QString& key, const QString& name, const Value& value) {
  const QString path = normaliseKey(key);
  // A line break would end the line early and let the rest read as more entries.
  const auto breaks = [](const QString& s) {
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
  };
  if (path.isEmpty() || breaks(path) || breaks(name) ||
      (value.kind == Value::Kind::String && breaks(value.text)))
    return false;
  const QString file = filePath();
  auto m = loadForWrite(file);
  if (!m) return false;
  // Creates the key if needed, then adds or replaces the value. The known flag must be true, or
  // save would write the empty raw text instead of the value.
  setEntry(ensureKey(*m, path), Entry{valueName(name), true, value, {}});
  return save(file, *m);
}

bool deleteKey(const QString& key) {
  const QString path = normaliseKey(key);
  if (path.isEmpty()) return false;
  const QString file = filePath();
  // With no file there is nothing to delete, and returning here avoids creating one.
  if (!QFileInfo::exists(file)) return true;
  auto m = loadForWrite(file);
  if (!m) return false;
  const auto before = m->keys.size();
  removeKeyTree(*m, path);
  // The key count shows whether anything matched. When nothing did, the file is not rewritten and
  // keeps its comments and encoding.
  if (m->keys.size() == before) return true;
  return save(file, *m);
}

}  // namespace qv::registry
