#pragma once
// AttachSettings: the control's properties that its list model and list
// window read, as one value. The control owns it and keeps it current on
// every property change; the model and the window hold it by const
// reference.

#include <QString>

#include <cstdint>

namespace qv::attach {

struct AttachSettings {
  int16_t lang = 0;
  int16_t mode = 0;  // 0 view only
  int16_t security = 0;
  int16_t updateSecurity = 0;  // the update-security column
  int16_t defaultUpdateSecurity = 1;
  int16_t getRaw = 0;
  int16_t notFileAdd = 0;
  int16_t dispUrl = 1;
  int16_t dispRename = 0;
  int16_t dispMail = 0;
  int16_t readonly = 0;
  int16_t shortcut = 0;
  int32_t maximumFiles = -1;  // -1: no limit
  QString docName = {};
  // A load, save or fetch is talking to the server.
  bool communicating = false;
};

}  // namespace qv::attach
