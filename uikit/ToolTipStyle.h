#pragma once

#include <QColor>
#include <QObject>
#include <QString>

// The one look of every tool tip of the client: light text on the dark ground of its windows,
// inside a thin outline that sets it apart from the window under it.
//
// Qt styles a tool tip with the style sheets of the widget it is shown for, as if the tip were
// that widget's child, and a widget's own sheet outranks an application-wide rule however exact
// its selector: a value label's "color:#FBF9FD" drew its tip near-white on Qt's pale yellow. So
// the look is given to each tip as the tip's own style sheet, the one sheet that outranks the
// widget's, whenever Qt styles the tip anew; the tip palette carries the same colours for a tip
// that no sheet reaches.
class ToolTipStyle : public QObject
{
    Q_OBJECT

public:
    // Once, after the application object exists: every tip of the process from then on.
    static void install();

    static QColor text() { return QColor(0xDF, 0xDC, 0xE1); }
    static QColor ground() { return QColor(0x1F, 0x1E, 0x21); }
    static QColor outline() { return QColor(0x4A, 0x49, 0x50); }
    static QString styleSheet();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ToolTipStyle(QObject *parent);
};
