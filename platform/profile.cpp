/*
 * Reads and edits INI-style files as lists of lines, so comments, blank lines and unknown entries
 * survive an edit. Each call loads the whole file, finds the section's range and then the key
 * within it; the editing calls change one entry and write everything back. Nothing is cached or
 * locked between calls, so when two writers overlap, the later save replaces the earlier one.
 */
#include "platform/profile.h"

#include "platform/files.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

namespace qv::profile {

namespace {

// Besides the lines, this keeps the encoding and line ending that save() needs to write the file
// back in the same form.
struct Text {
  QStringList lines;
  bool exists = false;
  bool utf16 = false;
  QString eol = QStringLiteral("\n");
};

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trimBlanks(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.mid(b, e - b).toString();
}

std::optional<Text> load(const QString& path) {
  Text t;
  QFile f(path);
  // A missing file is an empty text, which lets writeString() create it. Only a file that exists
  // but cannot be opened gives nothing.
  if (!f.exists()) return t;
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray raw = f.readAll();
  t.exists = true;
  QString all;
  if (raw.startsWith("\xFF\xFE")) {
    t.utf16 = true;
    all = QString(reinterpret_cast<const QChar*>(raw.constData() + 2), (raw.size() - 2) / 2);
  } else {
    // The mark is cut off, as it would otherwise stick to the first line and hide a section header
    // there.
    all = QString::fromUtf8(raw.startsWith("\xEF\xBB\xBF") ? raw.mid(3) : raw);
  }
  // A single CRLF anywhere makes save() use CRLF for all lines.
  if (all.contains(QLatin1String("\r\n"))) t.eol = QStringLiteral("\r\n");
  t.lines = all.split(QLatin1Char('\n'));
  for (QString& l : t.lines)
    if (l.endsWith(QLatin1Char('\r'))) l.chop(1);
  // Splitting "a=1" plus a line break leaves an empty last piece. Kept, it would add a blank line
  // at every save.
  if (!t.lines.isEmpty() && t.lines.last().isEmpty()) t.lines.removeLast();
  return t;
}

bool save(const QString& path, const Text& t) {
  // A read-only file is not written, as with the Windows profile calls.
  if (const uint32_t a = files::attributes(path);
      t.exists && a != files::attr::Invalid && (a & files::attr::ReadOnly))
    return false;
  QString all;
  for (const QString& l : t.lines) all += l + t.eol;
  QByteArray raw;
  if (t.utf16) {
    raw = QByteArray("\xFF\xFE", 2);
    raw.append(reinterpret_cast<const char*>(all.utf16()), all.size() * 2);
  } else {
    raw = all.toUtf8();
  }
  // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
  // leaves the old contents in place.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(raw) != raw.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}

// Section name of a "[name]" line, or nothing for other lines.
std::optional<QString> sectionOf(const QString& line) {
  const QString t = trimBlanks(line);
  if (!t.startsWith(QLatin1Char('['))) return std::nullopt;
  const qsizetype close = t.indexOf(QLatin1Char(']'));
  // "[ Main ]" gives "Main". Without a closing bracket the length -1 takes the rest of the line,
  // so "[Main" gives the same.
  return trimBlanks(QStringView(t).mid(1, close < 0 ? -1 : close - 1));
}

// Key name of a "key=value" line, or nothing for other lines.
std::optional<QString> keyOf(const QString& line) {
  if (trimBlanks(line).startsWith(QLatin1Char(';'))) return std::nullopt;
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  if (eq < 0) return std::nullopt;
  return trimBlanks(QStringView(line).left(eq));
}

bool same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Index range [begin, end) of the body of the first matching section;
// begin = -1 when the section is missing.
std::pair<qsizetype, qsizetype> findSection(const QStringList& lines, const QString& section) {
  qsizetype begin = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const auto name = sectionOf(lines[i]);
    if (!name) continue;
    // The next header of any name ends the body. For the lines "[A]", "x=1", "[B]", section A
    // gives {1, 2}. A second section of the same name is not searched.
    if (begin >= 0) return {begin, i};
    if (same(*name, section)) begin = i + 1;
  }
  return {begin, lines.size()};
}

qsizetype findKey(const QStringList& lines, std::pair<qsizetype, qsizetype> range, const QString& key) {
  // The test for i >= 0 makes a missing section, whose range starts at -1, end in "not found".
  for (qsizetype i = range.first; i >= 0 && i < range.second; ++i) {
    const auto name = keyOf(lines[i]);
    if (name && same(*name, key)) return i;
  }
  return -1;
}

QString unquote(const QString& v) {
  // The size test keeps a lone quote character as it is.
  if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
      v.back() == v.front())
    return v.mid(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<QString> readString(const QString& file, const QString& section, const QString& key) {
  const auto t = load(file);
  if (!t || !t->exists) return std::nullopt;
  const auto range = findSection(t->lines, section);
  const qsizetype at = findKey(t->lines, range, key);
  if (at < 0) return std::nullopt;
  const QString& line = t->lines[at];
  // The value starts after the first "=", where keyOf() ends the key, so "a=b=c" reads as "b=c".
  return unquote(trimBlanks(QStringView(line).mid(line.indexOf(QLatin1Char('=')) + 1)));
}

bool writeString(const QString& file, const QString& section, const QString& key, const QString& value) {
  auto t = load(file);
  if (!t) return false;
  const QString entry = key + QLatin1Char('=') + value;
  const auto range = findSection(t->lines, section);
  if (range.first < 0) {
    t->lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
    t->lines.append(entry);
  } else if (const qsizetype at = findKey(t->lines, range, key); at >= 0) {
    // The whole line is replaced, so the key takes the caller's spelling and any blanks around "="
    // go.
    t->lines[at] = entry;
  } else {
    // After the last non-blank line of the section.
    qsizetype pos = range.second;
    while (pos > range.first && trimBlanks(t->lines[pos - 1]).isEmpty()) --pos;
    // With "[A]", "x=1", "", "[B]" the range of A is {1, 3} and pos moves back to 2, so the blank
    // line still separates the sections. In a section without entries the new one lands right
    // below the header.
    t->lines.insert(pos, entry);
  }
  return save(file, *t);
}

bool removeKey(const QString& file, const QString& section, const QString& key) {
  auto t = load(file);
  if (!t) return false;
  const qsizetype at = findKey(t->lines, findSection(t->lines, section), key);
  // A key, section or file that is not there counts as removed, and nothing is written.
  if (at < 0) return true;
  t->lines.removeAt(at);
  return save(file, *t);
}

}  // namespace qv::profile
