/*
 * Keeps a few client values in a JSON file inside a folder owned by the user and serves them from
 * a process-wide store. ConnInvoker settles the folder, reads and parses the file, and replaces it
 * with defaults when the text does not parse or a needed value is absent. A tree that passes
 * ValidateClientConfig is loaded from there. The first load wins: later ones return early, so the
 * values then stay fixed. A mutex guards the values and the loaded flag, while file work runs
 * outside it.
 */
#include "p2p/ClientConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "p2p/Log.h"
#include "p2p/SystemRandom.h"

namespace p2p {
namespace {

bool ReadWholeFile(const std::string& path, std::string* text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info{};
    // Checked on the open descriptor, not the path, so the file that was checked is the file that
    // is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // The file holds three short values; anything huge is not ours.
    constexpr size_t kMaxConfigSize = 64 * 1024;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof(chunk))) > 0) {
        text->append(chunk, static_cast<size_t>(got));
        // The test comes after the append, so the text can pass the limit by up to one chunk. The
        // result is still true and the parser gets what was read so far.
        if (text->size() > kMaxConfigSize) break;
    }
    ::close(fd);
    return true;
}

bool ParseJson(const std::string& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    // The same rule as every other JSON the client reads: a repeated key makes the text unreadable.
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), root, &errors);
}

// Lets the file hold a value quoted or bare: 15 and "15" both give the text 15. Null, arrays and
// objects give empty text.
std::string ValueText(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isBool()) return value.asBool() ? "true" : "false";
    if (value.isNumeric()) {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return Json::writeString(builder, value);
    }
    return std::string();
}

// Reads the leading decimal digits; text that is no number reads as 0.
std::uint64_t ParseUnsigned(const std::string& text) {
    std::uint64_t value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    // Stops at the first other character, so "15x" gives 15 and "-3" gives 0. A number beyond 64
    // bits wraps around.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
}

bool IsScalarPresent(const Json::Value& value) {
    // Indexing a const Json::Value by a missing name yields null, so an absent member and an
    // explicit null are refused alike.
    return !value.isNull() && !value.isArray() && !value.isObject();
}

}  // namespace

std::string DefaultBaseFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative path is passed over, as the folder would then depend on the working directory.
    // With neither variable usable the result is empty, which EnsurePrivateFolder refuses.
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/TessaroApp";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/TessaroApp";
    return std::string();
}

bool EnsurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    // Create the parents too (e.g. ~/.cache on a fresh account), the last one private.
    for (size_t pos = 1; (pos = folder.find('/', pos)) != std::string::npos; ++pos)
        ::mkdir(folder.substr(0, pos).c_str(), 0700);
    // Failures on the parents are ignored above because an existing parent fails too; a real
    // problem shows up here. EEXIST may also mean a plain file or a link, which the checks below
    // sort out.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info{};
    if (lstat(folder.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) return false;
    if (info.st_uid != geteuid()) return false;
    return true;
}

std::string ClientConfigStore::MakeRandomClientName() {
    std::string letters;
    for (int i = 0; i < 32; ++i) letters += static_cast<char>('A' + SystemRandomBelow(26));
    // Cuts the 32 letters into groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
    // hyphens.
    return letters.substr(0, 8) + "-" + letters.substr(8, 4) + "-" + letters.substr(12, 4) + "-" +
           letters.substr(16, 4) + "-" + letters.substr(20, 12);
}

// Returns the text even when nothing could be written, so the caller can parse it without reading
// the file back. An empty path means text only.
std::string ClientConfigStore::WriteDefaultClientConfig(const std::string& path) {
    Json::Value root(Json::objectValue);
    root["ConnClient"] = MakeRandomClientName();
    root["P2PProxy"]["P2PConnectionTypeConfig"] = "15";
    root["P2PProxy"]["b"] = "0";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    const std::string text = writer.write(root);
#pragma GCC diagnostic pop
    if (path.empty()) return text;
    ::unlink(path.c_str());
    // O_EXCL with O_NOFOLLOW: never write through a link someone planted after the unlink.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        P2PLog(kLogError, "cannot write %s, errno=%d", path.c_str(), errno);
        return text;
    }
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    return text;
}

bool ClientConfigStore::ValidateClientConfig(const Json::Value& root) {
    // Comes before the lookups because jsoncpp treats indexing an array or a scalar by name as an
    // error.
    if (!root.isObject()) return false;
    const Json::Value& proxy = root["P2PProxy"];
    if (!proxy.isObject()) return false;
    if (!IsScalarPresent(proxy["b"])) return false;
    if (!IsScalarPresent(root["ConnClient"])) return false;
    if (!IsScalarPresent(proxy["P2PConnectionTypeConfig"])) return false;
    LoadClientConfig(root);
    return true;
}

void ClientConfigStore::LoadClientConfig(const Json::Value& root) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loaded_) return;
    loaded_ = true;
    values_.connClientName = ValueText(root["ConnClient"]);
    values_.keyExchangeValue = ParseUnsigned(ValueText(root["P2PProxy"]["b"]));
    // Only the low 32 bits survive the casts: 4294967311 would become 15.
    values_.defaultMask = static_cast<int>(static_cast<unsigned>(ParseUnsigned(ValueText(root["P2PProxy"]["P2PConnectionTypeConfig"]))));
}

bool ClientConfigStore::ConnInvoker(const std::string& folder) {
    const std::string base = folder.empty() ? DefaultBaseFolder() : folder;
    if (!EnsurePrivateFolder(base)) {
        // Without a private folder nothing is read or written; the process runs with a fresh name.
        P2PLog(kLogError, "[ConnInvoker] no private folder for %s; using defaults", kClientConfigFileName);
        Json::Value root;
        ParseJson(WriteDefaultClientConfig(std::string()), &root);
        ValidateClientConfig(root);
        return true;
    }
    const std::string path = base + "/" + kClientConfigFileName;
    std::string text;
    // The result can be ignored: a file that could not be opened leaves the text empty, and empty
    // text fails to parse, which leads to the defaults.
    ReadWholeFile(path, &text);
    P2PLog(kLogInfo2, "[ConnInvoker][%d] param=%s\n", 134, path.c_str());
    Json::Value root;
    if (!ParseJson(text, &root)) {
        text = WriteDefaultClientConfig(path);
        ParseJson(text, &root);
    }
    // Reached with a tree that parsed but lacks a value. This call then loads nothing, so IsLoaded
    // changes only once a later call succeeds.
    if (!ValidateClientConfig(root)) {
        // The new file is loaded by the next call.
        WriteDefaultClientConfig(path);
    }
    return true;
}

ClientConfigValues ClientConfigStore::Values() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller sees one consistent set.
    return values_;
}

bool ClientConfigStore::IsLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

ClientConfigStore& ClientConfigStore::Global() {
    static ClientConfigStore store;
    return store;
}

}  // namespace p2p
