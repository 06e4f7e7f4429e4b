/*
 * Turns export ordinals into function names and, through the dynamic loader, into addresses. A
 * lookup first takes the name from the table, then opens a handle to the module that holds this
 * code and asks it for the symbol. An ordinal without a name ends in null at the first step.
 */
#include "encbridge/KsEncCom.h"

#include <dlfcn.h>

namespace {

// The index is the ordinal itself, so the null entries must stay: dropping 8 and 9 would move
// KS_GetKsVersion from 10 to 8.
constexpr const char* kNames[] = {
    nullptr,
    "KS_Encription",          // 1
    "KS_Decryption",          // 2
    "KS_GetDecryptLength",    // 3
    "KS_BinaryToAscii",       // 4
    "KS_CreateHash",          // 5
    "KS_GetMyDocumentTmp",    // 6
    "KS_GetKeyTypeNum",       // 7
    nullptr,                  // 8
    nullptr,                  // 9
    "KS_GetKsVersion",        // 10
    "KS_GetInstallPath",      // 11
    "KS_GetVaultryFiles",     // 12
    "KS_SearchVaultryFiles",  // 13
    "KS_fileTypeCheck",       // 14
    "KS_SetVaultryFileName",  // 15
    "KS_openFile",            // 16
    "KS_LoadMerxLibrary",     // 17
    "KS_FreeMerxLibrary",     // 18
};
constexpr int kCount = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));

}  // namespace

extern "C" const char* KsEncComExportName(int32_t ordinal) {
  return ordinal > 0 && ordinal < kCount ? kNames[ordinal] : nullptr;
}

extern "C" void* KsEncComByOrdinal(int32_t ordinal) {
  const char* name = KsEncComExportName(ordinal);
  if (!name) return nullptr;
  // Look the name up in this very library, however it was loaded.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&KsEncComByOrdinal), &info) || !info.dli_fname) return nullptr;
  void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  // Linked into a program (tests): the program itself, first in lookup order.
  if (!self) self = dlopen(nullptr, RTLD_NOW);
  if (!self) return nullptr;
  void* fn = dlsym(self, name);
  // Gives back only the reference taken above; the module stays mapped while its own code runs, so
  // fn remains valid.
  dlclose(self);
  return fn;
}
