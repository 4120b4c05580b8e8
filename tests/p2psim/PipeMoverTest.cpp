// The relay's mover: what one TCP connection carries reaches the other whole and in order, in
// amounts below, at and above one move; the source's end or reset ends the moving; a target that
// can take no more ends it too, without the signal that would end the process.

#include <p2psim/PipeMover.h>
#include <p2psim/Socket.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

using namespace p2psim;

namespace {

constexpr size_t kChunk = 64 * 1024;

// Both ends of one loopback TCP connection.
struct Connection {
    UniqueFd near;
    UniqueFd far;
};

Connection connectLoopback()
{
    UniqueFd listener = listenTcp("127.0.0.1", 0);
    Connection connection;
    connection.near = connectTcp("127.0.0.1", localPort(listener.get()));
    connection.far = UniqueFd(::accept(listener.get(), nullptr, nullptr));
    return connection;
}

std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return bytes;
}

// Moves from source.far to target.near until the source ends; what the target's far end read.
std::string moveAll(Connection &source, Connection &target, PipeMover &mover, bool &movingEnded)
{
    std::string received;
    std::thread reader([&] {
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(target.far.get(), buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<size_t>(got));
        }
    });
    movingEnded = false;
    while (waitReadable(source.far.get(), std::chrono::seconds(30)) == 1) {
        if (!mover.moveOnce(source.far.get(), target.near.get())) {
            movingEnded = true;
            break;
        }
    }
    ::shutdown(target.near.get(), SHUT_WR);
    reader.join();
    return received;
}

class PipeMoverSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(PipeMoverSizes, EveryByteArrivesInOrderAndTheSourcesEndEndsTheMoving)
{
    Connection source = connectLoopback();
    Connection target = connectLoopback();
    ASSERT_TRUE(source.far.valid() && target.far.valid());
    PipeMover mover(kChunk);
    ASSERT_TRUE(mover.valid());
    const std::string sent = pattern(GetParam());
    std::thread writer([&] {
        sendAll(source.near.get(), sent);
        ::shutdown(source.near.get(), SHUT_WR);
    });
    bool movingEnded = false;
    const std::string received = moveAll(source, target, mover, movingEnded);
    writer.join();
    EXPECT_TRUE(movingEnded);
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

INSTANTIATE_TEST_SUITE_P(Amounts, PipeMoverSizes,
                         ::testing::Values(size_t{1}, size_t{1448}, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 17,
                                           size_t{4} << 20));

TEST(PipeMover, ASourceResetEndsTheMoving)
{
    Connection source = connectLoopback();
    Connection target = connectLoopback();
    PipeMover mover(kChunk);
    ASSERT_TRUE(mover.valid());
    const linger abort{1, 0};
    ::setsockopt(source.near.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    source.near.reset();
    ASSERT_EQ(waitReadable(source.far.get(), std::chrono::seconds(30)), 1);
    EXPECT_FALSE(mover.moveOnce(source.far.get(), target.near.get()));
}

TEST(PipeMover, ATargetShutForWritingEndsTheMovingWithoutEndingTheProcess)
{
    Connection source = connectLoopback();
    Connection target = connectLoopback();
    {
        PipeMover mover(kChunk);
        ASSERT_TRUE(mover.valid());
        // As when the relay drops a pair while moving: writing to the target meets a broken pipe.
        ::shutdown(target.near.get(), SHUT_WR);
        ASSERT_TRUE(sendAll(source.near.get(), pattern(kChunk)));
        ASSERT_EQ(waitReadable(source.far.get(), std::chrono::seconds(30)), 1);
        EXPECT_FALSE(mover.moveOnce(source.far.get(), target.near.get()));
    }
    // The mover has let SIGPIPE through again with none left pending: the process is still here.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

}  // namespace
