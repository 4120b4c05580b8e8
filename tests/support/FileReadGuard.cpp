/*
 * Defines the C library's open calls in the program itself, so calls bound by the dynamic linker
 * land here first. Each one picks up the optional mode, asks refused() about the path, then either
 * returns -1 or forwards to the next definition in the search order. watch() sets the path and
 * zeroes the count that refused() raises and refusals() reads.
 */
#include "FileReadGuard.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>

namespace {

// Written before the code under test runs, read by any thread that opens a file.
char g_watched[4096];
std::atomic<int> g_refusals{0};
// Serialises watch() calls only: refused() reads the path without it, so watch() must not overlap
// an open.
std::mutex g_watchLock;

bool refused(const char *path)
{
    if (!path || g_watched[0] == 0 || std::strcmp(path, g_watched) != 0)
        return false;
    g_refusals.fetch_add(1);
    errno = EACCES;
    return true;
}

// RTLD_NEXT skips this program's own definition; calling open() by name here would recurse.
template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

namespace FileReadGuard {

void watch(const QByteArray &path)
{
    std::lock_guard<std::mutex> lock(g_watchLock);
    // Leaves room for the terminator, at index 4095 at most; an empty path gives n = 0, which
    // turns the guard off.
    const int n = int(qMin<qsizetype>(path.size(), qsizetype(sizeof g_watched) - 1));
    std::memcpy(g_watched, path.constData(), size_t(n));
    g_watched[n] = 0;
    g_refusals.store(0);
}

int refusals()
{
    return g_refusals.load();
}

} // namespace FileReadGuard

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(path))
        return -1;
    // Looked up once, on the first open let through.
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(path))
        return -1;
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    // dir plays no part: a relative path is compared as bare text.
    if (refused(path))
        return -1;
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (refused(path))
        return -1;
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

} // extern "C"
