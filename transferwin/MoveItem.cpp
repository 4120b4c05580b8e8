/*
 * Builds one list row for a file move from a copy of the task taken at construction. The
 * constructor creates the widgets, sizes them for the display scale, picks the running or finished
 * look from the task's state, and then writes the texts. showPath can run again once client names
 * are known, which needsClientName helps decide, and setProgress moves the bar. The look is chosen
 * only in the constructor, so nothing here turns a running row into a finished one.
 */
#include "MoveItem.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "ListColumnText.h"
#include "BoxPathText.h"
#include "MyRelaySingleton.h"
#include "PlainText.h"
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

// The order matters: OnDpiChanged sizes the widgets buildUi has made, and showPath shortens its
// texts to the label widths and fonts OnDpiChanged has set.
MoveItem::MoveItem(QWidget *parent, const QuorixPC::SpaceTaskInfo &task) : QWidget(parent), m_task(task)
{
    buildUi();
    OnDpiChanged();
    connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, this, &MoveItem::OnDpiChanged);

    // State 1 is a running task. The time and the delete button share one condition and the bar
    // has its opposite, so a row shows either the bar or the other two.
    const bool running = task.state == 1;
    m_timeLabel->setVisible(!running);
    m_progressBar->setVisible(running);
    m_deleteButton->setVisible(!running);

    // A task without an end time (end_at is 0) shows when it was created instead of a date in
    // 1970.
    const qint64 seconds = task.end_at != 0 ? qint64(task.end_at) : qint64(task.create_at);
    m_timeLabel->setText(QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm")));

    showPath(BoxPathText::ClientNames());
}

void MoveItem::showPath(const BoxPathText::ClientNames &clients)
{
    const BoxPathText::Shown shown =
        BoxPathText::describe(m_task.paths.isEmpty() ? QString() : m_task.paths.first(), clients);
    const QFontMetrics metrics(m_fileLabel->font());
    // Every row's tool tip is the whole path as the user knows it, folder first.
    QString suffix;
    // At scale 1 the label is 170 pixels wide, so a single name may take 160 of them. With several
    // files it gets 80, which leaves room for the count added after it.
    int room = m_fileLabel->width() - 10;
    if (m_task.paths.size() > 1) {
        suffix = tr("（等%1个文件）").arg(m_task.paths.size());
        room = m_fileLabel->width() - 90;
    }
    // Only the name is shortened; the suffix is added afterwards, so the file count is not elided.
    // Cutting in the middle keeps the end of the name, and with it the extension.
    PlainText::setText(m_fileLabel, metrics.elidedText(PlainText::shown(shown.name), Qt::ElideMiddle, room) + suffix);
    PlainText::setToolTip(m_fileLabel, shown.full() + suffix);
    const QFontMetrics folderMetrics(m_folderLabel->font());
    PlainText::setText(m_folderLabel, folderMetrics.elidedText(PlainText::shown(shown.folder), Qt::ElideMiddle, m_folderLabel->width() - 10));
    // Copied from the name's label, so this must follow the setToolTip call on that label.
    PlainText::setToolTip(m_folderLabel, PlainText::toolTipText(m_fileLabel));
}

// The empty check comes first because first() must not be called on an empty list; a task without
// paths needs no name.
bool MoveItem::needsClientName(const BoxPathText::ClientNames &clients) const
{
    return !m_task.paths.isEmpty() && BoxPathText::needsClientName(m_task.paths.first(), clients);
}

QString MoveItem::fileText(const QStringList &paths)
{
    return BoxPathText::describe(paths.isEmpty() ? QString() : paths.first(), {}).name;
}

// Creates the widgets as children of the row, which deletes them with itself. Fixed sizes and
// fonts are left to OnDpiChanged.
void MoveItem::buildUi()
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setStyleSheet(QLatin1String(kMoveLabelStyle));
    m_iconLabel->setPixmap(QPixmap(QStringLiteral(":/backups/backups/move_2x.png")));
    m_iconLabel->setScaledContents(true);
    m_fileLabel = new QLabel(this);
    m_fileLabel->setStyleSheet(QLatin1String(kMoveLabelStyle));
    m_fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_folderLabel = new QLabel(this);
    m_folderLabel->setStyleSheet(QStringLiteral("QLabel{ background-color: transparent; color: #838185;}"));
    m_folderLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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

    // A hidden widget takes no room in the layout, so whichever of time and bar is visible sits
    // alone between the two stretches.
    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_iconLabel, 0, Qt::AlignCenter);
    layout->addSpacing(10);
    layout->addWidget(m_fileLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_folderLabel, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_timeLabel, 0, Qt::AlignCenter);
    layout->addWidget(m_progressBar, 0, Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(m_deleteButton, 0, Qt::AlignCenter);
    layout->setSpacing(10);
    layout->setContentsMargins(6, 0, 18, 0);
}

// Sizes are computed afresh from the base values, not from the current ones, so repeated scale
// changes add no rounding error. At scale 1.5 the icon is 36 pixels square.
void MoveItem::OnDpiChanged()
{
    const double s = g_config.dpiScale;
    m_iconLabel->setFixedSize(int(24 * s), int(24 * s));
    // The name and its folder share the room the name once had alone, and a little more: the row
    // keeps its time and button in view in the window's width.
    m_fileLabel->setFixedSize(int(170 * s), int(18 * s));
    m_folderLabel->setFixedSize(int(150 * s), int(18 * s));
    m_progressBar->setFixedSize(int(80 * s), int(10 * s));
    m_deleteButton->OnChangeDpiSlot();
    const QFont font = GetDpiFont(s, 57, QStringLiteral("微软雅黑"));
    // The time is as wide as any time of its form needs in the face the desktop draws it in,
    // taken from the room the stretches around it leave.
    m_timeLabel->setFixedSize(ListColumnText::widthFor(font, m_timeLabel, int(120 * s), QStringLiteral("0000-00-00 00:00")),
                              int(20 * s));
    m_fileLabel->setFont(font);
    m_folderLabel->setFont(font);
    m_timeLabel->setFont(font);
}

// Turns bytes into a percentage: 512 moved of 2048 gives 25. A size of 0 leaves the bar as it is
// and avoids dividing by zero; the multiplication is done in double, so large sizes cannot
// overflow it.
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
    return PlainText::toolTipText(m_fileLabel);
}

QString MoveItem::folderText() const
{
    return m_folderLabel->text();
}

QString MoveItem::timeText() const
{
    return m_timeLabel->text();
}

int MoveItem::progressValue() const
{
    return m_progressBar->value();
}

// Asks isHidden, not isVisible: the latter is also false while the parent window is not shown,
// which would make a finished row look unfinished.
bool MoveItem::isFinishedLook() const
{
    return !m_timeLabel->isHidden();
}
