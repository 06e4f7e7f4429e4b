#pragma once
// The result of an operation that a control reports: the pair (type, code)
// and, for some failures, a text of the caller's own that the message shows.
// One report path for both controls: log line, message box, event.

#include "common/QvCommon.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

namespace qv {

struct Result {
  Result() = default;
  Result(int32_t type_, int32_t code_, QString text_ = {})
      : type(type_), code(code_), text(std::move(text_)) {}

  int32_t type = QV_RESULT_OK;  // QvResultType
  int32_t code = 0;
  QString text;  // the caller's own text (type 3 and 6 failures); may be empty
  bool ok() const { return type == QV_RESULT_OK; }
  friend bool operator==(const Result&, const Result&) = default;
};

// Where and how a control reports a result.
struct ResultReport {
  void* owner = nullptr;  // the window that owns the message box
  int16_t errormsg = 0;   // 1: no message box
  int16_t lang = 0;
  int32_t limit = 0;  // fills message 800
  QString logPath;    // empty: no log line
};

// The report of one result, in this order: the log line
// "***Event ErrorEvent[type, code]" followed by the text (when logPath is
// set), the catalog message of ErrorEventMsg, then event(result).
QV_EXPORT void reportResult(const Result& result, const ResultReport& how,
                            const std::function<void(const Result&)>& event);

}  // namespace qv
