#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace p2psim {

// A bounded hand-over of byte pieces from one producing thread to one consuming thread, in
// order, through a few buffers allocated once and reused. Either side can end it: the producer
// closes (the consumer sees the end after the last piece), the consumer abandons (the producer's
// next acquire() fails), so neither waits on a side that has left.
//
// Each side is woken only when it waits and what it waits for is there; a producer that found
// the ring full sleeps until half of it is free again, so that a fast producer behind a slow
// consumer costs one wake-up per few pieces rather than one per piece.
class PieceRing {
public:
    struct Slot {
        char *data;
        size_t capacity;
        size_t length;
        size_t carried;  // free for the two sides' use: what the piece stands for
    };

    PieceRing(size_t slotCapacity, size_t depth);
    PieceRing(const PieceRing &) = delete;
    PieceRing &operator=(const PieceRing &) = delete;

    // Producer: waits for a free slot to fill; nullptr once the consumer has abandoned the ring.
    Slot *acquire();
    // Producer: hands the acquired slot over with its length set.
    void publish();
    // Producer: nothing more comes.
    void close();

    // Consumer: waits for the oldest filled slot; nullptr once closed and every slot was taken.
    Slot *next();
    // Consumer: done with the slot next() returned.
    void release();
    // Consumer: takes nothing more.
    void abandon();

private:
    size_t slotAt(size_t offset) const { return (head_ + offset) % slots_.size(); }
    size_t freeSlots() const { return slots_.size() - filled_; }

    std::vector<std::unique_ptr<char[]>> buffers_;
    std::vector<Slot> slots_;
    size_t refill_ = 1;  // free slots a waiting producer is woken for
    std::mutex mutex_;
    std::condition_variable spaceFreed_;
    std::condition_variable pieceReady_;
    size_t head_ = 0;    // the oldest published slot
    size_t filled_ = 0;  // published and not yet released
    bool producerWaiting_ = false;
    bool consumerWaiting_ = false;
    bool closed_ = false;
    bool abandoned_ = false;
};

}  // namespace p2psim
