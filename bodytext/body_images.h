#pragma once
// The pictures of the eleven buttons, drawn for each language: a small sign
// and the command's name, 72 by 16 logical pixels, drawn at the screen's
// pixel ratio so they stay sharp on high-density screens.

#include <QPixmap>

#include <cstdint>

namespace qv::body {

// Every lang other than 1 and 2 gets the Japanese pictures (lang 0).
// The image number of a button in a language (0 for no button).
int buttonImageId(int command, int16_t lang);
// The picture; a null pixmap for no button.
QPixmap buttonImage(int command, int16_t lang, qreal devicePixelRatio);
// The name a picture shows.
QString buttonLabel(int command, int16_t lang);

}  // namespace qv::body
