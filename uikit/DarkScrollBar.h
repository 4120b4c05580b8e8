#pragma once

#include <QObject>
#include <QString>

class QScrollBar;

// The scroll bars of the client's dark windows: a dark groove with a grey handle, as in the main
// window's lists. Qt draws a scroll bar that no style sheet reaches in its light default look, which
// stood out on the dark dialogs wherever a list or text scrolled (the file dialog, a squeezed window
// at scale 2). Once installed, every such bar in a dark window (one built on the dialog base, or the
// client's file dialog) takes these rules as its own sheet when it is first styled, sized for the
// scale then and again at every change of scale. Bars whose window or view styles them keep their
// own look.
class DarkScrollBar : public QObject
{
    Q_OBJECT

public:
    // Once, after the application object exists.
    static void install();

    // Both directions, sized for the DPI scale.
    static QString styleSheet(double scale);

    // Whether the bar is one this look is for: in a dark window, styled by no sheet of its own.
    static bool wanted(const QScrollBar *bar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit DarkScrollBar(QObject *parent);
    static void rescale();
    static void give(QScrollBar *bar, const QString &sheet);
};
