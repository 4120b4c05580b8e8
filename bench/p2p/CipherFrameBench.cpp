// Throughput of the tunnel's data path pieces, each beside a baseline doing the same work:
// our Rijndael-128 CBC against OpenSSL's AES-128-CBC on the same buffers, and the frame mask and
// reassembly against a plain copy of the same bytes.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "p2p/CAesCipher.h"
#include "p2p/CBasePacket.h"

using Clock = std::chrono::steady_clock;

namespace {

// MB/s of work(), run until at least 0.2 s have passed; bytes is what one call processes.
double MegabytesPerSecond(size_t bytes, const std::function<void()>& work) {
    work();  // warm-up
    size_t calls = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        work();
        ++calls;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < 0.2);
    return static_cast<double>(bytes) * static_cast<double>(calls) / elapsed.count() / 1e6;
}

// The best of several alternating rounds of each contender: on a shared, loaded machine a single
// sequential pass compares whatever load each happened to meet.
std::vector<double> BestOfAlternating(size_t bytes, const std::vector<std::function<void()>>& contenders) {
    std::vector<double> best(contenders.size(), 0.0);
    for (int round = 0; round < 7; ++round)
        for (size_t i = 0; i < contenders.size(); ++i) best[i] = std::max(best[i], MegabytesPerSecond(bytes, contenders[i]));
    return best;
}

volatile std::uint8_t g_sink;

}  // namespace

