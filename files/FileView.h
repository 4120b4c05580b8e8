#pragma once

#include "FileActionView.h"
#include "FileRecords.h"
#include "NullFileType.h"

#include <QListView>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QVariant>

class FileActions;
class FileBrowserHost;
class FileDelegate;
class FileModel;
class QPlainTextEdit;

// The icon view of the box's files: a grid of icons and names over the one FileModel, with
// thumbnails for pictures and videos. Selection is the model's record bits, changed by its own
// press, release and band rules; Qt's selection model stays empty. It is live while the display
// mode is icons; its refresh, paging and listing-end slots do nothing while the details view is.
class FileView : public QListView, public FileActionView
{
    Q_OBJECT

public:
    // host: the window (not owned). The view creates the model with modelParent as its Qt parent
    // (the main window), so the details view can share it; without one the view owns it.
    explicit FileView(FileBrowserHost *host, QObject *modelParent = nullptr);
    ~FileView() override;

    FileModel *fileModel() const { return m_model; }
    bool isRefreshing() const { return m_refreshing; }
    int thumbnailGeneration() const { return m_generation; }
    QWidget *rubberBand() const { return m_rubberBand; }
    QRect bandRect() const { return m_bandRectView; }
    QPlainTextEdit *nameEditor() const { return m_nameEditor; }
    // The name editor's text, each character as the user left it.
    QString nameEditorText() const;
    void setEditorPosition(const QPoint &position) { m_editorPosition = position; }
    QPoint editorPosition() const { return m_editorPosition; }
    void emitModelChanged() { emit OnModelChangedSignal(); }

    // Selects the items whose grid cells the content rectangle covers.
    void selectItemsInRect(const QRect &rect, bool additive);
    // The grid cell size at the current scale, spacing included.
    static QSize cellSize();

    // File operations (FileViewActions.cpp): the shared actions and what they ask of the view.
    FileActions *actions();
    // Where the name editor of the item at a list position goes: under its icon.
    QRect nameEditorGeometry(int position) const;
    QuorixPC::FileInfoList actionSelection() const override;
    void refreshView() override;
    void enterFolder(const QString &path, const QString &clientPath, int workStation) override;
    void openFile(const QVariant &info) override;

signals:
    void pathChanged(QString path, QString root, int workStation, int reason);
    void nameEditorExit();
    void OnModelChangedSignal();
    void OnUploadFileSignal();
    void OnUploadFolderSignal();
    void OnOpenFileSignal(QVariant file);

public slots:
    void scrollBarChanged(int value);
    void handlePathChanged(const QString &path, const QString &root, int workStation, int reason);
    void fileTypeChanged(const QString &type);
    void sizeChanged(const QSize &size);
    void nameEditorChanged();
    void onRefresh();
    void onLoadThumb();
    void getFilesOver();
    void getFilesAddOver();
    void iconThreadUpdate(int generation);

    // File operations (FileViewActions.cpp).
    bool checkSafeboxPin();
    void open();
    void download();
    void attribute();
    void upload();
    void UploadFolder();
    void onNewDir();
    void rename();
    void delfile();
    void OnShiftInSlot();
    void OnShiftOutSlot();
    void OnShiftInOutOver(bool move, bool ok, QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

private:
    bool isActive() const;
    void showSelectionText();
    void endBand();
    void updateBandAnchor();
    void openSelected();
    // The right button went down: the item or blank menu, at once.
    void openContextMenu(const QModelIndex &index, const QPoint &globalPos);
    void showItemMenu(const QPoint &globalPos);
    void showBlankMenu(const QPoint &globalPos);
    // Calls one of the file actions of this view (open, rename, delfile, ...) when it exists.
    bool invokeAction(const char *slot);
    int pathDepth() const;
    bool renameKeyAllowed() const;
    bool deleteKeyAllowed() const;

    FileBrowserHost *m_host;
    FileModel *m_model = nullptr;
    FileDelegate *m_delegate = nullptr;
    bool m_leftPressed = false;
    QPoint m_pressPosition;
    QPoint m_bandAnchor;
    QPoint m_mousePosition;
    QPointer<QWidget> m_rubberBand;
    Qt::MouseButton m_bandButton = Qt::NoButton;
    QRect m_bandRectView;
    QRect m_bandRectContent;
    QPlainTextEdit *m_nameEditor = nullptr;
    // The name being renamed, which the editor shows with its marks, while a rename runs.
    QString m_renamedName;
    // File operations: made on first use; one PIN check at a time for all icon views.
    FileActions *m_actions = nullptr;
    static bool s_gateBusy;
    QPoint m_editorPosition;
    bool m_refreshing = false;
    int m_generation = 0;
    bool m_controlHeld = false;
    bool m_shiftHeld = false;
};
