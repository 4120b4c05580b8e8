#pragma once

#include "LocalFile.h"

#include <QtGlobal>

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaro::transfers {

// Puts the bytes of one download request into its file. On a fast road the thread that receives
// the reply is the slowest part of a download: it copies every byte out of the socket and then
// again into the page cache. Once a reply has proved large, the second copy moves to a thread of
// its own, which takes the bytes in larger blocks while the next ones arrive. A small reply is
// written as it comes, with no thread and no copy.
//
// The file is the writer's from the first put until finish; everything taken has reached the file
// (or failed to) once finish returns. After a failed write nothing more is written, so the file
// never holds bytes beyond a hole.
class DownloadWriter
{
public:
    // Bytes of a reply written on the receiving thread before the writer thread starts.
    static constexpr qint64 kWrittenAtOnce = 1024 * 1024;
    static constexpr size_t kBlockBytes = 256 * 1024;
    static constexpr size_t kBlocks = 16;
    // Each side wakes the other only once a batch is waiting for it: two threads that wake each
    // other for every block are kept on one core by the scheduler and take turns instead of
    // working side by side.
    static constexpr size_t kWakeWriterAt = 4;
    static constexpr size_t kWakeReceiverAt = kBlocks / 2;

    explicit DownloadWriter(LocalFile &file);
    ~DownloadWriter();
    DownloadWriter(const DownloadWriter &) = delete;
    DownloadWriter &operator=(const DownloadWriter &) = delete;

    // Takes size bytes for the file, after those taken before. False once any write has failed
    // (this one or an earlier one); the bytes are then dropped.
    bool put(const char *data, qint64 size);
    // Writes everything taken and stops the thread; false when any write failed. The file is the
    // caller's again.
    bool finish();

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
    };

    void start();
    // A free block to fill, or -1 once a write has failed.
    int takeFree();
    void handOver(int block);
    void writeBlocks();

    LocalFile &m_file;
    qint64 m_writtenAtOnce = 0;
    bool m_withoutThread = false;
    bool m_failedHere = false;
    int m_filling = -1;
    std::array<Block, kBlocks> m_blocks;

    std::mutex m_mutex;
    std::condition_variable m_readyOrStop;
    std::condition_variable m_freeOrFailed;
    std::deque<int> m_ready;
    std::vector<int> m_free;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_writerWaits = false;
    bool m_receiverWaits = false;
    std::thread m_thread;
};

} // namespace tessaro::transfers
