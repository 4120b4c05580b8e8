#pragma once

#include <QString>
#include <QWidget>

class ImageButton;
class QLabel;
class QProgressBar;
class QTimer;
class TransferWindowHost;

// One live row of a transfer window: a task of the transfer controller while it is queued,
// with its icon, name, bytes done of total, progress bar and speed, and a pause/resume and a
// cancel button that act on the task directly.
class TransferItem : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint64 kMaxShownSpeed = qint64(1) << 30;
    // How long a pause or resume click waits for the task's answer before the button takes
    // clicks again.
    static constexpr int kBusyTimeoutMs = 5000;

    TransferItem(QWidget *parent, TransferWindowHost *host, int kind, const QString &taskId);

    void setTask(const QString &name, qint64 total, bool isFolder);
    void setProgress(qint64 done);
    void setSpeed(qint64 bytesPerSecond);
    void setTotalSize(qint64 total);
    void setIncremental(bool incremental) { m_incremental = incremental; }
    void setFileName(const QString &) {}
    QString taskId() const { return m_taskId; }
    void showPaused();
    void showRunning();

    bool isPaused() const { return m_paused; }
    bool isBusy() const { return m_busy; }
    QString sizeText() const;
    QString speedText() const;
    int progressValue() const;
    QString iconPath() const { return m_iconPath; }
    ImageButton *pauseButton() const { return m_pauseButton; }
    ImageButton *cancelButton() const { return m_cancelButton; }

public slots:
    void OnPauseBtnClickedSlot();
    void OnCancelBtnClickedSlot();
    void OnDpiChanged();

private:
    void buildUi();
    // The row of a backup pass acts on that pass.
    void pauseOrResumeBackup();
    void refreshIcon();
    void setElidedName(const QString &name);
    void updateFonts();
    void setPausePictures(bool start);
    void leaveBusy();

    QLabel *m_iconLabel = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QLabel *m_speedLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    ImageButton *m_pauseButton = nullptr;
    ImageButton *m_cancelButton = nullptr;
    QTimer *m_busyTimer = nullptr;
    TransferWindowHost *m_host;
    QString m_name;
    QString m_iconPath;
    qint64 m_total = 0;
    QString m_taskId;
    bool m_paused = true;
    int m_kind;
    qint64 m_lastDone = 0;
    bool m_busy = false;
    bool m_isFolder = false;
    bool m_incremental = false;
};
