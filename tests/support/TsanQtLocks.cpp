// Linked into every program of the ThreadSanitizer tree only. Debian's Qt is not built with
// ThreadSanitizer: it locks QMutex, ends a QThread and hands an event to another thread with atomics
// and futexes it cannot see, so every access ordered by them would look unordered to it. These
// definitions take the place of Qt's own for our code (and for the other Qt libraries); each calls
// Qt's and tells ThreadSanitizer the order it keeps, as a Qt built with ThreadSanitizer would:
// - a QMutex is taken and let go (QWaitCondition::wait lets it go and takes it again);
// - a QThread's run() has ended once wait() returns true, isFinished() says so or isRunning() no
//   longer does (the thread lets go of the QThread when it emits finished());
// - an event posted to a thread happens before that thread's QObject::event() sees it: every
//   post from our code (a signal's emission, invokeMethod(), postEvent()) lets go before Qt
//   queues the event, as does every wake-up of a thread's glib main context, and every
//   QObject::event() call takes up what they let go; a blocking queued invokeMethod() returns
//   after the delivery's end. Letting go only at the wake-up is not enough: it comes after the
//   event is queued, and a receiving thread already awake (its own timer) can take the event
//   first. This orders more than Qt does (any post before any delivery), which can hide a race,
//   never invent one;
// - a thread's glib main context is made before another thread wakes it;
// - a connection is made before a signal emitted on another thread calls its slot: Qt publishes
//   the connection under its own lock.
// Qt's calls inside libQt5Core itself are bound there and stay unseen; reports that lie wholly in
// them are in tests/tsan-suppressions.txt.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <class Function>
Function qtOwn(const char *symbol)
{
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "TsanQtLocks: Qt has no %s\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

// Every wake-up of a main context lets go of this, and every event delivery takes it up.
char g_eventHandOver;

// Every connection lets go of this once its slot object is made, and every emission takes it up
// before Qt looks for the signal's connections.
char g_connectionHandOver;

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto own = qtOwn<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    own(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto own = qtOwn<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = own(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto own = qtOwn<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    own(this);
}

// A wait lets the mutex go and takes it again inside Qt.
bool QWaitCondition::wait(QMutex *lockedMutex, QDeadlineTimer deadline)
{
    static const auto own =
        qtOwn<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>("_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(lockedMutex);
    const bool woken = own(this, lockedMutex, deadline);
    __tsan_acquire(lockedMutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *lockedMutex, unsigned long time)
{
    static const auto own =
        qtOwn<bool (*)(QWaitCondition *, QMutex *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(lockedMutex);
    const bool woken = own(this, lockedMutex, time);
    __tsan_acquire(lockedMutex);
    return woken;
}

void QThread::start(Priority priority)
{
    static const auto own = qtOwn<void (*)(QThread *, Priority)>("_ZN7QThread5startENS_8PriorityE");
    // Emitted on the ending thread after run(); a restart adds another, which does no harm.
    connect(this, &QThread::finished, [this] { __tsan_release(this); });
    own(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto own = qtOwn<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = own(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto own = qtOwn<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = own(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::isFinished() const
{
    static const auto own = qtOwn<bool (*)(const QThread *)>("_ZNK7QThread10isFinishedEv");
    const bool finished = own(this);
    if (finished)
        __tsan_acquire(const_cast<QThread *>(this));
    return finished;
}

bool QThread::isRunning() const
{
    static const auto own = qtOwn<bool (*)(const QThread *)>("_ZNK7QThread9isRunningEv");
    const bool running = own(this);
    if (!running)
        __tsan_acquire(const_cast<QThread *>(this));
    return running;
}

bool QObject::event(QEvent *event)
{
    static const auto own = qtOwn<bool (*)(QObject *, QEvent *)>("_ZN7QObject5eventEP6QEvent");
    __tsan_acquire(&g_eventHandOver);
    const bool handled = own(this, event);
    // A blocking queued call waits for the end of this delivery.
    __tsan_release(&g_eventHandOver);
    return handled;
}

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type,
                                   void *ret)
{
    static const auto own = qtOwn<bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    // Qt lets go of the call's functor before it returns; holding it here as well puts its end
    // after the delivery's, which the acquire below orders.
    const bool blocking = type == Qt::BlockingQueuedConnection;
    if (blocking)
        slot->ref();
    __tsan_release(&g_eventHandOver);
    const bool invoked = own(object, slot, type, ret);
    if (blocking) {
        __tsan_acquire(&g_eventHandOver);
        slot->destroyIfLastRef();
    }
    return invoked;
}

QMetaObject::Connection QObject::connectImpl(const QObject *sender, void **signal, const QObject *receiver,
                                             void **slotPointer, QtPrivate::QSlotObjectBase *slot,
                                             Qt::ConnectionType type, const int *types,
                                             const QMetaObject *senderMetaObject)
{
    static const auto own =
        qtOwn<QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
                                          QtPrivate::QSlotObjectBase *, Qt::ConnectionType, const int *,
                                          const QMetaObject *)>(
            "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    __tsan_release(&g_connectionHandOver);
    return own(sender, signal, receiver, slotPointer, slot, type, types, senderMetaObject);
}

void QMetaObject::activate(QObject *sender, const QMetaObject *metaObject, int localSignalIndex, void **arguments)
{
    static const auto own = qtOwn<void (*)(QObject *, const QMetaObject *, int, void **)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    __tsan_acquire(&g_connectionHandOver);
    // A queued connection posts the emission inside.
    __tsan_release(&g_eventHandOver);
    own(sender, metaObject, localSignalIndex, arguments);
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    static const auto own =
        qtOwn<void (*)(QObject *, QEvent *, int)>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    __tsan_release(&g_eventHandOver);
    own(receiver, event, priority);
}

struct _GMainContext;

// A thread's context (and the eventfd that wakes it) is made on that thread and reaches the
// threads that post to it through Qt's own publication of the thread's dispatcher.
extern "C" _GMainContext *g_main_context_new()
{
    static const auto own = qtOwn<_GMainContext *(*)()>("g_main_context_new");
    _GMainContext *context = own();
    __tsan_release(context);
    return context;
}

extern "C" _GMainContext *g_main_context_default()
{
    static const auto own = qtOwn<_GMainContext *(*)()>("g_main_context_default");
    _GMainContext *context = own();
    __tsan_release(context);
    return context;
}

// QCoreApplication::postEvent wakes the receiving thread's context after queueing the event.
extern "C" void g_main_context_wakeup(_GMainContext *context)
{
    static const auto own = qtOwn<void (*)(_GMainContext *)>("g_main_context_wakeup");
    __tsan_acquire(context);
    __tsan_release(&g_eventHandOver);
    own(context);
}
