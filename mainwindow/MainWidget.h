#pragma once

#include "FileBrowserHost.h"
#include "LoginHost.h"
#include "NavigationHost.h"
#include "NullFileType.h"
#include "SDragableShadowWidget.h"
#include "SessionHost.h"
#include "BrowserNavigationHost.h"
#include "UpdateScheduleHost.h"
#include "ToastHost.h"
#include "UpdateHost.h"

#include <QMap>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QVariant>

#include <functional>
#include <future>

class AppUpdateWidget;
class CoalescedJob;
class CodeWidget;
class FileLoadWidget;
class FileModel;
class FileNullWidget;
class FileView;
class LeftWidget;
class LoginWidget;
class MaskWidget;
class NavigationHistory;
class NetworkMonitor;
class PathWidget;
class PowerEvents;
class QFrame;
class QScreen;
class QStackedWidget;
class QStatusBar;
class QTimer;
class QVBoxLayout;
class SessionLifecycle;
class BrowserNavigation;
class UpdateSchedule;
class StatusBar;
class SystemTray;
class TimeAxisWidget;
class TitleWidget;
class TreeView;
class WebSocketClient;

// The client's main window. main() builds it once, before any window shows, and it lives until
// the process ends; a session shows it, leaving the box hides it. It owns the components of a
// signed-in session, the tray icon and the overlay, follows the DPI and geometry of its screen,
// hides to the tray instead of closing, and notes power events in the log.
//
// The title bar, navigation pane, path bar, file views, empty-folder placeholder, time line,
// update dialog, notice viewer and event channel are added by their own parts of the client;
// until then their places in the layout stay empty and their accessors return null.
class MainWidget : public SDragableShadowWidget,
                   public LoginHost,
                   public ToastHost,
                   public FileBrowserHost,
                   public UpdateHost,
                   public NavigationHost,
                   public SessionHost,
                   public BrowserNavigationHost,
                   public UpdateScheduleHost
{
    Q_OBJECT
public:
    static constexpr int kNormalWidth = 1040;
    static constexpr int kNormalHeight = 690;
    static constexpr int kMinimumWidth = 940;
    static constexpr int kMinimumHeight = 650;
    static constexpr int kTokenIntervalMs = 6000000;
    static constexpr int kF2GapMs = 1000;
    static constexpr int kDragRestoreArmMs = 200;
    static constexpr int kDpiRefreshMs = 500;

    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    // Accessors of the components. Those whose parts have not been added yet return null.
    QWidget *getLoginWidget() const override;
    TitleWidget *getTitleWidget() const { return m_titleWidget; }
    LeftWidget *getLeftWidget() const { return m_leftWidget; }
    PathWidget *getPathWidget() const { return m_pathWidget; }
    QStackedWidget *getStackedWidget() const { return m_stackedWidget; }
    FileView *getFileView() const { return m_fileView; }
    TreeView *getTreeView() const { return m_treeView; }
    StatusBar *getStatusBar() const { return m_statusBar; }
    MaskWidget *getMaskWidget() const { return m_maskWidget; }
    SystemTray *getSystemTray() const { return m_systemTray; }
    AppUpdateWidget *getAppUpdateWidget() override { return m_appUpdateWidget; }
    FileLoadWidget *getFileLoadWidget() const { return m_fileLoadWidget; }
    QStatusBar *getSizeGrip() const { return m_sizeGrip; }
    QTimer *getTokenTimer() const { return m_tokenTimer; }
    QTimer *getUpdateTimer() const;

    WorkStation getWorkStation() const override;
    QString getCurrentPath() const override;
    QString getCurrentRoot() const override;
    int getFileType() const override;
    void setFileType(int type);
    bool getMaximized() const { return m_maximized; }
    // A drag of the maximised window restores it (from 200 ms after maximising).
    bool isDragRestoreArmed() const { return m_dragRestoreArmed; }
    double dpiScale() const { return m_dpiScale; }
    QSize normalSize() const { return m_normalSize; }
    bool isSuspended() const override;

    QString getIconViewIcon(const QString &suffix) const;
    QString getListViewIcon(const QString &suffix) const;
    // Whether the box has room for an upload (at least 20 % free); tells the user when not.
    // Waits for the box in a nested event loop.
    bool checkDeviceSpace();
    // The first show after start-up: the tray icon, then the login window (which stays hidden
    // when the client was started with "hide").
    void showFirstLogin();
    void quitApp() override;
    // The rectangle, in window coordinates, that a page of the first-use guide highlights. It
    // comes from the navigation pane (pages 0, 2, 3) and the title bar (page 1).
    QRect guideRect(int page) const;
    // The screen whose DPI and geometry the window follows.
    QScreen *followedScreen() const { return m_screen; }
    int screenIndex() const { return m_screenIndex; }
    void followCurrentScreen();

    static void MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void installMessageHandler(bool on);
    // The logical DPI ratio snapped to 1, 1.25, 1.5, 1.75 or 2.
    static double snapDpiScale(double ratio);

    // What the login window asks of the main window.
    bool isOnline() const override;
    bool isQuitting() const override;
    void showCode2Widget(const QString &url) override;
    void OnStartAppUpdateCheck() override;
    void showWidgetFromLogin() override;
    QSystemTrayIcon *systemTray() const override;
    // The box's name, the user's name and the avatar are fetched again for the title bar.
    void startAccountInfo() override;

    // Toasts centre on the file views.
    QWidget *toastArea() const override;

    // File browser: the clipboard of the views' copy and cut, and what the browser reads of the
    // window (MainWidgetFiles.cpp).
    void setClipboardFiles(const QuorixPC::FileInfoList &files, bool cut);
    FileModel *getFileModel() const { return m_fileModel; }
    FileNullWidget *getFileNullWidget() const { return m_fileNullWidget; }
    QString browserPath() const override;
    QString browserRoot() const override;
    int browserFileType() const override;
    int browserWorkStation() const override;
    StatusBar *browserStatusBar() const override;
    QString browserClientUuid() const override;
    QString browserClientType() const override;
    QList<int> browserDetailSelectedRows() const override;
    QString browserIconViewIcon(const QString &suffix) const override;
    QString browserListViewIcon(const QString &suffix) const override;
    TransfControlThread *browserTransferController() const override;
    QWidget *browserWindow() const override;
    QWidget *browserFileArea() const override;
    int browserPageIndex() const override;
    void browserSwitchPathEditor() override;
    void browserSetClipboardFiles(const QuorixPC::FileInfoList &files, bool cut) override;
    void browserGetFileNull(NullFileType type) override;
    void browserTokenTimeOut() override;
    void browserRefreshPCClients() override;

    // Detail view and file operations (MainWidgetDetailView.cpp).
    QString browserClientName() const override;

signals:
    void onMaximized(bool maximized);
    void enableUndo(bool on);
    void enableRedo(bool on);
    void serverunbind();
    void showmsgbox(QString text);
    void avatarchanged();
    void delayappupdate();
    void OnDpiChangeSignal();
    void OnLogoutSignal();
    void OnRemovedSignal();
    void OnBackMoveStartSignal();
    void OnBackMoveDoneSignal();
    void fileTypeChanged(QString type);
    void pathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);

