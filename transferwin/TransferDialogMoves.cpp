// The move page of the transfer window: the box's own file-move tasks, in progress and finished.
#include "TransferDialog.h"

#include "BakUserListThread.h"
#include "GlobalConfig.h"
#include "ImageButton.h"
#include "MoveItem.h"
#include "NoFocusRectangleStyle.h"
#include "StartRequest.h"
#include "TransfView.h"
#include "TransferWindowHost.h"
#include "getSpaceTaskThread.h"
#include "operaSpaceTaskThread.h"

#include <QLabel>
#include <QListWidget>
#include <QMutexLocker>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using QuorixPC::SpaceTaskInfo;
using QuorixPC::SpaceTaskInfoList;

// Builds the page from top to bottom: the clear button, the tasks in progress, then the finished
// ones. It must become the third page of m_mainStack, because the click and refresh slots select
// it as index 2.
void TransferDialog::buildMovePage()
{
    auto *page = new QWidget(m_mainStack);
    auto *layout = new QVBoxLayout(page);
    m_moveClearButton = new ImageButton(page);
    m_moveClearButton->setObjectName(QStringLiteral("MoveClearBtn"));
    m_moveClearButton->setIconSize(16, 16);
    m_moveClearButton->setNormalPixmap(QStringLiteral(":/backups/backups/Delete_N_2x.png"));
    m_moveClearButton->setDisabledPixmap(QStringLiteral(":/backups/backups/Delete_D_2x.png"));
    m_moveClearButton->setHoverPixmap(QStringLiteral(":/backups/backups/Delete_H_2x.png"));
    m_moveClearButton->setPressedPixmap(QStringLiteral(":/backups/backups/Delete_P_2x.png"));
    m_moveClearButton->setText(tr("清空记录"));
    connect(m_moveClearButton, &QPushButton::clicked, this, &TransferDialog::OnDeleteMoveSlot);

    // Makes a new line on each call, since one widget cannot stand in two places of a layout.
    auto makeLine = [page] {
        auto *line = new QWidget(page);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("QWidget{background-color:#1F1E21;}"));
        return line;
    };
    m_movingHeading = new QLabel(tr("正在进行"), page);
    m_moveDoneHeading = new QLabel(tr("已完成"), page);
    m_movingList = new QListWidget(page);
    m_movingList->setObjectName(QStringLiteral("MovingList"));
    m_moveDoneList = new QListWidget(page);
    m_moveDoneList->setObjectName(QStringLiteral("MoveDoneList"));
    for (QListWidget *list : {m_movingList, m_moveDoneList}) {
        auto *style = new NoFocusRectangleStyle;
        // setStyle does not take ownership of a style, so the list is made its parent and deletes
        // it.
        style->setParent(list);
        list->setStyle(style);
    }
    layout->addWidget(m_moveClearButton, 0, Qt::AlignRight);
    layout->addWidget(makeLine());
    layout->addWidget(m_movingHeading);
    layout->addWidget(m_movingList);
    layout->addWidget(makeLine());
    layout->addWidget(m_moveDoneHeading);
    layout->addWidget(m_moveDoneList);
    m_mainStack->addWidget(page);
}

void TransferDialog::connectSpaceTaskPoller()
{
    if (getSpaceTaskThread *poller = m_host ? m_host->spaceTaskThread() : nullptr)
        connect(poller, &getSpaceTaskThread::updatasig, this, &TransferDialog::OnMoveRefresh);
}

// Shows the page at once from the rows that earlier reports left behind; the next report then
// corrects the choice. Clearing m_pendingPage keeps a history answer still on its way from
// choosing a page over this one, and clearing m_clientNamesAsked allows one new request for names
// during this showing.
void TransferDialog::OnMoveBtnClickedSlot()
{
    m_transfView->stopRefresh();
    m_pendingPage = -1;
    m_clientNamesAsked = false;
    if (getSpaceTaskThread *poller = m_host ? m_host->spaceTaskThread() : nullptr; poller && poller->isPaused())
        poller->resume();
    m_mainStack->setCurrentIndex(!m_movingRows.isEmpty() || !m_moveDoneIds.isEmpty() ? 2 : 0);
}

// Brings both lists in line with a report, which is taken as the full set of tasks and not as a
// change to the last one. Reports that come while another tab is checked are dropped, as they
// would switch m_mainStack away from that tab's page.
void TransferDialog::OnMoveRefresh(const QVariant &value)
{
    if (!m_moveTab->isChecked())
        return;
    const SpaceTaskInfoList tasks = value.value<SpaceTaskInfoList>();
    m_mainStack->setCurrentIndex(tasks.isEmpty() ? 0 : 2);
    m_moveClearButton->setVisible(!tasks.isEmpty());

    // Held for the whole update. AddMovingItem and AddMoveDoneItem must not lock it themselves: a
    // QMutex is not recursive by default, so they would block forever.
    QMutexLocker lock(&m_moveMutex);
    // Starts as all finished ids known so far; AddMoveDoneItem strikes out those still reported,
    // and what is left has gone from the box. With a and b known and a report of finished b and c,
    // b is struck out, c gets a row and a loses its row.
    QSet<QString> remaining = m_moveDoneIds;
    for (const SpaceTaskInfo &task : tasks) {
        // State 1 alone counts as in progress; any other value puts the task among the finished
        // ones.
        if (task.state == 1)
            AddMovingItem(task);
        else
            AddMoveDoneItem(task, remaining);
    }
    // Comes after the rows are added, because it asks them which names they lack.
    askClientNamesIfNeeded();
    for (const QString &id : qAsConst(remaining)) {
        for (int i = 0; i < m_moveDoneList->count(); ++i) {
            auto *row = qobject_cast<MoveItem *>(m_moveDoneList->itemWidget(m_moveDoneList->item(i)));
            if (row && row->taskId() == id) {
                takeRow(m_moveDoneList, i);
                break;
            }
        }
        // Changing m_moveDoneIds is possible here because the loop runs over the separate set.
        m_moveDoneIds.remove(id);
    }
}

