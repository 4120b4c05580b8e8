#pragma once

#include "BackupControlView.h"
#include "SDragableShadowWidget.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class BackupControl;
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
class QVBoxLayout;
class SPushButton;

// The window in which the user picks up to five local folders to back up to the box, sets the
// backup rules, and then watches and controls the backup: a start page, a folder page, a rules
// page and a status page. The folder checks are BackupFolderRules; the control of the backup (the
// two passes, the folder monitor, the rebuild after each login or device switch) is the
// BackupControl it owns, for which this dialog is the view.
//
// Everything here runs on the GUI thread; the passes' signals arrive queued.
class BackupSetDialog : public SDragableShadowWidget, private BackupControlView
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

    int backupState() const;
    bool isEditing() const { return m_isEditing; }
    bool isIncrementalActive() const;
    bool isMoveDeferred() const;
    // Files of reported folders still waiting to be handed on.
    int queuedFolderFiles() const;
    FileNotify *fileNotify() const;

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
    void addFilterRow(const QString &suffix);
    QString applyDeleteButtonStyle() const;
    void showFolderTip(const QString &text);
    void showError(const QString &text);
    void startBackup(bool onlyIfChanged);

    // BackupControlView
    void showIdleState(qint64 lastEnded) override;
    void showRunningState() override;
    void showPausedState() override;
    void showStateText(const QString &text, bool failure) override;
    void showUnwatchedNotice(const QString &text) override;
    void showUnavailableNotice(const QString &text) override;
    void clearStatusRows() override;
    void addStatusRow(const QString &folder) override;
    QStringList chosenFolders() const override;
    void showChosenFolder(int slot, const QString &folder) override;
    void showStartPage() override;
    void showStatusPage() override;
    void resetRulePage() override;
    void endEditing() override;
    void hideWindow() override;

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
    QLabel *m_pUnwatchedLabel = nullptr;
    QLabel *m_pUnavailableLabel = nullptr;
    QString m_unavailableText;  // the notice whole, before shortening
    SPushButton *m_pSetRuleBtn = nullptr;
    QPushButton *m_pPauseBtn = nullptr;
    QPushButton *m_pCancelBackupBtn = nullptr;
    QLabel *m_pFolderTitleLabel = nullptr;
    QVBoxLayout *m_pFolderRowsLayout = nullptr;
    QList<BackupsPathWidget *> m_statusRowList;
    QPushButton *m_pCloseWindowBtn = nullptr;

    BackupControl *m_control = nullptr;
    bool m_isEditing = false;
};
