#pragma once

#include "SDragableShadowWidget.h"

#include <QList>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class BackupsPathWidget;
class FileNotify;
class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class SPushButton;

// The window in which the user picks up to five local folders to back up to the box, sets the
// backup rules, and then watches and controls the backup: a start page, a folder page, a rules
// page and a status page. It writes the chosen folders into the record store and the full pass's
// queue, drives the full and the incremental pass (both owned by WorkerThreadHolder), passes the
// folder monitor's events on, and rebuilds itself after each login or device switch.
//
// Everything here runs on the GUI thread; the passes' signals arrive queued.
class BackupSetDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit BackupSetDialog(QWidget *parent = nullptr);
    ~BackupSetDialog() override;

    // Shows the dialog on whatever page it was left.
    void showBackupSettings();
    // After each login and device switch, once the full pass has queued the stored folders.
    void reloadFolderRows();

    // What the folder check asks of the system; tests replace them (the folder dialog is modal
    // and the removable-drive test reads the machine).
    using FolderPicker = std::function<QString(QWidget *parent)>;
    using UsbProbe = std::function<bool(const QString &folder)>;
    static void setFolderPicker(FolderPicker picker);
    static void setUsbProbe(UsbProbe probe);

    int backupState() const { return m_backupState; }
    bool isEditing() const { return m_isEditing; }
    bool isIncrementalActive() const { return m_isIncrementalActive; }
    bool isMoveDeferred() const { return m_isMoveDeferred; }
    // Files of reported folders still waiting to be handed on.
    int queuedFolderFiles() const { return int(m_addDirQueue.size()); }
    FileNotify *fileNotify() const { return m_pFileNotify; }

signals:
    void OnDeleteBackupsDBSignal();
    void addfilesignal(QString path);
    void OnInitPauseSignal();

