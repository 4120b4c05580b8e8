#pragma once

#include "FileRecords.h"

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>

class BackupSetDialog;
class ImageButton;
class MainWidget;
class MainWindowTransferHost;
class TransferDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QTimer;
class SPushButton;
class UserMsgPopup;

// The 80-pixel band across the top of the main window: logo and caption buttons, back, forward
// and refresh, the action buttons of the current area, the search box and the signed-in user's
// avatar, name and role. It acts on nothing itself: its buttons emit signals that the main
// window turns into navigation, search, window and upload actions, and it follows the main
// window's path and view type to decide what is shown and enabled.
//
// Work stations and path-change reasons travel as plain ints: 0 mobile backup, 1 share,
// 2 safebox, 3 PC backup; reason 7 is a search.
class TitleWidget : public QWidget
{
    Q_OBJECT
    // Read by the account pop-up: it stays open while the avatar was just clicked.
    Q_PROPERTY(bool avatarHot READ isAvatarHot)
public:
    static constexpr int kSearchReason = 7;

    explicit TitleWidget(QWidget *parent);
    ~TitleWidget() override;

    void updateDpi(double scale);
    // Offline: the name and the box's name read "离线"; online: the account information is
    // fetched again.
    void setOnline(bool online);
    void setHostName(const QString &name);
    void showUpdateNotice(bool pending, const QString &version);
    // The backup and transfer buttons grown by 5 pixels, for the first-use guide.
    QRect guideRect() const;
    // Starts the three one-shot requests whose answers fill the box's name, the user's name and
    // the avatar. Also used after sign-in and after a device switch.
    void startAccountInfo();
    // The start of a session on a box: both transfer lists emptied, the unfinished transfers and
    // the backup folders of the signed-in user and box restored, the account pop-up updated.
    void startSession();

    bool isSafeboxMode() const { return m_safeboxMode; }
    bool isAvatarHot() const { return m_avatarHot; }
    double dpiScale() const { return m_scale; }
    // The box's name as last reported (shown by the account pop-up).
    QString hostName() const { return m_hostName; }

