// The process as the client starts it: however many request threads run at once, their memory
// comes from a few allocator heaps that later threads reuse.

#include "ProcessStart.h"

#include <QtTest>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

// The heaps the allocator has made so far, as it lists them itself.
int allocatorHeaps()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = ::open_memstream(&text, &size);
    if (!out)
        return -1;
    ::malloc_info(0, out);
    std::fclose(out);
    const int heaps = QByteArray(text, int(size)).count("<heap nr=");
    std::free(text);
    return heaps;
}

// Runs `count` threads that each allocate while all of them are alive, the case in which the
// allocator would give each its own heap.
void runThreadsTogether(int count)
{
    std::mutex mutex;
    std::condition_variable allArrived;
    int arrived = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            std::vector<char> block(4096 + 64 * size_t(i), 'x');
            std::unique_lock<std::mutex> lock(mutex);
            if (++arrived == count)
                allArrived.notify_all();
            allArrived.wait(lock, [&] { return arrived == count; });
        });
    }
    for (std::thread &t : threads)
        t.join();
}

}  // namespace

class ProcessStartTest : public QObject
{
    Q_OBJECT
private slots:
    void threadsShareAFewAllocatorHeaps()
    {
        for (int round = 0; round < 5; ++round)
            runThreadsTogether(16);
        const int heaps = allocatorHeaps();
        QVERIFY2(heaps >= 1, "the allocator listed no heap");
        QVERIFY2(heaps <= ProcessStart::kAllocatorArenas, qPrintable(QString::number(heaps)));
    }
};

int main(int argc, char **argv)
{
    ProcessStart::beforeAnyThread();
    QCoreApplication app(argc, argv);
    ProcessStartTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProcessStartTest.moc"
