/*
 * Shows one group's records as an icon grid and turns mouse, key and menu input into calls on its
 * model or requests to the page. A press on an item changes flags in the model or asks by signal
 * for a clear or a range. A left press on empty space sets m_selecting, and until the release the
 * drag is copied to the parent. The press, move and release handlers do not call the base class,
 * so Qt's own mouse selection plays no part. OpenFile(), attribute() and download() act on the
 * records the model has flagged.
 */
#include "TimeAxisListView.h"

#include "ClientFileDialog.h"
#include "DpiPicture.h"
#include "FileBrowserHost.h"
#include "FileDelegate.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "AttributeDialog.h"
#include "NoFocusRectangleStyle.h"
#include "SMessageBox.h"
#include "StatusBar.h"
#include "TimeAxisListModel.h"
#include "TemporaryName.h"
#include "ToLocalPath.h"
#include "TransfControlThread.h"
#include "WorkerThreadHolder.h"

#include <QApplication>
#include <QPointer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>

namespace {

const QString kTip = QStringLiteral(":/common/Common/tip.png");

// A page holds a grid per day, a thousand and more: they share one style rather than each
// carrying a whole style of its own.
NoFocusRectangleStyle *sharedStyle()
{
    static QPointer<NoFocusRectangleStyle> style;
    // The application owns the style because setStyle() takes no ownership, and a style owned by
    // one grid would vanish from under the others. QPointer turns null once the style is deleted,
    // so a later call makes a new one.
    if (!style) {
        style = new NoFocusRectangleStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

// A model made here gets the grid as its parent, and setListModel() uses that parent to tell a
// model it must delete from one it was given.
TimeAxisListView::TimeAxisListView(QWidget *parent, FileBrowserHost *host, TimeAxisListModel *model)
    : QListView(parent), m_host(host), m_model(model ? model : new TimeAxisListModel(this, host))
{
    setModel(m_model);
    connect(m_model, &TimeAxisListModel::OnLastSelectedChangeSignal, this,
            &TimeAxisListView::OnLastSelectChangedSignal);
    m_delegate = new FileDelegate(this);
    m_delegate->setParent(this);
    setItemDelegate(m_delegate);

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setViewMode(QListView::IconMode);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTextElideMode(Qt::ElideMiddle);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // selectInRect() adds this same spacing to the cell size to find columns and rows, so the two
    // must stay equal.
    setSpacing(kSpacing);
    setStyle(sharedStyle());
    setUniformItemSizes(true);
    QPalette p = palette();
    p.setColor(QPalette::Text, QColor(QStringLiteral("#DFDCE1")));
    setPalette(p);
    QFont font(QStringLiteral("微软雅黑"), 9);
    font.setWeight(57);
    setFont(font);
}

TimeAxisListView::~TimeAxisListView() = default;

void TimeAxisListView::setListModel(TimeAxisListModel *model)
{
    // The same-model test matters: for a grid showing its own model, the delete below would
    // otherwise destroy the model it still shows.
    if (!model || model == m_model)
        return;
    TimeAxisListModel *old = m_model;
    disconnect(old, &TimeAxisListModel::OnLastSelectedChangeSignal, this, &TimeAxisListView::OnLastSelectChangedSignal);
    // The view made the old selection model and leaves it to its owner.
    QItemSelectionModel *oldSelection = selectionModel();
    setModel(model);
    delete oldSelection;
    m_model = model;
    connect(m_model, &TimeAxisListModel::OnLastSelectedChangeSignal, this,
            &TimeAxisListView::OnLastSelectChangedSignal);
    if (old->parent() == this)
        delete old;
    // A drag begun over the old group must not go on over the new one, or its moves and release
    // would still be forwarded.
    m_selecting = false;
    m_pressedButton = 0;
}

void TimeAxisListView::appendFiles(const QuorixPC::FileInfoList &files)
{
    m_model->addItems(files);
}

int TimeAxisListView::itemCount() const
{
    return m_model->count();
}

int TimeAxisListView::selectedCount() const
{
    return m_model->selectedCount();
}

bool TimeAxisListView::hasSelection() const
{
    return m_model->selectedCount() > 0;
}

int TimeAxisListView::selectAllItems()
{
    const int n = m_model->selectAll();
    viewport()->update();
    return n;
}

void TimeAxisListView::clearItemSelection()
{
    m_model->clearSelection();
    viewport()->update();
}

void TimeAxisListView::shiftSelectTo(int row)
{
    m_model->selectByShift(row);
    viewport()->update();
}

void TimeAxisListView::selectRange(int from, int to)
{
    m_model->selectRange(from, to);
    viewport()->update();
}

int TimeAxisListView::selectInRect(const QRect &rect, bool keep)
{
    int w = width();
    if (verticalScrollBar()->isVisible())
        w -= verticalScrollBar()->width();
    const int n = selectInRect(m_model, rect, keep, w);
    viewport()->update();
    return n;
}

// Divides the rectangle's edges by the cell pitch to get a block of columns and rows. At scale 1
// the pitch is 140 by 150, and a width of 721 gives 700 / 140 = 5 per row. A rectangle at x 150,
// 145 wide, starts in column 1 and ends at 295, only 15 into column 2 and so still in its spacing,
// which leaves column 1 alone.
int TimeAxisListView::selectInRect(TimeAxisListModel *model, const QRect &rect, bool keep, int width)
{
    const double s = g_config.dpiScale;
    const int cw = int(120 * s);
    const int ch = int(130 * s);
    const int perRow = (width - 21) / (cw + kSpacing);

    const int c0 = qMax(0, rect.x() / (cw + kSpacing));
    const int right = rect.x() + rect.width();
    // A right edge left of the grid selects nothing: -30 divides to 0, but its remainder of -30 is
    // below the spacing, so c1 becomes -1.
    int c1 = right / (cw + kSpacing);
    if (right % (cw + kSpacing) < kSpacing)
        --c1;
    const int r0 = qMax(0, rect.y() / (ch + kSpacing));
    const int bottom = rect.y() + rect.height();
    int r1 = bottom / (ch + kSpacing);
    if (bottom % (ch + kSpacing) < kSpacing)
        --r1;

    if (!keep)
        model->clearSelection();
    if (c1 >= c0 && r1 >= r0) {
        // The perRow bound keeps a wide rectangle from wrapping: with 5 per row, column 5 of row 0
        // would be index 5, the first item of row 1. Indexes past the last item are ignored by
        // select(), and the last one accepted becomes the shift anchor.
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1 && c < perRow; ++c)
                model->select(perRow * r + c);
    }
    return model->selectedCount();
}

QWidget *TimeAxisListView::messageParent() const
{
    return m_host && m_host->browserWindow() ? m_host->browserWindow() : const_cast<TimeAxisListView *>(this);
}

void TimeAxisListView::showSelectionStatus()
{
    StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr;
    const int n = m_model->selectedCount();
    if (!bar || n < 1)
        return;
    if (n == 1 && m_model->selectedItems().first().dir)
        bar->showStatusText(tr("选中1个文件夹"), 5000);
    else
        bar->showStatusText(tr("选中%1个文件").arg(n), 5000);
}

void TimeAxisListView::forwardToParent(QMouseEvent *event)
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    // Only y is shifted, by the grid's offset in its parent: a press at (30, 10) in a grid at y
    // 400 arrives as (30, 410). Delivery is synchronous, so the copy can live on the stack.
    QMouseEvent copy(event->type(), QPointF(event->localPos().x(), event->localPos().y() + y()),
                     event->windowPos(), event->screenPos(), event->button(), event->buttons(),
                     event->modifiers());
    QCoreApplication::sendEvent(parent, &copy);
}

// A plain left press on an item that is already selected changes nothing yet, so a multiple
// selection survives the press and is narrowed to that item in mouseReleaseEvent(). With Ctrl or
// Shift held, the same press takes the item out.
void TimeAxisListView::mousePressEvent(QMouseEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        const int row = index.row();
        if (event->button() == Qt::LeftButton) {
            if (!m_model->isSelected(row)) {
                // The clear request must come before select(); sent afterwards, it would clear the
                // row just selected as well.
                if (!ctrl && !shift)
                    emit OnCleanSelectionSignal();
                if (shift)
                    emit OnSelectByShiftSignal(row);
                else
                    m_model->select(row);
            } else if (ctrl || shift) {
                m_model->deselect(row);
            }
            if (ctrl || shift)
                emit OnSelectCoutChangedSignal();
        } else if (event->button() == Qt::RightButton && !m_model->isSelected(row)) {
            // The context menu follows the press on this platform, so the item under the cursor
            // must be the selection by then: a right click acts on what it points at.
            emit OnCleanSelectionSignal();
            m_model->select(row);
            showSelectionStatus();
        }
    } else {
        if (!ctrl && !shift)
            emit OnCleanSelectionSignal();
        if (event->button() == Qt::LeftButton) {
            forwardToParent(event);
            m_pressedButton = int(event->button());
            m_selecting = true;
        }
    }
    viewport()->update();
}

