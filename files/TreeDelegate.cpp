#include "TreeDelegate.h"

#include "FileBrowserHost.h"
#include "FileModel.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "TreeView.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QToolTip>

namespace {

// The editor keeps the name it was filled with, to read its text back against.
const char kOriginalNameProperty[] = "originalName";

} // namespace

TreeDelegate::TreeDelegate(TreeView *view) : QStyledItemDelegate(view), m_view(view)
{
}

int TreeDelegate::rowHeight()
{
    return int(40 * g_config.dpiScale);
}

void TreeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    QStyleOptionViewItem copy(option);
    const QColor text(index.column() == 0 ? QStringLiteral("#FBF9FD") : QStringLiteral("#DFDCE1"));
    copy.palette.setColor(QPalette::Text, text);
    copy.palette.setColor(QPalette::HighlightedText, text);
    QStyledItemDelegate::paint(painter, copy, index);
}

QSize TreeDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), rowHeight());
}

QWidget *TreeDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != 0)
        return nullptr;
    m_view->setEditing(true);
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("nameEditor"));
    editor->setContextMenuPolicy(Qt::NoContextMenu);
    editor->setStyleSheet(QStringLiteral("QLineEdit{color:#838185;border-radius: 4px; border: 1px solid #131214; "
                                         "background-color: #333134;}"));
    connect(editor, &QLineEdit::textChanged, this, &TreeDelegate::nameEditorChanged);
    return editor;
}

void TreeDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line || index.row() >= m_view->fileModel()->rowCount())
        return;
    const QuorixPC::FileInfo item = m_view->fileModel()->fileAt(index.row());
    // The editor shows the name as the row does, its controls and breaks as marks.
    line->setProperty(kOriginalNameProperty, item.name);
    line->setText(PlainText::shown(item.name));
    const int dot = item.name.lastIndexOf(QLatin1Char('.'));
    if (item.dir || dot < 0) {
        line->selectAll();
        return;
    }
    // The view selects the whole text once the editor is set up; the base name is chosen after.
    QPointer<QLineEdit> guarded(line);
    const int baseEnd = PlainText::shown(item.name.left(dot)).size();
    QTimer::singleShot(0, line, [guarded, baseEnd] {
        if (guarded)
            guarded->setSelection(0, baseEnd);
    });
}

void TreeDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The type icon stays visible left of the editor.
    editor->setGeometry(option.rect.adjusted(40, 0, 0, 0));
}

// The name is only taken here; checking it may ask the user, and that must not happen while the
// view is still closing the editor.
void TreeDelegate::setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const
{
    auto *line = qobject_cast<QLineEdit *>(editor);
    if (!line)
        return;
    disconnect(line, &QLineEdit::textChanged, this, &TreeDelegate::nameEditorChanged);
    if (index.row() >= m_view->fileModel()->rowCount())
        return;
    const QuorixPC::FileInfo item = m_view->fileModel()->fileAt(index.row());
    // The text as it was filled in is the name as it is, blanks at its ends and all.
    if (line->text() == PlainText::shown(item.name))
        return;
    // What the user left as it was keeps its characters; what was typed is taken as typed.
    const QString name = PlainText::fromShown(item.name, line->text().trimmed());
    if (name.isEmpty() || name == item.name)
        return;
    m_view->renameLater(item, name);
}

void TreeDelegate::nameEditorChanged()
{
    auto *line = qobject_cast<QLineEdit *>(sender());
    if (!line)
        return;
    FileBrowserHost *host = m_view->host();
    const int limit = FileNameRules::pathRoom(host ? host->browserPath() : QString());
    const QString text = line->text();
    int cursor = line->cursorPosition();
    const QString kept =
        FileNameRules::fitEditorText(line->property(kOriginalNameProperty).toString(), text, limit, &cursor);
    if (kept == text)
        return;
    const QSignalBlocker blocker(line);
    line->setText(kept);
    line->setCursorPosition(cursor);
}

bool TreeDelegate::isNameCut(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (!index.isValid() || index.column() != 0)
        return false;
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget *widget = item.widget ? item.widget : m_view;
    QStyle *style = widget->style();
    // The room the style gives the text, less the margins it keeps on both sides when it elides.
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    return QFontMetrics(item.font).horizontalAdvance(item.text) > textRect.width() - 2 * margin;
}

bool TreeDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                             const QModelIndex &index)
{
    if (!event || event->type() != QEvent::ToolTip || !index.isValid() || index.column() != 0)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    if (!isNameCut(option, index)) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), PlainText::toolTip(index.data(Qt::DisplayRole).toString()),
                       view->viewport(), option.rect);
    return true;
}
