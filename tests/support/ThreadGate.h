// Holds another thread inside one of its signals until the test opens the gate: the emitting
// thread cannot go past that point, so what the test reads meanwhile cannot change under it. A
// thread is held for a minute at most, so that a fault (a thread that the test waits for while it
// is held) fails the test instead of hanging it.
#pragma once

#include <QObject>
#include <QSemaphore>

#include <memory>

class ThreadGate
{
public:
    template <typename Sender, typename Signal>
    ThreadGate(Sender *sender, Signal signal) : m_open(std::make_shared<QSemaphore>())
    {
        // The emitter keeps its own reference: it may still be on its way out of the gate when
        // the gate goes.
        m_connection = QObject::connect(
            sender, signal, sender,
            [open = m_open] {
                open->tryAcquire(1, kLongestHoldMs);
                open->release();
            },
            Qt::DirectConnection);
    }
    ~ThreadGate()
    {
        QObject::disconnect(m_connection);
        open();
    }
    ThreadGate(const ThreadGate &) = delete;
    ThreadGate &operator=(const ThreadGate &) = delete;

    // Lets every held thread go, and every later one pass.
    void open()
    {
        if (!m_opened) {
            m_opened = true;
            m_open->release();
        }
    }

private:
    static constexpr int kLongestHoldMs = 60000;
    std::shared_ptr<QSemaphore> m_open;
    QMetaObject::Connection m_connection;
    bool m_opened = false;
};