public slots:
    void showWidget();
    void minimumWidget();
    void maximumWidget();
    void closeWidget();
    void ReSetMaximumWidget();
    void systemTrayActived(QSystemTrayIcon::ActivationReason reason);
    void messageReceived(const QString &message);
    void OnNetWorkStatusChanged(bool online);
    void OnLogicalDotsPerInchChanged(double dpi);
    void OnAvailableGeometryChanged(const QRect &rect);
    void DpiChangeRefreshUi();
    void MouseReleaseSlot() override;
    void showMaskWidget();
    // The power seam: the system is about to sleep (true) or has woken (false); it shuts down.
    void OnSystemSuspend(bool suspending);
    void OnSystemShutdown();
    void OnTokenTimeOut();
    void OnBakPathModifying();
    void OnCheckAppUpdate();
    // File browser: shows the empty-folder placeholder for a reason, hides it for 0.
    void onGetFileNull(NullFileType type);

    // ---- Navigation: location, history, routing, view modes, sorting ----
public:
    NavigationHistory *navigationHistory() const;
    BrowserNavigation *browserNavigation() const { return m_browserNavigation; }
    QWidget *navigationWindow() override { return this; }
    void showUndoRedo(bool visible) override;
    bool isUndoRedoShown() const { return m_undoRedoShown; }
    // The first location of a session: the PC backups' top folder.
    void enterStartLocation() override;
    // The navigation's part of leaving a box: filters, history and location back to their
    // defaults, and answers still on their way from the old box dropped.
    void resetNavigation();
    // The navigation's part of switching to another box.
    void showDeviceNavigation();
    int browserPage() const override;

