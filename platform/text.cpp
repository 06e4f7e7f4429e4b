/*
 * Converts between QString and raw char16_t buffers, and reads leading integers from 16-bit or
 * 8-bit text. Reading a buffer goes through u16len, which bounds the scan by the capacity; filling
 * one goes through toU16, which keeps a unit for the terminator. No state is held between calls.
 */
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qv {

std::size_t u16len(const char16_t* s, std::size_t cap) {
  if (!s) return 0;
  std::size_t n = 0;
  while (n < cap && s[n] != 0) ++n;
  return n;
}

// Built from the code units as they are: fromUtf16 would drop a leading U+FEFF.
QString fromU16(const char16_t* s) {
  if (!s) return {};
  return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(u16len(s)));
}

QString fromU16Slot(const char16_t* s, std::size_t cap) {
  if (!s) return {};
  return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(u16len(s, cap)));
}

bool toU16(const QString& text, char16_t* out, std::size_t cap) {
  if (!out || cap == 0) return false;
  // With cap 4, "abcd" copies three units, gets its zero in the fourth and returns false.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(text.size()), cap - 1);
  std::memcpy(out, text.utf16(), n * sizeof(char16_t));
  out[n] = 0;
  return n == static_cast<std::size_t>(text.size());
}

void toU16Slot(const QString& text, char16_t* slot, std::size_t cap) {
  if (!slot || cap == 0) return;
  // Clearing the whole slot first leaves nothing of a longer earlier text behind the new
  // terminator.
  std::fill(slot, slot + cap, char16_t{0});
  toU16(text, slot, cap);
}

namespace {

template <typename Unit>
int32_t leadingInt(const Unit* p, qsizetype n) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  auto blank = [](Unit c) { return c == Unit(' ') || (c >= Unit('\t') && c <= Unit('\r')); };
  qsizetype i = 0;
  while (i < n && blank(p[i])) ++i;
  bool negative = false;
  if (i < n && (p[i] == Unit('+') || p[i] == Unit('-'))) negative = p[i++] == Unit('-');
  int64_t value = 0;  // magnitude, held at most one past kMax
  // Capping at each digit keeps value * 10 within int64_t however many digits follow. One past
  // kMax is 2147483648, so "-2147483648" still comes out exact.
  for (; i < n && p[i] >= Unit('0') && p[i] <= Unit('9'); ++i)
    value = std::min(value * 10 + (p[i] - Unit('0')), kMax + 1);
  return static_cast<int32_t>(std::clamp(negative ? -value : value, kMin, kMax));
}

}  // namespace

int32_t parseLeadingInt(QStringView text) {
  return leadingInt(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

int32_t parseLeadingInt(QByteArrayView text) {
  return leadingInt(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace qv
