#pragma once
// Catalog texts and the engine's own message boxes.

#include <QString>

#include <cstdint>

namespace qv::transfer {

// Text of base id `id` in `lang`, through the catalog exports.
QString catalogText(int32_t id, int16_t lang);
// Text of a table id already mapped by GetResID.
QString catalogTextById(int32_t tableId, int16_t lang);

// A box owned by `owner` with caption message 515; returns the answer.
// Safe from the worker thread.
int showBox(void* owner, int16_t lang, const QString& text, unsigned style);
// An error box of the engine (OK button, no icon).
void showError(void* owner, int16_t lang, const QString& text);

}  // namespace qv::transfer
