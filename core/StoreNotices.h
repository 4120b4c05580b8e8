#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

// The one road by which what the client could not keep on disk reaches the user: the settings
// file that could not be written, a record store that cannot be written. Callers on any thread
// report here; the window that shows messages listens to notice(). Each cause is told once per
// run, so a disk that stays full does not bring up a box at every change.
class StoreNotices : public QObject
{
    Q_OBJECT
public:
    static StoreNotices *instance();

    // A settings save failed with the system's code error (0: unknown) and its text.
    void settingsNotSaved(const QString &path, int error, const QString &systemText);
    // A record store (its file at path) cannot be written: what it records is not kept this run.
    void historyNotKept(const QString &path, int error, const QString &systemText);

    // The reason a user reads for a write refused with error, else the system's own text.
    static QString reasonOf(int error, const QString &systemText);

    // Forgets what was told (tests).
    void reset();

signals:
    void notice(const QString &title, const QString &text);

private:
    StoreNotices() = default;
    // True the first time key is seen.
    bool firstTime(const QString &key);
    static QString causeOf(int error, const QString &systemText);

    QMutex m_mutex;
    QSet<QString> m_told;
};
