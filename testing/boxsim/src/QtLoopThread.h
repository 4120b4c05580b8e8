#pragma once
// A thread that runs Qt's event dispatcher for the double's Qt objects (the WebSocket side),
// whether or not the host process made a QCoreApplication.

#include <QAbstractEventDispatcher>
#include <QThread>

namespace boxsim {

class QtLoopThread : public QThread {
 public:
  void finish() {
    requestInterruption();
    // The dispatcher appears once the thread runs; until then there is nothing to wake, and
    // run() sees the interruption before it first waits.
    while (isRunning() && !wait(10)) {
      if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(this))
        dispatcher->wakeUp();
    }
  }

 protected:
  // QThread::exec would build a QEventLoop, which insists on an application object; the
  // dispatcher itself does not.
  void run() override {
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    while (!isInterruptionRequested()) dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    // Let queued deletions run before the thread ends.
    dispatcher->processEvents(QEventLoop::AllEvents);
  }
};

}  // namespace boxsim
