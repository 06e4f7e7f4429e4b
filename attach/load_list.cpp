#include "attach/load_list.h"

#include "platform/text.h"

#include <QFile>
#include <QStringDecoder>

#include <sys/stat.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace qv::attach {

namespace {

constexpr int kRecordLines = 5;
constexpr uint64_t kLargest32 = 0xFFFFFFFFULL;

// The index of `c` in `text` from `from`, or -1; eight units at a time
// where SSE2 is there (the lines are short, a library call costs more).
qsizetype find(QStringView text, char16_t c, qsizetype from) {
  const auto* p = reinterpret_cast<const char16_t*>(text.data());
  const qsizetype n = text.size();
  qsizetype i = from;
#ifdef __SSE2__
  constexpr qsizetype kLanes = 8;
  const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
  for (; i + kLanes <= n; i += kLanes) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (const int hits = _mm_movemask_epi8(_mm_cmpeq_epi16(units, needle)); hits != 0)
      return i + __builtin_ctz(static_cast<unsigned>(hits)) / 2;
  }
#endif
  for (; i < n; ++i)
    if (p[i] == c) return i;
  return -1;
}

}  // namespace

uint32_t sizeNumber(QStringView s) {
  uint64_t v = 0;
  for (QChar c : s) {
    if (c.unicode() < u'0' || c.unicode() > u'9') break;
    v = std::min<uint64_t>(v * 10 + (c.unicode() - u'0'), kLargest32);
  }
  return static_cast<uint32_t>(v);
}

std::vector<std::unique_ptr<AttachItem>> readLoadList(const QString& text, const LoadListOptions& options) {
  std::vector<std::unique_ptr<AttachItem>> entries;
  const QStringView all(text);
  // One pass: the lines of a record are views into the text; only the
  // fields an entry keeps become strings.
  std::array<QStringView, kRecordLines> lines;
  int filled = 0;
  for (qsizetype start = 0;;) {
    const qsizetype lf = find(all, u'\n', start);
    if (lf < 0) break;  // text after the last line feed is ignored
    qsizetype end = lf;
    if (end > start && all[end - 1] == u'\r') --end;
    lines[static_cast<size_t>(filled++)] = all.sliced(start, end - start);
    start = lf + 1;
    if (filled < kRecordLines) continue;
    filled = 0;

    auto e = std::make_unique<AttachItem>();
    e->name = lines[0].toString();
    e->savedName = replaceForbidden(e->name);
    e->orderKey = static_cast<int32_t>(entries.size());
    e->serverName = lines[1] == lines[0] ? e->name : lines[1].toString();  // mostly the same: shared
    if (options.protectedMode)
      e->savedName = replaceForbidden(e->serverName.isEmpty() ? e->name : e->serverName);
    e->size = sizeNumber(lines[2]);
    e->url = lines[3].toString();
    // "id,indent,lock[,update security]": missing fields count as 0.
    std::array<QStringView, 4> sub;
    qsizetype subCount = 0;
    for (qsizetype at = 0;;) {
      const qsizetype comma = find(lines[4], u',', at);
      const QStringView f = comma < 0 ? lines[4].sliced(at) : lines[4].sliced(at, comma - at);
      if (subCount < static_cast<qsizetype>(sub.size())) sub[static_cast<size_t>(subCount)] = f;
      ++subCount;
      if (comma < 0) break;
      at = comma + 1;
    }
    auto field = [&](qsizetype i) {
      return i < subCount ? qv::parseLeadingInt(sub[static_cast<size_t>(i)]) : 0;
    };
    e->fileId = sub[0].toString();
    e->indent = static_cast<int16_t>(field(1));
    e->locked = static_cast<int16_t>(field(2));
    e->updateSecurityValue = subCount > 2 ? static_cast<int16_t>(field(3)) : options.defaultUpdateSecurity;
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
  if (bytes.isEmpty()) return {Status::NothingRead, {}};
  // Stateless: a sequence cut off at the end of the file is an error too.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return {Status::NotUtf8, {}};
  return {Status::Read, std::move(text)};
}

}  // namespace qv::attach
