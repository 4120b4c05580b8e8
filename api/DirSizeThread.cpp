/*
 * Measures a path on its own thread and emits the total once at the end. run() handles a single
 * file directly and otherwise picks one of two walks, which both feed count(). The total belongs
 * to the worker, while the cancel flag is atomic because another thread may set it.
 */
#include "DirSizeThread.h"

#include <QDirIterator>
#include <QFileInfo>

namespace {

constexpr int kEntriesPerPause = 200;
constexpr unsigned long kPauseMs = 200;

} // namespace

DirSizeThread::DirSizeThread(const QString &path) : m_path(path) {}

DirSizeThread::DirSizeThread(const QString &path, EntryLister lister) : m_path(path), m_lister(std::move(lister)) {}

DirSizeThread::~DirSizeThread()
{
    requestInterruption();
    quit();
    wait();
}

void DirSizeThread::cancel()
{
    m_cancelled = true;
}

void DirSizeThread::run()
{
    const QFileInfo root(m_path);
    // A path that does not exist ends the run without a size() signal.
    if (!root.exists())
        return;
    if (!root.isDir()) {
        m_total = double(root.size());
        emit size(m_total);
        return;
    }
    m_total = 0;
    if (m_lister)
        walkListed();
    else
        walkAll();
    if (!m_cancelled)
        emit size(m_total);
}

void DirSizeThread::count(const QFileInfo &entry, qint64 &entries)
{
    if (!entry.isDir())
        m_total += double(entry.size());
    // Folders count here too, though they add no bytes. For 10,000 entries this makes 50 pauses,
    // 10 seconds in all.
    if (++entries % kEntriesPerPause == 0)
        QThread::msleep(kPauseMs);
}

void DirSizeThread::walkAll()
{
    qint64 entries = 0;
    QDirIterator walk(m_path,
                      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext() && !m_cancelled) {
        walk.next();
        count(walk.fileInfo(), entries);
    }
}

void DirSizeThread::walkListed()
{
    qint64 entries = 0;
    QStringList folders{m_path};
    while (!folders.isEmpty() && !m_cancelled) {
        // Taking the last folder walks depth first.
        const QFileInfoList listed = m_lister(folders.takeLast());
        for (const QFileInfo &entry : listed) {
            if (m_cancelled)
                return;
            if (entry.isDir())
                folders << entry.absoluteFilePath();
            count(entry, entries);
        }
    }
}
