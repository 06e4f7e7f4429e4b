#pragma once
// KsEncCom: the encryption bridge of the attachment control (Blowfish,
// SHA-1, hex, protection product detection, cabinet access). Every export
// has C linkage, is exported by name, and has a fixed ordinal through which
// the control binds (KsEncComByOrdinal).
//
// Types at this interface: 32-bit values int32_t, 16-bit int16_t; UTF-16
// strings const char16_t* (zero-terminated); output buffers char16_t* of 260
// units; string outputs QString*, string arrays QStringList*; window handles
// void* (null allowed). Inputs that are null or out of range give the
// documented failure result (docs/encbridge.md), never a crash.

#include <stdint.h>

#ifdef __cplusplus
#include <QString>
#include <QStringList>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KS_EXPORT __attribute__((visibility("default")))

/* Byte span: the caller owns the buffer; the cipher exports read both fields
   of an input span and write only the length of an output span. */
typedef struct KsByteSpan {
  uint8_t* data;
  int32_t length;
} KsByteSpan;

/* Block cipher, digest and hex encoding */
KS_EXPORT int32_t KS_Encription(const KsByteSpan* plain, const KsByteSpan* key, KsByteSpan* cipher); /* 1 */
KS_EXPORT int32_t KS_Decryption(const KsByteSpan* cipher, const KsByteSpan* key, KsByteSpan* plain); /* 2 */
KS_EXPORT int32_t KS_GetDecryptLength(const uint8_t* data, int32_t* length);                         /* 3 */
KS_EXPORT int32_t KS_BinaryToAscii(const uint8_t* data, int32_t dataLength, char* text,
                                   int32_t textSize); /* 4 */
KS_EXPORT int32_t KS_CreateHash(const uint8_t* data, int16_t dataLength, uint8_t* digest,
                                int16_t* digestLength); /* 5 */

/* Protection client detection and cabinet access */
KS_EXPORT int32_t KS_GetMyDocumentTmp(void* owner, char16_t* out); /* 6 */
KS_EXPORT int16_t KS_GetKeyTypeNum(const char16_t* keyType);       /* 7 */
KS_EXPORT int32_t KS_GetKsVersion(void);                           /* 10 */
KS_EXPORT int32_t KS_GetInstallPath(char16_t* out);                /* 11 */
#ifdef __cplusplus
KS_EXPORT int32_t KS_GetVaultryFiles(QStringList* list);                                /* 12 */
KS_EXPORT int16_t KS_SearchVaultryFiles(const QStringList* list, const char16_t* name); /* 13 */
#endif
KS_EXPORT int16_t KS_fileTypeCheck(const char16_t* path); /* 14 */
#ifdef __cplusplus
KS_EXPORT int32_t KS_SetVaultryFileName(const char16_t* name, QString* out); /* 15 */
#endif
KS_EXPORT int16_t KS_openFile(const char16_t* path); /* 16 */
KS_EXPORT int32_t KS_LoadMerxLibrary(void);          /* 17 */
KS_EXPORT int32_t KS_FreeMerxLibrary(void);          /* 18 */

/* Ordinals: the export with the given ordinal (1 to 7, 10 to 18), or null
   when the ordinal is unknown. */
KS_EXPORT const char* KsEncComExportName(int32_t ordinal);
KS_EXPORT void* KsEncComByOrdinal(int32_t ordinal);

#ifdef __cplusplus
} /* extern "C" */
#endif
