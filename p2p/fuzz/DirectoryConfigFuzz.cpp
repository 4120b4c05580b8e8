// Feeds arbitrary text to the two readers of JSON the tunnel library meets: the directory
// service's reply (which rendezvous and relay servers serve a box) and the library's own settings
// file "client.json", which anyone able to write the user's cache folder could change.
//
// Input: one byte that chooses the reader (even: the directory reply, odd: the settings file),
// then the text. The settings file is written into a private folder and read by a fresh store, so
// that its checks, its replacement of a broken file and its loading all run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "p2p/ClientConfig.h"
#include "p2p/DirectoryLookup.h"
#include "p2p/Log.h"
#include "ScratchFolder.h"

namespace {

const std::string& Folder() { return fuzzscratch::Folder("p2p-config-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    p2p::SetLogSink([](const std::string&) {});
    Folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::string answer = p2p::ReadDirectoryReply(text);
        // The answer is three fields; the reply's texts may hold commas of their own.
        if (!answer.empty() && answer.find(',') == std::string::npos) std::abort();
        return 0;
    }
    const std::string path = Folder() + "/" + p2p::kClientConfigFileName;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    p2p::ClientConfigStore store;
    store.ConnInvoker(Folder());
    // A second reading finds either the accepted file or the default that replaced it.
    p2p::ClientConfigStore again;
    again.ConnInvoker(Folder());
    if (!again.IsLoaded()) std::abort();
    return 0;
}
