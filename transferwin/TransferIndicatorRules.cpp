/*
 * Decides from the states passed in, keeping none of its own, whether a transfer button looks busy
 * or idle or stays as it is, and words the retry question.
 */
#include "TransferIndicatorRules.h"

#include <QCoreApplication>

// Pairs 0 with 1 and 2 with 3; -1 marks an unknown list, for which afterStateChange changes
// nothing.
int TransferIndicatorRules::otherDirection(int list)
{
    switch (list) {
    case 0:
        return 1;
    case 1:
        return 0;
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return -1;
    }
}

TransferIndicatorRules::Look TransferIndicatorRules::afterStateChange(int list, TransferState state,
                                                                     TransferState otherState, PassState backupState)
{
    if (otherDirection(list) < 0)
        return Unchanged;
    // An empty list leaves the decision to its partner: uploads done while downloads remain still
    // gives Busy.
    if (state == Empty)
        state = otherState;
    if (state != Empty)
        return Busy;
    // A running backup pass shows on the normal transfer button as well.
    if (buttonOf(list) == NormalButton && backupState != PassState::Idle)
        return Unchanged;
    return Idle;
}

TransferIndicatorRules::Look TransferIndicatorRules::afterBackupOver(TransferState uploads, TransferState downloads)
{
    const TransferState state = uploads == Empty ? downloads : uploads;
    // Remaining transfers keep the current look.
    return state == Empty ? Idle : Unchanged;
}

QString TransferIndicatorRules::failedFilesText(const QString &folder, int failed)
{
    return QCoreApplication::translate("TitleWidget", "上传文件夹  ") + folder
           + QCoreApplication::translate("TitleWidget", "  时") + QString::number(failed)
           + QCoreApplication::translate("TitleWidget", "个文件\n发生错误，是否重新尝试上传");
}
