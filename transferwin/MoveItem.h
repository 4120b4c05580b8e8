#pragma once

#include "ListRecords.h"
#include "BoxPathText.h"

#include <QWidget>

class ImageButton;
class QLabel;
class QProgressBar;

// One row of the move page: a file-move task the box runs by itself, shown by the moved file's
// name and folder, in progress (a bar) or finished (its time and a button that deletes the record
// on the box).
class MoveItem : public QWidget
{
    Q_OBJECT

public:
    MoveItem(QWidget *parent, const QuorixPC::SpaceTaskInfo &task);

    void setProgress(qint64 moved);
    QString taskId() const { return m_task.pid; }

    // The name a moved path is shown by: its last component.
    static QString fileText(const QStringList &paths);
    // Shows the first path's name and folder, the backup clients' ids by their names where known.
    void showPath(const BoxPathText::ClientNames &clients);
    // True when the first path is a backup path of a client the names do not know.
    bool needsClientName(const BoxPathText::ClientNames &clients) const;
    QString shownText() const;
    QString folderText() const;
    QString shownToolTip() const;
    QString timeText() const;
    int progressValue() const;
    bool isFinishedLook() const;
    ImageButton *deleteButton() const { return m_deleteButton; }

public slots:
    void OnDeleteBtnClickedSlot();
    void OnDpiChanged();

private:
    void buildUi();

    QLabel *m_iconLabel = nullptr;
    QLabel *m_fileLabel = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLabel *m_timeLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    ImageButton *m_deleteButton = nullptr;
    QuorixPC::SpaceTaskInfo m_task;
};
