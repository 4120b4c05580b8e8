#pragma once

#include "FileRecords.h"
#include "SessionRecords.h"

#include <QString>

// Hands a media file of the box to a player as a stream address, so it plays without being
// copied first. The player is a program of the settings that gets the address as its only
// argument (no shell in between); without one the desktop opens the address.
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

    // Starts the player; false (and the reason in the log) when it could not be started.
    bool play(const QString &address) const;

    QString program() const { return m_program; }

private:
    QString m_program;
};
