#pragma once
// The message catalog inside QvCommon: three tables (Japanese, English,
// simplified Chinese) embedded as resources and read afresh on every lookup.
//
// Table ids: Japanese base id N, English N + 1000 (both in one string table,
// read for every lang but 2), Chinese N or its replacement id.

#include "common/catalog_text.h"  // the language codes

#include <QString>

#include <cstdint>

namespace qv {

// Font character set numbers (getCharacterSet, makeFontData).
inline constexpr uint8_t kCharsetAnsi = 0;
inline constexpr uint8_t kCharsetDefault = 1;
inline constexpr uint8_t kCharsetShiftJis = 128;
inline constexpr uint8_t kCharsetHangul = 129;
inline constexpr uint8_t kCharsetGb2312 = 134;
inline constexpr uint8_t kCharsetBig5 = 136;

// Table id of base id `id` in `lang`.
int32_t catalogTableId(int32_t id, int16_t lang);

// The stored text of a table id, uncut: the Chinese table for lang 2 (the
// fallback "<id> notfound" when the entry is missing or empty), else the
// string table (empty when missing).
QString catalogStoredText(int32_t tableId, int16_t lang);

// The two readers the modules use: the text as it comes through a catalog
// buffer of 300 characters (cut to 299). By base id, and by table id for
// callers that mapped the id themselves.
QString loadText(int32_t baseId, int16_t lang);
QString loadTextById(int32_t tableId, int16_t lang);

}  // namespace qv
