/*
 * Draws the cells of the backup record list and operates the picture buttons in columns 4 to 6.
 * The buttons are not child widgets of the view: paint draws them and editorEvent tests the
 * pointer against them, both through buttonRect, so picture and clickable area agree. editorEvent
 * keeps the button under the pointer in the hot state, row and column, and paint reads these to
 * choose the picture. A click leaves as a signal carrying the record's path or id, which the view
 * acts on.
 */
#include "BakTreeDelegate.h"

#include "BakTreeModel.h"
#include "GlobalConfig.h"
#include "ResourceIcon.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>

namespace {

struct ButtonLook {
    const char *normal;
    const char *active;
};

// Indexed by column minus 4, so the order must stay open, folder, delete.
const ButtonLook kLooks[3] = {
    {":/backups/backups/OpenFile_N_2x.png", ":/backups/backups/OpenFile_P_2x.png"},
    {":/title/Title/UploadFolder_2x.png", ":/title/Title/UploadFolder_P_2x.png"},
    {":/backups/backups/Cancel_2x.png", ":/backups/backups/Cancel_P_2x.png"},
};

QString buttonStyle(const ButtonLook &look)
{
    return QStringLiteral("QPushButton {border: none; background-color: transparent; image:url(%1);}"
                          "         QPushButton:hover {image:url(%2);} QPushButton:pressed {image:url(%2);}")
        .arg(QLatin1String(look.normal), QLatin1String(look.active));
}

} // namespace

// The three buttons have no parent and belong to the unique_ptrs. They serve paint as the widget
// it hands to the style.
BakTreeDelegate::BakTreeDelegate(BakTreeModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
    m_openButton = std::make_unique<QPushButton>();
    m_folderButton = std::make_unique<QPushButton>();
    m_deleteButton = std::make_unique<QPushButton>();
    m_openButton->setStyleSheet(buttonStyle(kLooks[0]));
    m_folderButton->setStyleSheet(buttonStyle(kLooks[1]));
    m_deleteButton->setStyleSheet(buttonStyle(kLooks[2]));
}

// Defined here because the header only declares QPushButton, and the unique_ptrs need the full
// type to delete it.
BakTreeDelegate::~BakTreeDelegate() = default;

// Centres the scaled button in the cell. At scale 1.5 the button is 24 x 24, so in a cell of 60 x
// 45 it starts 18 to the right and 10 down.
QRect BakTreeDelegate::buttonRect(const QRect &cell) const
{
    const double s = g_config.dpiScale;
    const int w = int(m_iconWidth * s);
    const int h = int(m_iconHeight * s);
    return QRect(cell.left() + (cell.width() - w) / 2, cell.top() + (cell.height() - h) / 2, w, h);
}

void BakTreeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    const QList<BakRecordInfo> records = m_model->getRecords();
    if (index.row() < 0 || index.row() >= records.size())
        return;
    const BakRecordInfo &record = records.at(index.row());
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Without the focus flag the style draws no focus frame around the cell.
    if (option.state & QStyle::State_HasFocus)
        opt.state &= ~QStyle::State_HasFocus;
    const int column = index.column();
    // The base paint reads the model's colours again, but the model gives none for columns 0 to 2,
    // so these stay. Column 3 gets its red for failures from the model.
    if (column == 0) {
        opt.palette.setColor(QPalette::Text, QColor("#FBF9FD"));
        opt.palette.setColor(QPalette::HighlightedText, QColor("#FBF9FD"));
    } else if (column == 1 || column == 2) {
        opt.palette.setColor(QPalette::Text, QColor("#DFDCE1"));
        opt.palette.setColor(QPalette::HighlightedText, QColor("#DFDCE1"));
    }
    QStyledItemDelegate::paint(painter, opt, index);

    // This also keeps column - 4 within 0 to 2, the range of kLooks.
    const bool withButton = record.success ? column >= 4 && column <= 6 : column == 6;
    if (!withButton)
        return;
    const ButtonLook &look = kLooks[column - 4];
    QPushButton *widget = column == 4 ? m_openButton.get() : column == 5 ? m_folderButton.get() : m_deleteButton.get();
    QStyleOptionButton button;
    button.state = QStyle::State_Enabled;
    button.features = QStyleOptionButton::Flat;
    button.rect = buttonRect(option.rect);
    button.iconSize = button.rect.size();
    // Hovered and pressed share the active picture; a state of -1 lights nothing, whatever row and
    // column are still stored.
    const bool hot = m_hotRow == index.row() && m_hotColumn == column && (m_hotState == 0 || m_hotState == 1);
    button.icon = ResourceIcon::of(QString::fromLatin1(hot ? look.active : look.normal));
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

