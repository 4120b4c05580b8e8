#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

class QWindow;

// Shows what StoreNotices reports in the client's message box, over the window the user is in (a
// modal dialog of the client, else the main window). The box does not wait for its answer: a save
// fails on whatever the user was doing (a click in the settings, a sign-in, a quit), and none of
// that must stop behind a nested event loop. A notice that comes before the main window was first
// on the screen waits for it: shown earlier, it would be covered by the window that is shown after.
class StoreNoticeBox : public QObject
{
    Q_OBJECT
public:
    explicit StoreNoticeBox(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const QString &title, const QString &text);
    void showWaiting();
    void watchNativeWindow();

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_watched;
    bool m_windowSeen = false;
    QList<QPair<QString, QString>> m_waiting;
};