public slots:
    void handlePathChanged(QString path, QString displayPath, WorkStation area, PathChangedReason reason);
    void undo();
    void redo();
    void clearUndo();
    void clearRedo();
    void handleFileTypeChanged(QString type);
    void showModeChange();
    void onShowIcon();
    void onShowList();
    void onSortByName();
    void onSortByTime();
    void onSortBySize();
    void OnSortByDurationSlot();
    void onSortUp();
    void onSortDown();
    void onRefresh() override;
    void OnSearchChangedSlot(QString text, QString displayPath, WorkStation area, PathChangedReason reason);
    void OnViewChangedSlot(char mode);
    void OnFileBrowerCurrentChangedSlot(int index);
    void OnRefreshPCClientSlot();

private:
    void setupNavigation();
    // What the navigation asks of the window.
    void setBrowserPage(int page) override;
    bool isCurrentViewListing() const override;
    void leaveTimeLine() override;
    void syncPaneSelection(const QString &displayPath, WorkStation area) override;
    void refreshCrumbs() override;
    void dropNavigationReplies() override;
    void reloadPcClients() override;
    BrowserNavigation *m_browserNavigation = nullptr;
    bool m_undoRedoShown = true;

    // Update checks and prompts: the window's side (MainWidgetUpdate.cpp); when to check and what
    // to do with an answer are UpdateSchedule's.
public:
    UpdateSchedule *updateSchedule() const { return m_updateSchedule; }
    // The wall clock in milliseconds since the epoch; tests put their own in.
    void setUpdateClock(std::function<qint64()> clock);
    qint64 lastUpdateCheck() const;
    bool hasPendingUpdatePrompt() const;
    QString pendingUpdateVersion() const;
signals:
    // A check was started: the first one after start-up (true) or a periodic one (false).
    void appUpdateCheckStarted(bool first);
    // A new version the user has not seen yet: the title bar shows its badge.
    void updateNoticeChanged(bool pending, QString version);
public slots:
    void OnCheckAppUpdate001();
    void OnAutoCheckAppVersion(QString version, QString path);
    void OnAutoCheckAppVersion001(QString version, QString path);
    void OnAppUpdateForce(QString version, QString path);
private:
    void setupUpdateSchedule();
    void showPendingUpdatePrompt();
    // What the update schedule asks of the window.
    bool isBackupMoveRunning() const override;
    bool isWindowAway() const override;
    void showNewVersionIcon(bool on) override;
    Answer askAboutUpdate(const QString &version, bool forced, bool unlessShown) override;
    void startUpdateInstaller(const QString &path) override;
    UpdateSchedule *m_updateSchedule = nullptr;

