// The time-axis page's actions across its groups: the shift anchor and ranges across grids, the
// selection count, Ctrl+A and F5, the context menus and the rubber band.
#include "TimeAxisWidget.h"

#include "FileBrowserHost.h"
#include "FileMenu.h"
#include "StatusBar.h"
#include "TimeAxisListModel.h"
#include "TimeAxisListView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace {

constexpr int kScrollStep = 50;

} // namespace

// Returns the groups in page order: the keys of m_keyOrder first, then the unknown group if there
// is one. A key with no entry in m_groups is skipped. The pointers lead into m_groups itself, so
// they must not be kept past a change to that container.
QList<TimeAxisWidget::Group *> TimeAxisWidget::groupsInOrder()
{
    QList<Group *> out;
    for (const QString &key : qAsConst(m_keyOrder)) {
        auto it = m_groups.find(key);
        if (it != m_groups.end())
            out << &*it;
    }
    if (m_hasUnknownGroup) {
        auto it = m_groups.find(kUnknownKey);
        if (it != m_groups.end())
            out << &*it;
    }
    return out;
}

int TimeAxisWidget::totalSelectedCount() const
{
    int n = 0;
    for (const Group &group : m_groups)
        n += group.model->selectedCount();
    return n;
}

// Does nothing without a host or status bar. A count of 0 sends an empty text, so that an earlier
// count does not stay on display.
void TimeAxisWidget::showCount(int n)
{
    StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr;
    if (!bar)
        return;
    if (n == 0)
        bar->showStatusText(QString(), 0);
    else
        bar->showStatusText(tr("选中%1个文件").arg(n), 5000);
}

void TimeAxisWidget::OnSelectCoutChangedSlot()
{
    showCount(totalSelectedCount());
}

void TimeAxisWidget::OnCleanSelectionSlot()
{
    for (Group &group : m_groups)
        group.model->clearSelection();
    repaintShownGrids();
    if (StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr)
        bar->showStatusText(QString(), 0);
}

void TimeAxisWidget::OnTitleClickedSlot(QString, bool)
{
    OnCleanSelectionSlot();
}

void TimeAxisWidget::OnLastSelectChangedSlot(int row)
{
    // Sent by a group's model, named after its group.
    QObject *model = sender();
    // sender() is null when the slot is called directly rather than through a signal; no group
    // could then be named.
    if (!model)
        return;
    m_anchorKey = model->objectName();
    m_anchorRow = row;
    // An empty key together with row -1 is the "no anchor" state that OnSelectByShiftSlot tests
    // for, so both are reset as a pair.
    if (row == -1)
        m_anchorKey.clear();
}

// Extends the selection from the anchor to the clicked row. There are three cases: no anchor yet,
// the anchor in the clicked grid, and the anchor in another grid, where the range runs across
// every group between the two.
void TimeAxisWidget::OnSelectByShiftSlot(int row)
{
    auto *view = qobject_cast<TimeAxisListView *>(sender());
    if (!view)
        return;
    const QString key = view->objectName();
    auto here = m_groups.find(key);
    if (here == m_groups.end())
        return;
    if (m_anchorKey.isEmpty() && m_anchorRow == -1) {
        here->model->selectRange(row, row);
        repaintShownGrids();
        // Set after selectRange, so that these values win over anything the model's signals stored
        // meanwhile.
        m_anchorKey = key;
        m_anchorRow = row;
        return;
    }
    // The models' own selection signals move the anchor while the range is drawn; it stays.
    const QString anchorKey = m_anchorKey;
    const int anchorRow = m_anchorRow;
    if (anchorKey == key) {
        here->model->selectByShift(row);
        // The range lies within one grid, so what was selected in the others has to go.
        for (Group &other : m_groups)
            if (&other != &*here)
                other.model->clearSelection();
    } else {
        auto anchor = m_groups.find(anchorKey);
        if (anchor == m_groups.end())
            return;
        // customId gives the order of the groups. With the anchor at row 5 of group 2 and a click
        // on row 3 of group 4, low is 2 with lowRow 5 and high is 4 with highRow 3. Group 2 is
        // then selected from row 5 to its end, group 3 whole, group 4 from row 0 to 3, and other
        // groups are cleared.
        const int a = here->customId;
        const int b = anchor->customId;
        int low, lowRow, high, highRow;
        if (a < b) {
            low = a;
            lowRow = row;
            high = b;
            highRow = anchorRow;
        } else {
            low = b;
            lowRow = anchorRow;
            high = a;
            highRow = row;
        }
        // Each group is judged by its own id alone, so the order in which m_groups is walked does
        // not matter.
        for (Group &group : m_groups) {
            const int c = group.customId;
            if (c < low || c > high)
                group.model->clearSelection();
            else if (c == low)
                group.model->selectRange(lowRow, group.model->count() - 1);
            else if (c == high)
                group.model->selectRange(0, highRow);
            else
                group.model->selectAll();
        }
    }
    repaintShownGrids();
    // Put back so that the next shift click measures from the same starting point, not from the
    // end of this range.
    m_anchorKey = anchorKey;
    m_anchorRow = anchorRow;
}

