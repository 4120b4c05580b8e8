/*
 * Shows one task as a row and turns its two buttons into requests to whichever worker runs it: a
 * kind 1 row talks to a backup pass, other rows to the transfer controller under the task id. A
 * pause click flips m_paused, marks the row busy and starts a timer; showPaused() or showRunning()
 * then settles the state and ends the wait, while a timeout flips m_paused back. Sizes, fonts and
 * the elided name follow the DPI scale through OnDpiChanged().
 */
#include "TransferItem.h"

#include "BakCheckLocalDirThread.h"
#include "BakFileListThread.h"
#include "CommonUtils.h"
#include "DpiPicture.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
#include "TransfControlThread.h"
#include "TransferWindowHost.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>

namespace {

const char *const kLabelStyle = "QLabel{ background-color: transparent;}";

// Negative counts are shown as zero, since the cast to quint64 would turn -1 into
// 18446744073709551615.
QString sizeOf(qint64 bytes)
{
    return FormatSize(quint64(qMax<qint64>(bytes, 0)), 2);
}

} // namespace

TransferItem::TransferItem(QWidget *parent, TransferWindowHost *host, int kind, const QString &taskId)
    : QWidget(parent), m_host(host), m_taskId(taskId), m_kind(kind)
{
    buildUi();
    OnDpiChanged();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &TransferItem::OnDpiChanged);
    m_busyTimer = new QTimer(this);
    m_busyTimer->setSingleShot(true);
    m_busyTimer->setInterval(kBusyTimeoutMs);
    // No answer: the task kept its state, so the row keeps the look it still shows.
    connect(m_busyTimer, &QTimer::timeout, this, [this] {
        // The click flipped m_paused ahead of the answer, so flipping it once more restores the
        // value from before the click. showPaused() and showRunning() stop the timer, so this
        // can't undo an answer that came.
        m_paused = !m_paused;
        leaveBusy();
    });
}

void TransferItem::buildUi()
{
    m_iconLabel = new QLabel(this);
    m_nameLabel = new QLabel(this);
    m_sizeLabel = new QLabel(this);
    m_speedLabel = new QLabel(this);
    for (QLabel *label : {m_iconLabel, m_nameLabel, m_sizeLabel, m_speedLabel})
        label->setStyleSheet(QLatin1String(kLabelStyle));
    m_nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_sizeLabel->setAlignment(Qt::AlignCenter);
    m_speedLabel->setAlignment(Qt::AlignCenter);
    m_sizeLabel->setText(QStringLiteral("0/") + sizeOf(0));
    m_speedLabel->setText(QStringLiteral("0/S"));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar {border: 1px solid #484649; background-color: #484649;}"
                                                "QProgressBar::chunk {background-color: #4A81FD;}"));

    m_pauseButton = new ImageButton(this);
    m_pauseButton->setIconSize(16, 16);
    setPausePictures(true);
    m_cancelButton = new ImageButton(this);
    m_cancelButton->setIconSize(16, 16);
    m_cancelButton->setNormalPixmap(QStringLiteral(":/backups/backups/Cancel_2x.png"));
    m_cancelButton->setHoverPixmap(QStringLiteral(":/backups/backups/Cancel_H_2x.png"));
    m_cancelButton->setPressedPixmap(QStringLiteral(":/backups/backups/Cancel_P_2x.png"));
    connect(m_pauseButton, &QPushButton::clicked, this, &TransferItem::OnPauseBtnClickedSlot);
    connect(m_cancelButton, &QPushButton::clicked, this, &TransferItem::OnCancelBtnClickedSlot);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_nameLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_sizeLabel, 0, Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(m_progressBar, 0, Qt::AlignCenter);
    layout->addWidget(m_speedLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_pauseButton, 0, Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(m_cancelButton, 0, Qt::AlignCenter);
    layout->setSpacing(8);
    layout->setContentsMargins(6, 0, 26, 0);
}

