#pragma once

#include "RequestThread.h"
#include "UniqueFd.h"

#include <QString>

// Sends a scaled-down preview of a picture that was just uploaded to the box, next to the picture,
// as ".tb_<name>.jpg". Tried twice; a failure never touches the upload of the picture itself. A
// stop ends the upload within about a second and is reported as a failed one, without a second
// attempt.
class UploadThumbThread : public RequestThread
{
    Q_OBJECT

public:
    // localPath: the uploaded picture ("/" separators); remotePath: its path on the box, file
    // name included. source: the file the upload read, opened (the thread owns it): the preview is
    // made of exactly those bytes, whatever the path names by then.
    UploadThumbThread(QString localPath, QString remotePath, UniqueFd source);
    // The picture opened by its path, which must name a plain file itself (no link is followed).
    UploadThumbThread(QString localPath, QString remotePath);
    ~UploadThumbThread() override;

    // What the box is told: the preview's name and the folder it belongs in (ends in "/").
    static QString thumbName(const QString &localPath);
    static QString remoteDir(const QString &remotePath);

signals:
    void upthumberror(QString message);
    void upthumbfinished();

protected:
    // A multipart form of its own, not the box's JSON request form.
    void perform() override;

private:
    enum class Attempt { Sent, Failed, Stopped, CannotRead, NoHandle };
    Attempt send(const QString &previewPath, const QString &name, const QString &dir) const;

    // The picture's bytes, or empty when it cannot be read.
    QByteArray readPicture();

    const QString m_localPath;
    const QString m_remotePath;
    UniqueFd m_source;
};
