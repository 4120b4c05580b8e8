/*
 * Posts a small JSON request to a domain over HTTPS and reduces the JSON reply to one
 * comma-separated line. QueryDeviceConnection builds and bounds the request, HttpsPostJson runs it
 * as one blocking libcurl transfer, and ReadDirectoryReply picks the fields out. A single
 * CurlShared object holds what concurrent lookups have in common: the share handle with its locks,
 * and the CA file path under its own mutex. InitCurlOnce has to run before an easy handle is
 * created, so HttpsPostJson calls it itself.
 */
#include "p2p/DirectoryLookup.h"

#include <curl/curl.h>
#include <json/json.h>

#include <memory>
#include <mutex>

#include "p2p/Log.h"

namespace p2p {
namespace {

// Both limits are inclusive. The fixed parts of the address take 8 + 22 = 30 characters, so a
// domain of 97 characters gives exactly 127 and passes, while one of 98 is refused.
constexpr size_t kMaxUrlLength = 127;
constexpr size_t kMaxBodyLength = 255;
// A directory answer is three short fields; anything larger is refused rather than buffered.
constexpr size_t kMaxReplyBytes = 64 * 1024;
constexpr long kTimeoutSeconds = 10;

struct CurlShared {
    std::once_flag once;
    // One lock per kind of shared data, indexed by curl_lock_data, so a thread using the DNS cache
    // does not hold up one using the TLS sessions.
    std::recursive_mutex locks[CURL_LOCK_DATA_LAST];
    CURLSH* share = nullptr;
    std::once_flag versionLogged;
    std::mutex caMutex;
    std::string caFile;
};

// The function-local static is built on first use, and the language makes that first use
// thread-safe.
CurlShared& Shared() {
    static CurlShared shared;
    return shared;
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    // The range test keeps the index inside the array. UnlockShare applies the same test, so a
    // lock that was skipped is never unlocked.
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) Shared().locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*) {
    if (data >= 0 && data < CURL_LOCK_DATA_LAST) Shared().locks[data].unlock();
}

// Returning fewer bytes than were offered makes curl fail the transfer with a write error. With
// 65000 bytes held, a piece of 1000 would make 66000, above 65536, and is refused; a reply of
// exactly 65536 bytes still fits.
size_t CurlWriteToBuffer(char* data, size_t size, size_t count, void* user) {
    auto* reply = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (reply->size() + bytes > kMaxReplyBytes) return 0;  // aborts the transfer
    reply->append(data, bytes);
    return bytes;
}

// A missing member, a null, an array or an object gives an empty string, while the number 0 gives
// "0". The const reference matters: indexing a const value does not insert the missing key.
std::string MemberText(const Json::Value& root, const char* name) {
    const Json::Value& value = root[name];
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isNumeric()) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return Json::writeString(builder, value);
    }
    return std::string();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

void InitCurlOnce() {
    CurlShared& shared = Shared();
    std::call_once(shared.once, [&shared] {
        curl_global_init(CURL_GLOBAL_ALL);
        shared.share = curl_share_init();
        // If this fails, share stays null and HttpsPostJson works without shared caches.
        if (shared.share == nullptr) return;
        curl_share_setopt(shared.share, CURLSHOPT_LOCKFUNC, &LockShare);
        curl_share_setopt(shared.share, CURLSHOPT_UNLOCKFUNC, &UnlockShare);
        curl_share_setopt(shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(shared.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        // Connections are not shared: libcurl's shared connection cache is not safe between
        // threads that look up at the same time (a known libcurl fault), and one lookup per
        // tunnel open gains nothing from a kept connection. TLS sessions still resume.
    });
}

void SetDirectoryCaFile(const std::string& caFile) {
    // A lookup that has already copied the path keeps the old one; the change applies from the
    // next lookup on.
    std::lock_guard<std::mutex> lock(Shared().caMutex);
    Shared().caFile = caFile;
}

std::string DirectoryCaFile() {
    std::lock_guard<std::mutex> lock(Shared().caMutex);
    return Shared().caFile;
}

// Returns kCurlResultBase plus curl's code when the transfer fails, for example kCurlResultBase +
// 28 on a timeout, and leaves reply empty then.
int HttpsPostJson(const std::string& url, const std::string& body, std::string* reply) {
    reply->clear();
    InitCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return 0;
    std::call_once(Shared().versionLogged, [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        P2PLogRaw("curl version:%s", info && info->version ? info->version : "");
    });
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    const std::string caFile = DirectoryCaFile();
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // With no path set, curl keeps its default certificate store.
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Curl keeps only the pointer here, so body must stay alive and unchanged until
    // curl_easy_perform returns. The header list is likewise used in place.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlWriteToBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    // A status of 400 or above becomes a curl error, so an error page is not handed on as a
    // directory answer.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    if (Shared().share) curl_easy_setopt(h, CURLOPT_SHARE, Shared().share);
    // Without this, curl may use signals for its timeouts, which does not work well in a process
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The limit covers the whole transfer, connecting included, so the calling thread can be
    // blocked for about ten seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTimeoutSeconds);

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        P2PLog(kLogError, "http-status:%ld\n", static_cast<long>(rc));
        reply->clear();
        return kCurlResultBase + static_cast<int>(rc);
    }
    P2PLog(status == 200 ? kLogDebug1 : kLogError, "rsp-code:%ld\n", status);
    return 0;
}

DirectoryAnswer QueryDeviceConnection(const std::string& domain, const std::string& sessionId,
                                      const std::string& role) {
    DirectoryAnswer answer;
    // Without a host the address would read "https:///api/device/connection", which curl takes
    // for the host "api": a name lookup of a machine nobody named. Nothing is sent.
    if (domain.empty()) {
        P2PLog(kLogError, "directory request without a domain");
        return answer;
    }
    const std::string url = "https://" + domain + "/api/device/connection";
    Json::Value request(Json::objectValue);
    request["id"] = sessionId;
    request["role"] = role;
    request["token"] = "";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::string body = Json::writeString(builder, request) + "\n";
    // A request that would not fit the service's fixed fields is not sent cut short.
    if (url.size() > kMaxUrlLength || body.size() > kMaxBodyLength) {
        P2PLog(kLogError, "directory request too long (url %zu, body %zu bytes)", url.size(), body.size());
        return answer;
    }
    std::string reply;
    answer.code = HttpsPostJson(url, body, &reply);
    // On a failed transfer only the code is set; text keeps its initial value.
    if (answer.code != 0) return answer;
    answer.text = ReadDirectoryReply(reply);
    return answer;
}

// A parsed object gives two separating commas even when fields are absent: {"tatip":"a","errno":0}
// becomes "a,,0". A reply that cannot be parsed gives an empty string instead.
std::string ReadDirectoryReply(const std::string& reply) {
    Json::CharReaderBuilder readerBuilder;
    // The same rule as every other JSON the client reads: a reply with a repeated key is refused.
    readerBuilder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    Json::Value root;
    std::string errors;
    // The object test must come before MemberText, because looking up a key by name in an array or
    // a number is an error in JsonCpp.
    if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors) || !root.isObject())
        return std::string();
    return MemberText(root, "tatip") + "," + MemberText(root, "relayip") + "," + MemberText(root, "errno");
}

}  // namespace p2p
