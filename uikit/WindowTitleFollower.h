#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class QWidget;

// Keeps a frameless window's title (what a window manager lists and a screen reader announces)
// equal to the title its own band shows: without a frame nothing else names the window, and a
// window with no title is listed as "Untitled". The label may be given its text at any time,
// before or after the window is shown; the title follows whenever the label is painted with a new
// one and whenever the window is shown.
class WindowTitleFollower : public QObject
{
    Q_OBJECT

public:
    // Made a child of the label, so it goes with it.
    static void follow(QLabel *title, QWidget *window);

    // The text a label shows, as plain text (a label of several lines shows them joined by spaces).
    static QString shownText(const QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowTitleFollower(QLabel *title, QWidget *window);
    void sync();

    QLabel *m_title;
    QPointer<QWidget> m_window;
};
