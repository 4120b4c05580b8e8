#include "DialogLook.h"

#include "DpiPicture.h"
#include "SPushButton.h"

#include <QPainter>
#include <QWidget>

namespace DialogLook {

QString fontFamily()
{
    return QStringLiteral("微软雅黑");
}

void paintFrame(QWidget *dialog, double scale)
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

void setClosePictures(SPushButton *button, double scale)
{
    button->setNormalPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close.png"), scale));
    button->setHoverPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_h.png"), scale));
    button->setPressedPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_p.png"), scale));
}

QString greyButtonStyle()
{
    return QStringLiteral(
        "QPushButton{padding: -2;color: #FFFFFF;border: 1px solid #BEBEBE;background: #242326;}"
        "QPushButton:hover{padding: -2;color: #959595;border: 1px solid #959595;background: #212023;}"
        "QPushButton:pressed{padding: -2;color: #959595;border: 1px solid #959595;background: #242326;}");
}

QString blueButtonStyle()
{
    return QStringLiteral(
        "QPushButton{padding: -2;color: #DFDCE1;border: none;background: #4A81FD;}"
        "QPushButton:hover{padding: -2;color: #DFDCE1;border: 1px solid #496DE8;background: #496DE8;}"
        "QPushButton:pressed{padding: -2;color: #DFDCE1;border: none;background: #478FFF;}");
}

} // namespace DialogLook
