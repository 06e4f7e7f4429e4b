#include "common/QvCommon.h"
#include "platform/text.h"

#include <limits>

// The diagnostic hook: callers name their log file and describe each step;
// nothing is written anywhere. Safe on any thread.
extern "C" int32_t PutLog(const char16_t* logFile, const char16_t* format, ...) {
  return static_cast<int32_t>(qv::u16len(logFile, std::numeric_limits<int32_t>::max()));
}
