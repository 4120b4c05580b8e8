/*
 * Fills a tree of at most two levels and keeps its selection in step with the page, in both
 * directions. A click sends the entry's key out and sets m_followBlock, which makes the next
 * setCurrentKey do nothing, so the page's answer to the click cannot move the selection. Entries
 * are made according to m_dateMode, so the mode has to be set before keys are added. Years are
 * found through m_years, whose pointers belong to the tree and are dropped together with its
 * items.
 */
#include "TimeLineWidget.h"

#include "CommonUtils.h"
#include "GlobalConfig.h"
#include "PlainText.h"

#include <QDate>
#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>

namespace {

const QString kUnknownKey = QStringLiteral("0000");

QSize entrySize(double scale)
{
    return QSize(int(50 * scale), int(22 * scale));
}

} // namespace

TimeLineWidget::TimeLineWidget(QWidget *parent) : QTreeWidget(parent)
{
    QFile qss(QStringLiteral(":/qss/Qss/TimeLineWidget.qss"));
    if (qss.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(qss.readAll()));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is hidden but still in use: scrollToSelected moves the list by setting its value.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setColumnCount(1);
    setColumnWidth(0, int(50 * g_config.dpiScale));
    setFocusPolicy(Qt::NoFocus);
    setUniformRowHeights(true);
    setIndentation(0);
    setRootIsDecorated(false);
    setFrameShape(QFrame::NoFrame);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFont(GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑")));
    // The entries' own scrolling is in whole rows, as scrollToSelected counts them.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    connect(this, &QWidget::customContextMenuRequested, this, &TimeLineWidget::ShowContextMenu);
    connect(this, &QTreeWidget::itemClicked, this, &TimeLineWidget::OnItemClickedSlot);
}

// The item has no parent yet; the caller must add it to the tree, which then owns it.
QTreeWidgetItem *TimeLineWidget::newEntry(const QString &text, const QString &key) const
{
    auto *item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, Qt::UserRole, key);
    item->setSizeHint(0, entrySize(g_config.dpiScale));
    return item;
}

void TimeLineWidget::addTopLevel(QTreeWidgetItem *item)
{
    // "未知" stays the last entry whatever comes after it.
    if (m_hasUnknownEntry)
        insertTopLevelItem(topLevelItemCount() - 1, item);
    else
        addTopLevelItem(item);
}

void TimeLineWidget::addKey(const QString &key)
{
    // Tested before any parsing, since this key is not a yyyyMMdd date.
    if (key == kUnknownKey) {
        QTreeWidgetItem *item = newEntry(tr("未知"), key);
        item->setToolTip(0, m_dateMode ? key : item->text(0));
        addTopLevel(item);
        // Set only after the entry is in: with the flag already up, addTopLevel would put it
        // before the last entry instead of at the end.
        m_hasUnknownEntry = true;
        return;
    }
    if (!m_dateMode) {
        QTreeWidgetItem *item = newEntry(key, key);
        item->setToolTip(0, PlainText::toolTip(key));
        addTopLevel(item);
        return;
    }
    const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
    const QString monthText = QString::number(date.month()) + tr("月");
    auto year = m_years.constFind(date.year());
    if (year != m_years.constEnd()) {
        // A month is listed once and keeps the key that came first: 20240315 followed by 20240302
        // leaves a single entry for March, which leads to 20240315.
        for (int i = 0; i < (*year)->childCount(); ++i)
            if ((*year)->child(i)->text(0) == monthText)
                return;
        (*year)->addChild(newEntry(monthText, key));
        return;
    }
    // A new year takes the key of its first group, so a click on the year goes to the same place
    // as one on its first month.
    QTreeWidgetItem *top = newEntry(QString::number(date.year()), key);
    top->setToolTip(0, key);
    addTopLevel(top);
    m_years.insert(date.year(), top);
    top->addChild(newEntry(monthText, key));
}

void TimeLineWidget::clearKeys()
{
    clear();
    // clear() has deleted the items, so the pointers kept here must go too.
    m_years.clear();
    m_hasUnknownEntry = false;
}

// Selecting from code does not raise itemClicked, so the page is not asked to scroll.
void TimeLineWidget::selectFirstIfNone()
{
    if (topLevelItemCount() == 0 || !selectedItems().isEmpty())
        return;
    QTreeWidgetItem *first = topLevelItem(0);
    first->setSelected(true);
    first->setExpanded(true);
}