public slots:
    void OnStartBtnClickedSlot();
    void OnAddFolderBtnClickedSlot();
    void OnDeleteFolderBtnClickedSlot();
    void OnChoiceBtnOkClickedSlot();
    void OnChoiceBtnCancelClickedSlot();
    void OnRuleCancelBtnClickedSlot();
    void OnRuleOkBtnClickedSlot();
    void OnAddFilterBtnClickedSlot();
    void OnDeleteFilterBtnClickedSlot();
    void OnLimitSizeEditFinishedSlot();
    void OnSetRuleBtnClickedSlot();
    void OnCloseBtnClickedSlot();
    void OnDpiChanged();

    void onFilenameChanged(QString name);
    void onSpeedChanged(qint64 bytesPerSecond);
    void onIsRunning(bool running);
    void onBakOver(char code, QString text);
    void OnIncrementalBackupRunning(bool running);
    void OnIncrementalBackupOverSlot(bool noSpace);
    void OnPauseBtnClickedSlot();
    void OnCancelBackupBtnClickedSlot();
    void OnAutoContinueSlot();
    void OnBackMoveStartSlot();
    void OnBackMoveDoneSlot();
    void OnLogoutSlot();
    void renameDir(QString oldPath, QString newPath);
    void addFile(QString path);
    void addDir(QString path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildTitle();
    void buildStartPage();
    void buildChoicePage();
    void buildRulePage();
    void buildDetailPage();
    void connectPasses();

    bool chooseFolder(QString &folder, const QString &currentFolder);
    void resetFolderPage();
    void resetRulePage();
    void addFilterRow(const QString &suffix);
    QString applyDeleteButtonStyle() const;
    void showFolderTip(const QString &text);
    void showError(const QString &text);

    void startBackup(bool onlyIfChanged);
    // The steps after the incremental pass has ended (or was not busy).
    void continueStartBackup(bool onlyIfChanged, bool changed);
    void clearStatusRows();
    void addStatusRow(const QString &folder);
    void showIdleState();
    void showRunningState();
    void showPausedState();
    void showFailure(const QString &text);
    void handOnNextFolderFile();
    void startFullPass();
    void startIncrementalPass();

    // Pages.
    QStackedWidget *m_pStackedWidget = nullptr;
    QWidget *m_pStartPage = nullptr;
    QWidget *m_pChoicePage = nullptr;
    QWidget *m_pRulePage = nullptr;
    QWidget *m_pDetailPage = nullptr;
    QVBoxLayout *m_pMainLayout = nullptr;

    // Title band.
    QWidget *m_pTitleWidget = nullptr;
    QLabel *m_pTitleLabel = nullptr;
    SPushButton *m_pCloseBtn = nullptr;

    // Start page.
    QLabel *m_pPage1PicLabel = nullptr;
    QLabel *m_pChoiceLabel = nullptr;
    QLabel *m_pRuleLabel = nullptr;
    QLabel *m_pStartLabel = nullptr;
    QHBoxLayout *m_pPage1StepHLayout = nullptr;
    QLabel *m_pTipLabel1 = nullptr;
    QLabel *m_pTipLabel2 = nullptr;
    QVBoxLayout *m_pPage1TipVLayout = nullptr;
    QPushButton *m_pPage1StartBtn = nullptr;

    // Folder page.
    QLabel *m_pChoicePageTipLabel = nullptr;
    QList<QPushButton *> m_choiceBtnList;
    QList<BackupsPathWidget *> m_folderWidgetList;
    QPushButton *m_pChoiceBtnCancel = nullptr;
    QPushButton *m_pChoiceBtnOK = nullptr;
    QHBoxLayout *m_pPage2BtnhLayout = nullptr;

    // Rules page.
    QLabel *m_pRuleSameFileLabel = nullptr;
    QCheckBox *m_pCoverChkBox = nullptr;
    QCheckBox *m_pRenameChkBox = nullptr;
    QButtonGroup *m_pButtonGroup = nullptr;
    QLabel *m_pRuleSizeLabel = nullptr;
    QLineEdit *m_pLimitSizeLineEdit = nullptr;
    QLabel *m_pUnitLabel = nullptr;
    QLabel *m_pRuleSizeTipLabel = nullptr;
    QLabel *m_pRuleFilterLabel = nullptr;
    QLabel *m_pRuleFilterTipLabel = nullptr;
    QTableWidget *m_pFilterTable = nullptr;
    QLineEdit *m_pAddFilterLineEdit = nullptr;
    QPushButton *m_pAddFilterBtn = nullptr;
    QLabel *m_pRuleOtherLabel = nullptr;
    QCheckBox *m_pContinueChkBox = nullptr;
    QPushButton *m_pRuleCancelBtn = nullptr;
    QPushButton *m_pRuleOkBtn = nullptr;

    // Status page.
    QGroupBox *m_pStateGroupBox = nullptr;
    QLabel *m_pStatePicLabel = nullptr;
    QLabel *m_pStateTitleLabel = nullptr;
    QLabel *m_pStateLabel = nullptr;
    QLabel *m_pFileLabel = nullptr;
    QLabel *m_pSpeedLabel = nullptr;
    SPushButton *m_pSetRuleBtn = nullptr;
    QPushButton *m_pPauseBtn = nullptr;
    QPushButton *m_pCancelBackupBtn = nullptr;
    QLabel *m_pFolderTitleLabel = nullptr;
    QVBoxLayout *m_pFolderRowsLayout = nullptr;
    QList<BackupsPathWidget *> m_statusRowList;
    QPushButton *m_pCloseWindowBtn = nullptr;

    FileNotify *m_pFileNotify = nullptr;

    bool m_isEditing = false;
    int m_backupState = 0;
    bool m_isMoveDeferred = false;
    bool m_isIncrementalActive = false;

    // A start that waits for the incremental pass to end before it goes on.
    QMetaObject::Connection m_pendingStart;
    QTimer *m_pStartWaitTimer = nullptr;
    bool m_pendingOnlyIfChanged = false;
    bool m_pendingChanged = false;
    bool m_startPending = false;

    // Files of newly reported folders, handed to the incremental pass one per pace step by one
    // timer, so no nested event loop ever runs.
    std::deque<QString> m_addDirQueue;
    QTimer *m_pAddDirTimer = nullptr;
};
