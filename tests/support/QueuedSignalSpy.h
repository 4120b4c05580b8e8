// QSignalSpy for a signal emitted on another thread. QSignalSpy appends on the emitting thread
// while the test reads the same list; here each emission is queued into the thread that made the
// spy (the test's), so only that thread touches the list. An emission shows up once that thread
// runs its events: QTRY_* and wait() do; catchUp() takes what the emitter has already sent, for a
// check that follows the emitter's end or a later report of the same emitter.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QTestEventLoop>
#include <QVariant>

class QueuedSignalSpy : public QObject, public QList<QList<QVariant>>
{
public:
    template <typename Signal>
    QueuedSignalSpy(const typename QtPrivate::FunctionPointer<Signal>::Object *sender, Signal signal)
    {
        const QMetaMethod method = QMetaMethod::fromSignal(signal);
        for (int i = 0; i < method.parameterCount(); ++i)
            m_types << method.parameterType(i);
        // The one slot of this class is the first index past QObject's own methods.
        m_connected = QMetaObject::connect(sender, method.methodIndex(), this,
                                           QObject::staticMetaObject.methodCount(), Qt::QueuedConnection);
    }

    bool isValid() const { return bool(m_connected); }

    void catchUp() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

    // True once another emission arrived within timeoutMs.
    bool wait(int timeoutMs = 5000)
    {
        const int before = size();
        catchUp();
        if (size() == before) {
            m_waiting = true;
            m_loop.enterLoopMSecs(timeoutMs);
            m_waiting = false;
        }
        return size() > before;
    }

    int qt_metacall(QMetaObject::Call call, int id, void **args) override
    {
        id = QObject::qt_metacall(call, id, args);
        if (id < 0 || call != QMetaObject::InvokeMetaMethod)
            return id;
        if (id == 0)
            record(args);
        return id - 1;
    }

private:
    void record(void **args)
    {
        QList<QVariant> values;
        for (int i = 0; i < m_types.size(); ++i) {
            if (m_types.at(i) == QMetaType::QVariant)
                values << *reinterpret_cast<const QVariant *>(args[i + 1]);
            else
                values << QVariant(m_types.at(i), args[i + 1]);
        }
        append(values);
        if (m_waiting)
            m_loop.exitLoop();
    }

    QList<int> m_types;
    QMetaObject::Connection m_connected;
    QTestEventLoop m_loop;
    bool m_waiting = false;
};
