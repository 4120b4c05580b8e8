/*
 * Opens a relayed tunnel in one blocking sequence and keeps its sockets until close(). open()
 * first asks the directory over HTTPS, then registers and describes itself on one connection, does
 * the key exchange on a second, and returns to the first for the ready and confirm frames before
 * it listens locally. The order is fixed, because each read expects one particular command and
 * anything else ends the attempt. A failed open() leaves what it had opened in the members until
 * the next close() or open().
 */
#include "RawTunnelOpen.h"

#include "CurlHandles.h"
#include "RawPeer.h"

#include <p2psim/KeyExchange.h>

#include <curl/curl.h>
#include <json/json.h>

#include <memory>
#include <random>

namespace {

// The 1xx commands travel on the rendezvous connection, while 300, 301 and 3 belong to the relay
// connection. Command 3 is used in both directions, for the numbers received and for the answer.
constexpr int32_t kRegister = 103, kRegisterAnswer = 104, kInterfaces = 106, kTunnelReady = 108;
constexpr int32_t kConfirm = 115, kDescription = 119, kHostNic = 120;
constexpr int32_t kRelayListen = 300, kRelayListenAnswer = 301, kKey = 3;

std::size_t keepDirectoryReply(char *data, std::size_t size, std::size_t count, void *reply)
{
    static_cast<std::string *>(reply)->append(data, size * count);
    return size * count;
}

} // namespace

RawTunnelOpen::RawTunnelOpen(Script script) : m_script(std::move(script))
{
    CURLSH *share = curl_share_init();
    // Only TLS sessions are shared, so each lookup still makes a new connection but can shorten
    // its handshake. No lock callbacks are set, so the share must not be used from two threads at
    // once. Without a share the lookups still run, with full handshakes.
    if (share)
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    m_share = share;
}

RawTunnelOpen::~RawTunnelOpen()
{
    close();
    // The share can go here because askDirectory() keeps its easy handle local, so none is still
    // attached.
    if (m_share)
        curl_share_cleanup(static_cast<CURLSH *>(m_share));
}

bool RawTunnelOpen::askDirectory()
{
    tessaro::transfers::CurlEasy easy(curl_easy_init());
    tessaro::transfers::CurlSlist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    if (!easy || !headers)
        return false;
    CURL *h = easy.get();
    std::string reply;
    curl_easy_setopt(h, CURLOPT_URL, m_script.directoryUrl.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, m_script.caBundle.c_str());
    // This sets the lowest version accepted; a newer one may still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, m_script.directoryBody.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, long(m_script.directoryBody.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &keepDirectoryReply);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    if (m_share)
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH *>(m_share));
    long status = 0;
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK
        || status != 200)
        return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value answer;
    std::string errors;
    // isObject() is tested before the lookups, which need an object. A missing errno reads as -1
    // and so counts as failure. The relayip only has to be present: open() takes its addresses
    // from the script.
    return reader->parse(reply.data(), reply.data() + reply.size(), &answer, &errors) && answer.isObject()
           && answer.get("errno", -1).asInt() == 0 && answer.isMember("relayip");
}

bool RawTunnelOpen::open(const std::string &key)
{
    // Drops the previous tunnel, so repeated opens don't need a close() between them.
    close();
    if (!askDirectory())
        return false;

    m_rendezvous = std::make_unique<rawpeer::Connection>();
    if (m_rendezvous->connect(m_script.serverHost, m_script.serverPort) != 0 || !m_rendezvous->send(kRegister, key))
        return false;
    auto frame = m_rendezvous->read();
    if (!frame || frame->command != kRegisterAnswer)
        return false;
    // The field sizes are particular to this message: the session id gets 128 and the key 257
    // here, against 256 and 255 in the interfaces message below.
    const std::string description = rawpeer::field(m_script.sessionId, 128) + rawpeer::field(m_script.version, 127)
                                    + rawpeer::field(key, 257) + rawpeer::le32(uint32_t(m_script.localAddressCount))
                                    + rawpeer::le32(uint32_t(m_script.mask)) + rawpeer::le32(uint32_t(m_script.timeoutMs));
    if (!m_rendezvous->send(kDescription, description))
        return false;
    frame = m_rendezvous->read();
    if (!frame || frame->command != kHostNic)
        return false;
    const std::string interfaces = rawpeer::field(m_script.sessionId, 256) + rawpeer::le16(0) + rawpeer::field(key, 255)
                                   + rawpeer::field(m_script.clientName, 255) + rawpeer::field(m_script.relayIp, 32)
                                   + rawpeer::le16(m_script.relayPort);
    if (!m_rendezvous->send(kInterfaces, interfaces))
        return false;

    m_relay = std::make_unique<rawpeer::Connection>();
    // The relay connection goes to the same host and port as the first one; relayIp and relayPort
    // are only reported in the interfaces message. The key carries an explicit terminating zero
    // here, unlike in the registration.
    if (m_relay->connect(m_script.serverHost, m_script.serverPort) != 0 || !m_relay->send(kRelayListen, key + '\0'))
        return false;
    frame = m_relay->read();
    if (!frame || frame->command != kRelayListenAnswer)
        return false;
    frame = m_relay->read();
    // The payload must hold three 64-bit numbers, at offsets 0, 8 and 16; extra bytes are ignored.
    if (!frame || frame->command != kKey || frame->payload.size() < 24)
        return false;
    const auto p = static_cast<int64_t>(rawpeer::get64(frame->payload, 0));
    const auto g = static_cast<int64_t>(rawpeer::get64(frame->payload, 8));
    const auto a = static_cast<int64_t>(rawpeer::get64(frame->payload, 16));
    // Keeps the modulus p - 2 below at 1 or more. As p is signed, a value with its top bit set is
    // refused too.
    if (p < 3)
        return false;
    static std::mt19937_64 random{std::random_device{}()};
    // Gives an exponent from 1 to p - 2: with p = 23 the remainder is 0 to 20, so x is 1 to 21.
    const auto x = static_cast<int64_t>(random() % uint64_t(p - 2)) + 1;
    // Sends g^x mod p, followed by eight zero bytes. With p = 23, g = 5 and x = 6 that is 8; if a
    // is 19, the shared number derived below is 19^6 mod 23 = 2.
    if (!m_relay->send(kKey, rawpeer::le64(uint64_t(rawpeer::exactPowMod(g, x, p))) + std::string(8, '\0')))
        return false;
    // Every packet after this one needs the key: deriving it is part of the least.
    m_key = p2psim::tunnelKeyFromShared(rawpeer::exactPowMod(a, x, p)).key;

    // Back on the first connection, which has been idle since the interfaces message. This read
    // comes after the key answer has gone out on the relay.
    frame = m_rendezvous->read();
    if (!frame || frame->command != kTunnelReady || !m_rendezvous->send(kConfirm, key))
        return false;

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one at bind.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    return m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
           && ::listen(m_listener, SOMAXCONN) == 0;
}

void RawTunnelOpen::close()
{
    m_relay.reset();
    m_rendezvous.reset();
    if (m_listener >= 0)
        ::close(m_listener);
    // Marks the listener as gone, so a second close() can't close a descriptor number that has
    // since been reused.
    m_listener = -1;
}
