/*
 * Tracks where the browser is and was, and keeps stacks of locations for back and forward.
 * changeLocation() shifts the current location to the previous one and lets pushUndoPath() decide
 * what the stacks keep. undo() and redo() pop an entry and return it as a Step but leave the
 * location alone; a changeLocation() with ReasonHistory then moves there and ends the step.
 * Between the two calls m_historyStep protects the redo stack, and after undo() m_pendingPath
 * names the path expected to arrive.
 */
#include "NavigationHistory.h"

#include <QDebug>

namespace {

const QString kBackupRoot = QStringLiteral("backup/");

// The text before the first "/" replaced; a value without "/" has no first segment to replace.
QString replaceFirstSegment(const QString &value, const QString &segment)
{
    // The slash stays with the rest, so "backup/a" with "mobile" gives "mobile/a", and "backup/"
    // gives "mobile/".
    const int slash = value.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return value;
    return segment + value.mid(slash);
}

}  // namespace

NavigationHistory::NavigationHistory(QObject *parent) : QObject(parent)
{
    resetSession();
}

QString NavigationHistory::storedForm(const QString &path, WorkStation area)
{
    if (area == MobileStation)
        return replaceFirstSegment(path, QStringLiteral("mobile"));
    if (area == PcStation)
        return replaceFirstSegment(path, QStringLiteral("pcclient"));
    return path;
}

NavigationHistory::Step NavigationHistory::restore(const QString &path, const QString &displayPath)
{
    Step step;
    step.path = path;
    step.displayPath = displayPath;
    bool backup = false;
    // The display path alone decides the area; path just has its first segment swapped.
    // "pcclient/d/x" comes back as "backup/d/x" with PcStation and view type 7. An unknown prefix
    // keeps both texts and the Step defaults, MobileStation and 0.
    if (displayPath.startsWith(QLatin1String("pcclient/"), Qt::CaseInsensitive)) {
        step.area = PcStation;
        step.viewType = 7;
        backup = true;
    } else if (displayPath.startsWith(QLatin1String("mobile/"), Qt::CaseInsensitive)) {
        step.area = MobileStation;
        step.viewType = 0;
        backup = true;
    } else if (displayPath.startsWith(QLatin1String("safebox/"), Qt::CaseInsensitive)) {
        step.area = SafeboxStation;
        step.viewType = 6;
    } else if (displayPath.startsWith(QLatin1String("share/"), Qt::CaseInsensitive)) {
        step.area = ShareStation;
        step.viewType = 5;
    }
    if (backup) {
        step.path = replaceFirstSegment(path, QStringLiteral("backup"));
        step.displayPath = replaceFirstSegment(displayPath, QStringLiteral("backup"));
    }
    return step;
}

void NavigationHistory::changeLocation(const QString &path, const QString &displayPath, WorkStation area,
                                       PathChangedReason reason)
{
    m_previousPath = m_currentPath;
    m_previousDisplayPath = m_currentDisplayPath;
    m_previousArea = m_currentArea;
    m_currentPath = path;
    m_currentDisplayPath = displayPath;
    m_currentArea = area;

    const QString safebox = QStringLiteral("safebox");
    // An unrecorded move skips pushUndoPath() altogether, so it neither adds a back entry nor
    // clears the forward ones.
    const bool unrecorded = reason == ReasonSearch || m_previousArea == SafeboxStation || area == SafeboxStation
                            || path.startsWith(safebox) || m_previousPath.startsWith(safebox);
    if (!unrecorded)
        pushUndoPath(m_previousPath, m_previousDisplayPath, m_previousArea, path, displayPath, reason);
}

void NavigationHistory::enterCategory()
{
    m_previousPath = m_currentPath;
    m_previousDisplayPath = m_currentDisplayPath;
    m_previousArea = m_currentArea;
    m_currentPath = kBackupRoot;
    m_currentDisplayPath = kBackupRoot;
    m_currentArea = MobileStation;
}

