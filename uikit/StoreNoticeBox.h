#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Shows what StoreNotices reports in the client's message box, over the window it was made for.
// The box does not wait for its answer: a save fails on whatever the user was doing (a click in
// the settings, a sign-in, a quit), and none of that must stop behind a nested event loop.
class StoreNoticeBox : public QObject
{
    Q_OBJECT
public:
    explicit StoreNoticeBox(QWidget *window);

private:
    void show(const QString &title, const QString &text);

    QPointer<QWidget> m_window;
};