QSize BakTreeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Only the height is fixed: 30 at scale 1, and 37 at 1.25, as the fraction is cut off.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), int(30 * g_config.dpiScale));
}

QString BakTreeDelegate::buttonTip(const QModelIndex &index, const QRect &cell, const QPoint &pos) const
{
    const int column = index.column();
    const QList<BakRecordInfo> records = m_model->getRecords();
    if (column <= 3 || index.row() < 0 || index.row() >= records.size() || !buttonRect(cell).contains(pos))
        return QString();
    // Follows the same rule as paint: a record that did not succeed has no open or folder button,
    // so it gets no tip there, while delete has one for both kinds.
    const bool success = records.at(index.row()).success;
    if (column == 4)
        return success ? tr("打开文件") : QString();
    if (column == 5)
        return success ? tr("打开文件位置") : QString();
    return tr("删除记录");
}

bool BakTreeDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index)
{
    if (event && view && event->type() == QEvent::ToolTip && index.isValid()) {
        const QString tip = buttonTip(index, option.rect, event->pos());
        if (!tip.isEmpty()) {
            // Kept while the pointer stays on the button.
            QToolTip::showText(event->globalPos(), tip, view->viewport(), buttonRect(option.rect));
            return true;
        }
    }
    // Reached away from the buttons too, where the base class shows the model's own tip, such as
    // the file name in column 0.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool BakTreeDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    Q_UNUSED(model)
    if (!index.isValid())
        return false;
    // Dropped before the checks, so every early return below leaves no button lit when the pointer
    // moves off one.
    m_hotState = -1;
    const int column = index.column();
    if (column <= 3) {
        QToolTip::hideText();
        return false;
    }
    // This copy keeps record valid while the signals below run: deleting makes the view refresh
    // the model, which clears the model's own list.
    const QList<BakRecordInfo> records = m_model->getRecords();
    if (index.row() < 0 || index.row() >= records.size())
        return false;
    const BakRecordInfo &record = records.at(index.row());
    if (column == 4 && !record.success)
        return false;

    const auto *mouse = dynamic_cast<QMouseEvent *>(event);
    // An event without a mouse position counts as outside the button.
    m_mousePos = mouse ? mouse->pos() : QPoint(-1, -1);
    if (!mouse || !buttonRect(option.rect).contains(m_mousePos)) {
        // Off the button the tip goes, yet the event still counts as handled, so the view starts
        // no editor in the cell.
        QToolTip::hideText();
        return true;
    }
    const int row = index.row();
    switch (event->type()) {
    case QEvent::MouseMove: {
        m_hotState = 0;
        m_hotRow = row;
        m_hotColumn = column;
        QToolTip::showText(mouse->globalPos(), buttonTip(index, option.rect, m_mousePos));
        break;
    }
    case QEvent::MouseButtonPress:
        m_hotState = 1;
        m_hotRow = row;
        m_hotColumn = column;
        break;
    case QEvent::MouseButtonRelease:
        m_hotState = 0;
        m_hotRow = row;
        m_hotColumn = column;
        // The signals go out on release, not on press. A successful record has an action in each
        // of the three columns, another record only in column 6.
        if (record.success) {
            if (column == 4)
                emit openfile(record.srcpath);
            else if (column == 5)
                emit OnOpenUpdateDir(record.tarpath);
            else
                emit deltiem(row, record.id);
        } else if (column == 6) {
            emit deltiem(row, record.id);
        }
        break;
    default:
        break;
    }
    return true;
}
