/*
 * Resolves an export ordinal in two steps: a fixed table gives the name, and the dynamic loader
 * gives the address of that name. The address lookup gets its name from the name lookup, so an
 * ordinal outside the table gives null from both.
 */
#include "common/QvCommon.h"

#include <dlfcn.h>

namespace {

// Export names by ordinal (index 0 is unused).
constexpr const char* kNames[] = {
    nullptr,
    "GetSysTempDir",         // 1
    "tempDirMake",           // 2
    "GetSpecialFolderPath",  // 3
    "GetOsVersion",          // 4
    "GetResID",              // 5
    "MenuCapSet",            // 6
    "CheckCtrlAltB",         // 7
    "GetIniBlockSize",       // 8
    "SetIniBlockSize",       // 9
    "nIniSetDlg",            // 10
    "PutLog",                // 11
    "GetFileByteSize",       // 12
    "nHttpDownload",         // 13
    "nHttpUpload",           // 14
    "MultiByteChange",       // 15
    "MultiByteFileChange",   // 16
    "bDirDelelte",           // 17
    "iniDirMake",            // 18
    "GetIniDebug",           // 19
    "SetIniDebug",           // 20
    "ErrorEventMsg",         // 21
    "GetLocalDir",           // 22
    "utf16LLoadChar",        // 23
    "utf16LoadChar",         // 24
    "getCharacterSet",       // 25
    "setPopupMenuCaption",   // 26
    "makeFontData",          // 27
    "nRenameDlg",            // 28
};
// Counts the null entry at index 0 as well: 28 names make 29, so the valid ordinals are 1 to 28.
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
  // RTLD_NOLOAD yields a handle only when the library is already loaded, so no second copy is
  // mapped.
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  // Linked into a program (tests): the program itself, first in lookup order.
  if (!self) self = dlopen(nullptr, RTLD_NOW);
  if (!self) return nullptr;
  void* fn = dlsym(self, name);
  // Gives back just the reference taken by dlopen above; the library stays loaded through its
  // earlier references, which keeps fn valid.
  dlclose(self);
  return fn;
}