// The picture tells what a click will do, not the present state: true gives the Start set for a
// paused row, such as Start_2x.png and Start_H_2x.png.
void TransferItem::setPausePictures(bool start)
{
    const QString prefix = QStringLiteral(":/backups/backups/") + (start ? QStringLiteral("Start") : QStringLiteral("Pause"));
    m_pauseButton->setNormalPixmap(prefix + QStringLiteral("_2x.png"));
    m_pauseButton->setHoverPixmap(prefix + QStringLiteral("_H_2x.png"));
    m_pauseButton->setPressedPixmap(prefix + QStringLiteral("_P_2x.png"));
    m_pauseButton->update();
}

// The order matters: refreshIcon() scales to the icon label's new size, and setElidedName()
// measures with the new font and width, so it comes last. Sizes are cut to whole pixels: at scale
// 1.25 the 18-pixel height becomes 22.
void TransferItem::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    m_iconLabel->setFixedSize(int(24 * s), int(24 * s));
    refreshIcon();
    m_nameLabel->setFixedSize(int(120 * s), int(20 * s));
    m_sizeLabel->setFixedSize(int(160 * s), int(18 * s));
    m_speedLabel->setFixedSize(int(80 * s), int(18 * s));
    m_progressBar->setFixedSize(int(80 * s), int(10 * s));
    m_pauseButton->OnChangeDpiSlot();
    m_cancelButton->OnChangeDpiSlot();
    updateFonts();
    // The label text may already be shortened, so the full name is read back from the tooltip,
    // where setElidedName() put it.
    setElidedName(PlainText::toolTipText(m_nameLabel));
}

void TransferItem::updateFonts()
{
    const QFont font = GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑"));
    m_nameLabel->setFont(font);
    m_sizeLabel->setFont(font);
    m_speedLabel->setFont(font);
}

