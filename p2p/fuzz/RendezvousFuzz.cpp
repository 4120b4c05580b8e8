// Feeds arbitrary answers of the rendezvous server, as a hostile server (or anyone on its path)
// could send them, to a tunnel client instance: the registration answer whose texts become the
// tunnel's configuration, the host's interface answer with its version and mask, the connection
// answers, the refusals and the close. The fuzzer plays the server on loopback; each input starts
// a fresh instance (its own loop thread), which connects and registers as it does in use. The
// instance may use no connection method, so whatever the answers say, nothing leaves this machine.
//
// Input: records [c][length high][length low][bytes...], each one frame from the server; c picks
// the command (c < 0xf0: one of the rendezvous answers, else c itself as a command number); bytes
// missing at the end of the input are zeros. The server then sends one more registration answer
// and waits for the client's description that follows it, so that every frame before it was read.
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "p2p/CConnClient.h"
#include "p2p/Commands.h"
#include "p2p/Log.h"
#include "p2p/RendezvousPackets.h"

using namespace p2p;

namespace {

constexpr int kWaitMs = 3000;

const std::int32_t kAnswers[] = {
    CMD_CONN_REG_CLIENT_RSP, CMD_CONN_REG_NIC_CLIENT_RSP, CMD_CONN_CONN_RSP,          CMD_CONN_REG_CLIENT_FAIL_RSP,
    CMD_CONN_CONN_FAIL_RSP,  CMD_CONN_IGNORED_116,        CMD_CONN_REG_NIC_FAIL_RSP, CMD_CONN_CLOSE,
};

fuzzpeer::Listener& Server() {
    static fuzzpeer::Listener listener;
    return listener;
}

// Start waits for the instance's first result: it runs on a thread of its own, kept for the
// process (a thread made per input costs more than the input).
class Starter {
public:
    Starter() : thread_([this] { Run(); }) {}

    void Begin(CConnClient* client) {
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = client;
        changed_.notify_all();
    }

    void Finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return client_ == nullptr; });
    }

private:
    void Run() {
        for (;;) {
            CConnClient* client = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return client_ != nullptr; });
                client = client_;
            }
            client->Start(60000, nullptr, nullptr);
            std::lock_guard<std::mutex> lock(mutex_);
            client_ = nullptr;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    CConnClient* client_ = nullptr;
    std::thread thread_;
};

Starter& TheStarter() {
    static Starter* starter = new Starter;  // its thread runs until the process ends
    return *starter;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogSink([](const std::string&) {});
    Server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    fuzzpeer::Listener& server = Server();
    server.DropWaiting();
    ConnClientParam param;
    param.instanceKey = "0123456789abcdef_ctok_fuzz#001";
    param.sessionId = "0123456789abcdef";
    param.rendezvousIp = "127.0.0.1";
    param.rendezvousPort = static_cast<std::uint16_t>(server.Port());
    param.relayIp = "127.0.0.1";
    param.relayPort = static_cast<std::uint16_t>(server.Port());
    ConnClientRuntime runtime;
    runtime.connClientName = "fuzz";
    runtime.configuredPrivate = 12345;
    CConnClient client(param, 0, runtime);
    TheStarter().Begin(&client);

    const int fd = server.Accept(kWaitMs);
    if (fd >= 0) {
        // Its registration first.
        fuzzpeer::ReadFramesUntil(fd, kWaitMs, [](std::int32_t command, const std::vector<std::uint8_t>&) {
            return command == CMD_CONN_REG_CLIENT;
        });
        fuzzpeer::Input input(data, size);
        std::vector<std::uint8_t> stream;
        size_t descriptions = 1;  // the closing registration answer's
        bool closing = false;
        while (input.More() && !closing) {
            const std::uint8_t c = input.Byte();
            const std::int32_t command = c < 0xf0 ? kAnswers[c % (sizeof(kAnswers) / sizeof(kAnswers[0]))] : c;
            const size_t length = input.Length16();
            const auto frame = fuzzpeer::Frame(command, input.Bytes(length));
            stream.insert(stream.end(), frame.begin(), frame.end());
            if (command == CMD_CONN_REG_CLIENT_RSP && length >= kRegClientRspSize) ++descriptions;
            closing = command == CMD_CONN_CLOSE;
        }
        const auto last = fuzzpeer::Frame(CMD_CONN_REG_CLIENT_RSP, std::vector<std::uint8_t>(kRegClientRspSize, 0));
        stream.insert(stream.end(), last.begin(), last.end());
        if (fuzzpeer::WriteAll(fd, stream)) {
            // Until every description came, or the client closed (a refusal stops it, a close
            // answer makes it drop the connection).
            fuzzpeer::ReadFramesUntil(fd, kWaitMs, [&descriptions](std::int32_t command, const std::vector<std::uint8_t>&) {
                return command == CMD_CONN_CLIENT_DESC && --descriptions == 0;
            });
        }
        ::close(fd);
    }
    client.Stop();
    TheStarter().Finish();
    return 0;
}
