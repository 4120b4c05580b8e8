#pragma once

#include <QObject>
#include <QStringList>

// Looks whether backup folders that went away are there again. Lives on a thread of its own: a
// hung network mount or a slow stick can hold the open and the stat of a folder for as long as
// it likes, and the window must not wait for them.
class FolderReturnCheck : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    // folders[i] went away; roots[i] is the top of its slot, remembered as a mount point when it
    // is one once folders[i] is back. Answers with looked().
    void look(const QStringList &folders, const QStringList &roots);

signals:
    // Those of the folders looked at that are there again.
    void looked(const QStringList &back);
};
