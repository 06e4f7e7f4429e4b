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
#include <cstring>

namespace qv::attach {

namespace {

constexpr int kRecordLines = 5;
constexpr int kAttributeFields = 4;
constexpr uint64_t kLargest32 = 0xFFFFFFFFULL;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype kByteOrderMarkSize = 3;

bool startsWithByteOrderMark(QByteArrayView b) {
  return b.size() >= kByteOrderMarkSize && std::memcmp(b.data(), kByteOrderMark, kByteOrderMarkSize) == 0;
}

// Valid UTF-8 as a string, the same as a decode of the whole list gives:
// QString::fromUtf8 would drop a U+FEFF at the start of a line. ASCII text
// is its own Latin-1.
QString lineText(QByteArrayView line, bool ascii) {
  if (ascii) return QString::fromLatin1(line);
  if (!startsWithByteOrderMark(line)) return QString::fromUtf8(line);
  QStringDecoder keep(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return keep(line);
}

// The line feeds of a range in order, sixteen bytes at a time where SSE2 is
// there (records are short: one library call per line costs more), and
// whether bytes from 0x80 were among those passed.
class LineFeeds {
 public:
  LineFeeds(const char* bytes, qsizetype size)
      : p_(reinterpret_cast<const unsigned char*>(bytes)), n_(size) {}

  // The next line feed, or -1.
  qsizetype next() {
    while (feeds_ == 0) {
      if (at_ >= n_) return -1;
      load();
    }
    const qsizetype lf = base_ + __builtin_ctz(feeds_);
    feeds_ &= feeds_ - 1;
    return lf;
  }
  // Whether the bytes looked at since the last call may hold others than
  // ASCII; the block being read counts again for the next call.
  bool takeWide() {
    const bool wide = wide_;
    wide_ = blockWide_;
    return wide;
  }

 private:
  static constexpr qsizetype kLanes = 16;
  void load() {
    base_ = at_;
#ifdef __SSE2__
    if (at_ + kLanes <= n_) {
      const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at_));
      feeds_ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(units, _mm_set1_epi8('\n'))));
      blockWide_ = _mm_movemask_epi8(units) != 0;
      wide_ |= blockWide_;
      at_ += kLanes;
      return;
    }
#endif
    feeds_ = 0;
    blockWide_ = false;
    for (qsizetype i = 0; i < kLanes && at_ < n_; ++i, ++at_) {
      feeds_ |= static_cast<unsigned>(p_[at_] == '\n') << i;
      blockWide_ |= p_[at_] >= 0x80;
    }
    wide_ |= blockWide_;
  }

  const unsigned char* p_;
  qsizetype n_;
  qsizetype at_ = 0;
  qsizetype base_ = 0;
  unsigned feeds_ = 0;
  bool wide_ = false;
  bool blockWide_ = false;
};

}  // namespace

uint32_t sizeNumber(QByteArrayView s) {
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(c - '0'), kLargest32);
  }
  return static_cast<uint32_t>(v);
}

void LoadListReader::restart() {
  entries_.clear();
  carry_.clear();
  carryLines_ = 0;
  started_ = false;
  invalid_ = false;
  size_ = 0;
}

void LoadListReader::fail() {
  invalid_ = true;
  entries_.clear();
  carry_.clear();
}

void LoadListReader::add(QByteArrayView bytes) {
  size_ += bytes.size();
  if (invalid_) return;
  const char* p = bytes.data();
  qsizetype n = bytes.size();
  if (!started_) {
    // The first three bytes decide whether a byte order mark is there.
    const qsizetype take = std::min(n, kByteOrderMarkSize - carry_.size());
    carry_.append(p, take);
    p += take;
    n -= take;
    if (carry_.size() < kByteOrderMarkSize) return;
    started_ = true;
    if (startsWithByteOrderMark(carry_)) carry_.clear();
    carryLines_ = static_cast<int>(carry_.count('\n'));
  }
  if (!carry_.isEmpty()) {
    // The line feeds that complete the carried record (only the new bytes
    // are searched).
    LineFeeds feeds(p, n);
    qsizetype end = 0;
    while (carryLines_ < kRecordLines) {
      const qsizetype lf = feeds.next();
      if (lf < 0) break;
      end = lf + 1;
      ++carryLines_;
    }
    if (carryLines_ < kRecordLines) {
      carry_.append(p, n);
      return;
    }
    carry_.append(p, end);
    readRecords(carry_.constData(), carry_.size());
    if (invalid_) return;
    carry_.clear();
    carryLines_ = 0;
    p += end;
    n -= end;
  }
  const qsizetype used = readRecords(p, n);
  if (invalid_) return;
  carry_.append(p + used, n - used);
  carryLines_ = static_cast<int>(QByteArrayView(carry_).count('\n'));
}

