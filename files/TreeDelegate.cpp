#include "TreeDelegate.h"

#include "FileBrowserHost.h"
#include "FileModel.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "TreeView.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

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
    line->setText(item.name);
    const int dot = item.name.lastIndexOf(QLatin1Char('.'));
    if (item.dir || dot < 0) {
        line->selectAll();
        return;
    }
    // The view selects the whole text once the editor is set up; the base name is chosen after.
    QPointer<QLineEdit> guarded(line);
    QTimer::singleShot(0, line, [guarded, dot] {
        if (guarded)
            guarded->setSelection(0, dot);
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
    const QString name = line->text().trimmed();
    if (index.row() >= m_view->fileModel()->rowCount())
        return;
    const QuorixPC::FileInfo item = m_view->fileModel()->fileAt(index.row());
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
    const int excess = text.size() - qMax(0, limit);
    if (excess <= 0)
        return;
    const int cursor = line->cursorPosition();
    const int from = qMax(0, cursor - excess);
    QString kept = text;
    kept.remove(from, cursor - from);
    if (kept.size() > qMax(0, limit))
        kept.truncate(qMax(0, limit));
    const QSignalBlocker blocker(line);
    line->setText(kept);
    line->setCursorPosition(qMax(0, from));
}
