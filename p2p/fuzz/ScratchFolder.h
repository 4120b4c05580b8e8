// A folder of one fuzzing process for everything its target writes, removed when the process
// ends. TMPDIR is pointed into it, so the folders that doubles and temporary files make for
// themselves land inside as well, even when they outlive the last input (a double started once per
// process is never torn down).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzscratch {

inline std::string& FolderPath() {
    static std::string path;
    return path;
}

inline void RemoveFolder() {
    if (FolderPath().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(FolderPath(), ignored);
}

// The process's folder, made under the TMPDIR it started with on the first call.
inline const std::string& Folder(const char* name) {
    std::string& path = FolderPath();
    if (!path.empty()) return path;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    ::setenv("TMPDIR", path.c_str(), 1);
    std::atexit(RemoveFolder);
    return path;
}

}  // namespace fuzzscratch
