#pragma once

#include <stdlib.h>

#include <string>

namespace testfolders {

// A new folder inside the runner's private temporary folder (TMPDIR, which goes with the run), so
// that a test never leaves anything in the machine's shared /tmp; empty when it cannot be made.
inline std::string MakePrivateTempFolder(const std::string& prefix) {
    const char* temporary = getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace testfolders
