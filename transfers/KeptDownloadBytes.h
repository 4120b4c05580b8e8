#pragma once

#include <QStringList>

// The bytes a failed file download kept in its temporary file for the list's retry (a lost
// connection, a full disk). When its record is deleted no retry can come: they go with it.
class KeptDownloadBytes
{
public:
    // row: a task record as the task store holds it. Removes the record's temporary file when
    // the record is a failed file download that kept bytes, and the file is still a plain file
    // of the user's below the download's folder.
    static void dropFor(const QStringList &row);
};
