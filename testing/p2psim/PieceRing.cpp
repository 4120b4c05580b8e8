/*
 * Runs a circular queue over preallocated buffers: head_ marks the oldest filled slot and filled_
 * counts the filled ones from there on. acquire() and publish() work at the tail, next() and
 * release() at the head. The lock covers only this bookkeeping; both sides touch the bytes outside
 * it.
 */
#include "PieceRing.h"

namespace p2psim {

PieceRing::PieceRing(size_t slotCapacity, size_t depth)
{
    const size_t count = depth == 0 ? 1 : depth;
    buffers_.reserve(count);
    slots_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Left unfilled: every byte is written before it is handed over, and a slot never used
        // is never touched.
        buffers_.push_back(std::unique_ptr<char[]>(new char[slotCapacity]));
        slots_.push_back(Slot{buffers_.back().get(), slotCapacity, 0, 0});
    }
    // A depth of 8 gives 4. A depth of 1 must give 1, because with 0 the wait in acquire() would
    // pass at once and hand out a slot still in use.
    refill_ = count / 2 == 0 ? 1 : count / 2;
}

PieceRing::Slot *PieceRing::acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (freeSlots() == 0 && !abandoned_ && !closed_) {
        producerWaiting_ = true;
        spaceFreed_.wait(lock, [this] { return freeSlots() >= refill_ || abandoned_ || closed_; });
        producerWaiting_ = false;
    }
    if (abandoned_ || closed_)
        return nullptr;
    // The slot past the filled ones is the producer's alone until published.
    return &slots_[slotAt(filled_)];
}

void PieceRing::publish()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A piece published after close() is dropped.
        if (closed_ || filled_ == slots_.size())
            return;
        ++filled_;
        wake = consumerWaiting_;
    }
    if (wake)
        pieceReady_.notify_one();
}

void PieceRing::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    pieceReady_.notify_one();
    spaceFreed_.notify_one();
}

PieceRing::Slot *PieceRing::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (filled_ == 0 && !closed_ && !abandoned_) {
        consumerWaiting_ = true;
        pieceReady_.wait(lock, [this] { return filled_ > 0 || closed_ || abandoned_; });
        consumerWaiting_ = false;
    }
    // Closing lets the filled slots drain first, while abandoning gives up on them at once.
    if (filled_ == 0 || abandoned_)
        return nullptr;
    return &slots_[head_];
}

void PieceRing::release()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filled_ == 0)
            return;
        head_ = slotAt(1);
        --filled_;
        // With 8 slots, a producer waiting on a full ring is woken at the fourth release.
        wake = producerWaiting_ && freeSlots() >= refill_;
    }
    if (wake)
        spaceFreed_.notify_one();
}

void PieceRing::abandon()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    pieceReady_.notify_one();
    spaceFreed_.notify_one();
}

}  // namespace p2psim
