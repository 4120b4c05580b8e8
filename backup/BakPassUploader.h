#pragma once

#include "BakThread.h"

#include <memory>

// The one upload thread of a backup pass (the full one or the incremental one), made when the
// pass first needs it and given each later file. Both passes wire it the same way: pause, resume
// and cancel reach the upload from the GUI thread at once; the end of an upload reaches the
// pass's wait directly, not through the GUI thread, which may itself be waiting for the pass.
class BakPassUploader
{
public:
    template <class Pass>
    static BakThread *take(Pass *pass, std::unique_ptr<BakThread> &holder,
                           const QuorixPC::BakFileInfo &file)
    {
        if (holder) {
            holder->setFileInfo(file);
            return holder.get();
        }
        holder = std::make_unique<BakThread>(file);
        BakThread *upload = holder.get();
        QObject::connect(pass, &Pass::pause, upload, &BakThread::pause, Qt::DirectConnection);
        QObject::connect(pass, &Pass::resume, upload, &BakThread::resume, Qt::DirectConnection);
        QObject::connect(pass, &Pass::cancel, upload, &BakThread::cancel, Qt::DirectConnection);
        QObject::connect(upload, &BakThread::valuechange, pass, &Pass::onValueChanged);
        QObject::connect(upload, &BakThread::speedchanged, pass, &Pass::onSpeedChanged);
        QObject::connect(upload, &BakThread::isrunning, pass, &Pass::isitemrunning,
                         Qt::DirectConnection);
        QObject::connect(upload, &BakThread::todonext, pass, &Pass::torun, Qt::DirectConnection);
        return upload;
    }
};
