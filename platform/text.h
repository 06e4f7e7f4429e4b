#pragma once
// UTF-16 text at the C module interfaces: zero-terminated char16_t strings
// and fixed buffers of a stated capacity.

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace qv {

// Capacity of the path buffers and of the catalog text buffers.
inline constexpr int kPathChars = 260;
inline constexpr int kTextChars = 300;

// Length of a zero-terminated UTF-16 string, never reading past `cap` units.
// A null pointer has length 0.
std::size_t u16len(const char16_t* s, std::size_t cap = SIZE_MAX);

// QString from a zero-terminated UTF-16 string (null gives an empty string).
QString fromU16(const char16_t* s);
// QString from a fixed slot of `cap` units, ending at the first zero or at cap.
QString fromU16Slot(const char16_t* s, std::size_t cap);

// Copy `text` into a buffer of `cap` units, always zero-terminated, cut to
// cap - 1 units. Returns false (buffer still terminated) when the text was cut
// or when out is null or cap is 0.
bool toU16(const QString& text, char16_t* out, std::size_t cap);

// Copy into a fixed slot of `cap` units and zero-fill the rest.
void toU16Slot(const QString& text, char16_t* slot, std::size_t cap);

inline const char16_t* u16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

// The leading decimal integer of a text, as the C runtime's atoi reads it:
// white space (space, \t, \n, \v, \f, \r) is skipped, then one optional
// "+" or "-", then the ASCII digits up to the first other character. No
// digits give 0. A value beyond 32 bits saturates to INT32_MAX or INT32_MIN.
// Nothing else is accepted: no other blanks, no digit groups, no base prefix.
int32_t parseLeadingInt(QStringView text);
// The same over 8-bit text (UTF-8 or Latin-1): bytes from 0x80 are other characters.
int32_t parseLeadingInt(QByteArrayView text);

}  // namespace qv
