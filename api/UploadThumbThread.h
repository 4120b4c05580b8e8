#pragma once

#include <QString>
#include <QThread>

// Sends a scaled-down preview of a picture that was just uploaded to the box, next to the picture,
// as ".tb_<name>.jpg". Tried twice; a failure never touches the upload of the picture itself.
class UploadThumbThread : public QThread
{
    Q_OBJECT

public:
    // localPath: the uploaded picture ("/" separators); remotePath: its path on the box, file
    // name included.
    UploadThumbThread(QString localPath, QString remotePath);
    ~UploadThumbThread() override;

    // What the box is told: the preview's name and the folder it belongs in (ends in "/").
    static QString thumbName(const QString &localPath);
    static QString remoteDir(const QString &remotePath);

signals:
    void upthumberror(QString message);
    void upthumbfinished();

protected:
    void run() override;

private:
    enum class Attempt { Sent, Failed, CannotRead, NoHandle };
    Attempt send(const QString &previewPath, const QString &name, const QString &dir) const;

    const QString m_localPath;
    const QString m_remotePath;
};
