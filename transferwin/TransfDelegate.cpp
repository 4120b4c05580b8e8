/*
 * Draws the cells of a transfer list and handles the mouse on buttons that are only painted, with
 * no widget per cell. Painting, tips and clicks all use buttonAt for which button a cell holds and
 * buttonRect for where it is, so the square drawn is the square that reacts. Mouse events pass
 * through editorEvent, which records mode, row and column through setState; the repaint this
 * triggers makes paint pick the matching picture. A release on a button ends in one of the
 * signals, and the work itself is left to the receivers.
 */
#include "TransfDelegate.h"

#include "GlobalConfig.h"
#include "ResourceIcon.h"
#include "TransfModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QHelpEvent>
#include <QToolTip>

using QuorixPC::TransfFileInfo;

namespace {

// Both sizes are for scale 1 and are multiplied by the display scale where used: at 1.5 the button
// is 24 pixels and the row 45.
constexpr int kButtonSide = 16;
constexpr int kRowHeight = 30;

// The button has no parent and is not shown; paint only borrows its style and style sheet to draw
// with.
std::unique_ptr<QPushButton> makeTemplate(const char *normal, const char *hover, const char *pressed)
{
    auto button = std::make_unique<QPushButton>();
    button->setStyleSheet(QStringLiteral("QPushButton {border: none; background-color: transparent; image:url(%1);}"
                                         "         QPushButton:hover {image:url(%2);} QPushButton:pressed {image:url(%3);}")
                              .arg(QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed)));
    return button;
}

bool isUpload(const TransfFileInfo &record)
{
    return isUpload(record.progresstype);
}

} // namespace

// The delegate gets no Qt parent, so its creator must delete it. The model is only pointed to and
// must outlive it.
TransfDelegate::TransfDelegate(TransfModel *model)
    : QStyledItemDelegate(nullptr),
      m_model(model),
      m_retryTemplate(makeTemplate(":/download/Download/icon_retry.png", ":/download/Download/icon_retry_f.png",
                                   ":/download/Download/icon_retry_p.png")),
      m_openFileTemplate(makeTemplate(":/backups/backups/OpenFile_N_2x.png", ":/backups/backups/OpenFile_H_2x.png",
                                      ":/backups/backups/OpenFile_P_2x.png")),
      m_openFolderTemplate(makeTemplate(":/title/Title/UploadFolder_2x.png", ":/title/Title/UploadFolder_H_2x.png",
                                        ":/title/Title/UploadFolder_P_2x.png")),
      m_deleteTemplate(makeTemplate(":/backups/backups/Cancel_2x.png", ":/backups/backups/Delete_H_2x.png",
                                    ":/backups/backups/Cancel_P_2x.png"))
{
}

// Defined here, where QPushButton is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
TransfDelegate::~TransfDelegate() = default;

// Column 6 is tested before the list kind because safebox lists keep the delete button and lose
// the other two. In other lists a finished record (status 1) has open file, open folder and
// delete; a failed one (status 4) has nothing in column 4, retry in 5 and delete in 6.
TransfDelegate::Button TransfDelegate::buttonAt(bool safeboxList, int status, int column)
{
    if (column == 6)
        return Delete;
    if (safeboxList)
        return NoButton;
    if (column == 4)
        return status == 1 ? OpenFile : NoButton;
    if (column == 5)
        return status == 1 ? OpenFolder : Retry;
    return NoButton;
}

// Centres the square in the cell. At scale 1 a cell 60 wide and 30 high with its left edge at 100
// gives a square of 16 starting 22 further right, at 122, and 7 below the top.
QRect TransfDelegate::buttonRect(const QRect &cell, double scale)
{
    const int side = int(kButtonSide * scale);
    return QRect(cell.left() + (cell.width() - side) / 2, cell.top() + (cell.height() - side) / 2, side, side);
}

