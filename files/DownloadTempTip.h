#pragma once

#include "SDragableShadowWidget.h"

#include <QElapsedTimer>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QTimer;
class QWidget;
class SPushButton;

// The small modal window shown while a box file is fetched to be opened: a progress bar, "加载中..."
// and the bytes received against the file's size. Its close button abandons the opening; it
// closes itself shortly after the download thread has ended. Progress is shown at most every
// kProgressIntervalMs: the copy reports far more often than that, and each showing repaints the
// whole translucent window on the GUI thread.
class DownloadTempTip : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit DownloadTempTip(QWidget *parent);

    static constexpr int kProgressIntervalMs = 50;

signals:
    void stopdownload();

public slots:
    void OnMyColse();
    void OnOtherClose();
    void OnDpiChangeSlots();
    void OnValueChange(qlonglong done, qlonglong total);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void initUI();
    void applyScale();
    void showProgress();

    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QWidget *m_titleWidget = nullptr;
    QHBoxLayout *m_titleLayout = nullptr;
    QHBoxLayout *m_barLayout = nullptr;
    QHBoxLayout *m_textLayout = nullptr;
    // The newest progress reported, and when progress was last shown.
    qlonglong m_done = 0;
    qlonglong m_total = 0;
    QElapsedTimer m_lastShown;
    QTimer *m_progressTimer = nullptr;
};
