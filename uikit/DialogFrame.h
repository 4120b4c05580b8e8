#pragma once

#include <QColor>

class QWidget;

// The frame of the dark dialogs and pop-ups of the client and the uninstaller, painted first in
// their paintEvent: the body inside a one-pixel outline, and the title band across its top.
namespace DialogFrame {

// Where the one-pixel black outline lies. The dialogs drew their frames apart and did not agree on
// it; each keeps its own here, so that no dialog's pixels change.
enum class Outline {
    // Smoothed, through the centres of the outermost pixels: they are black, the corners grey.
    EdgePixels,
    // Smoothed and centred on the window's border line: half of it falls outside, so the
    // outermost pixels show half black over the body.
    HalfOutside,
    // Smoothed and centred one pixel in: half black on the outermost pixels over whatever lies
    // under the dialog, half on the next row over the body.
    OnePixelIn,
    // Unsmoothed, on the outermost pixels: unlike EdgePixels the corner pixels are wholly black.
    EdgePixelsUnsmoothed,
    // Unsmoothed, one pixel in: the outermost pixels show whatever lies under the pop-up.
    OnePixelInUnsmoothed,
    // No outline: the body starts one pixel in from the edge.
    None,
};

struct Look {
    Outline outline = Outline::EdgePixels;
    QColor outlineColour = Qt::black;
    QColor body = QColor(0x33, 0x31, 0x34);
    QColor band = QColor(0x0E, 0x0E, 0x0E);
    // In the dialog's own pixels, already scaled by the caller (whose rounding it keeps); 0 paints
    // no band, for a dialog that draws a picture there instead.
    double bandHeight = 0;
};

void paint(QWidget *dialog, const Look &look);

// The kit's own dialogs: the EdgePixels outline, #333134 body, a band 30 x scale high (truncated).
void paint(QWidget *dialog, double scale);

} // namespace DialogFrame