public slots:
    // The title bar and the file actions it and the views hand to the window.
    void OnUploadFileSlot();
    void OnUploadFolderSlot();
    void OnOpenFileSlot(const QVariant &file);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // Closing to the tray on a desktop without one: the window is minimised instead of hidden.
    // True when that happened.
    bool minimiseWithoutTray();
    void initDpiScale();
    void connectScreen(QScreen *screen);
    void disconnectScreen(QScreen *screen);
    void initIconViewIcons();
    void initListViewIcons();
    void loadStyleSheet();
    void setupUi();
    void createAuxiliaryWidgets();
    void initWebSocket();
    // File browser: the icon view on page 0 and the placeholder (MainWidgetFiles.cpp).
    void setupFileBrowser();
    // Detail view: the view on page 1 over the icon view's model (MainWidgetDetailView.cpp).
    void setupDetailView();
    void setLayoutMargins(int margin);
    // The view of the current mode that receives the window's keys.
    QWidget *currentModeView() const;
    void showLoginFromTray();
    QRect screenAvailableGeometry() const;
    // The first show stands the window in the middle of its screen's available part.
    void placeOnFirstShow();

    // The title bar and the file actions.
    void createTitleWidget();
    void showActionMessage(const QString &title, const QString &text);
    bool checkUploadStart(bool &flag);
    QStringList askUploadSources(bool folder);
    void queueUploads(const QStringList &sources, bool folder);
    // The title bar's network state from the computer's and the tunnel's.
    void showNetworkState();

    int m_screenIndex = 0;
    QScreen *m_screen = nullptr;
    bool m_maximized = false;
    QRect m_normalGeometry;
    bool m_quitting = false;
    QMap<QString, QString> m_iconViewIcons;
    QMap<QString, QString> m_listViewIcons;
    QTimer *m_tokenTimer = nullptr;
    double m_dpiScale = 1.0;
    bool m_netStatus = true;
    // What the title bar shows: online, unless the computer is offline or the box is not reached.
    bool m_shownOnline = true;

    LoginWidget *m_loginWidget = nullptr;
    LeftWidget *m_leftWidget = nullptr;
    TitleWidget *m_titleWidget = nullptr;
    QFrame *m_contentFrame = nullptr;
    PathWidget *m_pathWidget = nullptr;
    QStackedWidget *m_stackedWidget = nullptr;
    FileView *m_fileView = nullptr;
    TreeView *m_treeView = nullptr;
    // Empty pages that keep the icon and details views' places in the stack until they land.
    QWidget *m_iconPage = nullptr;
    QWidget *m_detailsPage = nullptr;
    StatusBar *m_statusBar = nullptr;
    QStatusBar *m_sizeGrip = nullptr;
    NetworkMonitor *m_networkMonitor = nullptr;
    FileLoadWidget *m_fileLoadWidget = nullptr;
    MaskWidget *m_maskWidget = nullptr;
    SystemTray *m_systemTray = nullptr;
    FileNullWidget *m_fileNullWidget = nullptr;
    FileModel *m_fileModel = nullptr;
    TimeAxisWidget *m_timeAxisWidget = nullptr;
    AppUpdateWidget *m_appUpdateWidget = nullptr;
    CodeWidget *m_codeWidget = nullptr;
    PowerEvents *m_powerEvents = nullptr;
    QVBoxLayout *m_windowLayout = nullptr;
    // The picture codecs' load, started when the window first shows signed in; its destruction
    // waits for a load still under way.
    std::future<void> m_codecPreload;

    QSize m_normalSize{kNormalWidth, kNormalHeight};
    int m_lastBrowserPage = -1;
    qint64 m_lastF2Time = 0;
    bool m_dragRestoreArmed = false;
    bool m_placed = false;

    // ---- Media time line: the time-axis page on page 2 (MainWidgetTimeAxis.cpp) ----
public:
    TimeAxisWidget *getTimeAxisWidget() const { return m_timeAxisWidget; }
    // Shows the page for a view switch (2 days, 3 singers, 4 albums) and lists it afresh.
    void showTimeAxis(char mode);
    void reloadTimeAxis();
private:
    void setupTimeAxis();
    bool m_timeAxisShown = false;
    // ---- end of the media time line block ----

    // ---- Session: the window's side of it (MainWidgetSession.cpp); its rules are SessionLifecycle's ----
public:
    SessionLifecycle *session() const { return m_session; }
    WebSocketClient *getWebSocketClient() const;
    // The account pop-up ends its device switch (begun with session()->beginDeviceSwitch()) here.
    void showDevice();

signals:
    // The box's new name and a newly loaded avatar, for the title bar.
    void hostNameChanged(QString name);
    void avatarLoaded(QByteArray picture);
    void userNameLoaded(QString name);

public slots:
    void onUnBind();
    void OnLogoutSlot();
    void OnDeleteOwnSlot(QString boxName);
    void onServerUnBind();
    void OnRemovedSlot();
    void OnDeleteByAdminSlot();
    void OnWebSocketDisconnectedSlot(bool unexpected);
    void OnRefreshToeknFinished(QString refreshToken, QString accessToken, int expiresIn);
    void OnRefreshTokenError();
    void onShowMsgBox(QString text);
    void onUpdateUserAvatar();
    void onHostNameChanged(QString name);
    void onUnbindResult(int status);
    void onBackMoveProgress(int percent);
    void onBackMoveResult(bool ok, QString text);

private:
    // What the session shows of itself.
    void sessionOpening() override;
    void sessionStoresOpened() override;
    void showLeavingNotice(const QString &text) override;
    void hideLeavingNotice() override;
    void showSessionMessage(const QString &title, const QString &text) override;
    void closeSessionWindow() override;
    void returnToLogin() override;
    void returnToDeviceList() override;
    void switchDeviceView() override;
    void relistShownPage() override;
    void scheduleTokenRefresh(int ms) override;
    void showBackupMoveProgress(int percent) override;
    void endOverlay() override;

    SessionLifecycle *m_session = nullptr;
    // The session's messages: one box at a time, the last text that came meanwhile after it.
    void showWaitingMessage(std::function<void()> ended);
    CoalescedJob *m_messageBoxes = nullptr;
    QString m_waitingMessage;
    // ---- end of the session block ----

private:
    // Set while the system sleeps; the update checks read it.
    static bool s_suspended;
};
