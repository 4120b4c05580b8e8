// The icon view's file actions: the shared ones run through FileActions; rename edits the name
// under the item's icon with the view's own editor.
#include "FileView.h"

#include "CommonUtils.h"
#include "FileActions.h"
#include "FileBrowserHost.h"
#include "FileModel.h"
#include "FileNameRules.h"
#include "GlobalConfig.h"
#include "PlainText.h"
#include "SMessageBox.h"

#include <QDebug>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

bool FileView::s_gateBusy = false;

FileActions *FileView::actions()
{
    // Created at the first call and kept, so later calls return the same object. Without a host it
    // gets no window.
    if (!m_actions)
        m_actions = new FileActions(this, this, m_host, m_host ? m_host->browserWindow() : nullptr, s_gateBusy, this);
    return m_actions;
}

QuorixPC::FileInfoList FileView::actionSelection() const
{
    return m_model->selectedFiles();
}

void FileView::refreshView()
{
    onRefresh();
}

void FileView::enterFolder(const QString &path, const QString &clientPath, int workStation)
{
    // The view does not change folder by itself here. It only announces the new one, with
    // clientPath travelling as the signal's root argument.
    emit pathChanged(path, clientPath, workStation, 0);
}

void FileView::openFile(const QVariant &info)
{
    emit OnOpenFileSignal(info);
}

bool FileView::checkSafeboxPin()
{
    return actions()->checkSafeboxPin();
}

void FileView::open() { actions()->open(); }
void FileView::download() { actions()->download(); }
void FileView::attribute() { actions()->attribute(); }
void FileView::upload() { emit OnUploadFileSignal(); }
void FileView::UploadFolder() { emit OnUploadFolderSignal(); }
void FileView::onNewDir() { actions()->onNewDir(); }
void FileView::delfile() { actions()->delfile(); }
void FileView::OnShiftInSlot() { actions()->OnShiftInSlot(); }
void FileView::OnShiftOutSlot() { actions()->OnShiftOutSlot(); }
void FileView::OnShiftInOutOver(bool move, bool ok, QString text) { actions()->OnShiftInOutOver(move, ok, text); }

// Raw text separates paragraphs with U+2029, so these are turned back into newlines before the
// name is compared or read back.
QString FileView::nameEditorText() const
{
    // toPlainText() would give a no-break space as a space, and so rename a name left unchanged.
    return m_nameEditor->document()->toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// Mirrors the grid layout, filled row by row. At scale 1, a view 800 wide without a scroll bar has
// (800 - 21) / 140 = 5 columns; position 7 is then column 2, row 1, which gives x = 300 and y =
// 273 unscrolled, size 120 by 30.
QRect FileView::nameEditorGeometry(int position) const
{
    const double s = g_config.dpiScale;
    const int w = int(120 * s);
    const int h = int(130 * s);
    const int e = int(30 * s);
    const int usable = width() - (verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0);
    // A view narrower than one cell still shows the editor, in the first column.
    const int columns = qMax(1, (usable - 21) / (w + 20));
    const int column = position % columns;
    const int row = position / columns;
    const int x = (w + 20) * column + 20;
    // Subtracting the scroll value, counted in pixels, turns the content position into a viewport
    // one; adding h - e + 3 moves the editor to the foot of the cell.
    const int y = (h + 20) * row + 20 - verticalScrollBar()->value() + h - e + 3;
    return QRect(x, y, w, e);
}

void FileView::rename()
{
    if (m_model->selectedCount() != 1)
        return;
    if (FileNameRules::pathRoom(m_host ? m_host->browserPath() : QString()) < 1) {
        SMessageBox::showMessage(m_host ? m_host->browserWindow() : this, QStringLiteral("重命名"),
                                 QStringLiteral("文件名对目标文件夹可能过长，您可以尝试路径名较短的位置!"), 0,
                                 QStringLiteral(":/common/Common/tip.png"));
        return;
    }
    // The list and the item are copies, because the event loop below lets the model change while
    // the user types.
    const QuorixPC::FileInfoList items = m_model->files();
    int position = -1;
    for (int i = 0; i < items.size() && position < 0; ++i)
        if (items.at(i).selected)
            position = i;
    if (position < 0)
        return;
    const QuorixPC::FileInfo item = items.at(position);

    const QRect geometry = nameEditorGeometry(position);
    m_nameEditor->setGeometry(geometry);
    setEditorPosition(geometry.topLeft());
    m_nameEditor->setFont(GetDpiFont(g_config.dpiScale, 57, QStringLiteral("微软雅黑")));
    // The editor shows the name as the view does, its controls and breaks as marks; what the user
    // leaves as it was keeps its characters when the name is read back.
    m_renamedName = item.name;
    const QString shown = PlainText::shown(item.name);
    m_nameEditor->setPlainText(shown);
    QTextCursor cursor = m_nameEditor->textCursor();
    // Preselects the part before the last dot: "photo" in "photo.jpg", "archive.tar" in
    // "archive.tar.gz". Folders and names without a dot are selected whole. The length is measured
    // on the shown text, since that is what the cursor counts in.
    const int dot = item.name.lastIndexOf(QLatin1Char('.'));
    cursor.setPosition(0);
    cursor.setPosition(item.dir || dot < 0 ? shown.size() : PlainText::shown(item.name.left(dot)).size(),
                       QTextCursor::KeepAnchor);
    m_nameEditor->setTextCursor(cursor);
    m_nameEditor->verticalScrollBar()->setValue(0);

    // The editor can be deleted while the loop runs; the guarded pointer turns null then and the
    // name stays empty.
    QPointer<QPlainTextEdit> editor(m_nameEditor);
    // rename() waits here until nameEditorExit is emitted. The connection is made before the
    // editor appears, so an early exit is not missed.
    QEventLoop loop;
    connect(this, &FileView::nameEditorExit, &loop, &QEventLoop::quit);
    m_nameEditor->show();
    m_nameEditor->setFocus();
    m_nameEditor->installEventFilter(this);
    emit m_nameEditor->textChanged();
    loop.exec();

    QString name;
    if (editor) {
        // Must be read before the editor is cleared, as nameEditorText() takes the text from it.
        name = PlainText::fromShown(item.name, nameEditorText());
        m_renamedName.clear();
        editor->clear();
        editor->hide();
    } else {
        qDebug() << "rename: name editor has been deleted";
    }
    // An emptied or unchanged name, or a lost editor, ends the rename without a request.
    if (name.isEmpty() || name == item.name)
        return;
    actions()->applyRename(item, name);
}
