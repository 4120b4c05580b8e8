/*
 * Draws a dialog's background, outline and optional top band straight onto the widget, so it must
 * run inside that widget's paint event. The overload taking a scale uses the default look with a
 * band.
 */
#include "DialogFrame.h"

#include <QPainter>
#include <QWidget>

namespace DialogFrame {

void paint(QWidget *dialog, const Look &look)
{
    const int w = dialog->width();
    const int h = dialog->height();
    QPainter painter(dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(look.outlineColour, 1));
    painter.setBrush(look.body);
    switch (look.outline) {
    case Outline::EdgePixels:
        // Through the pixel centres: the line covers exactly the outermost pixels.
        painter.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
        break;
    case Outline::HalfOutside:
        // The line is centred on the widget's edge, so its outer half is clipped away.
        painter.drawRect(QRect(0, 0, w, h));
        break;
    case Outline::OnePixelIn:
        painter.drawRect(QRect(1, 1, w - 2, h - 2));
        break;
    case Outline::EdgePixelsUnsmoothed:
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Without smoothing, a width of w - 1 puts the line on columns 0 to w - 1.
        painter.drawRect(QRect(0, 0, w - 1, h - 1));
        break;
    case Outline::OnePixelInUnsmoothed:
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawRect(QRect(1, 1, w - 2, h - 2));
        break;
    case Outline::None:
        // fillRect() draws no pen, so the outermost ring of pixels stays unpainted.
        painter.fillRect(QRect(1, 1, w - 2, h - 2), look.body);
        break;
    }
    if (look.bandHeight > 0)
        painter.fillRect(QRectF(1, 1, w - 2, look.bandHeight), look.band);
}

void paint(QWidget *dialog, double scale)
{
    Look look;
    // At scale 1.5 the band is 45 pixels high.
    look.bandHeight = static_cast<int>(30 * scale);
    paint(dialog, look);
}

} // namespace DialogFrame
