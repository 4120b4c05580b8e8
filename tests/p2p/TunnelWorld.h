// Test peers of the tunnel on loopback: the directory (HTTPS), the rendezvous server, and a relay
// that is at the same time the box. The box side speaks with its own small codec (hand-written
// mask and framing, OpenSSL for AES and MD5, 128-bit arithmetic for the key exchange), so that it
// does not share a mistake with the library.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <openssl/evp.h>
#include <uv.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestTls.h"
#include "PrivateTempFolder.h"
#include "p2p/CTCPClient.h"
#include "p2p/EventLoop.h"
#include "p2p/WireConstants.h"

namespace world {

// Writes the lowest byte first: 300 becomes 2C 01 00 00. The vector must already reach to at + 4,
// as nothing is grown or checked here.
inline void PutLe32(std::vector<std::uint8_t>& v, size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}
inline std::uint32_t GetLe32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Frame bytes with the mask applied word by word.
inline std::vector<std::uint8_t> Frame(std::int32_t command, const std::vector<std::uint8_t>& payload) {
    // The 8 bytes in front, command and payload length, are never masked, so a receiver can find
    // the end of the frame before it unmasks anything.
    std::vector<std::uint8_t> out(8 + payload.size());
    PutLe32(out, 0, static_cast<std::uint32_t>(command));
    PutLe32(out, 4, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + 8, payload.data(), payload.size());
    // The last 1 to 4 bytes of a payload stay clear: 5 to 8 bytes have one masked word, 9 have
    // two, 16 have three. The check for more than 4 also keeps the unsigned subtraction from
    // wrapping.
    if (payload.size() > 4) {
        for (size_t w = 0; w < (payload.size() - 5) / 4 + 1; ++w)
            PutLe32(out, 8 + 4 * w, GetLe32(out.data() + 8 + 4 * w) ^ p2p::wire::kRendezvousMask);
    }
    return out;
}

// The peer's own reassembly over raw bytes.
class Framer {
public:
    // Collects bytes until a frame is complete and hands it to the sink unmasked. One call can
    // deliver several frames or none, as TCP may split or join what was sent; an unfinished rest
    // waits in buffer_ for the next call.
    void Feed(const std::uint8_t* bytes, size_t n, const std::function<void(std::int32_t, std::vector<std::uint8_t>)>& sink) {
        buffer_.insert(buffer_.end(), bytes, bytes + n);
        while (buffer_.size() >= 8) {
            const auto command = static_cast<std::int32_t>(GetLe32(buffer_.data()));
            const auto length = GetLe32(buffer_.data() + 4);
            if (buffer_.size() < 8 + length) return;
            // The payload is a copy of its own, so unmasking does not touch the buffer. XOR undoes
            // itself, so the loop is the one in Frame and leaves the same last bytes alone.
            std::vector<std::uint8_t> payload(buffer_.begin() + 8, buffer_.begin() + 8 + length);
            if (length > 4)
                for (size_t w = 0; w < (length - 5) / 4 + 1; ++w)
                    PutLe32(payload, 4 * w, GetLe32(payload.data() + 4 * w) ^ p2p::wire::kRendezvousMask);
            // The frame leaves the buffer before the sink runs, so the buffer starts at the next
            // frame whatever the sink does.
            buffer_.erase(buffer_.begin(), buffer_.begin() + 8 + length);
            sink(command, std::move(payload));
        }
    }

private:
    std::vector<std::uint8_t> buffer_;
};

// Squares and multiplies through the bits of e. For 3^5 mod 7 the result goes 1, 3, 3, 5 while b
// goes 3, 2, 4. The products are formed in 128 bits, so two factors below a 63-bit modulus cannot
// overflow. An exponent of 0 gives 1; m must not be 0.
inline std::int64_t PowModExact(std::int64_t base, std::int64_t e, std::int64_t m) {
    __int128 result = 1, b = base % m;
    while (e > 0) {
        if (e & 1) result = result * b % m;
        b = b * b % m;
        e >>= 1;
    }
    return static_cast<std::int64_t>(result);
}

// What the world answers, so that a test can pick a refusal or another host. The answers are built
// when a request arrives, so a change also affects clients that are already connected.
struct Knobs {
    std::string directoryErrno = "0";
    int directoryStatus = 200;
    int registrationAnswer = 104;   // 104, or 105 to refuse
    int nicAnswer = 120;            // 120, or 123 to refuse
    int connAnswer = 108;           // 108, 109, or 0 for none
    std::string hostVersion = "4.3.12";
    int hostMask = 8;
    // False sends the relay's answer and the key request in two writes. TCP may still join them,
    // so a client has to cope with both forms either way.
    bool relayAnswersWithKeyRequestInSameWrite = true;
};

// Three parties in one object. The loop thread runs both listeners and the connections, and it
// alone uses peers_, rendezvousPeer_, boxSeq_ and the box's key once it has started. The HTTPS
// server answers on its own threads. Tests run on a third thread: they reach the loop through
// Post, and share the knobs, the observations and posted_ under mutex_.
class TunnelWorld {
public:
    TunnelWorld() {
        folder = testfolders::MakePrivateTempFolder("p2p-world");
        auto ca = testtls::Issue("World CA", nullptr, true, nullptr);
        auto leaf = testtls::Issue("127.0.0.1", ca.get(), false, "IP:127.0.0.1");
        testtls::WritePem(folder + "/ca.pem", ca->cert);
        testtls::WritePem(folder + "/server.pem", leaf->cert);
        testtls::WriteKey(folder + "/server.key", leaf->key);
        uv_loop_init(&loop_);
        // Created before the loop thread starts, because libuv loops are not made for use from
        // several threads. The same holds for the listeners below.
        wake_ = std::make_unique<p2p::UvAsync>(&loop_, [this](uv_loop_t*) { RunPosted(); });
        // Rendezvous on 127.0.0.1, relay on 127.0.0.2, both on the same port number.
        rendezvous_ = std::make_unique<p2p::CTCPListener>();
        // Port 0 lets the system choose. The relay then needs that same number on its own address,
        // where it could be taken, so relayListening keeps the outcome for the tests.
        rendezvous_->Listen(&loop_, p2p::InetAddress("127.0.0.1", 0));
        port = rendezvous_->BoundPort();
        relay_ = std::make_unique<p2p::CTCPListener>();
        relayListening = relay_->Listen(&loop_, p2p::InetAddress("127.0.0.2", port));
        rendezvous_->SetAcceptCallback([this](std::unique_ptr<p2p::CTCPClient> c, int) { AcceptRendezvous(std::move(c)); });
        relay_->SetAcceptCallback([this](std::unique_ptr<p2p::CTCPClient> c, int) { AcceptRelay(std::move(c)); });
        // The function handed over with the loop releases peers, listeners and the wake handle. It
        // goes along to this thread because libuv handles must be closed on the thread of their
        // loop.
        loopThread_ = std::thread([this] {
            p2p::RunLoopUntilStopped(&loop_, [this] {
                peers_.clear();
                rendezvous_.reset();
                relay_.reset();
                wake_.reset();
            });
        });

        https_ = std::make_unique<httplib::SSLServer>((folder + "/server.pem").c_str(), (folder + "/server.key").c_str());
        https_->Post("/api/device/connection", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on a thread of the HTTPS server, while a test may be changing the
            // knobs.
            std::lock_guard<std::mutex> lock(mutex_);
            res.status = knobs.directoryStatus;
            res.set_content("{\"tatip\":\"127.0.0.1\",\"relayip\":\"127.0.0.2\",\"errno\":\"" + knobs.directoryErrno + "\"}",
                            "application/json");
        });
        https_->set_keep_alive_max_count(1);  // so that stopping does not wait for idle connections
        // Bound here and not in the thread, so that the port is known when the constructor
        // returns. The wait below also makes sure that stop() in the destructor meets a running
        // server.
        httpsPort = https_->bind_to_any_port("127.0.0.1");
        httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
        while (!https_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ~TunnelWorld() {
        // The HTTPS thread ends first, then the loop. uv_stop has to run on the loop's thread,
        // hence the Post, which needs wake_ still alive. The folder goes last, when no thread is
        // left that could use it.
        https_->stop();
        httpsThread_.join();
        Post([this] { uv_stop(&loop_); });
        loopThread_.join();
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    std::string Domain() const { return "127.0.0.1:" + std::to_string(httpsPort); }
    std::string CaFile() const { return folder + "/ca.pem"; }

    // Runs on the world's loop.
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posted_.push_back(std::move(fn));
        }
        // Signalled after the lock is released, so the loop thread does not wake up just to wait
        // for the mutex.
        wake_->Signal();
    }

