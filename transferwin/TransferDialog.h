#pragma once

#include "ListRecords.h"
#include "BoxPathText.h"
#include "SDragableShadowWidget.h"

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariant>

#include "FileRecords.h"

class ImageButton;
class MoveItem;
class QButtonGroup;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class SPushButton;
class TransfView;
class BakTreeView;
class TransferItem;
class TransferWindowHost;

// The transfer list window, in two variants: the normal one (area type 0) and the safebox one
// (area type 2). Per tab it shows the controller's queued tasks of its area as live rows above
// the finished history of the same list; the safebox variant also follows the box's own move
// tasks. Its toolbar pauses, starts and cancels every task of the shown list and clears the
// shown history.
class TransferDialog : public SDragableShadowWidget
{
    Q_OBJECT

public:
    static constexpr int kBusyMs = 1000;
    static constexpr int kStatusMs = 5000;

    TransferDialog(TransferWindowHost *host, int areaType);
    ~TransferDialog() override;

    void showCentered();
    void clearItemLists();

    int areaType() const { return m_areaType; }
    TransfView *transfView() const { return m_transfView; }
    QStackedWidget *mainStack() const { return m_mainStack; }
    QListWidget *uploadRows() const { return m_uploadList; }
    QListWidget *downloadRows() const { return m_downloadList; }
    QListWidget *movingRows() const { return m_movingList; }
    QListWidget *finishedMoveRows() const { return m_moveDoneList; }
    QStackedWidget *runningStack() const { return m_runningStack; }
    ImageButton *pauseAllButton() const { return m_pauseButton; }
    ImageButton *startAllButton() const { return m_startButton; }
    ImageButton *cancelAllButton() const { return m_cancelButton; }
    ImageButton *clearButton() const { return m_clearButton; }
    ImageButton *moveClearButton() const { return m_moveClearButton; }
    QPushButton *tabButton(int tab) const;
    bool isBusy() const { return m_busy; }
    TransferItem *findTaskRow(const QString &id, int progresstype) const;
    // The list kind of the upload (0) or download (1) tab of this window.
    int listKindOf(int tab) const { return m_areaType == 2 ? tab + 2 : tab; }