QPushButton *TransfDelegate::templateFor(Button button) const
{
    switch (button) {
    case OpenFile:
        return m_openFileTemplate.get();
    case OpenFolder:
        return m_openFolderTemplate.get();
    case Retry:
        return m_retryTemplate.get();
    case Delete:
        return m_deleteTemplate.get();
    default:
        return nullptr;
    }
}

QString TransfDelegate::pictureFor(Button button, int mode) const
{
    // The rows follow the order of the Button enum, since the button's value is the index. A new
    // enum value needs its row at the same position, and one in the tips of buttonTip.
    static const char *const pictures[][3] = {
        {"", "", ""},
        {":/backups/backups/OpenFile_N_2x.png", ":/backups/backups/OpenFile_P_2x.png", ":/backups/backups/OpenFile_H_2x.png"},
        {":/title/Title/UploadFolder_2x.png", ":/title/Title/UploadFolder_P_2x.png", ":/title/Title/UploadFolder_H_2x.png"},
        {":/title/Title/refresh_2x.png", ":/title/Title/refresh_p_2x.png", ":/title/Title/refresh_H_2x.png"},
        {":/backups/backups/Cancel_2x.png", ":/backups/backups/Cancel_P_2x.png", ":/backups/backups/Cancel_H_2x.png"},
    };
    return QString::fromLatin1(pictures[button][qBound(0, mode, 2)]);
}

// The width stays as the base class computes it; the height ignores the content, so the rows are
// equally high at a given scale.
QSize TransfDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(int(kRowHeight * g_config.dpiScale));
    return size;
}

void TransfDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    const int column = index.column();
    // Returning before the base class paints leaves these cells blank, without even a selection
    // background.
    if (m_model->isSafeboxList() && (column == 4 || column == 5))
        return;
    const QuorixPC::TransfFileInfoList rows = m_model->taskList();
    if (index.row() >= rows.size())
        return;
    const TransfFileInfo record = rows.at(index.row());

    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    // Without the focus bit the style draws no focus frame around the current cell.
    item.state &= ~QStyle::State_HasFocus;
    // Both text roles get the same colour, so a selected row keeps its text colour. Column 3 is
    // left out because the model colours a failed status red through its foreground role.
    if (column == 0 || column == 1 || column == 2) {
        const QColor colour(column == 0 ? "#FBF9FD" : "#DFDCE1");
        item.palette.setColor(QPalette::Text, colour);
        item.palette.setColor(QPalette::HighlightedText, colour);
    }
    // The base class fills the background, so it has to paint before the button or it would cover
    // it.
    QStyledItemDelegate::paint(painter, item, index);

    if (column < 4)
        return;
    const Button button = buttonAt(m_model->isSafeboxList(), record.status, column);
    if (button == NoButton)
        return;
    QPushButton *widget = templateFor(button);
    const QRect square = buttonRect(option.rect, g_config.dpiScale);
    // Just the one cell recorded by setState gets the pointer's picture; buttons elsewhere are
    // drawn in their normal one.
    const int mode = (m_row == index.row() && m_column == column) ? m_mode : None;
    QStyleOptionButton buttonOption;
    buttonOption.rect = square;
    buttonOption.state = QStyle::State_Enabled;
    buttonOption.icon = ResourceIcon::of(pictureFor(button, mode));
    buttonOption.iconSize = square.size();
    widget->style()->drawControl(QStyle::CE_PushButton, &buttonOption, painter, widget);
}