// Adds up what each model's selectAll returns and shows that sum; with a sum of 0 the status bar
// is left as it is.
void TimeAxisWidget::selectAllGroups()
{
    int n = 0;
    for (Group &group : m_groups)
        n += group.model->selectAll();
    repaintShownGrids();
    if (n > 0)
        showCount(n);
}

void TimeAxisWidget::keyPressEvent(QKeyEvent *event)
{
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+A goes on to the base class. F5 below is
    // taken with any modifiers.
    if (event->modifiers() == Qt::ControlModifier && event->key() == Qt::Key_A) {
        selectAllGroups();
        return;
    }
    if (event->key() == Qt::Key_F5) {
        reload();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Counts across groups and stops as soon as the sum passes 1: one file in each of two groups is
// already a multiple selection.
bool TimeAxisWidget::isMultiSelection() const
{
    int n = 0;
    for (const Group &group : m_groups) {
        n += group.model->selectedCount();
        if (n > 1)
            return true;
    }
    return false;
}

void TimeAxisWidget::ShowContextMenu(const QPoint &)
{
    auto *view = qobject_cast<TimeAxisListView *>(sender());
    if (!view)
        return;
    FileMenu *menu = nullptr;
    // This asks only the grid under the menu. A right click in a grid without a selection gets the
    // refresh menu even while another group has files selected.
    if (view->hasSelection()) {
        // Open, download and properties act on one item: with more selected there is no menu.
        if (isMultiSelection())
            return;
        menu = FileMenu::createMediaMenu(1, view);
        connect(menu, &FileMenu::open, view, &TimeAxisListView::OpenFile);
        connect(menu, &FileMenu::attribute, view, &TimeAxisListView::attribute);
        // Queued, so the download starts from the event loop and not inside the menu's signal. The
        // receiver is the view, so the call still arrives after the menu is deleted below.
        connect(menu, &FileMenu::download, view, &TimeAxisListView::download, Qt::QueuedConnection);
    } else {
        menu = FileMenu::createMediaMenu(0, view);
        connect(menu, &FileMenu::refresh, this, &TimeAxisWidget::OnRefreshSlot);
    }
    menu->exec(QCursor::pos());
    delete menu;
}

void TimeAxisWidget::OnWidgetShowContextMenu(const QPoint &)
{
    FileMenu *menu = FileMenu::createMediaMenu(0, this);
    connect(menu, &FileMenu::refresh, this, &TimeAxisWidget::OnRefreshSlot);
    menu->exec(QCursor::pos());
    delete menu;
}

void TimeAxisWidget::OnRefreshSlot()
{
    reload();
}

bool TimeAxisWidget::eventFilter(QObject *watched, QEvent *event)
{
    // A press that reaches the rail ends here; otherwise it could travel up to the page and start
    // a band.
    if (watched == m_rail && event->type() == QEvent::MouseButtonPress)
        return true;
    if (watched == m_content) {
        switch (event->type()) {
        case QEvent::Resize:
            placeShownGroups();
            break;
        // Handed on with positions still relative to m_content, so they include the scrolled
        // distance. The band code relies on that.
        case QEvent::MouseButtonPress:
            mousePressEvent(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseMove:
            mouseMoveEvent(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseButtonRelease:
            mouseReleaseEvent(static_cast<QMouseEvent *>(event));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TimeAxisWidget::mousePressEvent(QMouseEvent *event)
{
    int limit = 0;
    int margin = 0;
    // The limit is a global x, comparable whichever widget the event came from. With the rail's
    // left edge at 900, a press at 895 starts no band, while one at 890 does.
    if (m_rail->isVisible()) {
        limit = m_rail->mapToGlobal(QPoint(0, 0)).x();
        margin = 10;
    } else {
        limit = mapToGlobal(QPoint(width(), 0)).x() - kRightMargin;
        margin = 20;
    }
    if (event->globalPos().x() > limit - margin)
        return;
    m_pressPoint = event->pos();
    // Removes a band left over from a press whose release never came.
    delete m_bandWidget;
    m_bandWidget = new QWidget(this);
    m_bandWidget->setObjectName(QStringLiteral("timeAxisBand"));
    m_bandWidget->setStyleSheet(QStringLiteral("border: 1px solid #334A81FD;background-color: #174A81FD;"));
    // Empty until the first move, so a plain click draws no frame.
    m_bandWidget->setGeometry(QRect());
    m_bandWidget->show();
}

void TimeAxisWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_currentPoint = event->pos();
    if (!m_bandWidget)
        return;
    QWidget *holder = parentWidget() && parentWidget()->parentWidget() ? parentWidget()->parentWidget() : this;
    const int top = holder->mapToGlobal(QPoint(0, 0)).y();
    const int bottom = top + holder->height();
    QScrollBar *bar = m_scrollArea->verticalScrollBar();
    const int y = event->globalPos().y();
    // With the holder reaching from global y 100 to 700, a pointer above 110 scrolls up and one
    // below 670 scrolls down, by one step per move event. qBound stops the value at either end.
    if (y < top + 10)
        bar->setValue(qBound(0, bar->value() - kScrollStep, bar->maximum()));
    else if (y > bottom - 30)
        bar->setValue(qBound(0, bar->value() + kScrollStep, bar->maximum()));
    // Read after the scrolling above, so the frame is drawn for the new position. A press at
    // content y 600 dragged to 900 with the bar at 400 gives a frame from 200 to 500 on the page,
    // while m_selectRect below keeps 600 to 900, the coordinates of the groups.
    const int v = bar->value();
    m_bandOrigin = QPoint(m_pressPoint.x(), m_pressPoint.y() - v);
    const QPoint current(m_currentPoint.x(), m_currentPoint.y() - v);
    m_bandRect = QRect(qMin(m_bandOrigin.x(), current.x()), qMin(m_bandOrigin.y(), current.y()),
                       qAbs(current.x() - m_bandOrigin.x()), qAbs(current.y() - m_bandOrigin.y()));
    m_bandWidget->setGeometry(m_bandRect);
    m_selectRect = QRect(qMin(m_pressPoint.x(), m_currentPoint.x()), qMin(m_pressPoint.y(), m_currentPoint.y()),
                         qAbs(m_currentPoint.x() - m_pressPoint.x()), qAbs(m_currentPoint.y() - m_pressPoint.y()));
    const bool additive = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    selectByBand(m_selectRect, additive);
}

void TimeAxisWidget::mouseReleaseEvent(QMouseEvent *)
{
    if (m_bandWidget) {
        delete m_bandWidget;
        m_bandWidget = nullptr;
        // The grid that handed on this release is still in its handler: the groups the band
        // scrolled away from lose their widgets once it is done.
        QTimer::singleShot(0, this, [this] { updateShownGroups(); });
    }
}

// Applies the band, given in content coordinates, to each grid in turn. It works on the models
// with a computed grid width, so a group that has no widget at the moment can be selected as well.
void TimeAxisWidget::selectByBand(const QRect &r, bool additive)
{
    int n = 0;
    const int width = gridWidth();
    for (Group *group : qAsConst(m_order)) {
        // Only the grid's own area counts; a band over nothing but a group's header selects none
        // of its files.
        const QRect g(0, group->top + kHeaderHeight, width, group->gridHeight);
        TimeAxisListModel *model = group->model;
        // Ending the loop here needs m_order to run from top to bottom: what follows lies lower
        // still.
        if (r.y() + r.height() <= g.y()) {
            n += TimeAxisListView::selectInRect(model, QRect(), additive, width);
            break;
        }
        if (g.y() + g.height() < r.y()) {
            // A group above the band is still called, with an empty rectangle, so that its result
            // enters the count.
            n += TimeAxisListView::selectInRect(model, QRect(), additive, width);
            continue;
        }
        // The overlap in the grid's own coordinates. For a grid from 100 to 400, a band from 50 to
        // 250 gives localY 0 and height 150; a band from 350 to 550 gives localY 250 and height
        // 50.
        const int localY = r.y() >= g.y() ? r.y() - g.y() : 0;
        int height = 0;
        const int rEnd = r.y() + r.height();
        const int gEnd = g.y() + g.height();
        if (r.y() < g.y())
            height = rEnd <= gEnd ? rEnd - g.y() : g.height();
        else
            height = rEnd <= gEnd ? r.height() : gEnd - r.y();
        height = qMin(height, g.height());
        n += TimeAxisListView::selectInRect(model, QRect(r.x() - g.x(), localY, r.width(), height), additive, width);
    }
    repaintShownGrids();
    showCount(n);
}
