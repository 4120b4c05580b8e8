#pragma once

#include "NavigationTypes.h"

#include <QObject>
#include <QPair>
#include <QStack>
#include <QString>

// The browser's location and its back and forward history, apart from any widget.
//
// Mobile and PC backups share the top folder "backup"; history entries keep them apart by
// storing the first segment as "mobile" or "pcclient", and a step through the history turns
// that back into the area and view type to show.
class NavigationHistory : public QObject
{
    Q_OBJECT
public:
    using Entry = QPair<QString, QString>;  // (path, display path), first segment in stored form

    // Where a history step goes: the location with its area and the view type to show there.
    struct Step {
        QString path;
        QString displayPath;
        WorkStation area = MobileStation;
        int viewType = 0;
    };

    explicit NavigationHistory(QObject *parent = nullptr);

    QString currentPath() const { return m_currentPath; }
    QString currentDisplayPath() const { return m_currentDisplayPath; }
    WorkStation currentArea() const { return m_currentArea; }
    QString previousPath() const { return m_previousPath; }
    QString previousDisplayPath() const { return m_previousDisplayPath; }
    WorkStation previousArea() const { return m_previousArea; }
    const QStack<Entry> &undoStack() const { return m_undoStack; }
    const QStack<Entry> &redoStack() const { return m_redoStack; }
    QString pendingPath() const { return m_pendingPath; }
    bool isHistoryStep() const { return m_historyStep; }

    // Moves to a new location and records the one left behind, unless the move is a search or
    // goes into or out of the safebox.
    void changeLocation(const QString &path, const QString &displayPath, WorkStation area,
                        PathChangedReason reason);
    // A media category: the location becomes the mobile backup's top folder, with no history.
    void enterCategory();

    // Where back and forward go; false when there is nowhere to go.
    bool undo(Step *step);
    bool redo(Step *step);
    void clearUndo();
    void clearRedo();
    // A session ended: nothing of it may show up as "back" in the next one.
    void resetSession();

    // The stored form of a path of an area, and what a stored display path restores.
    static QString storedForm(const QString &path, WorkStation area);
    static Step restore(const QString &path, const QString &displayPath);

signals:
    void enableUndo(bool on);
    void enableRedo(bool on);

private:
    void pushUndoPath(const QString &prevPath, const QString &prevDisplayPath, WorkStation prevArea,
                      const QString &newPath, const QString &newDisplayPath, PathChangedReason reason);

    QString m_currentPath;
    QString m_currentDisplayPath;
    WorkStation m_currentArea = MobileStation;
    QString m_previousPath;
    QString m_previousDisplayPath;
    WorkStation m_previousArea = MobileStation;
    QStack<Entry> m_undoStack;
    QStack<Entry> m_redoStack;
    QString m_pendingPath;
    bool m_historyStep = false;
};
