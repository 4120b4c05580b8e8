#pragma once
// A thread that runs Qt's event dispatcher for the double's Qt objects (the WebSocket side),
// whether or not the host process made a QCoreApplication.

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QTimer>

namespace boxsim {

class QtLoopThread : public QThread {
 public:
  void finish() {
    requestInterruption();
    wait();
  }

 protected:
  // QThread::exec would build a QEventLoop, which insists on an application object; the
  // dispatcher itself does not.
  void run() override {
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // The loop looks for the interruption on every tick, so finish() need not wake this thread's
    // dispatcher from another thread (Qt hands the dispatcher over without an order
    // ThreadSanitizer can see).
    QTimer tick;
    tick.start(20);
    while (!isInterruptionRequested()) dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    // Let queued deletions run before the thread ends.
    dispatcher->processEvents(QEventLoop::AllEvents);
  }
};

}  // namespace boxsim
