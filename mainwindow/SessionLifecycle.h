#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class CoalescedJob;
class LeaveWait;
class SessionHost;
class TunnelWatch;
class WebSocketClient;

// The life of a signed-in session, apart from the window that shows it: its start, every way it
// ends (log-out, removal, deletion by the administrator, the box's unbind, the event channel given
// up), the device switch, the token refresh and the box's events about the session. What it needs
// of the window goes through SessionHost; the window's slots hand their work to it.
//
// At most one session change runs at a time: an ending or a switch that arrives while another is
// under way is ignored (and logged).
class SessionLifecycle : public QObject
{
    Q_OBJECT
public:
    // The longest the endings wait for the work of the session to end.
    static constexpr int kLeaveWaitMs = 10000;
    static constexpr int kRemovedWaitMs = 8000;
    static constexpr int kUnbindRequestMs = 10000;

    explicit SessionLifecycle(SessionHost &host, QObject *parent = nullptr);

    // The token timer's interval after a refresh that reported expiresIn seconds.
    static int tokenIntervalFor(int expiresIn);
    // "ws://ip:port/nexum/v1/event/ws/sub?client=win&session=token" of the session.
    static QString eventChannelUrl();

    WebSocketClient *webSocket() const { return m_webSocket; }
    // Whether the box is reached through the session's tunnel; the window feeds it the network
    // monitor's reports.
    TunnelWatch *tunnelWatch() const { return m_tunnelWatch; }
    bool isChanging() const { return m_change != NoChange; }
    bool isBackupMoveRunning() const { return m_backupMoveRunning; }
    bool isTransfersPausedForMove() const { return m_transfersPausedForMove; }
    bool isSelfUnbind() const { return m_selfUnbind; }
    int unbindClean() const { return m_unbindClean; }
    bool isTokenRefreshRunning() const { return m_tokenRefreshRunning; }
    // The avatar downloads of the session: one at a time, at most one more waiting.
    const CoalescedJob *avatarReload() const { return m_avatarReload; }

    // The sign-in is done: the stores of the user and box open, the event channel opens.
    void start();
    void openStores();

    // Endings. logOut() comes after the user confirmed it; askToLeaveBox() asks the box to delete
    // this client (clean: its data too), whose answer arrives on the event channel as an unbind.
    void logOut();
    void removed();
    void deletedByAdmin();
    void unbind();
    void channelClosed(bool unexpected);
    void askToLeaveBox(int clean);

    // The account pop-up calls this before it stops the work and waits for a device switch;
    // false (logged) while another session change is under way. switchDevice() ends the switch.
    bool beginDeviceSwitch();
    void switchDevice();

    void refreshToken();
    void tokenRefreshed(const QString &refreshToken, const QString &accessToken, int expiresIn);
    void tokenRefreshFailed();

    // Quitting ends the teardown's wait early.
    void cutLeaveWaitShort();

    // The box's events about the session.
    void reloadAvatar();
    void unbindResult(int status);
    void backMoveProgress(int percent);
    void backMoveResult(bool ok, const QString &text);

signals:
    // A session ends (or is paused for a backup-folder move): dialogs of the session close.
    void ending();
    // The box reported this client unbound.
    void unbindConfirmed();
    // A message for the user, shown once the handler that raised it has finished.
    void messageForUser(QString text);
    void backupMoveStarted();
    void backupMoveDone();
    // The backup-folder move is over: the update check it held back runs.
    void updateCheckDue();
    // The box's new name, the user's name and a newly loaded avatar, for the title bar.
    void hostNameChanged(QString name);
    void userNameLoaded(QString name);
    void avatarLoaded(QByteArray picture);
    // The box is no longer reached through the tunnel (the tunnel is being opened again), or is
    // reached again.
    void boxReachedChanged(bool reached);

private:
    enum Change { NoChange, Leaving, Switching };
    // Marks the start of a session ending; false (and logged) while another change runs or no
    // session is open.
    bool beginLeaving(const char *what);
    void leaveDevice(const QString &noticeText, int waitMs, bool clearStores, const QString &warningText);
    void signOutTail();
    void returnToLogin();
    void startAvatarDownload(std::function<void()> ended);

    SessionHost &m_host;
    WebSocketClient *m_webSocket = nullptr;
    TunnelWatch *m_tunnelWatch = nullptr;
    CoalescedJob *m_avatarReload = nullptr;
    Change m_change = NoChange;
    bool m_selfUnbind = false;
    int m_unbindClean = 0;
    bool m_backupMoveRunning = false;
    bool m_transfersPausedForMove = false;
    bool m_tokenRefreshRunning = false;
    // Changes whenever a session starts or ends: a token refresh that ends in another one than
    // it started in is dropped.
    quint64 m_generation = 0;
    // The teardown's wait, which quitting ends early.
    LeaveWait *m_leaveWait = nullptr;
};