    // What a folder record's box path opens: the folder and the root shown for it, with this
    // client's display name in place of its id.
    static bool uploadFolderTarget(const QString &boxPath, const QString &clientName, QString &folder, QString &root);

signals:
    // Asks the main window to show a folder of the box (path, root, WorkStation, PathChangedReason).
    void pathChanged(const QString &path, const QString &root, int workStation, int reason);

public slots:
    void OnDpiChanged();
    void OnPauseBtnClickedSlot();
    void OnStartBtnClickedSlot();
    void OnCancelBtnClickedSlot();
    void OnClearBtnClickedSlot();
    void OnUploadBtnClickedSlot();
    void OnDownloadBtnClickedSlot();
    void OnMoveBtnClickedSlot();
    void OnRecordEmptySlot(bool empty, int kind);
    void OnUpDownAddTask(const QVariant &value);
    void OnUpDownItemFinished(const QString &id, int progresstype);
    void OnUpDownValueChanged(const QString &id, qint64 offset, qint64 done, int progresstype);
    void OnUpDownSpeedChanged(const QString &id, qint64 speed, int progresstype);
    void OnUpDownIsItemRunning(const QString &id, bool running, int progresstype);
    void OnTransferStateChangedSlot(TransferListKind kind, TransferState state);
    void OnGetUploadFolderSizeSlot(const QString &id, bool safebox, qint64 size, bool upload);
    void OnDeleteMoveSlot();
    void OnMoveRefresh(const QVariant &value);
    void AddMovingItem(const QuorixPC::SpaceTaskInfo &task);
    void AddMoveDoneItem(const QuorixPC::SpaceTaskInfo &task, QSet<QString> &remaining);
    void OnOpenUploadDirSlot(const QString &boxPath);
    void OnDownDoneSlot(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void buildUi();
    QWidget *buildTitleBar();
    QWidget *buildTransferPage();
    void buildMovePage();
    // The backup clients' names known to the page: from the box's client list, asked for here
    // when a row needs one, and from the list the main window keeps.
    BoxPathText::ClientNames clientNames() const;
    QList<MoveItem *> moveRows() const;
    void askClientNamesIfNeeded();
    void setTexts();
    void updateFonts();
    void connectTransferController();
    void connectSpaceTaskPoller();
    void showListTab(int tab);
    void showPage(int tab, bool empty);
    // The page of a list tab is chosen by the first read of its history asked for from now on.
    void waitForPage(int tab);
    void updateAllButtons(int kind, TransferState state);
    // Which tab's list kinds the shown live rows belong to: 0 upload, 1 download, 2 backup.
    int shownTab() const;
    bool isShownKind(int kind) const;
    bool isOwnArea(TransferArea area) const;
    QListWidget *rowsFor(int progresstype) const;
    void runBusy();
    static void clearListWidget(QListWidget *list);
    static void takeRow(QListWidget *list, int row);

    TransferWindowHost *m_host;
    const int m_areaType;

    QWidget *m_titleBar = nullptr;
    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QPushButton *m_uploadTab = nullptr;
    QPushButton *m_downloadTab = nullptr;
    QPushButton *m_backupTab = nullptr;
    QPushButton *m_moveTab = nullptr;
    QButtonGroup *m_tabGroup = nullptr;
    QStackedWidget *m_mainStack = nullptr;
    QLabel *m_emptyPicture = nullptr;
    QLabel *m_emptyText = nullptr;
    ImageButton *m_pauseButton = nullptr;
    ImageButton *m_startButton = nullptr;
    ImageButton *m_cancelButton = nullptr;
    ImageButton *m_clearButton = nullptr;
    QWidget *m_line1 = nullptr;
    QWidget *m_line2 = nullptr;
    QLabel *m_runningHeading = nullptr;
    QLabel *m_historyHeading = nullptr;
    QListWidget *m_uploadList = nullptr;
    QListWidget *m_downloadList = nullptr;
    QListWidget *m_backupList = nullptr;
    QStackedWidget *m_runningStack = nullptr;
    QStackedWidget *m_historyStack = nullptr;
    TransfView *m_transfView = nullptr;
    bool m_busy = false;
    // The tab whose page is chosen when its history list has answered; -1: none waits.
    int m_pendingPage = -1;
    quint64 m_pendingSerial = 0;

    // The move page.
    QListWidget *m_movingList = nullptr;
    QListWidget *m_moveDoneList = nullptr;
    QLabel *m_movingHeading = nullptr;
    QLabel *m_moveDoneHeading = nullptr;
    ImageButton *m_moveClearButton = nullptr;
    QMap<QString, MoveItem *> m_movingRows;
    QSet<QString> m_moveDoneIds;
    BoxPathText::ClientNames m_clientNames;
    bool m_clientNamesAsked = false;
    QMutex m_moveMutex;

    // ---- The backup tab: the file the running pass uploads and the backup records
    // (TransferDialogBackup.cpp); normal window only ----
public:
    BakTreeView *bakTreeView() const { return m_bakTreeView; }
    QListWidget *backupRows() const { return m_backupList; }
public slots:
    void OnBackupsBtnClickedSlot();
    void OnFilenameChanged(QString name);
    void OnSpeedChanged(qint64 speed);
    void OnIsRunning(bool running);
    void OnBakOver(char verdict, QString text);
    void OnGetFiles(QVariant value);
    void OnIncrementalBackupFiles(QVariant value);
    void OnTransferSizeChanged(qint64 sent, qint64 done);
    void OnIncrementalBakOver(bool diskFull);
    void OnDeleteBackupsDBSlot();
private:
    QWidget *buildBackupRecords(QWidget *parent);
    void connectBackupThreads();
    void showBackupFile(const QVariant &value, bool incremental);
    TransferItem *backupRow() const;
    void clearBackupRows();
    void hidePauseStartButtons();
    BakTreeView *m_bakTreeView = nullptr;
};
