#pragma once

#include <QString>

class QFont;
class QWidget;

// The width a list column needs to show every text of a fixed format whole (a size, a date and
// time), as the row delegate draws it: the widest digit in place of each "0" of the pattern, plus
// the margin the delegate keeps on both sides of a cell's text. Never less than minimum.
class ListColumnText
{
public:
    static int widthFor(const QFont &font, const QWidget *view, int minimum, QString pattern);
};
