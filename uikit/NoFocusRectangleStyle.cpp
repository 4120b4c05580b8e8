/*
 * Drops the PE_FrameFocusRect primitive and forwards every other one to QProxyStyle, so the rest
 * of the drawing follows the base style.
 */
#include "NoFocusRectangleStyle.h"

NoFocusRectangleStyle::NoFocusRectangleStyle() = default;

void NoFocusRectangleStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                          QPainter *painter, const QWidget *widget) const
{
    if (element == QStyle::PE_FrameFocusRect)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
