#pragma once
// The writer's output buffer (internal to QvRtf).

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace qv::rtf::detail {

// The RTF being written: bytes appended through a raw pointer into a
// QByteArray grown by doubling, cut to its length at the end.
class Output {
 public:
  void reserve(qsizetype n) {
    if (end_ - p_ < n) grow(n);
  }
  // Room for n more bytes, written through the pointer returned and then
  // committed with commit().
  char* room(qsizetype n) {
    reserve(n);
    return p_;
  }
  void commit(char* to) { p_ = to; }
  void operator+=(char c) {
    reserve(1);
    *p_++ = c;
  }
  void operator+=(const char* s) { append(s, qsizetype(std::char_traits<char>::length(s))); }
  void operator+=(const QByteArray& b) { append(b.constData(), b.size()); }
  void append(const char* s, qsizetype n) {
    reserve(n);
    std::memcpy(p_, s, std::size_t(n));
    p_ += n;
  }
  QByteArray take() {
    buf_.truncate(p_ - buf_.constData());
    p_ = end_ = nullptr;
    return std::move(buf_);
  }

 private:
  void grow(qsizetype n) {
    const qsizetype used = p_ ? p_ - buf_.constData() : 0;
    buf_.resize(std::max(buf_.size() * 2, used + n + 4096));
    p_ = buf_.data() + used;
    end_ = buf_.data() + buf_.size();
  }
  QByteArray buf_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace qv::rtf::detail
