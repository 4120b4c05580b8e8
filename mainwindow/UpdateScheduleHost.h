#pragma once

#include <QString>

// What the update schedule asks of the window it prompts in. The main window implements it;
// tests implement it with a few fields, so the schedule runs without a window.
class UpdateScheduleHost
{
public:
    // The user's answer to an update prompt.
    enum class Answer { Install, SkipVersion, Later, NotAsked };

    virtual ~UpdateScheduleHost() = default;

    virtual bool isOnline() const = 0;
    // The system sleeps.
    virtual bool isSuspended() const = 0;
    // The box moves the backup folder; a prompt would sit under its overlay.
    virtual bool isBackupMoveRunning() const = 0;
    // The window is hidden or minimised: a prompt waits until it shows again.
    virtual bool isWindowAway() const = 0;
    // The tray's picture of a new version (true) or its usual one.
    virtual void showNewVersionIcon(bool on) = 0;
    // Asks whether to install a version (forced: no later). NotAsked when there is no dialog to
    // ask with, or unlessShown is set and the dialog already shows.
    virtual Answer askAboutUpdate(const QString &version, bool forced, bool unlessShown) = 0;
    // Starts the downloaded installer (which quits the client once it really started).
    virtual void startUpdateInstaller(const QString &path) = 0;
};