    // Waits until pred holds (checked on every event of the world), or the time runs out.
    bool WaitFor(const std::function<bool()>& pred, int ms = 10000) {
        // The predicate runs with mutex_ held. It can read the observations directly, but must not
        // call Knob, SetKnobs or Post, which would lock the same mutex again.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }

    // Drops the box's tunnel connection.
    void CutTunnel() {
        // Drops the connection but keeps the Peer in the list, so raw pointers to it stay valid;
        // Send does nothing for a peer without a connection.
        Post([this] {
            for (auto& peer : peers_)
                if (peer->isTunnel) peer->conn.reset();
        });
    }

    // The box asks the client to open a connection to `port` on the client's machine: an access
    // packet {its port 5555, port, id 77}, then (withData) data of type 1 (towards a service) for
    // an id the client never announced.
    void AskClientToOpen(std::uint16_t port, bool withData = true) {
        // Goes to each live tunnel connection and does nothing if there is none. With data it
        // needs a finished key exchange, since SendBoxData encrypts with the box's key; wait for
        // keyAgreed first.
        Post([this, port, withData] {
            for (auto& peer : peers_) {
                if (!peer->isTunnel || !peer->conn) continue;
                std::vector<std::uint8_t> access(8, 0);
                // 5555 is 0x15B3, so the packet starts with B3 15.
                access[0] = 5555 & 0xff;
                access[1] = 5555 >> 8;
                access[2] = static_cast<std::uint8_t>(port);
                access[3] = static_cast<std::uint8_t>(port >> 8);
                PutLe32(access, 4, 77);
                Send(peer.get(), 7, access);
                // The id is 78 where the access packet announced 77; that is what makes it unknown
                // to the client.
                if (withData) SendBoxData(peer.get(), 78, 0, 5555, port, "GET / HTTP/1.0\r\n\r\n", 1);
            }
        });
    }

    Knobs knobs;
    std::string folder;
    int port = 0;
    int httpsPort = 0;
    // Set in the constructor and not changed afterwards by this class, so it can be read without
    // the lock.
    bool relayListening = false;

    // Observations, guarded by mutex_ (read them inside WaitFor or after it).
    std::vector<int> rendezvousCommands;
    // The payloads of commands 103, 119 and 106 as they arrived after unmasking; relayKey is that
    // of command 300. A later client overwrites them.
    std::string registeredKey;
    std::vector<std::uint8_t> clientDesc, regNic;
    std::string relayKey;
    // Also steers the rendezvous side, which holds back 108 until this is set. Nothing in this
    // class clears it, so a second client of the same world can get 108 right after its 106.
    bool keyAgreed = false;
    std::int64_t agreedSecret = 0;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> accessPorts;
    std::vector<std::int32_t> sequencesFromClient;
    // Every access and data packet from the client, in arrival order: "access <listen port>
    // <remote port> <request id>" and "data <request id> <sequence> <type> <from port> <to port>
    // <clear bytes>".
    std::vector<std::string> packetsFromClient;
    std::vector<std::uint8_t> tunnelKey;

    std::mutex& Mutex() { return mutex_; }
    // The world's threads read the knobs under the lock: a test that changes them while an earlier
    // client may still be talking to the world sets them through here.
    void SetKnobs(const Knobs& k) {
        std::lock_guard<std::mutex> lock(mutex_);
        knobs = k;
    }
    // Copies one knob under the lock. Callers must not hold mutex_, so the handlers use it outside
    // their locked blocks.
    template <typename T>
    T Knob(T Knobs::*member) {
        std::lock_guard<std::mutex> lock(mutex_);
        return knobs.*member;
    }

private:
    // One accepted connection, on either server. p, g and x are the modulus, base and secret
    // exponent of the box's side of the key exchange; x is set when the relay connection
    // introduces itself with command 300.
    struct Peer {
        std::unique_ptr<p2p::CTCPClient> conn;
        Framer framer;
        bool isTunnel = false;
        std::int64_t p = 2147483647, g = 16807, x = 0;
    };

    void Notify() { changed_.notify_all(); }

    void RunPosted() {
        std::vector<std::function<void()>> run;
        {
            // Takes the whole list at once, because libuv may merge several signals into one
            // wakeup. The functions run after the lock is released, so they may lock mutex_ or
            // call Post; what they post waits for the next wakeup.
            std::lock_guard<std::mutex> lock(mutex_);
            run.swap(posted_);
        }
        for (auto& fn : run) fn();
    }

    void Send(Peer* peer, std::int32_t command, const std::vector<std::uint8_t>& payload) {
        const auto bytes = Frame(command, payload);
        if (peer->conn) peer->conn->Send(bytes.data(), bytes.size());
    }

    // Takes over the connection and passes its complete frames to onFrame. The callback keeps a
    // raw pointer to the Peer, which works because peers_ holds it by unique_ptr and drops no
    // entry before shutdown. The callback is set before reading starts, so no bytes arrive without
    // a receiver.
    Peer* Attach(std::unique_ptr<p2p::CTCPClient> c, std::function<void(Peer*, std::int32_t, std::vector<std::uint8_t>)> onFrame) {
        auto peer = std::make_unique<Peer>();
        Peer* raw = peer.get();
        raw->conn = std::move(c);
        raw->conn->SetOnData([raw, onFrame](p2p::BaseReliableClient*, const std::uint8_t* b, size_t n) {
            raw->framer.Feed(b, n, [&](std::int32_t cmd, std::vector<std::uint8_t> payload) { onFrame(raw, cmd, std::move(payload)); });
        });
        raw->conn->StartRead();
        peers_.push_back(std::move(peer));
        return raw;
    }

    void AcceptRendezvous(std::unique_ptr<p2p::CTCPClient> c) {
        Attach(std::move(c), [this](Peer* peer, std::int32_t cmd, std::vector<std::uint8_t> payload) {
            // Copied under the lock together with the observations, so one frame is answered from
            // one state of the knobs, and nothing is sent while the lock is held.
            Knobs k;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                rendezvousCommands.push_back(cmd);
                k = knobs;
                if (cmd == 103) registeredKey.assign(payload.begin(), payload.end());
                if (cmd == 119) clientDesc = payload;
                if (cmd == 106) regNic = payload;
            }
            Notify();
            if (cmd == 103) {
                // Five fields of 32 bytes, one for each name; the zeros around the names end them.
                // A refusal is sent with an empty payload instead.
                std::vector<std::uint8_t> answer(160, 0);
                const char* names[5] = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"};
                for (int i = 0; i < 5; ++i) std::memcpy(answer.data() + 32 * i, names[i], std::strlen(names[i]));
                Send(peer, k.registrationAnswer, k.registrationAnswer == 104 ? answer : std::vector<std::uint8_t>{});
            } else if (cmd == 119) {
                // The version text starts at 128 and the two numbers at 512 and 516, so a version
                // set by a test must stay below 384 bytes to keep its terminating zero.
                std::vector<std::uint8_t> answer(520, 0);
                std::memcpy(answer.data() + 128, k.hostVersion.data(), k.hostVersion.size());
                PutLe32(answer, 512, 1);
                PutLe32(answer, 516, static_cast<std::uint32_t>(k.hostMask));
                Send(peer, k.nicAnswer, k.nicAnswer == 120 ? answer : std::vector<std::uint8_t>{});
            } else if (cmd == 106) {
                // Remembered because 108 may have to wait for the key exchange, which runs on the
                // relay connection. Whichever comes last sends it: this branch if the key is
                // already agreed, otherwise OnRelayFrame.
                rendezvousPeer_ = peer;
                if (k.connAnswer == 109) Send(peer, 109, {});
                bool agreed;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    agreed = keyAgreed;
                }
                if (agreed && k.connAnswer == 108) Send(peer, 108, {});
            }
        });
    }

