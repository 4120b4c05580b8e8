#include "MediaPlayer.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {

QString addressWithSession(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                           const QString &sessionValue, qint64 blockSize)
{
    // The box path is encoded whole, "/" included: the box reads it as one query value.
    const QString path = QString::fromLatin1(file.path.toUtf8().toPercentEncoding(QByteArray(), QByteArray()));
    return QStringLiteral("http://%1:%2/nexum/file/download?action=open&session=%3&block_size=%4&path=%5")
        .arg(session.ip, session.port, sessionValue, QString::number(blockSize), path);
}

}  // namespace

MediaPlayer::MediaPlayer(QString program) : m_program(std::move(program)) {}

QString MediaPlayer::streamAddress(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                                   qint64 blockSize)
{
    return addressWithSession(file, session, session.token, blockSize);
}

QString MediaPlayer::loggableAddress(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                                     qint64 blockSize)
{
    return addressWithSession(file, session, QString(), blockSize);
}

bool MediaPlayer::play(const QString &address) const
{
    if (m_program.isEmpty()) {
        if (QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode)))
            return true;
        qDebug("播放视频/音乐失败：no application for the stream");
        return false;
    }
    QProcess player;
    player.setProgram(m_program);
    player.setArguments({address});
    player.setStandardInputFile(QProcess::nullDevice());
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (player.startDetached(&pid))
        return true;
    qDebug("shellrecode: %d", int(player.error()));
    qDebug("播放视频/音乐失败：%s", qUtf8Printable(player.errorString()));
    return false;
}