// A task already shown only gets its new progress. A new one gets a row that is entered in
// m_movingRows under its pid, where the next report finds it.
void TransferDialog::AddMovingItem(const SpaceTaskInfo &task)
{
    if (MoveItem *row = m_movingRows.value(task.pid)) {
        row->setProgress(qint64(task.len));
        return;
    }
    auto *row = new MoveItem(m_movingList, task);
    row->showPath(clientNames());
    auto *item = new QListWidgetItem(m_movingList);
    m_movingList->addItem(item);
    m_movingList->setItemWidget(item, row);
    m_movingRows.insert(task.pid, row);
}

void TransferDialog::AddMoveDoneItem(const SpaceTaskInfo &task, QSet<QString> &remaining)
{
    // The map entry goes together with the row, or a later report would reach for a row that has
    // left the list. A task first seen when already finished has no entry, and the search is
    // skipped.
    if (m_movingRows.remove(task.pid) > 0) {
        for (int i = 0; i < m_movingList->count(); ++i) {
            auto *row = qobject_cast<MoveItem *>(m_movingList->itemWidget(m_movingList->item(i)));
            if (row && row->taskId() == task.pid) {
                takeRow(m_movingList, i);
                break;
            }
        }
    }
    if (m_moveDoneIds.contains(task.pid)) {
        remaining.remove(task.pid);
        return;
    }
    auto *row = new MoveItem(m_moveDoneList, task);
    row->showPath(clientNames());
    auto *item = new QListWidgetItem(m_moveDoneList);
    m_moveDoneList->addItem(item);
    m_moveDoneList->setItemWidget(item, row);
    m_moveDoneIds.insert(task.pid);
}

// Merges into a copy, so m_clientNames keeps only what the box answered. The main window's names
// are inserted last and replace the box's name for the same client.
BoxPathText::ClientNames TransferDialog::clientNames() const
{
    BoxPathText::ClientNames names = m_clientNames;
    const BoxPathText::ClientNames listed = BoxPathText::fromBackupClients(g_config.backupClients);
    for (auto it = listed.constBegin(); it != listed.constEnd(); ++it)
        names.insert(it.key(), it.value());
    return names;
}

QList<MoveItem *> TransferDialog::moveRows() const
{
    QList<MoveItem *> rows;
    for (QListWidget *list : {m_movingList, m_moveDoneList})
        for (int i = 0; i < list->count(); ++i)
            if (auto *row = qobject_cast<MoveItem *>(list->itemWidget(list->item(i))))
                rows << row;
    return rows;
}

void TransferDialog::askClientNamesIfNeeded()
{
    // A backup folder is named by the client that backs up into it; the box lists the clients'
    // names. Asked once per showing of the page, and only when a row needs a name not yet known.
    if (m_clientNamesAsked)
        return;
    const BoxPathText::ClientNames names = clientNames();
    const QList<MoveItem *> rows = moveRows();
    // Also true when there are no rows at all. The flag then stays false, so a later report can
    // still lead to a request.
    if (std::none_of(rows.begin(), rows.end(), [&names](MoveItem *row) { return row->needsClientName(names); }))
        return;
    // Set before the request starts, so that reports arriving during the wait do not start
    // another. It stays set after an error; the next click on the tab clears it.
    m_clientNamesAsked = true;
    startRequest(
        new BakUserListThread, this, &BakUserListThread::myfinished,
        [this](QVariant list) {
            const BoxPathText::ClientNames listed =
                BoxPathText::fromBackupClients(list.value<QuorixPC::UuidnameInfoList>());
            for (auto it = listed.constBegin(); it != listed.constEnd(); ++it)
                m_clientNames.insert(it.key(), it.value());
            const BoxPathText::ClientNames known = clientNames();
            // The rows are collected again because reports may have added or removed some while
            // the request ran.
            for (MoveItem *row : moveRows())
                row->showPath(known);
        },
        &BakUserListThread::myerror, [](int, QString) {
            // The rows keep the folders without the client's name.
        });
}

void TransferDialog::OnDeleteMoveSlot()
{
    QStringList ids;
    {
        // The lock covers just the copying of the ids and is released before the request starts.
        QMutexLocker lock(&m_moveMutex);
        ids = QStringList(m_moveDoneIds.begin(), m_moveDoneIds.end());
    }
    // Nothing waits for the answer; the rows go when a later report no longer lists their tasks.
    startRequest(new operaSpaceTaskThread(ids, QStringLiteral("delete")), this);
}
