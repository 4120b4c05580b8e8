#pragma once

#include <QString>
#include <QStringList>

// What the backup's control tells the backup settings dialog: the status page's three states and
// its text, the status page's folder rows, the pages and the five folder slots. The dialog
// implements it; a test records it.
class BackupControlView
{
public:
    virtual ~BackupControlView() = default;

    // Idle shows when the last pass ended (seconds since the epoch; 0: never).
    virtual void showIdleState(qint64 lastEnded) = 0;
    virtual void showRunningState() = 0;
    virtual void showPausedState() = 0;
    // The status text under the state, in red for a failure (otherwise its colour stays).
    virtual void showStateText(const QString &text, bool failure) = 0;
    // A standing notice in red under the state, beside whatever the state text says; empty hides
    // it.
    virtual void showUnwatchedNotice(const QString &text) = 0;
    // A standing notice in red naming the backup folders that are not there; empty hides it.
    virtual void showUnavailableNotice(const QString &text) = 0;

    virtual void clearStatusRows() = 0;
    virtual void addStatusRow(const QString &folder) = 0;

    // The folders of the five slots as the user left them, empty where none is chosen.
    virtual QStringList chosenFolders() const = 0;
    // A slot shows its folder, or its add button when folder is empty.
    virtual void showChosenFolder(int slot, const QString &folder) = 0;
    virtual void showStartPage() = 0;
    virtual void showStatusPage() = 0;
    // The rules page shows the saved rules again.
    virtual void resetRulePage() = 0;
    // The backup was cancelled: an edit in progress is over.
    virtual void endEditing() = 0;
    virtual void hideWindow() = 0;
};
