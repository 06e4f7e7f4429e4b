#pragma once
// The error report behind ErrorEventMsg.

#include <QString>

#include <cstdint>

namespace qv {

// The message ErrorEventMsg shows for a result pair in lang, or empty when it
// shows none. limit fills message 800; text is the caller's own text for
// type 3 and 6 failures.
QString errorMessageFor(int16_t type, int32_t code, int16_t lang, int32_t limit, const QString& text);

}  // namespace qv
