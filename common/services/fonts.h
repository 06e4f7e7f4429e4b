#pragma once
// Fonts of the controls, built from face names and sizes in the catalog.

#include "common/services/catalog.h"

#include <QFont>
#include <QFontDatabase>
#include <QString>

#include <cstdint>

class QPaintDevice;

namespace qv {

// The description makeFontData builds, in the terms of a Windows logical
// font: height negative for a character height in pixels.
struct FontDescription {
  QString face;
  int32_t height = 0;
  int32_t weight = 400;
  uint8_t charSet = kCharsetDefault;
  uint8_t outPrecision = 2;    // character precision
  uint8_t clipPrecision = 1;   // character precision
  uint8_t quality = 0;         // default
  uint8_t pitchAndFamily = 0;  // default pitch and family
};

// Font kinds of makeFontData; any other kind is kFontButtons.
inline constexpr int16_t kFontButtons = 0;  // buttons and dialogs
inline constexpr int16_t kFontList = 1;     // the list view
inline constexpr int16_t kFontBody = 2;     // the body field

// Face and size of a font kind in lang, for a device of dpiY dots per inch.
FontDescription fontDescription(int dpiY, int16_t lang, int16_t kind);

// The writing system a font of this character set must cover (Any for the
// default character set).
QFontDatabase::WritingSystem writingSystemOf(uint8_t charSet);

// The family the font system uses for a face: the face itself, else its
// first installed substitute, else what font matching picks.
QString resolvedFamily(const QString& face);

// Make the font of the description: its face when that (or its substitute)
// covers the character set's writing system, else the fallback faces 205,
// 206 and 207. False when none does; *font is then unchanged.
bool makeFont(const FontDescription& description, QFontDatabase::WritingSystem system, QFont* font);

// Vertical dots per inch of a device context handle: a QWidget*, another
// QPaintDevice*, or null for the primary screen.
int deviceDpiY(void* dc);

// Register the platform's substitutes for the Windows faces of the catalog
// (once per process; makeFontData does it by itself).
void installFontSubstitutes();

}  // namespace qv