    ImageButton *backButton() const { return m_backButton; }
    ImageButton *forwardButton() const { return m_forwardButton; }
    ImageButton *backupButton() const { return m_backupButton; }
    ImageButton *transferButton() const { return m_transferButton; }
    ImageButton *safeboxTransferButton() const { return m_safeboxTransferButton; }
    ImageButton *uploadFileButton() const { return m_uploadFileButton; }
    ImageButton *uploadFolderButton() const { return m_uploadFolderButton; }
    QLineEdit *searchEdit() const { return m_searchEdit; }
    QWidget *searchBox() const { return m_searchBox; }
    QLabel *avatarLabel() const { return m_avatarLabel; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *roleLabel() const { return m_roleLabel; }
    SPushButton *maximizeButton() const { return m_maxButton; }
    UserMsgPopup *popup() const { return m_popup.get(); }

    // ---- The transfer windows and the busy pictures (TitleWidgetWindows.cpp) ----
    TransferDialog *transferDialog() const { return m_transferDialog; }
    TransferDialog *safeboxTransferDialog() const { return m_safeboxTransferDialog; }
    // Whether the transfer button (false) or the safebox transfer button (true) shows its busy set.
    bool isTransferBusy(bool safebox) const;

signals:
    void onUndo();
    void onRedo();
    void onRefresh();
    void searchChanged(QString text, QString display, int workStation, int reason);
    void onMinimum();
    void onMaximum();
    void onClose();
    void onUnBind();
    void OnUploadFileSignal();
    void OnUploadFolderSignal();

public slots:
    void onPopup();
    void onSearchReturn();
    void onMaximized(bool maximized);
    void loadHostNameOver(const QString &name);
    void loadNameOver(const QString &name);
    void loadPicOver(const QByteArray &data);
    void OnBtnUploadFileSlot();
    void OnBtnUploadFolderSlot();
    void onShowUndoRedo(bool show);
    void enableUndo(bool on);
    void enableRedo(bool on);
    void handlePathChanged(const QString &path, const QString &displayPath, int area, int reason);
    void fileTypeChanged(const QString &type);
    // The backup dialog and the two transfer windows.
    void OnBtnBackupsSetSlot();
    void OnBtnTransferSlot();
    void OnBtnSafeBoxTransferSlot();
    void OnTransferStateChangedSlot(TransferListKind kind, TransferState state);
    void OnAskRedoErrorFileSlot(const QString &id, const QString &folder, int area, int failed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildWidgets();
    ImageButton *makeImageButton(const QString &accessibleName, const QString &stem);
    void setSafeboxMode(bool on);
    void setPlaceholderByFileType();
    // The user's name as far as the name label's width holds it (the whole name is its tip).
    void elideName();
    int workStation() const;
    int fileType() const;
    bool filterSearchEdit(QEvent *event);
    bool filterAvatar(QEvent *event);
    // The transfer windows' part of the bar (TitleWidgetWindows.cpp).
    void createTransferWindows();
    // The windows go before the host they call, whatever order the main window's children die in.
    void destroyTransferWindows();
    void setTransferBusy(bool safebox, bool busy);
    PassState backupState() const;

    QString m_searchEditStyle;
    QString m_searchBoxStyle;
    ImageButton *m_backButton = nullptr;
    ImageButton *m_forwardButton = nullptr;
    ImageButton *m_backPlaceholder = nullptr;
    ImageButton *m_forwardPlaceholder = nullptr;
    ImageButton *m_refreshButton = nullptr;
    ImageButton *m_backupButton = nullptr;
    ImageButton *m_transferButton = nullptr;
    ImageButton *m_uploadFileButton = nullptr;
    ImageButton *m_uploadFolderButton = nullptr;
    ImageButton *m_safeboxTransferButton = nullptr;
    MainWidget *m_mainWidget = nullptr;
    // A top-level window of its own, so it has no parent: the bar owns it.
    std::unique_ptr<UserMsgPopup> m_popup;
    QWidget *m_navBox = nullptr;
    QLabel *m_avatarLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_roleLabel = nullptr;
    QLabel *m_avatarRing = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    SPushButton *m_searchButton = nullptr;
    QWidget *m_searchBox = nullptr;
    SPushButton *m_minButton = nullptr;
    SPushButton *m_maxButton = nullptr;
    SPushButton *m_closeButton = nullptr;
    QTimer *m_avatarLeaveTimer = nullptr;
    double m_scale = 1.0;
    QWidget *m_topStrip = nullptr;
    QLabel *m_logoLabel = nullptr;
    bool m_safeboxMode = false;
    QWidget *m_logoBox = nullptr;
    bool m_avatarHot = false;
    QString m_hostName;
    // ---- The transfer windows (TitleWidgetWindows.cpp) ----
    std::unique_ptr<MainWindowTransferHost> m_transferHost;
    TransferDialog *m_transferDialog = nullptr;
    TransferDialog *m_safeboxTransferDialog = nullptr;

    // ---- Backup: the settings dialog and the backup button (TitleWidgetBackup.cpp) ----
public:
    // Null until the dialog is first needed: the backup button or a session's start.
    BackupSetDialog *backupDialog() const { return m_backupDialog; }
    // The backup part of a session's start: this user's folders queued for the full pass, the
    // backup button idle, the dialog rebuilt from the store just opened.
    void startBackupSession();
public slots:
    void OnIsRunning(bool running);
    void OnInitBackupsPauseSlot();
    void OnBakOver(char code, QString text);
    void OnIncrementalBackupOverSlot(bool diskFull);
    void OnDeleteBackupsDBSlot();
private:
    // Builds the dialog on first use; null without a main window.
    BackupSetDialog *ensureBackupDialog();
    // The backup button's pictures follow the passes from the start, dialog or not.
    void connectBackupPasses();
    void endBackupLook();
    BackupSetDialog *m_backupDialog = nullptr;
};
