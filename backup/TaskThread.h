#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Runs the tasks handed to it one after the other, in their order, on one thread of its own that
// it keeps from task to task. A pass that reads ahead every few dozen files paid for a new
// thread each time (its stack mapped and unmapped, the allocator's state of a new thread) while
// its own thread was sending. The thread is started by the first task; the destructor lets the
// tasks handed in finish and waits for the thread.
class TaskThread
{
public:
    // name: the thread's name as the kernel shows it (15 characters at most).
    explicit TaskThread(std::string name);
    ~TaskThread();
    TaskThread(const TaskThread &) = delete;
    TaskThread &operator=(const TaskThread &) = delete;

    // Hands task in; its result (or what it throws) comes through the future. Throws
    // std::system_error when the thread cannot be started; the task is then not run.
    template <typename R>
    std::future<R> run(std::function<R()> task)
    {
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::move(task));
        std::future<R> result = packaged->get_future();
        post([packaged] { (*packaged)(); });
        return result;
    }

private:
    void post(std::function<void()> task);
    void loop();

    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};
