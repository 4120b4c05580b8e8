// The directory service: which rendezvous and relay servers serve a box. One HTTPS POST with
// verification always on.
#pragma once

#include <string>

namespace p2p {

constexpr int kCurlResultBase = 5000;

// Once per process: libcurl's global set-up and the share object (DNS, TLS sessions, connections)
// with its locks. Safe to call from any thread.
void InitCurlOnce();

// Where the directory's certificate authority comes from. Empty: the system's trusted store.
void SetDirectoryCaFile(const std::string& caFile);
std::string DirectoryCaFile();

// POSTs body as JSON; the reply body goes into reply. Returns 0, or 5000 + the libcurl code.
int HttpsPostJson(const std::string& url, const std::string& body, std::string* reply);

struct DirectoryAnswer {
    // "tatip,relayip,errno"; empty when nothing usable came back.
    std::string text;
    // 0, or 5000 + the libcurl code.
    int code = 0;
};

// The text of a DirectoryAnswer from the directory's reply body; empty when it is no JSON object
// (or repeats a key).
std::string ReadDirectoryReply(const std::string& reply);

DirectoryAnswer QueryDeviceConnection(const std::string& domain, const std::string& sessionId,
                                      const std::string& role);

}  // namespace p2p