void TransferItem::refreshIcon()
{
    if (m_isFolder) {
        m_iconPath = QStringLiteral(":/listview/ListView/folder.png");
    } else {
        // Only the part after the last dot counts: "a.tar.GZ" gives "gz", while a name without a
        // dot or ending in one gives an empty suffix.
        const int dot = m_name.lastIndexOf(QLatin1Char('.'));
        const QString suffix = dot < 0 ? QString() : m_name.mid(dot + 1).toLower();
        m_iconPath = m_host ? m_host->listViewIcon(suffix) : QString();
    }
    m_iconLabel->setPixmap(DpiPicture(m_iconPath, g_config.dpiScale).scaled(m_iconLabel->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TransferItem::setElidedName(const QString &name)
{
    PlainText::setText(m_nameLabel,
                       QFontMetrics(m_nameLabel->font()).elidedText(PlainText::shown(name), Qt::ElideMiddle, m_nameLabel->width()));
    PlainText::setToolTip(m_nameLabel, name);
}

void TransferItem::setTask(const QString &name, qint64 total, bool isFolder)
{
    m_name = name;
    m_total = total;
    m_isFolder = isFolder;
    refreshIcon();
    setElidedName(name);
    m_sizeLabel->setText(QStringLiteral("0/") + sizeOf(total));
    m_speedLabel->setText(QStringLiteral("0/S"));
    m_progressBar->setValue(0);
}

void TransferItem::setProgress(qint64 done)
{
    // A zero or repeated count changes nothing, so a zero report doesn't wipe the progress already
    // shown.
    if (done == m_lastDone || done == 0)
        return;
    m_lastDone = done;
    m_sizeLabel->setText(sizeOf(done) + QLatin1Char('/') + sizeOf(m_total));
    // With 512 of 2048 bytes done, 51200 / 2048 gives 25. A total of zero would divide by zero, so
    // the bar is then left alone.
    if (m_total > 0)
        m_progressBar->setValue(int(quint64(done) * 100 / quint64(m_total)));
}

void TransferItem::setTotalSize(qint64 total)
{
    m_total = total;
    m_sizeLabel->setText(sizeOf(m_lastDone) + QLatin1Char('/') + sizeOf(m_total));
}

void TransferItem::setSpeed(qint64 bytesPerSecond)
{
    // A value outside 0 to 1073741824 bytes per second leaves the last shown speed in place.
    if (bytesPerSecond < 0 || bytesPerSecond > kMaxShownSpeed)
        return;
    m_speedLabel->setText(sizeOf(bytesPerSecond) + QStringLiteral("/S"));
}

void TransferItem::showPaused()
{
    m_speedLabel->setText(tr("已暂停"));
    setPausePictures(true);
    m_paused = true;
    leaveBusy();
}

void TransferItem::showRunning()
{
    // Replaces the paused text in the speed label until the next speed arrives.
    setSpeed(0);
    setPausePictures(false);
    m_paused = false;
    leaveBusy();
}

// Stopping the timer belongs with clearing the flag: left running, it would later flip an m_paused
// that the answer has already settled.
void TransferItem::leaveBusy()
{
    m_busy = false;
    m_busyTimer->stop();
}

void TransferItem::OnPauseBtnClickedSlot()
{
    // Clicks during a wait are dropped; a second one would flip m_paused again before the first
    // was answered.
    if (m_busy)
        return;
    if (m_kind == 1) {
        pauseOrResumeBackup();
        return;
    }
    TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr;
    if (!controller)
        return;
    m_busy = true;
    // A task that never answers (it ended, or the request was lost) must not lock the button.
    m_busyTimer->start();
    // The new state is taken before the request: the controller may report the task's new look
    // while the request is still being made.
    const bool resume = m_paused;
    m_paused = !m_paused;
    if (resume)
        controller->resumeTask(m_taskId);
    else
        controller->pauseTask(m_taskId);
}

// Called from the click slot, after its busy check. A paused row whose thread isn't running starts
// the pass, with startPass() for the incremental one and QThread::start() for the full one; a
// running thread is told to resume instead. Pausing goes to the chosen pass whether or not its
// thread runs.
void TransferItem::pauseOrResumeBackup()
{
    BakFileListThread *incremental = m_host ? m_host->bakFileListThread() : nullptr;
    BakCheckLocalDirThread *full = m_host ? m_host->bakCheckLocalDirThread() : nullptr;
    QThread *pass = m_incremental ? static_cast<QThread *>(incremental) : static_cast<QThread *>(full);
    if (!pass)
        return;
    // Busy until the pass reports its new look.
    m_busy = true;
    m_busyTimer->start();
    const bool resume = m_paused;
    m_paused = !m_paused;
    if (resume) {
        if (!pass->isRunning() && m_incremental)
            incremental->startPass();
        else if (!pass->isRunning())
            pass->start(QThread::InheritPriority);
        else if (m_incremental)
            incremental->resumeBackup();
        else
            full->resumeBackup();
    } else if (m_incremental) {
        incremental->pauseBackup();
    } else {
        full->pauseBackup();
    }
}

// Not held back by m_busy, so a cancel can be sent while a pause or resume is still unanswered.
void TransferItem::OnCancelBtnClickedSlot()
{
    if (m_kind == 1) {
        if (m_incremental) {
            if (BakFileListThread *incremental = m_host ? m_host->bakFileListThread() : nullptr)
                incremental->cancelBackup();
        } else if (BakCheckLocalDirThread *full = m_host ? m_host->bakCheckLocalDirThread() : nullptr) {
            full->cancelBackup();
        }
        return;
    }
    if (TransfControlThread *controller = m_host ? m_host->transfControlThread() : nullptr)
        controller->cancelTask(m_taskId);
}

QString TransferItem::sizeText() const
{
    return m_sizeLabel->text();
}

QString TransferItem::speedText() const
{
    return m_speedLabel->text();
}

int TransferItem::progressValue() const
{
    return m_progressBar->value();
}