void TimeAxisListView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton))
        forwardToParent(event);
}

void TimeAxisListView::enterEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QListView::enterEvent(event);
}

void TimeAxisListView::mouseReleaseEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const QModelIndex index = indexAt(event->pos());
    // The m_selecting test keeps a rubber band that happens to end over a selected item from
    // collapsing the selection to that one item.
    if (event->button() == Qt::LeftButton && !m_selecting && index.isValid()
        && m_model->isSelected(index.row()) && !ctrl && !shift) {
        emit OnCleanSelectionSignal();
        m_model->select(index.row());
        showSelectionStatus();
        viewport()->update();
    }
    // Only the button that began the band ends it, so a right button released during a left drag
    // leaves the drag running.
    if (m_selecting && int(event->button()) == m_pressedButton) {
        forwardToParent(event);
        m_pressedButton = 0;
        m_selecting = false;
        viewport()->update();
    }
}

void TimeAxisListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (m_model->selectedCount() == 1)
        emit OnOpenFileSignal(QVariant::fromValue(m_model->selectedItems().first()));
}

// The base class is not called, so keys other than the ones handled here do nothing in the grid.
void TimeAxisListView::keyPressEvent(QKeyEvent *event)
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    if (event->key() == Qt::Key_F5 && event->modifiers() != Qt::ControlModifier) {
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
        QCoreApplication::sendEvent(parent, &copy);
        return;
    }
    if (event->modifiers() == Qt::ControlModifier && (event->key() == Qt::Key_A || event->key() == Qt::Key_F5)) {
        // Plain F5 is sent at once from the stack, but these keys are queued: postEvent() takes
        // ownership and deletes the event later, so it must come from new, and the parent sees it
        // after this handler has returned.
        QCoreApplication::postEvent(parent, new QKeyEvent(event->type(), event->key(), event->modifiers(), event->text()));
    }
}

void TimeAxisListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
}

void TimeAxisListView::OpenFile()
{
    // With nothing selected the same message appears, and the second count then stops before
    // first() is called on an empty list. With several selected, answer 0 goes on with the lowest
    // selected row.
    if (m_model->selectedCount() != 1) {
        const int answer = SMessageBox::showMessage(messageParent(), tr("错误"), tr("只能选择一个文件打开。"), 0, kTip);
        if (answer != 0 || m_model->selectedCount() < 1)
            return;
    }
    emit OnOpenFileSignal(QVariant::fromValue(m_model->selectedItems().first()));
}

void TimeAxisListView::attribute()
{
    if (m_model->selectedCount() != 1)
        return;
    const QuorixPC::FileInfo item = m_model->selectedItems().first();
    const QString icon = item.dir ? QStringLiteral(":/iconview/IconView/folder.png")
                                  : (m_host ? m_host->browserIconViewIcon(item.suffix())
                                            : QStringLiteral(":/iconview/IconView/file.png"));
    AttributeDialog dialog(messageParent(), item, DpiPicture(icon, g_config.dpiScale), true);
    dialog.exec();
}

void TimeAxisListView::download()
{
    const QuorixPC::FileInfoList selected = m_model->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the first selected record is downloaded. It is copied, so it stays valid whatever
    // happens to the selection while the dialogs are open.
    const QuorixPC::FileInfo item = selected.first();
    TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread();
    // The limit is checked before a folder is asked for, and a count equal to the limit is already
    // refused.
    if (control->taskCount(TransferListKind::NormalDownloads) >= TransfControlThread::kQueueLimit) {
        SMessageBox::showMessage(messageParent(), tr("错误"), tr("当前下载任务超过最大下载数量，请重试！"), 0, kTip);
        return;
    }
    ClientFileDialog chooser(this, tr("下载"));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    if (chooser.exec() != QDialog::Accepted)
        return;
    const QString folder = chooser.selectedFiles().value(0);
    if (folder.isEmpty())
        return;

    QuorixPC::TransfFileInfo task;
    task.area = TransferArea::Normal;
    task.progresstype = TransferKind::FileDownload;
    task.filename = item.name;
    task.srcpath = item.path;
    task.allsize = qint64(item.size);
    task.isdir = item.dir;
    // The box's name becomes one local path component, so the file lands inside the chosen
    // folder whatever the name holds; the overwrite question is about that very file.
    task.tarpath = FileNameRules::downloadTarget(folder, item.name);
    // A partial file under the target's temporary name is asked about too: the download would
    // replace it rather than continue bytes that are not its own.
    if (QFileInfo::exists(ToLocalPath(task.tarpath))
        || QFileInfo::exists(tessaro::transfers::TemporaryPathOf(ToLocalPath(task.tarpath)))) {
        const int answer = SMessageBox::showMessage(
            messageParent(), tr("提示"),
            tr("发现同名文件，继续下载会覆盖同名文件，如不覆盖，建议修改本地文件名。"), 4, kTip);
        // Answer 0 is the one path that sets replaceApproved; when neither file exists, the flag
        // keeps its default.
        if (answer != 0)
            return;
        task.replaceApproved = true;
    }
    control->addDownloadTask(task, true);
}
