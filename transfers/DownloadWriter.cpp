/*
 * Starts by writing each piece straight to the file, then switches to a second thread fed through
 * a fixed pool of blocks. put fills one block at a time and queues its index in m_ready;
 * writeBlocks writes it and returns the index to m_free. m_mutex guards both queues and the flags
 * the threads share, while m_failedHere and m_filling belong to the caller's thread.
 */
#include "DownloadWriter.h"

#include <algorithm>
#include <cstring>
#include <exception>

using namespace tessaro::transfers;

DownloadWriter::DownloadWriter(LocalFile &file) : m_file(file) {}

DownloadWriter::~DownloadWriter()
{
    finish();
}

bool DownloadWriter::put(const char *data, qint64 size)
{
    if (m_failedHere)
        return false;
    if (!m_thread.joinable()) {
        // With 1,040,000 bytes already written, a piece of 16,384 makes 1,056,384, above
        // 1,048,576, so the thread starts before that piece. A total of exactly 1 MiB is still
        // written here.
        if (m_writtenAtOnce + size > kWrittenAtOnce && !m_withoutThread)
            start();
        if (!m_thread.joinable()) {
            m_writtenAtOnce += size;
            m_failedHere = !m_file.writeAll(data, size);
            return !m_failedHere;
        }
    }
    while (size > 0) {
        if (m_filling < 0)
            m_filling = takeFree();
        if (m_filling < 0) {
            m_failedHere = true;
            return false;
        }
        Block &block = m_blocks[size_t(m_filling)];
        const size_t part = std::min(size_t(size), kBlockBytes - block.used);
        std::memcpy(block.bytes.get() + block.used, data, part);
        block.used += part;
        data += part;
        size -= qint64(part);
        if (block.used == kBlockBytes) {
            handOver(m_filling);
            m_filling = -1;
        }
    }
    return true;
}

bool DownloadWriter::finish()
{
    if (!m_thread.joinable())
        return !m_failedHere;
    // A partly filled block reaches the file only through this hand-over, since put queues full
    // ones alone.
    if (m_filling >= 0 && m_blocks[size_t(m_filling)].used > 0)
        handOver(m_filling);
    m_filling = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stopping does not discard queued blocks: writeBlocks returns only once m_ready is empty.
        // The join then makes reading m_failed without the lock sound.
        m_stopping = true;
    }
    m_readyOrStop.notify_one();
    m_thread.join();
    m_failedHere = m_failedHere || m_failed;
    return !m_failedHere;
}

void DownloadWriter::start()
{
    m_free.clear();
    m_ready.clear();
    m_stopping = false;
    try {
        for (size_t i = 0; i < kBlocks; ++i) {
            m_blocks[i].bytes.reset(new char[kBlockBytes]);
            m_blocks[i].used = 0;
            m_free.push_back(int(i));
        }
        m_thread = std::thread([this] { writeBlocks(); });
    } catch (const std::exception &) {
        // No thread or memory to spare: the reply is written as it comes, as a small one is.
        m_withoutThread = true;
    }
}

int DownloadWriter::takeFree()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_free.empty() && !m_failed) {
        m_receiverWaits = true;
        // The writer cannot be asleep for want of a batch here: with no block free or being
        // filled, all 16 are queued or being written, well above its threshold of 4.
        m_freeOrFailed.wait(lock, [this] { return m_free.size() >= kWakeReceiverAt || m_failed; });
        m_receiverWaits = false;
    }
    if (m_failed)
        return -1;
    const int block = m_free.back();
    m_free.pop_back();
    return block;
}

void DownloadWriter::handOver(int block)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(block);
        wake = m_writerWaits && m_ready.size() >= kWakeWriterAt;
    }
    if (wake)
        m_readyOrStop.notify_one();
}

void DownloadWriter::writeBlocks()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_ready.empty()) {
            if (m_stopping)
                return;
            m_writerWaits = true;
            m_readyOrStop.wait(lock, [this] { return m_ready.size() >= kWakeWriterAt || m_stopping; });
            m_writerWaits = false;
            continue;
        }
        const int index = m_ready.front();
        m_ready.pop_front();
        const bool skip = m_failed;
        // The disk write runs unlocked so the receiver can go on queueing. The index is in neither
        // queue meanwhile, so this thread alone touches the block.
        lock.unlock();
        Block &block = m_blocks[size_t(index)];
        // Once a write failed, later blocks are dropped: written after a hole they would be
        // bytes at the wrong place.
        const bool written = skip || m_file.writeAll(block.bytes.get(), qint64(block.used));
        block.used = 0;
        lock.lock();
        m_failed = m_failed || !written;
        m_free.push_back(index);
        if (m_receiverWaits && (m_free.size() >= kWakeReceiverAt || m_failed))
            m_freeOrFailed.notify_one();
    }
}
