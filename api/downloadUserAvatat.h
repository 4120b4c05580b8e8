#pragma once

#include "RequestThread.h"

#include <QByteArray>
#include <QImage>

// Fetches one user's profile picture from the box and hands the raw image bytes to its creator.
// An empty picture means the box has none; a failed download says nothing.
class downloadUserAvatat : public RequestThread
{
    Q_OBJECT

public:
    explicit downloadUserAvatat(const QString &uid);
    ~downloadUserAvatat() override;

    // The address of uid's picture on the box in use; reads the session, so GUI thread only.
    static QByteArray urlFor(const QString &uid);
    // The download on the calling (worker) thread, for a caller that decodes elsewhere: true with
    // the picture bytes (empty: the box has none), false when it failed or the bytes are beyond any
    // real picture. Then the decoding, which refuses a picture whose header announces a size beyond
    // any real one (null) before decoding it.
    static bool fetchBytes(const QByteArray &url, QByteArray *picture);
    static QImage decode(const QByteArray &picture);

signals:
    void loadover(QByteArray picture);
    void myerror(int code, QString message);

protected:
    void perform() override;

private:
    const QByteArray m_url;
};
