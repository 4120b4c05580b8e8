#include "ListColumnText.h"

#include <QFontMetrics>
#include <QStyle>
#include <QWidget>

int ListColumnText::widthFor(const QFont &font, const QWidget *view, int minimum, QString pattern)
{
    const QFontMetrics metrics(font);
    QChar widestDigit = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widestDigit))
            widestDigit = QLatin1Char(digit);
    pattern.replace(QLatin1Char('0'), widestDigit);
    // The delegate keeps a margin of the focus frame plus one pixel on both sides of a cell's text.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    return qMax(minimum, metrics.horizontalAdvance(pattern) + margin + 2);
}
