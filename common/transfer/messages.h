#pragma once
// The engine's own message boxes; texts come from common/services/catalog.h.

#include "common/services/catalog.h"

#include <QString>

#include <cstdint>

namespace qv::transfer {

// A box owned by `owner` with caption message 515; returns the answer.
// Safe from the worker thread.
int showBox(void* owner, int16_t lang, const QString& text, unsigned style);
// An error box of the engine (OK button, no icon).
void showError(void* owner, int16_t lang, const QString& text);

}  // namespace qv::transfer
