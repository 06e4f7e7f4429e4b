#include "common/QvCommon.h"

#include <dlfcn.h>

namespace {

constexpr const char* kNames[] = {
    nullptr,           "GetSysTempDir",  "tempDirMake",     "GetSpecialFolderPath",
    "GetOsVersion",    "GetResID",       "MenuCapSet",      "CheckCtrlAltB",
    "GetIniBlockSize", "SetIniBlockSize", "nIniSetDlg",     "PutLog",
    "GetFileByteSize", "nHttpDownload",  "nHttpUpload",     "MultiByteChange",
    "MultiByteFileChange", "bDirDelelte", "iniDirMake",     "GetIniDebug",
    "SetIniDebug",     "ErrorEventMsg",  "GetLocalDir",     "utf16LLoadChar",
    "utf16LoadChar",   "getCharacterSet", "setPopupMenuCaption", "makeFontData",
    "nRenameDlg",
};
constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));

}  // namespace

extern "C" const char* QvCommonExportName(int32_t ordinal) {
  return ordinal > 0 && ordinal < kCount ? kNames[ordinal] : nullptr;
}

extern "C" void* QvCommonByOrdinal(int32_t ordinal) {
  const char* name = QvCommonExportName(ordinal);
  if (!name) return nullptr;
  // Look the name up in this very library, however it was loaded.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&QvCommonByOrdinal), &info) || !info.dli_fname) return nullptr;
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (!self) return nullptr;
  void* fn = dlsym(self, name);
  dlclose(self);
  return fn;
}
