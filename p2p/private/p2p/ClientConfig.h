// The library's own settings file, "client.json": the client's name, the default connection-type
// mask and an optional fixed key-exchange value. It lives in the per-user base folder, never in the
// working folder, where anyone able to plant a file could fix the tunnel key.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace Json {
class Value;
}

namespace p2p {

constexpr const char* kClientConfigFileName = "client.json";

// $XDG_CACHE_HOME/TessaroApp, else $HOME/.cache/TessaroApp; empty when neither is set.
std::string DefaultBaseFolder();

// Creates folder (mode 0700) when missing; false when it is a symlink, not a folder, or owned by
// another user.
bool EnsurePrivateFolder(const std::string& folder);

struct ClientConfigValues {
    std::string connClientName;
    int defaultMask = 15;
    std::uint64_t keyExchangeValue = 0;
};

// One configuration store. The process has one (Global()); tests build their own.
class ClientConfigStore {
public:
    // Ensures a valid file in folder (the default base folder when empty) and loads it once. Always
    // true: a broken or missing file is replaced by a new default one.
    bool ConnInvoker(const std::string& folder = std::string());

    // Deletes the file, writes a new default one (mode 0600) and returns the text written.
    static std::string WriteDefaultClientConfig(const std::string& path);
    // Checks the three values; on success loads them unless that already happened.
    bool ValidateClientConfig(const Json::Value& root);
    // Copies the three values, at most once per store.
    void LoadClientConfig(const Json::Value& root);

    ClientConfigValues Values() const;
    bool IsLoaded() const;

    static ClientConfigStore& Global();

    // 32 random capitals in groups of 8-4-4-4-12 joined by "-".
    static std::string MakeRandomClientName();

private:
    mutable std::mutex mutex_;
    bool loaded_ = false;
    ClientConfigValues values_;
};

}  // namespace p2p
