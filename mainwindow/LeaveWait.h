#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QStringList>

class QThread;
class QWebSocket;

// The wait of a session's ending, with the window's events flowing meanwhile: it lasts until what
// the ending stopped has ended (the threads told to end have finished, the event channel has
// closed), and never longer than its limit. What had not ended by then is named, so the log says
// what the user waited for.
class LeaveWait : public QObject
{
    Q_OBJECT
public:
    explicit LeaveWait(int limitMs, QObject *parent = nullptr);

    // A thread that is told to end; one that does not run is nothing to wait for.
    void addThread(QThread *thread, const QString &name);
    // A socket that is told to close; one that is closed already is nothing to wait for.
    void addSocket(QWebSocket *socket, const QString &name);

    // Waits; returns what had not ended when the limit passed (empty when everything ended).
    QStringList run();
    // Ends a running wait at once, and makes a later run() return at once.
    void cut();

    // What is still waited for.
    QStringList pending() const { return m_pending; }

private:
    void ended(const QString &name);

    QEventLoop m_loop;
    QStringList m_pending;
    const int m_limitMs;
    bool m_cut = false;
};
