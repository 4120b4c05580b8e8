#pragma once

#include "FileRecords.h"
#include "SessionRecords.h"

#include <QString>

// Hands a media file of the box to a player as a stream address, so it plays without being
// copied first. The address carries the session, and every local user can read every process's
// command line: so the address goes into a playlist that only this user can read, in the base
// folder, and the player gets the playlist's path as its only argument (no shell in between);
// without a player of the settings the desktop opens the playlist. The playlists are removed
// when the session ends.
class MediaPlayer
{
public:
    explicit MediaPlayer(QString program);

    // The box serves the stream only with the session in the address.
    static QString streamAddress(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                                 qint64 blockSize);
    // The same address with the session's value left out, for the log.
    static QString loggableAddress(const QuorixPC::FileInfo &file, const QuorixPC::SessionInfo &session,
                                   qint64 blockSize);

    enum class Outcome {
        Started,
        // Neither the player of the settings nor any program of the desktop takes the stream.
        NoPlayer,
        // The playlist could not be written (the reason is in the log).
        Failed,
    };

    // Starts the player; the reason it could not be started is in the log.
    Outcome play(const QString &address) const;

    // The folder of the playlists, and a new playlist (mode 0600) holding address; empty when it
    // could not be written.
    static QString playlistFolder();
    static QString writePlaylist(const QString &address);
    // Removes every playlist: the session in their addresses is over.
    static void removePlaylists();

    QString program() const { return m_program; }

private:
    QString m_program;
};