// The comparison must come before the members are overwritten. The whole viewport is updated,
// which redraws both the button left and the button entered. If the option carries no item view,
// the state is still recorded, only without a repaint.
void TransfDelegate::setState(int mode, int row, int column, const QStyleOptionViewItem &option)
{
    const bool changed = mode != m_mode || row != m_row || column != m_column;
    m_mode = mode;
    m_row = row;
    m_column = column;
    // The pointer-over and held-down pictures show only after the rows under them repaint.
    if (changed)
        if (auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
            view->viewport()->update();
}

void TransfDelegate::clearPointerState(QAbstractItemView *view)
{
    // Nothing is recorded, so a repaint would change nothing.
    if (m_mode == None && m_row < 0 && m_column < 0)
        return;
    m_mode = None;
    m_row = -1;
    m_column = -1;
    if (view)
        view->viewport()->update();
}

QString TransfDelegate::buttonTip(const QModelIndex &index, const QRect &cell, const QPoint &pos) const
{
    const int column = index.column();
    if (column < 4 || column > 6 || (m_model->isSafeboxList() && column != 6))
        return QString();
    const QuorixPC::TransfFileInfoList rows = m_model->taskList();
    if (index.row() < 0 || index.row() >= rows.size())
        return QString();
    const int status = rows.at(index.row()).status;
    // Column 4 has a button only for finished records. Past this check each accepted column holds
    // a button, so the lookup below does not land on the empty first tip.
    if ((column == 4 && status != 1) || !buttonRect(cell, g_config.dpiScale).contains(pos))
        return QString();
    static const char *const tips[] = {"", "打开文件", "打开文件位置", "重试", "删除记录"};
    return tr(tips[buttonAt(m_model->isSafeboxList(), status, column)]);
}

bool TransfDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    if (event && view && event->type() == QEvent::ToolTip && index.isValid()) {
        const QString tip = buttonTip(index, option.rect, event->pos());
        if (!tip.isEmpty()) {
            // Kept while the pointer stays on the button.
            QToolTip::showText(event->globalPos(), tip, view->viewport(), buttonRect(option.rect, g_config.dpiScale));
            return true;
        }
    }
    // Away from the buttons the base class shows the model's own tip, such as the full file name
    // or the cause of a failure.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// Returning true tells the view that the event is used up, so it does not go on to open an editor.
// False leaves the event to the view's normal handling.
bool TransfDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                 const QModelIndex &index)
{
    if (!index.isValid())
        return false;
    // The type is checked before the cast below, which is valid only for mouse events; a view may
    // also pass key events here.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
        && type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const int column = index.column();
    // Drops the pointer's picture first, so that each early return below leaves no button lit.
    // When the pointer is still on a button the switch sets the mode again, and Qt merges the
    // updates into one repaint.
    setState(None, m_row, m_column, option);
    if (column < 4 || column > 6 || (m_model->isSafeboxList() && column != 6)) {
        QToolTip::hideText();
        return false;
    }
    const QuorixPC::TransfFileInfoList rows = m_model->taskList();
    if (index.row() >= rows.size())
        return false;
    const TransfFileInfo record = rows.at(index.row());
    if (column == 4 && record.status != 1)
        return false;

    m_lastPos = mouse->pos();
    if (!buttonRect(option.rect, g_config.dpiScale).contains(m_lastPos)) {
        QToolTip::hideText();
        return true;
    }
    const Button button = buttonAt(m_model->isSafeboxList(), record.status, column);
    switch (type) {
    case QEvent::MouseMove:
        setState(Hover, index.row(), column, option);
        QToolTip::showText(mouse->globalPos(), buttonTip(index, option.rect, m_lastPos));
        break;
    case QEvent::MouseButtonPress:
        setState(Pressed, index.row(), column, option);
        break;
    // The action belongs to the release; a press only changes the picture. The pointer is still
    // over the button, so the mode goes back to Hover.
    case QEvent::MouseButtonRelease:
        setState(Hover, index.row(), column, option);
        switch (button) {
        case OpenFile:
            // The local copy of the file is the source of an upload but the target of a download.
            emit openfile(isUpload(record) ? record.srcpath : record.tarpath);
            break;
        case OpenFolder:
            // An upload's target lies on the box and a download's on this computer, hence two
            // signals for the same button.
            if (isUpload(record))
                emit OnOpenUpdateDir(record.tarpath);
            else
                emit opendir(record.tarpath);
            break;
        case Retry:
            // The variant holds its own copy of the record, so a reload of the model does not
            // affect it.
            emit redoitem(QVariant::fromValue(record));
            break;
        case Delete:
            // The row number is valid only until the next model reset; the id still names the
            // record after it.
            emit deltiem(index.row(), record.id);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return true;
}