void NavigationHistory::pushUndoPath(const QString &prevPath, const QString &prevDisplayPath, WorkStation prevArea,
                                     const QString &newPath, const QString &newDisplayPath, PathChangedReason reason)
{
    Q_UNUSED(newDisplayPath);
    // m_currentArea already holds the new area here, so this compares the area left with the one
    // entered. The same path in another area, such as "backup/" for mobile and PC, is a real move.
    if (newPath == prevPath && prevArea == m_currentArea && reason != ReasonAreaSwitch) {
        qDebug("忽略重复信号");
        // A history step that lands where the browser already is must still end, or the next
        // ordinary move would keep stale redo entries.
        if (reason == ReasonHistory) {
            m_historyStep = false;
            m_pendingPath.clear();
        }
        return;
    }

    const QString storedPath = storedForm(prevPath, prevArea);
    const QString storedDisplay = storedForm(prevDisplayPath, prevArea);
    // After undo() the arriving path equals m_pendingPath, and the location left is already on the
    // redo stack; pushing it here too would make back return to it. redo() sets no pending path,
    // so its move normally records the location left.
    if (newPath != m_pendingPath) {
        const Entry top = m_undoStack.isEmpty() ? Entry() : m_undoStack.top();
        // A location without a path or a display path cannot be shown again (the one before the
        // first change of a session), so it never becomes a back entry.
        if (storedPath.isEmpty() || storedDisplay.isEmpty()) {
            qDebug("empty location, not added to undo stack");
        } else if (top.first != storedPath) {
            m_undoStack.push(Entry(storedPath, storedDisplay));
            qDebug("Add %s to undo stack", qUtf8Printable(storedPath));
            emit enableUndo(true);
        } else {
            qDebug("重复的路径，取消添加到 undoStack");
        }
    }
    // An ordinary move starts a new branch, which makes the forward entries obsolete.
    if (reason != ReasonHistory && !m_historyStep)
        clearRedo();
    if (reason == ReasonHistory) {
        m_historyStep = false;
        m_pendingPath.clear();
    }
}

bool NavigationHistory::undo(Step *step)
{
    m_pendingPath.clear();
    const QString current = storedForm(m_currentPath, m_currentArea);
    bool found = false;
    Entry entry;
    // Entries equal to the current location are dropped for good, since going back to them would
    // show no change.
    while (!m_undoStack.isEmpty()) {
        entry = m_undoStack.pop();
        if (entry.first != current) {
            found = true;
            break;
        }
    }
    Step restored;
    if (found) {
        m_historyStep = true;
        m_pendingPath = entry.first;
        restored = restore(entry.first, entry.second);
        m_redoStack.push(Entry(current, storedForm(m_currentDisplayPath, m_currentArea)));
        qDebug("Add %s to redo stack", qUtf8Printable(current));
        emit enableRedo(true);
    }
    if (m_undoStack.isEmpty())
        emit enableUndo(false);
    if (!found)
        return false;
    // The arriving path has "backup" as its first segment, not the stored "mobile" or "pcclient",
    // so the restored form is what pushUndoPath() can match.
    m_pendingPath = restored.path;
    if (m_pendingPath.isEmpty())
        return false;
    *step = restored;
    return true;
}

bool NavigationHistory::redo(Step *step)
{
    Entry entry;
    Step restored;
    if (!m_redoStack.isEmpty()) {
        entry = m_redoStack.pop();
        m_historyStep = true;
        restored = restore(entry.first, entry.second);
    }
    if (m_redoStack.isEmpty())
        emit enableRedo(false);
    // An empty stack leaves restored.path empty, and *step stays untouched.
    if (restored.path.isEmpty())
        return false;
    *step = restored;
    return true;
}

void NavigationHistory::clearUndo()
{
    m_undoStack.clear();
    emit enableUndo(false);
}

void NavigationHistory::clearRedo()
{
    m_redoStack.clear();
    emit enableRedo(false);
}

void NavigationHistory::resetSession()
{
    clearUndo();
    clearRedo();
    // The display path stays empty, which keeps this starting location out of the back entries on
    // the first move.
    m_currentPath = kBackupRoot;
    m_currentDisplayPath.clear();
    m_currentArea = MobileStation;
    m_previousPath.clear();
    m_previousDisplayPath.clear();
    m_previousArea = MobileStation;
    m_pendingPath.clear();
    m_historyStep = false;
}
