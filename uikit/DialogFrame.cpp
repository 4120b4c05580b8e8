#include "DialogFrame.h"

#include "DpiPicture.h"

#include <QPainter>
#include <QWidget>

namespace DialogFrame {

void paint(QWidget *dialog, double scale)
{
    QPainter painter(dialog);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor("#000000"), 1));
    painter.setBrush(QColor("#333134"));
    painter.drawRect(QRectF(0.5, 0.5, dialog->width() - 1, dialog->height() - 1));
    painter.setClipping(true);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(1, 1, dialog->width() - 2, DpiScaled(30, scale)), QColor("#0E0E0E"));
}

} // namespace DialogFrame
