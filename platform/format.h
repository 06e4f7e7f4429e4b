#pragma once
// The one formatter for the wide printf formats of catalog texts and log
// lines. It fills placeholders from typed arguments and never reads past the
// arguments it was given: a placeholder without an argument gets an empty
// string or 0.
//
// Supported: %% and %[flags][width][.precision][length]conversion with flags
// "-+ 0#", width and precision as digits or "*" (taken from the arguments),
// lengths h hh l ll L j z t I I32 I64 w (accepted, see below), conversions
// d i u o x X c s S. Signed conversions print the argument's full value;
// unsigned ones show a negative value as a 32-bit unsigned number unless the
// length is 64 bits (ll, j, z, t, I64). Any other sequence is copied as it
// stands and takes no argument.

#include "platform/text.h"

#include <QString>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace qv {

class FormatArg {
 public:
  FormatArg(const QString& s) : string_(s), isString_(true) {}
  // Taken unit for unit: a leading U+FEFF stays.
  FormatArg(const char16_t* s) : string_(fromU16(s)), isString_(true) {}
  FormatArg(const char* s) : string_(QString::fromUtf8(s)), isString_(true) {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : int_(static_cast<int64_t>(v)) {}

  bool isString() const { return isString_; }
  // The argument as text (integers in decimal).
  QString text() const { return isString_ ? string_ : QString::number(int_); }
  // The argument as a number (text read as a leading decimal number).
  int64_t number() const;

 private:
  QString string_;
  int64_t int_ = 0;
  bool isString_ = false;
};

QString formatMessage(const QString& format, std::span<const FormatArg> args);
inline QString formatMessage(const QString& format, std::initializer_list<FormatArg> args) {
  return formatMessage(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace qv
