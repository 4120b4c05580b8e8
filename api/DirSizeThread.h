#pragma once

#include <QString>
#include <QThread>

#include <atomic>

// Adds up the size of a local file or folder, pausing now and then so a large walk does not keep
// the disk busy. No network traffic.
class DirSizeThread : public QThread
{
    Q_OBJECT

public:
    explicit DirSizeThread(const QString &path);
    ~DirSizeThread() override;

signals:
    void size(double total);

public slots:
    void cancel();

protected:
    void run() override;

private:
    const QString m_path;
    double m_total = 0;
    std::atomic<bool> m_cancelled{false};
};
