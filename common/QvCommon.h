#pragma once
// QvCommon: the shared library of the two controls (transfer engine and
// common services). Every export has C linkage, is exported by name, and has
// a fixed ordinal through which the controls bind (QvCommonByOrdinal).
//
// Types at this interface: 32-bit values int32_t, 16-bit int16_t, 8-bit
// uint8_t; UTF-16 strings const char16_t* (zero-terminated); output buffers
// char16_t* of the stated capacity (paths 260, catalog texts 300); window,
// menu (QMenu*), font (QFont*) and device-context (QWidget* or QPaintDevice*)
// objects as opaque void* (null allowed).

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_EXPORT __attribute__((visibility("default")))

/* Result types of a transfer (and of the controls' result pairs). */
typedef enum QvResultType {
  QV_RESULT_OK = 0,
  QV_RESULT_LIMIT = 1,      /* file count or size limit exceeded */
  QV_RESULT_CONNECTION = 2, /* connection or protocol failure; code: network error number */
  QV_RESULT_LOCAL_FILE = 3, /* local file failure */
  QV_RESULT_EMPTY_FILE = 4, /* empty attachment file */
  QV_RESULT_CANCELLED = 5,  /* cancelled by the user */
  QV_RESULT_HTTP_STATUS = 6 /* an HTTP status from the server; code: the status */
} QvResultType;

/* Transfer result records, owned by the caller. */
typedef struct QvDownloadResult {
  int32_t type;        /* QvResultType */
  int32_t code;        /* detail of the type */
  int32_t attempts;    /* failed attempts since the last reset */
  int32_t contentKind; /* 1 text/plain, 2 text/rtf, 0 other */
} QvDownloadResult;

typedef struct QvUploadResult {
  int32_t type;
  int32_t code;
  int32_t attempts;
  char16_t message[260]; /* server text of a 400 answer */
} QvUploadResult;

/* requestArray entry: form field name and value. */
typedef struct QvRequestEntry {
  char16_t name[260];
  char16_t value[260];
} QvRequestEntry;

/* fileRequestArray entry: file name (relative to the base folder), content
   type (empty: application/octet-stream), field name (empty: "nothing"). */
typedef struct QvFileRequestEntry {
  char16_t fileName[256];
  char16_t contentType[256];
  char16_t fieldName[256];
} QvFileRequestEntry;

/* Settings file and work folders */
QV_EXPORT int32_t GetSysTempDir(char16_t* out);                                             /* 1 */
QV_EXPORT int32_t tempDirMake(const char16_t* base, const char16_t* prefix, char16_t* out); /* 2 */
QV_EXPORT int32_t GetSpecialFolderPath(void* owner, int32_t csidl, char16_t* out);          /* 3 */
QV_EXPORT int32_t GetOsVersion(void);                                                       /* 4 */
QV_EXPORT int32_t GetIniBlockSize(void);                                                    /* 8 */
QV_EXPORT int32_t SetIniBlockSize(int32_t value);                                           /* 9 */
QV_EXPORT int32_t bDirDelelte(const char16_t* path);                                        /* 17 */
QV_EXPORT int32_t iniDirMake(char16_t* out);                                                /* 18 */
QV_EXPORT int32_t GetIniDebug(void);                                                        /* 19 */
QV_EXPORT int32_t SetIniDebug(int32_t value);                                               /* 20 */
QV_EXPORT int32_t GetLocalDir(const char16_t* base, const char16_t* prefix, char16_t* out); /* 22 */

/* Log hook */
QV_EXPORT int32_t PutLog(const char16_t* logFile, const char16_t* format, ...); /* 11 */

/* Localized text and error messages */
QV_EXPORT int32_t GetResID(int32_t id, int16_t lang); /* 5 */
QV_EXPORT void ErrorEventMsg(void* owner, int16_t type, int32_t code, int16_t errormsg, int16_t lang,
                             int32_t limit, const char16_t* text);                    /* 21 */
QV_EXPORT void utf16LLoadChar(int32_t id, int16_t lang, int32_t size, char16_t* out); /* 23 */
QV_EXPORT void utf16LoadChar(int32_t id, int16_t lang, int32_t size, char16_t* out);  /* 24 */
QV_EXPORT uint8_t getCharacterSet(int16_t lang);                                      /* 25 */

/* Menus, fonts and small dialogs */
QV_EXPORT int32_t MenuCapSet(void* menu, int16_t lang);                           /* 6 */
QV_EXPORT int32_t CheckCtrlAltB(int32_t key, int32_t repeat, int32_t flags);      /* 7 */
QV_EXPORT int32_t nIniSetDlg(int32_t* value, int16_t lang);                       /* 10 */
QV_EXPORT void setPopupMenuCaption(void* menu);                                   /* 26 */
QV_EXPORT int32_t makeFontData(void* dc, int16_t lang, int16_t kind, void* font); /* 27 */
QV_EXPORT int32_t nRenameDlg(char16_t* name, int16_t lang);                       /* 28 */

/* Text encoding conversion and file facts */
QV_EXPORT int32_t GetFileByteSize(const char16_t* path, int32_t* size); /* 12 */
QV_EXPORT int32_t MultiByteChange(const char* source, char* target, int32_t fromCodePage,
                                  int32_t toCodePage); /* 15 */
QV_EXPORT int32_t MultiByteFileChange(const char16_t* path, int32_t fromCodePage,
                                      int32_t toCodePage); /* 16 */

/* Transfer engine */
QV_EXPORT int32_t nHttpDownload(void* owner, const char16_t* logFile, int16_t lang, int16_t silent,
                                int32_t progressThresholdKiB, int16_t noCancel, int32_t expectedSize,
                                const char16_t* url, const char16_t* targetFile,
                                QvDownloadResult* result); /* 13 */
QV_EXPORT int32_t nHttpUpload(void* owner, const char16_t* baseFolder, const char16_t* logFile, int16_t lang,
                              int16_t silent, int32_t progressThresholdKiB, int16_t noCancel,
                              const char16_t* url, int32_t fileCount, const QvFileRequestEntry* files,
                              int32_t maxTotalBytes, int32_t fieldCount, const QvRequestEntry* fields,
                              QvUploadResult* result); /* 14 */

/* Ordinals: the export with the given ordinal (1 to 28), or null when the
   ordinal is unknown or the export is not in this build. */
QV_EXPORT const char* QvCommonExportName(int32_t ordinal);
QV_EXPORT void* QvCommonByOrdinal(int32_t ordinal);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(QvDownloadResult) == 16);
static_assert(sizeof(QvUploadResult) == 532);
static_assert(sizeof(QvRequestEntry) == 520 * 2);
static_assert(sizeof(QvFileRequestEntry) == 768 * 2);
#endif
