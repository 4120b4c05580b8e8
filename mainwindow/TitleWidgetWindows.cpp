// The windows the title bar opens: the backup settings and the two transfer lists. Their
// buttons stay disabled until the windows themselves are part of the bar.
#include "TitleWidget.h"

#include "TransfControlThread.h"
#include "WorkerThreadHolder.h"

void TitleWidget::OnBtnTransferSlot()
{
}

void TitleWidget::OnBtnSafeBoxTransferSlot()
{
}

void TitleWidget::startSession()
{
    // The unfinished transfers of this user and box come back into their lists.
    if (TransfControlThread *control = WorkerThreadHolder::instance()->transfControlThread())
        control->loadTasks();
}
