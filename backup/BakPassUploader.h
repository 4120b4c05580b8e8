#pragma once

#include "BakThread.h"

#include <memory>

// The one uploader of a backup pass (the full one or the incremental one), made when the pass
// first needs it and given each later file. Both passes wire it the same way: pause, resume and
// cancel reach the upload from the GUI thread at once; progress and the end of an upload reach
// the pass directly, not through the GUI thread, which may itself be waiting for the pass.
class BakPassUploader
{
public:
    template <class Pass>
    static BakThread *take(Pass *pass, std::unique_ptr<BakThread> &holder,
                           const QuorixPC::BakFileInfo &file, const QString &recordId = QString())
    {
        if (holder) {
            holder->setFileInfo(file, recordId);
            return holder.get();
        }
        holder = std::make_unique<BakThread>(file, recordId);
        BakThread *upload = holder.get();
        QObject::connect(pass, &Pass::pause, upload, &BakThread::pause, Qt::DirectConnection);
        QObject::connect(pass, &Pass::resume, upload, &BakThread::resume, Qt::DirectConnection);
        QObject::connect(pass, &Pass::cancel, upload, &BakThread::cancel, Qt::DirectConnection);
        // The progress reaches the pass's relays on the uploading thread (the pass's own); the
        // windows connected to the relayed signals get it through their own event loop. A hop
        // through the GUI thread for every report would wake it only to emit again.
        QObject::connect(upload, &BakThread::valuechange, pass, &Pass::onValueChanged,
                         Qt::DirectConnection);
        QObject::connect(upload, &BakThread::speedchanged, pass, &Pass::onSpeedChanged,
                         Qt::DirectConnection);
        QObject::connect(upload, &BakThread::isrunning, pass, &Pass::isitemrunning,
                         Qt::DirectConnection);
        QObject::connect(upload, &BakThread::todonext, pass, &Pass::torun, Qt::DirectConnection);
        return upload;
    }
};
