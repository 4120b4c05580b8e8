/*
 * Shows a running transfer in a small window with a title row, a bar and a line of texts.
 * OnValueChange stores each report in m_done and m_total, then calls showProgress at once or
 * leaves it to a single-shot timer, so the counters can be ahead of the widgets. The window ends
 * through OnMyColse, which also emits stopdownload, or through OnOtherClose, which only waits and
 * closes.
 */
#include "DownloadTempTip.h"

#include "CommonUtils.h"
#include "DialogFrame.h"
#include "GlobalConfig.h"
#include "MyRelaySingleton.h"
#include "SPushButton.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kCloseDelayMs = 200;

// Cuts the fraction off instead of rounding: 10 at scale 1.25 is 12.5 and gives 12.
int tipScaled(int value, double scale)
{
    return int(value * scale);
}

QFont tipFont(int pointSize, int weight)
{
    QFont font(QStringLiteral("微软雅黑"));
    font.setPointSize(pointSize);
    font.setWeight(weight);
    return font;
}

} // namespace

DownloadTempTip::DownloadTempTip(QWidget *parent) : SDragableShadowWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    update();
    setDragHeight(31);
    const double s = g_config.dpiScale;
    setFixedSize(tipScaled(400, s), tipScaled(100, s));
    // Creates the labels and layouts that applyScale dereferences without a null check, so it has
    // to run before a scale change can reach this object.
    initUI();
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, &DownloadTempTip::showProgress);
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this,
            &DownloadTempTip::OnDpiChangeSlots);
    // Quitting takes the close button's path, so stopdownload is emitted then too.
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, this,
            &DownloadTempTip::OnMyColse);
}

void DownloadTempTip::initUI()
{
    const QString black = QStringLiteral("color:#000000;");

    m_titleLabel = new QLabel(this);
    m_titleLabel->setFont(tipFont(10, 75));
    m_titleLabel->setStyleSheet(black);

    m_closeButton = new SPushButton(this);
    m_closeButton->setFocusPolicy(Qt::TabFocus);
    m_closeButton->setAccessibleName(QStringLiteral("关闭"));
    connect(m_closeButton, &QPushButton::clicked, this, &DownloadTempTip::OnMyColse);

    m_progressBar = new QProgressBar(this);
    // The figures stand in m_sizeLabel instead; the range below matches the percentage that
    // showProgress computes.
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setStyleSheet(QStringLiteral(
        "QProgressBar{border-radius:5px; border: 1px solid #616161; background-color: #616161;} "
        "QProgressBar::chunk{border-radius:5px; background-color: #4A81FD;}"));

    m_statusLabel = new QLabel(this);
    m_statusLabel->setFont(tipFont(9, 50));
    m_statusLabel->setStyleSheet(black);
    m_statusLabel->setFocusPolicy(Qt::TabFocus);
    m_statusLabel->setText(QStringLiteral("加载中..."));

    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setFont(tipFont(9, 50));
    m_sizeLabel->setStyleSheet(black);
    m_sizeLabel->setFocusPolicy(Qt::TabFocus);
    m_sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_titleWidget = new QWidget(this);
    m_titleLayout = new QHBoxLayout(m_titleWidget);
    m_titleLayout->addWidget(m_titleLabel, 0, Qt::AlignVCenter);
    m_titleLayout->addStretch();
    m_titleLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);

    // Has no parent yet; mainLayout takes it over in addLayout, as it does m_textLayout.
    m_barLayout = new QHBoxLayout;
    m_barLayout->setSpacing(0);
    m_barLayout->addWidget(m_progressBar);

    m_textLayout = new QHBoxLayout;
    m_textLayout->setSpacing(0);
    m_textLayout->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    m_textLayout->addStretch();
    m_textLayout->addWidget(m_sizeLabel, 0, Qt::AlignVCenter);

    auto *mainLayout = new QVBoxLayout(this);
    mainLayout->setSpacing(tipScaled(10, g_config.dpiScale));
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->addWidget(m_titleWidget);
    mainLayout->addLayout(m_barLayout);
    mainLayout->addLayout(m_textLayout);
    mainLayout->addStretch();

    applyScale();
}

