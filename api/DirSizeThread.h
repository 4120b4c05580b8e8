#pragma once

#include <QFileInfoList>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

// Adds up the size of a local file or folder, pausing now and then so a large walk does not keep
// the disk busy. No network traffic. Without a lister every entry counts, hidden ones too; with
// one, only the entries it lists for each folder (and the folders among them are walked).
class DirSizeThread : public QThread
{
    Q_OBJECT

public:
    using EntryLister = std::function<QFileInfoList(const QString &folder)>;

    explicit DirSizeThread(const QString &path);
    DirSizeThread(const QString &path, EntryLister lister);
    ~DirSizeThread() override;

signals:
    void size(double total);

public slots:
    void cancel();

protected:
    void run() override;

private:
    // One entry walked: a file's size added, and the pause after every few hundred entries.
    void count(const QFileInfo &entry, qint64 &entries);
    void walkAll();
    void walkListed();

    const QString m_path;
    const EntryLister m_lister;
    double m_total = 0;
    std::atomic<bool> m_cancelled{false};
};
