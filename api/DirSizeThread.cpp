#include "DirSizeThread.h"

#include <QDirIterator>
#include <QFileInfo>

namespace {

constexpr int kEntriesPerPause = 200;
constexpr unsigned long kPauseMs = 200;

} // namespace

DirSizeThread::DirSizeThread(const QString &path) : m_path(path) {}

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
    if (!root.exists())
        return;
    if (!root.isDir()) {
        m_total = double(root.size());
        emit size(m_total);
        return;
    }
    m_total = 0;
    qint64 count = 0;
    QDirIterator walk(m_path,
                      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext() && !m_cancelled) {
        walk.next();
        const QFileInfo entry = walk.fileInfo();
        if (!entry.isDir())
            m_total += double(entry.size());
        if (++count % kEntriesPerPause == 0)
            QThread::msleep(kPauseMs);
    }
    if (!m_cancelled)
        emit size(m_total);
}
