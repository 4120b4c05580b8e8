#pragma once

#include <QSet>
#include <QString>

// Makes the folders a backup pass needs on the box, each once per pass, one request at a time
// from the pass's own thread, before the first upload into it (or for an empty folder).
class BoxFolderMaker
{
public:
    // A new pass: every folder is asked for again.
    void reset();
    // The box folder, with or without a trailing "/".
    void make(const QString &boxFolder);
    int requests() const { return m_Requests; }

private:
    QSet<QString> m_Made;
    // The folder of the last call, as it was given; made by then (or nothing to make).
    QString m_LastAsked;
    int m_Requests = 0;
};
