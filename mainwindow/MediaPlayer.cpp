#include "MediaPlayer.h"

#include "ClientFolders.h"

#include <QDesktopServices>
#include <QDir>
#include <QTemporaryFile>
#include <QProcess>
#include <QUrl>

namespace {

QString addressWithSession(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                           const QString &sessionValue, qint64 blockSize)
{
    // The box path is encoded whole, "/" included: the box reads it as one query value.
    const QString path = QString::fromLatin1(file.path.toUtf8().toPercentEncoding(QByteArray(), QByteArray()));
    // So is the session: whatever it holds stays one value of the query and one line of the playlist.
    const QString sessionText = QString::fromLatin1(sessionValue.toUtf8().toPercentEncoding(QByteArray(), QByteArray()));
    return QStringLiteral("http://%1:%2/nexum/file/download?action=open&session=%3&block_size=%4&path=%5")
        .arg(session.ip, session.port, sessionText, QString::number(blockSize), path);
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

QString MediaPlayer::playlistFolder()
{
    return ClientFolders::basePath() + QStringLiteral("/playlists");
}

QString MediaPlayer::writePlaylist(const QString &address)
{
    // One line is one entry: an address with a line break or another control character in it
    // would add entries of its own.
    for (const QChar c : address) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    }
    const QString folder = playlistFolder();
    if (!ClientFolders::ensurePrivateFolder(folder, nullptr))
        return QString();
    // A temporary file is made with mode 0600 under a name no one can guess or plant.
    QTemporaryFile playlist(folder + QStringLiteral("/stream-XXXXXX.m3u"));
    playlist.setAutoRemove(false);
    if (!playlist.open())
        return QString();
    const QByteArray text = "#EXTM3U\n" + address.toUtf8() + '\n';
    if (playlist.write(text) != text.size() || !playlist.flush()) {
        playlist.remove();
        return QString();
    }
    return playlist.fileName();
}

void MediaPlayer::removePlaylists()
{
    QDir folder(playlistFolder());
    for (const QString &name : folder.entryList({QStringLiteral("stream-*.m3u")}, QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

MediaPlayer::Outcome MediaPlayer::play(const QString &address) const
{
    const QString playlist = writePlaylist(address);
    if (playlist.isEmpty()) {
        qDebug("播放视频/音乐失败：the playlist could not be written");
        return Outcome::Failed;
    }
    if (m_program.isEmpty()) {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(playlist)))
            return Outcome::Started;
        qDebug("播放视频/音乐失败：no application for the stream");
        QFile::remove(playlist);
        return Outcome::NoPlayer;
    }
    QProcess player;
    player.setProgram(m_program);
    player.setArguments({playlist});
    player.setStandardInputFile(QProcess::nullDevice());
    player.setStandardOutputFile(QProcess::nullDevice());
    player.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (player.startDetached(&pid))
        return Outcome::Started;
    qDebug("shellrecode: %d", int(player.error()));
    qDebug("播放视频/音乐失败：%s", qUtf8Printable(player.errorString()));
    QFile::remove(playlist);
    // The player the settings name is missing or cannot be run: nothing plays the stream.
    return Outcome::NoPlayer;
}
