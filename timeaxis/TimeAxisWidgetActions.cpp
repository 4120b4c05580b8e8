// The time-axis page's actions across its groups: the shift anchor and ranges across grids, the
// selection count, Ctrl+A and F5, the context menus and the rubber band.
#include "TimeAxisWidget.h"

#include "FileBrowserHost.h"
#include "FileMenu.h"
#include "StatusBar.h"
#include "TimeAxisListView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace {

constexpr int kScrollStep = 50;

int customIdOf(const QWidget *grid)
{
    return grid->property("customID").toInt();
}

} // namespace

QList<TimeAxisListView *> TimeAxisWidget::gridsInOrder() const
{
    QList<TimeAxisListView *> out;
    for (const QString &key : m_keyOrder)
        if (TimeAxisListView *view = m_grids.value(key))
            out << view;
    if (m_hasUnknownGroup)
        if (TimeAxisListView *view = m_grids.value(kUnknownKey))
            out << view;
    return out;
}

int TimeAxisWidget::totalSelectedCount() const
{
    int n = 0;
    for (TimeAxisListView *view : m_grids)
        n += view->selectedCount();
    return n;
}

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
    for (TimeAxisListView *view : qAsConst(m_grids))
        view->clearItemSelection();
    if (StatusBar *bar = m_host ? m_host->browserStatusBar() : nullptr)
        bar->showStatusText(QString(), 0);
}

void TimeAxisWidget::OnTitleClickedSlot(QString, bool)
{
    OnCleanSelectionSlot();
}

void TimeAxisWidget::OnLastSelectChangedSlot(int row)
{
    auto *view = qobject_cast<TimeAxisListView *>(sender());
    if (!view)
        return;
    m_anchorKey = view->objectName();
    m_anchorRow = row;
    if (row == -1)
        m_anchorKey.clear();
}

void TimeAxisWidget::OnSelectByShiftSlot(int row)
{
    auto *view = qobject_cast<TimeAxisListView *>(sender());
    if (!view)
        return;
    const QString key = view->objectName();
    if (m_anchorKey.isEmpty() && m_anchorRow == -1) {
        view->selectRange(row, row);
        m_anchorKey = key;
        m_anchorRow = row;
        return;
    }
    // The grids' own selection signals move the anchor while the range is drawn; it stays.
    const QString anchorKey = m_anchorKey;
    const int anchorRow = m_anchorRow;
    if (anchorKey == key) {
        view->shiftSelectTo(row);
        for (TimeAxisListView *other : qAsConst(m_grids))
            if (other != view)
                other->clearItemSelection();
    } else {
        TimeAxisListView *anchor = m_grids.value(anchorKey);
        if (!anchor)
            return;
        const int a = customIdOf(view);
        const int b = customIdOf(anchor);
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
        for (TimeAxisListView *grid : qAsConst(m_grids)) {
            const int c = customIdOf(grid);
            if (c < low || c > high)
                grid->clearItemSelection();
            else if (c == low)
                grid->selectRange(lowRow, grid->itemCount() - 1);
            else if (c == high)
                grid->selectRange(0, highRow);
            else
                grid->selectAllItems();
        }
    }
    m_anchorKey = anchorKey;
    m_anchorRow = anchorRow;
}

void TimeAxisWidget::selectAllGroups()
{
    int n = 0;
    for (TimeAxisListView *view : qAsConst(m_grids))
        n += view->selectAllItems();
    if (n > 0)
        showCount(n);
}

void TimeAxisWidget::keyPressEvent(QKeyEvent *event)
{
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

bool TimeAxisWidget::isMultiSelection() const
{
    int n = 0;
    for (TimeAxisListView *view : m_grids) {
        n += view->selectedCount();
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
    if (view->hasSelection()) {
        // Open, download and properties act on one item: with more selected there is no menu.
        if (isMultiSelection())
            return;
        menu = FileMenu::createMediaMenu(1, view);
        connect(menu, &FileMenu::open, view, &TimeAxisListView::OpenFile);
        connect(menu, &FileMenu::attribute, view, &TimeAxisListView::attribute);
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
    if (watched == m_rail && event->type() == QEvent::MouseButtonPress)
        return true;
    if (watched == m_content) {
        switch (event->type()) {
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
    delete m_bandWidget;
    m_bandWidget = new QWidget(this);
    m_bandWidget->setObjectName(QStringLiteral("timeAxisBand"));
    m_bandWidget->setStyleSheet(QStringLiteral("border: 1px solid #334A81FD;background-color: #174A81FD;"));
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
    if (y < top + 10)
        bar->setValue(qBound(0, bar->value() - kScrollStep, bar->maximum()));
    else if (y > bottom - 30)
        bar->setValue(qBound(0, bar->value() + kScrollStep, bar->maximum()));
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
    }
}

void TimeAxisWidget::selectByBand(const QRect &r, bool additive)
{
    int n = 0;
    for (TimeAxisListView *view : gridsInOrder()) {
        const QRect g = view->geometry();
        if (r.y() + r.height() <= g.y()) {
            n += view->selectInRect(QRect(), additive);
            break;
        }
        if (g.y() + g.height() < r.y()) {
            n += view->selectInRect(QRect(), additive);
            continue;
        }
        const int localY = r.y() >= g.y() ? r.y() - g.y() : 0;
        int height = 0;
        const int rEnd = r.y() + r.height();
        const int gEnd = g.y() + g.height();
        if (r.y() < g.y())
            height = rEnd <= gEnd ? rEnd - g.y() : g.height();
        else
            height = rEnd <= gEnd ? r.height() : gEnd - r.y();
        height = qMin(height, g.height());
        n += view->selectInRect(QRect(r.x() - g.x(), localY, r.width(), height), additive);
    }
    showCount(n);
}
