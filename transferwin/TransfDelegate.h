#pragma once

#include <QPoint>
#include <QStyledItemDelegate>

#include <memory>

class QAbstractItemView;
class QPushButton;
class TransfModel;

// Paints the history rows of a transfer list with their buttons (open file, show in folder,
// retry, delete record) and turns clicks on those buttons into signals.
class TransfDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum Mode { None = 0, Hover = 1, Pressed = 2 };
    enum Button { NoButton = 0, OpenFile, OpenFolder, Retry, Delete };

    explicit TransfDelegate(TransfModel *model);
    ~TransfDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Which button a cell holds for a list and a record status.
    static Button buttonAt(bool safeboxList, int status, int column);
    // The button's square inside a cell at a display scale.
    static QRect buttonRect(const QRect &cell, double scale);

    int mode() const { return m_mode; }
    int stateRow() const { return m_row; }
    int stateColumn() const { return m_column; }

    // The pointer has left the view or its rows: no button keeps its pointer-over picture.
    void clearPointerState(QAbstractItemView *view);

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // The view asks again for a tip once the pointer rests: over a button the button's tip is
    // the answer, or the view would take the cell's empty tip and hide the one shown.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

signals:
    void redoitem(const QVariant &record);
    void openfile(const QString &localPath);
    void opendir(const QString &localPath);
    void deltiem(int row, const QString &id);
    void OnOpenUpdateDir(const QString &boxPath);

private:
    // The tip of the button under pos in a cell; empty where the pointer is on no button.
    QString buttonTip(const QModelIndex &index, const QRect &cell, const QPoint &pos) const;
    QPushButton *templateFor(Button button) const;
    QString pictureFor(Button button, int mode) const;
    void setState(int mode, int row, int column, const QStyleOptionViewItem &option);

    TransfModel *m_model;
    QPoint m_lastPos;
    std::unique_ptr<QPushButton> m_retryTemplate;
    std::unique_ptr<QPushButton> m_openFileTemplate;
    std::unique_ptr<QPushButton> m_openFolderTemplate;
    std::unique_ptr<QPushButton> m_deleteTemplate;
    int m_mode = None;
    int m_row = -1;
    int m_column = -1;
};
