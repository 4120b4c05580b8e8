#include "PieceRing.h"

namespace p2psim {

PieceRing::PieceRing(size_t slotCapacity, size_t depth)
{
    const size_t count = depth == 0 ? 1 : depth;
    buffers_.reserve(count);
    slots_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        buffers_.push_back(std::make_unique<char[]>(slotCapacity));
        slots_.push_back(Slot{buffers_.back().get(), slotCapacity, 0, 0});
    }
}

PieceRing::Slot *PieceRing::acquire()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ < slots_.size() || abandoned_; });
    if (abandoned_ || closed_)
        return nullptr;
    // The slot past the filled ones is the producer's alone until published.
    return &slots_[slotAt(filled_)];
}

void PieceRing::publish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || filled_ == slots_.size())
            return;
        ++filled_;
    }
    changed_.notify_all();
}

void PieceRing::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

PieceRing::Slot *PieceRing::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || closed_ || abandoned_; });
    if (filled_ == 0 || abandoned_)
        return nullptr;
    return &slots_[head_];
}

void PieceRing::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (filled_ == 0)
            return;
        head_ = slotAt(1);
        --filled_;
    }
    changed_.notify_all();
}

void PieceRing::abandon()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

}  // namespace p2psim
