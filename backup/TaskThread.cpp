/*
 * Queues tasks under a mutex and runs them outside it, so a long task does not block post(). The
 * first post() starts the thread, loop() takes tasks from the front, and the destructor sets the
 * stop flag, wakes the loop and joins.
 */
#include "TaskThread.h"

#include <pthread.h>

TaskThread::TaskThread(std::string name) : m_name(std::move(name)) {}

TaskThread::~TaskThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void TaskThread::post(std::function<void()> task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { loop(); });  // throws std::system_error; nothing queued
    m_tasks.push_back(std::move(task));
    lock.unlock();
    m_wake.notify_one();
}

void TaskThread::loop()
{
    ::pthread_setname_np(::pthread_self(), m_name.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        // Stopping alone does not end the loop: tasks still queued run first.
        if (m_tasks.empty())
            return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        // Its captures are let go of before the lock is taken again.
        task = nullptr;
        lock.lock();
    }
}