qsizetype LoadListReader::readRecords(const char* bytes, qsizetype size) {
  QByteArrayView lines[kRecordLines];
  LineFeeds feeds(bytes, size);
  qsizetype used = 0;
  for (;;) {
    qsizetype start = used;
    for (int i = 0; i < kRecordLines; ++i) {
      const qsizetype lf = feeds.next();
      if (lf < 0) return used;  // the record is not complete yet
      qsizetype end = lf;
      if (end > start && bytes[end - 1] == '\r') --end;
      lines[i] = QByteArrayView(bytes + start, end - start);
      start = lf + 1;
    }
    // ASCII when no byte of the blocks it touched was wider.
    const bool wide = feeds.takeWide();
    // Line feeds are never inside a multi-byte sequence: records are checked one by one.
    if (wide && !QByteArrayView(bytes + used, start - used).isValidUtf8()) {
      fail();
      return size;
    }
    readRecord(lines, !wide);
    used = start;
  }
}

void LoadListReader::readRecord(const QByteArrayView (&lines)[kRecordLines], bool ascii) {
  auto e = std::make_unique<AttachItem>();
  e->name = lineText(lines[0], ascii);
  e->savedName = replaceForbidden(e->name);
  e->orderKey = static_cast<int32_t>(entries_.size());
  e->serverName = lines[1] == lines[0] ? e->name : lineText(lines[1], ascii);  // mostly the same: shared
  if (options_.protectedMode)
    e->savedName = replaceForbidden(e->serverName.isEmpty() ? e->name : e->serverName);
  e->size = sizeNumber(lines[2]);
  e->url = lineText(lines[3], ascii);
  // "id,indent,lock[,update security]": missing fields count as 0.
  const QByteArrayView attributes = lines[4];
  std::array<QByteArrayView, kAttributeFields> sub;
  qsizetype subCount = 0;
  for (qsizetype at = 0, i = 0;; ++i) {
    if (i < attributes.size() && attributes[i] != ',') continue;
    if (subCount < kAttributeFields) sub[static_cast<size_t>(subCount)] = attributes.sliced(at, i - at);
    ++subCount;
    if (i >= attributes.size()) break;
    at = i + 1;
  }
  auto field = [&](qsizetype i) {
    return i < subCount ? qv::parseLeadingInt(sub[static_cast<size_t>(i)]) : 0;
  };
  e->fileId = lineText(sub[0], ascii);
  e->indent = static_cast<int16_t>(field(1));
  e->locked = static_cast<int16_t>(field(2));
  e->updateSecurityValue = subCount > 2 ? static_cast<int16_t>(field(3)) : options_.defaultUpdateSecurity;
  e->securityChanged = false;
  entries_.push_back(std::move(e));
}

LoadList LoadListReader::finish() {
  using Status = LoadList::Status;
  // What follows the last complete record must be UTF-8 too (a sequence cut
  // off at the very end is not).
  if (!invalid_ && !carry_.isEmpty() && !QByteArrayView(carry_).isValidUtf8()) fail();
  LoadList out;
  out.status = size_ == 0 ? Status::NothingRead : invalid_ ? Status::NotUtf8 : Status::Read;
  if (out.status == Status::Read) out.entries = std::move(entries_);
  restart();
  return out;
}

LoadList readLoadList(QByteArrayView bytes, const LoadListOptions& options) {
  LoadListReader reader(options);
  reader.add(bytes);
  return reader.finish();
}

LoadList readLoadListFile(const QString& path, const LoadListOptions& options) {
  using Status = LoadList::Status;
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {Status::Missing, {}};
  if (st.st_size == 0) return {Status::Empty, {}};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {Status::OpenFailed, {}};
  return readLoadList(file.readAll(), options);
}

}  // namespace qv::attach
