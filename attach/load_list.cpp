/*
 * Turns a stored load list into attachment entries in two stages. readLoadListFile checks the file
 * and hands its bytes to decodeLoadList, which returns a status and, only when that is Read, the
 * text. readLoadList then cuts such a text into records of five lines and makes one entry from
 * each. The stages share no state, so bytes that come from elsewhere can enter at decodeLoadList.
 */
#include "attach/load_list.h"

#include "platform/text.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>

namespace qv::attach {

namespace {

constexpr int kRecordLines = 5;
constexpr uint64_t kLargest32 = 0xFFFFFFFFULL;

}  // namespace

// Reads the leading digits and stops at the first other character: "12a5" gives 12 and "" gives 0.
// Capping at every step keeps the 64-bit product from overflowing, so "5000000000" gives
// 4294967295.
uint32_t sizeNumber(const QString& s) {
  uint64_t v = 0;
  for (QChar c : s) {
    if (c.unicode() < u'0' || c.unicode() > u'9') break;
    v = std::min<uint64_t>(v * 10 + (c.unicode() - u'0'), kLargest32);
  }
  return static_cast<uint32_t>(v);
}

std::vector<std::unique_ptr<AttachItem>> readLoadList(const QString& text, const LoadListOptions& options) {
  QStringList lines;
  qsizetype start = 0;
  for (;;) {
    const qsizetype lf = text.indexOf(u'\n', start);
    if (lf < 0) break;  // text after the last line feed is ignored
    qsizetype end = lf;
    // Only one CR is removed, so lines ended by CR LF and by LF read the same.
    if (end > start && text[end - 1] == u'\r') --end;
    lines.append(text.mid(start, end - start));
    start = lf + 1;
  }
  std::vector<std::unique_ptr<AttachItem>> entries;
  entries.reserve(static_cast<size_t>(lines.size() / kRecordLines));
  // A record that is not complete is dropped: 12 lines give two entries and the last two lines are
  // ignored.
  for (qsizetype r = 0; r + kRecordLines <= lines.size(); r += kRecordLines) {
    auto e = std::make_unique<AttachItem>();
    e->name = lines[r];
    e->savedName = replaceForbidden(e->name);
    e->orderKey = static_cast<int32_t>(r / kRecordLines);
    e->serverName = lines[r + 1];
    if (options.protectedMode)
      e->savedName = replaceForbidden(e->serverName.isEmpty() ? e->name : e->serverName);
    e->size = sizeNumber(lines[r + 2]);
    e->url = lines[r + 3];
    const QStringList sub = lines[r + 4].split(u',');
    // split returns at least one part even for an empty line, so sub[0] exists; later parts that
    // are absent read as "0".
    auto field = [&](int i) { return i < sub.size() ? sub[i] : QStringLiteral("0"); };
    e->fileId = sub[0];
    e->indent = static_cast<int16_t>(qv::parseLeadingInt(field(1)));
    e->locked = static_cast<int16_t>(qv::parseLeadingInt(field(2)));
    e->updateSecurityValue =
        sub.size() > 2 ? static_cast<int16_t>(qv::parseLeadingInt(field(3))) : options.defaultUpdateSecurity;
    e->securityChanged = false;
    entries.push_back(std::move(e));
  }
  return entries;
}

LoadListFile readLoadListFile(const QString& path) {
  using Status = LoadListFile::Status;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {Status::Missing, {}};
  if (st.st_size == 0) return {Status::Empty, {}};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {Status::OpenFailed, {}};
  return decodeLoadList(file.readAll());
}

LoadListFile decodeLoadList(const QByteArray& bytes) {
  using Status = LoadListFile::Status;
  // The file had a size when it was checked, so no bytes here means that the read itself brought
  // nothing.
  if (bytes.isEmpty()) return {Status::NothingRead, {}};
  // Stateless: a sequence cut off at the end of the file is an error too.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The type must be QString: the decoder converts only on assignment, and hasError is meaningful
  // only after that.
  QString text = decoder(bytes);
  if (decoder.hasError()) return {Status::NotUtf8, {}};
  return {Status::Read, std::move(text)};
}

}  // namespace qv::attach
