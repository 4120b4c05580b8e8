#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

// Writes local files into a new zip archive, each under its file name alone.
class ZipThread : public QThread
{
    Q_OBJECT

public:
    ZipThread(QString zipPath, QStringList files);
    ~ZipThread() override;

    // Whether name may be stored as an entry: one plain file name, never a path that an unpacker
    // would place outside its folder.
    static bool isSafeEntryName(const QString &name);

signals:
    void zipfinished();
    void ziperror();

protected:
    void run() override;

private:
    const QString m_zipPath;
    const QStringList m_files;
};