void TimeLineWidget::OnItemClickedSlot(QTreeWidgetItem *item, int)
{
    if (!item)
        return;
    // Set before the signal, because a directly connected page may call setCurrentKey while the
    // emit is still running.
    m_followBlock = true;
    emit OnViewPositionChanged(item->data(0, Qt::UserRole).toString());
    // Everything is folded first, so that only the clicked entry's year ends up open.
    // scrollToSelected counts on this when it works out rows.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isExpanded())
            topLevelItem(i)->setExpanded(false);
    if (item->parent())
        item->parent()->setExpanded(true);
    else
        item->setExpanded(true);
    scrollToSelected();
}

void TimeLineWidget::setCurrentKey(const QString &key)
{
    // The block is used up by one call; the call after it follows the page again.
    if (m_followBlock) {
        m_followBlock = false;
        return;
    }
    for (QTreeWidgetItem *item : selectedItems()) {
        item->setSelected(false);
        (item->parent() ? item->parent() : item)->setExpanded(false);
    }
    if (key == kUnknownKey) {
        if (topLevelItemCount() > 0)
            topLevelItem(topLevelItemCount() - 1)->setSelected(true);
    } else if (m_dateMode) {
        const QDate date = QDate::fromString(key, QStringLiteral("yyyyMMdd"));
        // A year that is not listed gives null, and the navigator is left with nothing selected.
        QTreeWidgetItem *year = m_years.value(date.year());
        if (!year)
            return;
        if (!year->isExpanded())
            year->setExpanded(true);
        // Matched by month text as in addKey, so any day of a listed month finds its entry,
        // whatever day the entry's own key holds.
        const QString monthText = QString::number(date.month()) + tr("月");
        for (int i = 0; i < year->childCount(); ++i) {
            if (year->child(i)->text(0) == monthText) {
                year->child(i)->setSelected(true);
                break;
            }
        }
    } else {
        for (int i = 0; i < topLevelItemCount(); ++i) {
            if (topLevelItem(i)->text(0) == key) {
                topLevelItem(i)->setSelected(true);
                break;
            }
        }
    }
    scrollToSelected();
}

void TimeLineWidget::scrollToSelected()
{
    const QList<QTreeWidgetItem *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    const int n = topLevelItemCount();
    QTreeWidgetItem *s = selected.first();
    QTreeWidgetItem *p = s->parent() ? s->parent() : s;
    const int m = p->childCount();
    const int rows = height() / 22;
    // All top entries plus the open year's months fit, so there is nothing to scroll.
    if (n + m < rows)
        return;
    int i = n;
    for (int k = 0; k < n; ++k) {
        if (topLevelItem(k)->text(0) == p->text(0)) {
            i = k;
            break;
        }
    }
    int j = 0;
    if (s->parent()) {
        for (int k = 0; k < m; ++k) {
            if (p->child(k)->text(0) == s->text(0)) {
                j = k;
                break;
            }
        }
    }
    // Puts the selected row near the middle. With 20 rows half is 9: year index 5 and month index
    // 8 give 14, not below 9, so the list starts at row 4. Indexes 4 and 4 give -1, which the
    // scroll bar limits to its minimum.
    const int half = rows / 2 - 1;
    verticalScrollBar()->setValue(i + j + 1 < half ? 0 : i + j - half);
}

void TimeLineWidget::updateDpi(double scale)
{
    setColumnWidth(0, int(50 * scale));
    setFont(GetDpiFont(scale, 57, QStringLiteral("微软雅黑")));
    const QSize size = entrySize(scale);
    // Each item holds its own size hint from when it was made, so existing ones must be rewritten
    // for the new scale.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = topLevelItem(i);
        top->setSizeHint(0, size);
        for (int k = 0; k < top->childCount(); ++k)
            top->child(k)->setSizeHint(0, size);
    }
}

void TimeLineWidget::wheelEvent(QWheelEvent *event)
{
    // The wheel moves neither the navigator nor the page while the pointer is over it.
    event->accept();
}

void TimeLineWidget::mousePressEvent(QMouseEvent *event)
{
    // Other buttons stop here, so a right press does not change the selection.
    if (event->button() == Qt::LeftButton)
        QTreeWidget::mousePressEvent(event);
}