    void AcceptRelay(std::unique_ptr<p2p::CTCPClient> c) {
        Attach(std::move(c), [this](Peer* peer, std::int32_t cmd, std::vector<std::uint8_t> payload) { OnRelayFrame(peer, cmd, payload); });
    }

    // The relay and the box behind one connection. Command 300 brings the relay's answer and the
    // box's key request, 3 completes the key, 7 announces a connection and 0 carries data. Frames
    // with other commands or unfitting sizes are ignored.
    void OnRelayFrame(Peer* peer, std::int32_t cmd, const std::vector<std::uint8_t>& payload) {
        if (cmd == 300) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                relayKey.assign(payload.begin(), payload.end());
            }
            Notify();
            peer->isTunnel = true;
            // The box's key request rides right behind the relay's answer.
            peer->x = 123456789;
            // Three little-endian 64-bit numbers: p, g and g^x mod p. The client needs all three
            // to compute its own half and the shared secret.
            std::vector<std::uint8_t> request(24, 0);
            const std::int64_t a = PowModExact(peer->g, peer->x, peer->p);
            for (int i = 0; i < 8; ++i) {
                request[i] = static_cast<std::uint8_t>(peer->p >> (8 * i));
                request[8 + i] = static_cast<std::uint8_t>(peer->g >> (8 * i));
                request[16 + i] = static_cast<std::uint8_t>(a >> (8 * i));
            }
            auto bytes = Frame(301, {});
            const auto keyFrame = Frame(3, request);
            if (Knob(&Knobs::relayAnswersWithKeyRequestInSameWrite)) {
                bytes.insert(bytes.end(), keyFrame.begin(), keyFrame.end());
                peer->conn->Send(bytes.data(), bytes.size());
            } else {
                peer->conn->Send(bytes.data(), bytes.size());
                peer->conn->Send(keyFrame.data(), keyFrame.size());
            }
            return;
        }
        if (cmd == 3 && payload.size() == 16) {
            // The first 8 bytes are the client's public number b. Raised to the box's exponent it
            // gives the secret that the client gets from the box's number and its own exponent.
            std::int64_t b = 0;
            for (int i = 0; i < 8; ++i) b |= static_cast<std::int64_t>(payload[i]) << (8 * i);
            const std::int64_t s = PowModExact(b, peer->x, peer->p);
            // The key is the MD5 of the secret's decimal digits, not of its binary form: a secret
            // of 1234 would be hashed as four characters.
            const std::string text = std::to_string(s);
            std::vector<std::uint8_t> key(16);
            unsigned int n = 0;
            EVP_Digest(text.data(), text.size(), key.data(), &n, EVP_md5(), nullptr);
            std::vector<std::uint8_t> iv(16, 0);
            // The sum of two key bytes is cut to 8 bits, so 200 and 100 give 44. Entries the table
            // does not name stay 0.
            for (const auto& e : p2p::wire::kIvTable) iv[e.ivIndex] = static_cast<std::uint8_t>(key[e.keyA] + key[e.keyB]);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                keyAgreed = true;
                agreedSecret = s;
                tunnelKey = key;
                boxKey_ = key;
                boxIv_ = iv;
            }
            Notify();
            // rendezvousPeer_ is null while no 106 has come; AcceptRendezvous then sends 108 when
            // it does.
            if (rendezvousPeer_ && Knob(&Knobs::connAnswer) == 108) Send(rendezvousPeer_, 108, {});
            return;
        }
        if (cmd == 7 && payload.size() == 8) {
            std::lock_guard<std::mutex> lock(mutex_);
            accessPorts.emplace_back(GetLe16(payload.data()), GetLe16(payload.data() + 2));
            packetsFromClient.push_back("access " + std::to_string(GetLe16(payload.data())) + " " +
                                        std::to_string(GetLe16(payload.data() + 2)) + " " +
                                        std::to_string(GetLe32(payload.data() + 4)));
            Notify();
            return;
        }
        // 32 bytes are the 16-byte header and one cipher block, the least that even empty data
        // takes.
        if (cmd == 0 && payload.size() >= 32) OnBoxData(peer, payload);
    }

    // Each call makes a fresh context, so each packet starts again from boxIv_ and can be opened
    // without the ones before it. OpenSSL adds and removes the fill: 18 bytes of text become 32,
    // and empty text becomes 16.
    std::vector<std::uint8_t> Cipher(bool encrypt, const std::uint8_t* in, size_t n) {
        std::vector<std::uint8_t> out(n + 32);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, boxKey_.data(), boxIv_.data(), encrypt ? 1 : 0);
        int a = 0, b = 0;
        EVP_CipherUpdate(ctx, out.data(), &a, in, static_cast<int>(n));
        EVP_CipherFinal_ex(ctx, out.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(static_cast<size_t>(a + b));
        return out;
    }

    void SendBoxData(Peer* peer, std::uint32_t id, std::int32_t seq, std::uint16_t from, std::uint16_t to,
                     const std::string& text, std::uint8_t type = 2) {
        // Offsets: id 0, sequence 4, type 8, from 10, to 12, the rest zero. The header travels
        // unencrypted; the text alone goes through the cipher.
        std::vector<std::uint8_t> payload(16, 0);
        PutLe32(payload, 0, id);
        PutLe32(payload, 4, static_cast<std::uint32_t>(seq));
        payload[8] = type;
        payload[10] = static_cast<std::uint8_t>(from);
        payload[11] = static_cast<std::uint8_t>(from >> 8);
        payload[12] = static_cast<std::uint8_t>(to);
        payload[13] = static_cast<std::uint8_t>(to >> 8);
        const auto sealed = Cipher(true, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        payload.insert(payload.end(), sealed.begin(), sealed.end());
        Send(peer, 0, payload);
    }

    // The box's web service: answers every chunk with its text in capitals.
    void OnBoxData(Peer* peer, const std::vector<std::uint8_t>& payload) {
        const std::uint32_t id = GetLe32(payload.data());
        const auto seq = static_cast<std::int32_t>(GetLe32(payload.data() + 4));
        // The answers below pass these two in reverse, so a reply comes from the port the client
        // addressed.
        const std::uint16_t from = GetLe16(payload.data() + 10), to = GetLe16(payload.data() + 12);
        const auto clear = Cipher(false, payload.data() + 16, payload.size() - 16);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sequencesFromClient.push_back(seq);
            packetsFromClient.push_back("data " + std::to_string(id) + " " + std::to_string(seq) + " " +
                                        std::to_string(GetLe16(payload.data() + 8)) + " " + std::to_string(from) +
                                        " " + std::to_string(to) + " " + std::string(clear.begin(), clear.end()));
        }
        Notify();
        // The negative sequences are the closing exchange: -4 is answered with -2, and -2 with -3.
        // A -3 gets no answer, which ends it.
        if (seq == -4) {
            SendBoxData(peer, id, -2, to, from, "");
        } else if (seq == -2) {
            SendBoxData(peer, id, -3, to, from, "");
        } else if (seq >= 0) {
            // Compared as a whole chunk after the change to capitals: big and BIG both trigger the
            // large answer, while BIG with a line end is simply echoed.
            std::string text(clear.begin(), clear.end());
            for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (text == "BIG") {
                // A large answer (4 MiB: less than the client lets wait for one reader) and, right
                // behind it, the service's end of the connection.
                const std::string chunk(64 * 1024, 'x');
                // boxSeq_ starts an unseen id at 0 and counts the data packets sent back for it,
                // so the 64 chunks get consecutive numbers. The closing -4 does not use one up.
                for (int i = 0; i < 64; ++i) SendBoxData(peer, id, boxSeq_[id]++, to, from, chunk);
                SendBoxData(peer, id, -4, to, from, "");
                return;
            }
            SendBoxData(peer, id, boxSeq_[id]++, to, from, text);
            // The echo goes out first, so the client gets the answer before the end of the
            // connection.
            if (text == "BYE") SendBoxData(peer, id, -4, to, from, "");
        }
    }

    uv_loop_t loop_;
    std::unique_ptr<p2p::UvAsync> wake_;
    std::unique_ptr<p2p::CTCPListener> rendezvous_, relay_;
    // Held by pointer, so a Peer keeps its address when the vector grows; the callbacks and
    // rendezvousPeer_ rely on that.
    std::vector<std::unique_ptr<Peer>> peers_;
    Peer* rendezvousPeer_ = nullptr;
    // One key for the whole world: a later key exchange replaces it, and data on an earlier tunnel
    // would then no longer decrypt.
    std::vector<std::uint8_t> boxKey_, boxIv_;
    std::map<std::uint32_t, std::int32_t> boxSeq_;
    // Started in the constructor's body, when the mutex and the other members declared further
    // down already exist.
    std::thread loopThread_;
    std::unique_ptr<httplib::SSLServer> https_;
    std::thread httpsThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> posted_;
};

}  // namespace world
