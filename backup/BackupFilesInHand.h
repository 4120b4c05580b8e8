#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <functional>

// The files the two backup passes have in hand, so that no file is in two uploads at once: the
// incremental pass holds a file from the report of its change to the end of the upload that
// follows (its record written), the full pass the one file it is sending. The full pass leaves
// the incremental pass's files to it; the incremental pass waits for the full pass's upload of a
// file, and both read a file's record afresh before they send it when the other has sent files
// since they read their records.
class BackupFilesInHand
{
public:
    static BackupFilesInHand &instance();

    // An incremental pass tells whether it holds a path; it answers from any thread.
    using Holds = std::function<bool(const QString &path)>;
    void addIncrementalPass(const void *pass, Holds holds);
    void removeIncrementalPass(const void *pass);

    // The full pass takes a file before it sends it: false, and nothing taken, when an
    // incremental pass holds it.
    bool takeForFullPass(const QString &path);
    // The full pass's upload of the file ended and its outcome is handed to the store.
    void fullPassDone(const QString &path);
    // Waits while the full pass sends the file; false when stop was set meanwhile.
    bool waitWhileFullPassSends(const QString &path, const std::atomic<bool> &stop);

    // Uploads ended so far by each pass; a change tells that records read before may be old.
    quint64 fullPassEnds() const { return m_FullPassEnds.load(); }
    quint64 incrementalEnds() const { return m_IncrementalEnds.load(); }
    void incrementalEnded() { m_IncrementalEnds.fetch_add(1); }

private:
    BackupFilesInHand() = default;

    QMutex m_Mutex;
    QWaitCondition m_FullPassDone;
    QHash<const void *, Holds> m_Incremental;
    QString m_FullPassSends;
    std::atomic<quint64> m_FullPassEnds{0};
    std::atomic<quint64> m_IncrementalEnds{0};
};