int main() {
    constexpr size_t kBuffer = 64 * 1024;
    std::mt19937 rng(1);
    std::vector<std::uint8_t> plain(kBuffer), ours(kBuffer), theirs(kBuffer), key(16), iv(16);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    for (auto& b : iv) b = static_cast<std::uint8_t>(rng());

    p2p::CAesCipher cipher;
    cipher.SetType(p2p::CAesCipher::kCbc128);
    cipher.SetKeySize(128);
    cipher.SetRounds(10);
    cipher.MakeKey(key.data());
    cipher.SetChainingBlock(iv.data());

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    auto openssl = [&](bool encrypt, const std::uint8_t* in, std::uint8_t* out) {
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(kBuffer));
    };

    // Same output, or the comparison means nothing.
    cipher.Encrypt(plain.data(), ours.data(), kBuffer);
    openssl(true, plain.data(), theirs.data());
    if (ours != theirs) {
        std::printf("outputs differ: the comparison is void\n");
        return 1;
    }

    const auto enc = BestOfAlternating(kBuffer, {[&] { cipher.Encrypt(plain.data(), ours.data(), kBuffer); },
                                                 [&] { openssl(true, plain.data(), theirs.data()); }});
    const auto dec = BestOfAlternating(kBuffer, {[&] { cipher.Decrypt(theirs.data(), ours.data(), kBuffer); },
                                                 [&] { openssl(false, theirs.data(), ours.data()); }});
    const double ourEnc = enc[0], sslEnc = enc[1], ourDec = dec[0], sslDec = dec[1];
    EVP_CIPHER_CTX_free(ctx);

    std::printf("AES-128-CBC, 64 KiB buffers (best of 7 alternating rounds)\n");
    std::printf("                                   ours MB/s   OpenSSL MB/s   ours/OpenSSL\n");
    std::printf("  encrypt                          %9.1f   %12.1f   %12.3f\n", ourEnc, sslEnc, ourEnc / sslEnc);
    std::printf("  decrypt                          %9.1f   %12.1f   %12.3f\n", ourDec, sslDec, ourDec / sslDec);

    // A data packet's body as it comes off the stream (mask on) and as it goes out: the mask and
    // the cipher as two passes over the 64 KiB, against the one pass that does both.
    {
        std::vector<std::uint8_t> body(theirs);
        const std::uint8_t* pattern = p2p::RendezvousMaskPattern();
        const size_t masked = kBuffer - 4;
        const auto open = BestOfAlternating(kBuffer, {[&] {
                                                          p2p::ApplyRendezvousMask(body.data(), kBuffer + 4);
                                                          cipher.Decrypt(body.data(), body.data(), kBuffer);
                                                      },
                                                      [&] { cipher.DecryptMasked(body.data(), kBuffer, masked, pattern); }});
        const auto seal = BestOfAlternating(kBuffer, {[&] {
                                                          cipher.Encrypt(body.data(), body.data(), kBuffer);
                                                          p2p::ApplyRendezvousMask(body.data(), kBuffer + 4);
                                                      },
                                                      [&] { cipher.EncryptMasked(body.data(), kBuffer, masked, pattern); }});
        std::printf("\nMasked 64 KiB data body (best of 7 alternating rounds)\n");
        std::printf("                                   one pass MB/s   mask + cipher MB/s   one/two\n");
        std::printf("  open (unmask, decrypt)           %13.1f   %18.1f   %7.3f\n", open[1], open[0], open[1] / open[0]);
        std::printf("  seal (encrypt, mask)             %13.1f   %18.1f   %7.3f\n", seal[1], seal[0], seal[1] / seal[0]);
    }

    // Frames: masking, building (copy + mask) and reassembly of a stream of frames, against a copy.
    constexpr size_t kStream = 4 * 1024 * 1024;
    std::vector<std::uint8_t> copyTarget(kStream);
    std::vector<std::uint8_t> maskBuffer(kStream, 0x5A);
    const double copy = MegabytesPerSecond(kStream, [&] {
        std::memcpy(copyTarget.data(), maskBuffer.data(), kStream);
        g_sink = copyTarget[kStream / 2];
    });
    const double mask = MegabytesPerSecond(kStream, [&] {
        p2p::ApplyRendezvousMask(maskBuffer.data(), kStream);
        g_sink = maskBuffer[7];
    });
    std::printf("\nFrames                             MB/s      ns per MB   memcpy/this\n");
    std::printf("  memcpy (baseline)                %9.1f   %10.0f   %10.2f\n", copy, 1e9 / copy, 1.0);
    std::printf("  mask in place                    %9.1f   %10.0f   %10.2f\n", mask, 1e9 / mask, copy / mask);

    for (size_t frameSize : {size_t(1024), size_t(16 * 1024), size_t(64 * 1024)}) {
        std::vector<std::uint8_t> stream;
        const std::vector<std::uint8_t> payload(frameSize, 0x33);
        while (stream.size() < kStream) {
            p2p::CBasePacket packet(0, static_cast<std::int32_t>(frameSize), payload.data());
            stream.insert(stream.end(), packet.FrameBytes(), packet.FrameBytes() + packet.FrameSize());
        }
        const double build = MegabytesPerSecond(frameSize * 64, [&] {
            for (int i = 0; i < 64; ++i) {
                p2p::CBasePacket packet(0, static_cast<std::int32_t>(frameSize), payload.data());
                g_sink = packet.FrameBytes()[9];
            }
        });
        // Reads of 64 KiB, as a socket read callback delivers them.
        const double reassemble = MegabytesPerSecond(stream.size(), [&] {
            p2p::FrameAssembler assembler;
            p2p::CBasePacket packet;
            for (size_t off = 0; off < stream.size(); off += 65536) {
                const size_t n = std::min<size_t>(65536, stream.size() - off);
                assembler.Append(stream.data() + off, n);
                while (assembler.Next(&packet) == p2p::FrameAssembler::Status::kFrame) g_sink = packet.Payload()[0];
            }
        });
        std::printf("  build  %5zu-byte frames          %9.1f   %10.0f   %10.2f\n", frameSize, build, 1e9 / build, copy / build);
        std::printf("  reassemble %5zu-byte frames      %9.1f   %10.0f   %10.2f\n", frameSize, reassemble,
                    1e9 / reassemble, copy / reassemble);
    }
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) std::printf("\nload average (1 min): %.1f\n", load[0]);
    return 0;
}
