#pragma once

#include <QProxyStyle>

// The style of the client's list and tree views: the application style without the dotted
// keyboard-focus frame, which the views' own selection painting makes redundant. Built without a
// base style so that it follows whatever style the application runs with; each view owns one.
class NoFocusRectangleStyle : public QProxyStyle
{
    Q_OBJECT

public:
    NoFocusRectangleStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
