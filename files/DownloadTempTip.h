#pragma once

#include "SDragableShadowWidget.h"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QWidget;
class SPushButton;

// The small modal window shown while a box file is fetched to be opened: a progress bar, "加载中..."
// and the bytes received against the file's size. Its close button abandons the opening; it
// closes itself shortly after the download thread has ended.
class DownloadTempTip : public SDragableShadowWidget
{
    Q_OBJECT

public:
    explicit DownloadTempTip(QWidget *parent);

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

    QLabel *m_titleLabel = nullptr;
    SPushButton *m_closeButton = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QWidget *m_titleWidget = nullptr;
    QHBoxLayout *m_titleLayout = nullptr;
    QHBoxLayout *m_barLayout = nullptr;
    QHBoxLayout *m_textLayout = nullptr;
};
