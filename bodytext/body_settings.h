#pragma once
// The body settings: the editing window's copy of the control's ten
// persistent properties, and the result pair of an operation.

#include "common/services/result.h"

#include <QString>

#include <cstdint>

namespace qv::body {

struct BodySettings {
  int16_t mode = 0;  // 0 view only; other values edit; 11 and 12 also save unmodified text
  int16_t lang = 0;
  QString action;
  int32_t maxlength = 1;  // MiB
  int16_t errormsg = 0;
  int16_t cancel = 0;
  int32_t progress = 100;
  QString apendAction;
  QString localID;
  QString postName;

  bool editMode() const { return mode != 0; }
  bool alwaysSave() const { return mode == 11 || mode == 12; }
  // maxlength x 1 MiB, at most INT32_MAX (the product of a large value
  // would wrap around); kNoLimit for a negative maxlength: no text limit
  // and no upload limit.
  int32_t limit() const;
  static constexpr int32_t kNoLimit = -1;
};

// The result of an operation (no text of its own).
using ResultPair = qv::Result;

}  // namespace qv::body
