#pragma once

#include "NavigationTypes.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

class NavigationHost;
class QButtonGroup;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class XPushButton;

// The navigation pane: PC backup with the list of PCs that back up to the box, mobile backup with
// its media categories, and the server share, as one exclusive column of entries; at its foot a
// bar that shows how full the box is.
//
// A click on an entry tells the window where to go. When the window reached a location by other
// means, it asks the pane to check the matching entry, and the pane then signals nothing back.
class LeftWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDiskSizeIntervalMs = 30000;
    static constexpr int kPcListPageSize = 200;

    LeftWidget(NavigationHost *host, QWidget *parent = nullptr);

    void syncSelection(const QString &displayPath, WorkStation ws);
    void loadPcClients();
    void startDiskSizeTimer();
    void stopDiskSizeTimer();
    // Answers to requests sent before this call are dropped: the box they came from is no
    // longer the one shown.
    void dropPendingReplies();
    void applyDpiScale(double scale);
    QString getClientName() const { return m_clientName; }
    QRect pcBackupGuideRect() const;
    QRect mobileBackupGuideRect() const;
    QRect serverShareGuideRect() const;

    // The parts of the pane, for the window's wiring and for tests.
    const QList<XPushButton *> &entries() const { return m_entries; }
    QListWidget *pcClientList() const { return m_pcClientList; }
    QList<QPushButton *> pcClientButtons() const;
    QWidget *mobileGroup() const { return m_mobileGroup; }
    QProgressBar *storageBar() const { return m_storageBar; }
    QLabel *availableLabel() const { return m_availableLabel; }
    QLabel *totalLabel() const { return m_totalLabel; }
    QLabel *warningLabel() const { return m_warningLabel; }
    QButtonGroup *buttonGroup() const { return m_buttonGroup; }
    QTimer *diskSizeTimer() const { return m_diskSizeTimer; }
    bool isSpaceRequestOut() const { return m_spaceRequestOut; }

signals:
    void fileTypeChanged(QString key);
    void checkuuid();
    void OnHandlePathChangedSignal(QString path, QString displayPath, WorkStation area,
                                   PathChangedReason reason);
    // A gauge refresh has ended, shown or not (for the window's tests and benchmarks).
    void diskSizeRefreshed(bool ok);

public slots:
    void onClicked(bool checked);
    void OnGetPcClientList(QVariant list, int pages);
    void OnGetPcClientRrror(int code, QString message);
    void OnTimerRefreshDiskSize();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;

private:
    void initStyles();
    void setupUi();
    void setMobileGroupVisible(bool visible);
    void clearPcClientList();
    int pcRowWidth(int rows) const;
    QString pcButtonStyle() const;
    void onSpaceReply(bool ok, qlonglong total, qlonglong available);

    NavigationHost *m_host;
    QString m_clientName;
    QString m_progressStyleNormal;
    QString m_progressStyleWarning;
    QString m_separatorStyle;
    QButtonGroup *m_buttonGroup = nullptr;
    XPushButton *m_mobileEntry = nullptr;
    XPushButton *m_safeboxEntry = nullptr;
    XPushButton *m_serverShareEntry = nullptr;
    XPushButton *m_pcBackupEntry = nullptr;
    QProgressBar *m_storageBar = nullptr;
    QLabel *m_availableLabel = nullptr;
    QLabel *m_totalLabel = nullptr;
    QLabel *m_warningLabel = nullptr;
    bool m_userActionEnabled = true;
    QTimer *m_diskSizeTimer = nullptr;
    QList<XPushButton *> m_entries;
    QListWidget *m_pcClientList = nullptr;
    QWidget *m_mobileGroup = nullptr;
    QWidget *m_shareSeparator = nullptr;
    QWidget *m_clientListSeparator = nullptr;
    double m_scale = 1.0;
    // Every reply carries the number of the request it answers; only the latest one counts.
    quint64 m_pcListRequest = 0;
    quint64 m_spaceRequest = 0;
    bool m_spaceRequestOut = false;
};
