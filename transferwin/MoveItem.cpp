#include "MoveItem.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "MyRelaySingleton.h"
#include "StartRequest.h"
#include "operaSpaceTaskThread.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>

namespace {

const char *const kMoveLabelStyle = "QLabel{ background-color: transparent;}";

} // namespace

MoveItem::MoveItem(QWidget *parent, const QuorixPC::SpaceTaskInfo &task) : QWidget(parent), m_task(task)
{
    buildUi();
    OnDpiChanged();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &MoveItem::OnDpiChanged);

    const bool running = task.state == 1;
    m_timeLabel->setVisible(!running);
    m_progressBar->setVisible(running);
    m_deleteButton->setVisible(!running);

    const qint64 seconds = task.end_at != 0 ? qint64(task.end_at) : qint64(task.create_at);
    m_timeLabel->setText(QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    const QString text = fileText(task.paths);
    const QFontMetrics metrics(m_fileLabel->font());
    if (task.paths.size() > 1) {
        const QString suffix = tr("（等%1个文件）").arg(task.paths.size());
        m_fileLabel->setText(metrics.elidedText(text, Qt::ElideMiddle, m_fileLabel->width() - 90) + suffix);
        m_fileLabel->setToolTip(text + suffix);
    } else {
        m_fileLabel->setText(metrics.elidedText(text, Qt::ElideMiddle, m_fileLabel->width() - 10));
        m_fileLabel->setToolTip(text);
    }
}

QString MoveItem::fileText(const QStringList &paths)
{
    QString first = paths.isEmpty() ? QString() : paths.first();
    if (first.endsWith(QLatin1Char('\\')))
        first.chop(1);
    const int i = first.lastIndexOf(QLatin1Char('\\'));
    if (i < 0)
        return first;
    const QString after = first.mid(i + 1);
    if (!after.isEmpty())
        return after;
    // Only reached for a path ending in two separators: fall back to the part before them.
    const int j = i > 0 ? first.lastIndexOf(QLatin1Char('/'), i - 1) : -1;
    if (j < 0)
        return first;
    return first.mid(j + 1, i - j - 1);
}

void MoveItem::buildUi()
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setStyleSheet(QLatin1String(kMoveLabelStyle));
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/move_2x.png")));
    m_iconLabel->setScaledContents(true);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setStyleSheet(QLatin1String(kMoveLabelStyle));
    m_fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_timeLabel = new QLabel(this);
    m_timeLabel->setStyleSheet(QLatin1String(kMoveLabelStyle));
    m_timeLabel->setAlignment(Qt::AlignCenter);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setStyleSheet(QStringLiteral("QProgressBar {border: 1px solid #484649; background-color: #484649;}"
                                                " QProgressBar::chunk {background-color: #4A81FD;}"));
    m_deleteButton = new ImageButton(this);
    m_deleteButton->setIconSize(16, 16);
    m_deleteButton->setNormalPixmap(QStringLiteral(":/backups/backups/Cancel_2x.png"));
    m_deleteButton->setHoverPixmap(QStringLiteral(":/backups/backups/Cancel_P_2x.png"));
    m_deleteButton->setPressedPixmap(QStringLiteral(":/backups/backups/Cancel_P_2x.png"));
    m_deleteButton->setToolTip(tr("删除记录"));
    connect(m_deleteButton, &QPushButton::clicked, this, &MoveItem::OnDeleteBtnClickedSlot);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(m_fileLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_timeLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_progressBar, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_deleteButton, 0, Qt::AlignCenter);
    layout->setSpacing(10);
    layout->setContentsMargins(6, 0, 18, 0);
}

void MoveItem::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    m_iconLabel->setFixedSize(int(24 * s), int(24 * s));
    m_fileLabel->setFixedSize(int(200 * s), int(18 * s));
    m_progressBar->setFixedSize(int(80 * s), int(10 * s));
    m_timeLabel->setFixedSize(int(120 * s), int(20 * s));
    m_deleteButton->OnChangeDpiSlot();
    const QFont font = GetDpiFont(s, 57, QStringLiteral("微软雅黑"));
    m_fileLabel->setFont(font);
    m_timeLabel->setFont(font);
}

void MoveItem::setProgress(qint64 moved)
{
    if (m_task.size > 0)
        m_progressBar->setValue(int(double(moved) * 100 / m_task.size));
}

void MoveItem::OnDeleteBtnClickedSlot()
{
    // Nothing waits for the answer: the next report of the box's tasks shows what became of it.
    startRequest(new operaSpaceTaskThread(QStringList{m_task.pid}, QStringLiteral("delete")), this);
}

QString MoveItem::shownText() const
{
    return m_fileLabel->text();
}

QString MoveItem::shownToolTip() const
{
    return m_fileLabel->toolTip();
}

QString MoveItem::timeText() const
{
    return m_timeLabel->text();
}

int MoveItem::progressValue() const
{
    return m_progressBar->value();
}

bool MoveItem::isFinishedLook() const
{
    return !m_timeLabel->isHidden();
}
