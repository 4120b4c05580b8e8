#include "BoxFolderMaker.h"

#include "CreateDirThread.h"
#include "StartRequest.h"

#include <QDebug>

void BoxFolderMaker::reset()
{
    m_Made.clear();
    m_LastAsked = QString();
}

void BoxFolderMaker::make(const QString &boxFolder)
{
    // A burst of files in one folder asks for it once per file: the answer, the same each time,
    // needs no copy of the name.
    if (!m_LastAsked.isNull() && boxFolder == m_LastAsked)
        return;
    m_LastAsked = boxFolder;
    QString path = boxFolder;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || m_Made.contains(path))
        return;
    m_Made.insert(path);
    ++m_Requests;
    CreateDirThread request(path, 0);
    QObject::connect(&request, &CreateDirThread::myerror, &request,
                     [path](int code, const QString &text) {
                         qWarning().noquote()
                             << QStringLiteral("backup folder %1 not made: %2 %3").arg(path).arg(code).arg(text);
                     },
                     Qt::DirectConnection);
    // The pass's own thread waits for the answer anyway: no thread of its own for each folder.
    runRequestHere(request);
}
