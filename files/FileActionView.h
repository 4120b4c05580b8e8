#pragma once

#include "FileRecords.h"

#include <QString>
#include <QVariant>

// What the file actions need of the view they act for (the icon view or the detail view).
class FileActionView
{
public:
    virtual ~FileActionView() = default;

    // The view's selection, in the view's order.
    virtual QuorixPC::FileInfoList actionSelection() const = 0;
    // Lists the shown folder again (the view's onRefresh).
    virtual void refreshView() = 0;
    // Shows a folder: the view's pathChanged with the reason "opened".
    virtual void enterFolder(const QString &path, const QString &clientPath, int workStation) = 0;
    // Hands a file to the main window for opening: the view's OnOpenFileSignal.
    virtual void openFile(const QVariant &info) = 0;
};
