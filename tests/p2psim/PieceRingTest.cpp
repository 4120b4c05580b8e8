// The hand-over between the stages of the box double's forwards: every piece arrives once and in
// order whatever the depth, and either side's leaving ends the other's wait.

#include <p2psim/PieceRing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace p2psim;

namespace {

class PieceRingDepth : public ::testing::TestWithParam<size_t> {};

// The producer numbers its pieces and the consumer checks them; a slow side on either end makes
// the other one wait, full or empty, many times over.
TEST_P(PieceRingDepth, PassesEveryPieceOnceInOrderWhicheverSideIsSlower)
{
    constexpr size_t kPieces = 3000;
    for (const bool slowConsumer : {true, false}) {
        PieceRing ring(sizeof(size_t), GetParam());
        std::thread producer([&] {
            for (size_t n = 0; n < kPieces; ++n) {
                PieceRing::Slot *slot = ring.acquire();
                ASSERT_NE(slot, nullptr);
                std::memcpy(slot->data, &n, sizeof(n));
                slot->length = sizeof(n);
                if (!slowConsumer && n % 7 == 0)
                    std::this_thread::yield();
                ring.publish();
            }
            ring.close();
        });
        std::vector<size_t> received;
        while (PieceRing::Slot *slot = ring.next()) {
            size_t n = 0;
            ASSERT_EQ(slot->length, sizeof(n));
            std::memcpy(&n, slot->data, sizeof(n));
            received.push_back(n);
            if (slowConsumer && n % 7 == 0)
                std::this_thread::yield();
            ring.release();
        }
        producer.join();
        ASSERT_EQ(received.size(), kPieces) << "slow consumer " << slowConsumer;
        for (size_t n = 0; n < kPieces; ++n)
            ASSERT_EQ(received[n], n) << "slow consumer " << slowConsumer;
    }
}

// A producer waiting on a full ring is let go when the consumer leaves.
TEST_P(PieceRingDepth, AbandoningEndsAProducerWaitingOnAFullRing)
{
    PieceRing ring(1, GetParam());
    size_t published = 0;
    std::thread producer([&] {
        while (PieceRing::Slot *slot = ring.acquire()) {
            slot->length = 1;
            ring.publish();
            ++published;
        }
    });
    ASSERT_NE(ring.next(), nullptr);
    ring.release();
    ring.abandon();
    producer.join();
    EXPECT_GE(published, 1u);
    EXPECT_LE(published, GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(Depths, PieceRingDepth, ::testing::Values(1, 2, 3, 4, 5, 8));

}  // namespace
