#include "BoxFolderMaker.h"

#include "CreateDirThread.h"

#include <QDebug>

void BoxFolderMaker::reset()
{
    m_Made.clear();
}

void BoxFolderMaker::make(const QString &boxFolder)
{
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
    request.start(QThread::InheritPriority);
    request.wait();
}
