/*
 * Keeps the font name, the close button's pictures and two button style sheets in one place, so
 * that the dialogs using them look alike. Nothing is remembered here: a caller has to call
 * setClosePictures again when its scale changes.
 */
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

void setClosePictures(SPushButton *button, double scale)
{
    button->setNormalPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close.png"), scale));
    button->setHoverPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_h.png"), scale));
    button->setPressedPixmap(DpiPicturePath(QStringLiteral(":/title/Title/close_p.png"), scale));
}

QString greyButtonStyle()
{
    // The pressed rule has to stay last: a pressed button is usually hovered too, and of two
    // equally specific rules that match, the later one wins.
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