// Everything that follows the display scale; the outer spacing, the fonts and the drag band keep
// their first values.
void DownloadTempTip::applyScale()
{
    const double s = g_config.dpiScale;
    m_titleLabel->setFixedSize(tipScaled(120, s), tipScaled(20, s));
    m_titleWidget->setFixedHeight(tipScaled(30, s));
    m_titleLayout->setSpacing(tipScaled(20, s));
    m_titleLayout->setContentsMargins(tipScaled(10, s), 0, tipScaled(10, s), 0);
    m_progressBar->setFixedHeight(tipScaled(10, s));
    m_statusLabel->setFixedSize(tipScaled(100, s), tipScaled(20, s));
    m_sizeLabel->setFixedSize(tipScaled(200, s), tipScaled(20, s));
    m_barLayout->setContentsMargins(tipScaled(30, s), 0, tipScaled(30, s), 0);
    m_textLayout->setContentsMargins(tipScaled(30, s), 0, tipScaled(30, s), 0);
    // A scale of exactly 1.5 still uses the normal pictures; 1.75 takes the 2x set.
    const bool twice = s > 1.5;
    m_closeButton->setNormalPixmap(twice ? QStringLiteral(":/title/Title/close_2x.png")
                                         : QStringLiteral(":/title/Title/close.png"));
    m_closeButton->setHoverPixmap(twice ? QStringLiteral(":/title/Title/close_h_2x.png")
                                        : QStringLiteral(":/title/Title/close_h.png"));
    m_closeButton->setPressedPixmap(twice ? QStringLiteral(":/title/Title/close_p_2x.png")
                                          : QStringLiteral(":/title/Title/close_p.png"));
}

void DownloadTempTip::paintEvent(QPaintEvent *event)
{
    SDragableShadowWidget::paintEvent(event);
    DialogFrame::Look look;
    look.outline = DialogFrame::Outline::OnePixelInUnsmoothed;
    look.outlineColour = QColor(0x16, 0x16, 0x16);
    DialogFrame::paint(this, look);
}

// An invalid m_lastShown marks the first report, which is shown at once. After a showing at 0 ms,
// a report at 20 ms starts the timer for 30 ms, one at 35 ms only replaces the numbers, and the
// timer then shows those. The wait is clamped at 0 because the interval may run out between the
// two elapsed() calls.
void DownloadTempTip::OnValueChange(qlonglong done, qlonglong total)
{
    m_done = done;
    m_total = total;
    if (!m_lastShown.isValid() || m_lastShown.elapsed() >= kProgressIntervalMs) {
        showProgress();
        return;
    }
    // Reports in between are folded into one showing of the newest when the interval is over.
    if (!m_progressTimer->isActive())
        m_progressTimer->start(int(qMax<qint64>(0, kProgressIntervalMs - m_lastShown.elapsed())));
}

// Stops the timer because a direct call also covers what a pending showing would have shown, and
// restarts the clock so that the next interval counts from here, whoever called.
void DownloadTempTip::showProgress()
{
    m_progressTimer->stop();
    m_lastShown.start();
    // A record listed with size 0 may still report bytes: the bar then stays empty.
    const qlonglong percent = m_total > 0 ? m_done * 100 / m_total : 0;
    // Integer division rounds down: 999 of 1000 bytes gives 99. If more arrives than was
    // announced, say 150 of 100, the bar stays at 100.
    m_progressBar->setValue(int(qBound<qlonglong>(0, percent, 100)));
    // Negative counts become 0 before the unsigned conversion, which would turn them into huge
    // sizes.
    m_sizeLabel->setText(QStringLiteral("%1/%2").arg(FormatSize(quint64(qMax<qlonglong>(0, m_done)), 1),
                                                     FormatSize(quint64(qMax<qlonglong>(0, m_total)), 1)));
}

void DownloadTempTip::OnMyColse()
{
    emit stopdownload();
    close();
}

void DownloadTempTip::OnOtherClose()
{
    // The last report is shown for the moment the tip stays.
    if (m_progressTimer->isActive())
        showProgress();
    // A local event loop keeps painting and input going during the wait, which a sleep on this
    // thread would stop.
    QEventLoop loop;
    QTimer::singleShot(kCloseDelayMs, &loop, &QEventLoop::quit);
    loop.exec();
    close();
}

// Reads the scale from g_config, not from an argument, so dpiScale has to be updated before
// OnDpiChangeSignal is emitted.
void DownloadTempTip::OnDpiChangeSlots()
{
    const double s = g_config.dpiScale;
    setFixedSize(tipScaled(400, s), tipScaled(100, s));
    applyScale();
    update();
}
