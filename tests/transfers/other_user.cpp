// Another user of the same computer, for the shared-folder tests: started as root, it opens the
// folder that everyone may write, becomes the user "nobody" and then does one thing in it. The
// folder is opened first because the test's own folders around it are closed to other users; what
// nobody then does in the folder itself needs only the folder's own mode.
//
//   other_user swap <folder> <name> <link target> <timeout ms>
//       waits until <folder>/<name> appears, renames it to <name>.moved and puts a symbolic link
//       to <link target> in its place; prints "ready" once it watches, "swapped" when done.
//   other_user replace <path> file|fifo|link [<link target>]
//       removes <path> and puts an entry of its own there: a file of mode 0666, a FIFO, or a
//       symbolic link to <link target>; prints "replaced".
//
// Exit status: 0 done, 2 wrong arguments, 3 could not become nobody, 4 timed out, 5 a call failed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

bool becomeNobody()
{
    const passwd *user = ::getpwnam("nobody");
    if (!user) {
        std::fprintf(stderr, "other_user: no user nobody\n");
        return false;
    }
    return ::setgroups(0, nullptr) == 0 && ::setgid(user->pw_gid) == 0
           && ::setuid(user->pw_uid) == 0 && ::geteuid() == user->pw_uid;
}

void say(const char *word)
{
    std::printf("%s\n", word);
    std::fflush(stdout);
}

int fail(const char *what)
{
    std::fprintf(stderr, "other_user: %s: %s\n", what, std::strerror(errno));
    return 5;
}

long long nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int openFolder(const std::string &folder)
{
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int swapLevel(const std::string &folder, const std::string &name, const std::string &target,
              long long timeoutMs)
{
    const int dir = openFolder(folder);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (dir < 0 || watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
        return fail("watch");
    if (!becomeNobody())
        return 3;
    say("ready");
    const std::string moved = name + ".moved";
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            break;
        const long long left = deadline - nowMs();
        if (left <= 0)
            return 4;
        pollfd wait{watch, POLLIN, 0};
        ::poll(&wait, 1, int(left < 50 ? left : 50));
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
    }
    if (::renameat(dir, name.c_str(), dir, moved.c_str()) != 0)
        return fail("rename");
    if (::symlinkat(target.c_str(), dir, name.c_str()) != 0)
        return fail("symlink");
    say("swapped");
    return 0;
}

int replaceEntry(const std::string &path, const std::string &kind, const std::string &target)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return 2;
    const int dir = openFolder(path.substr(0, slash));
    const std::string name = path.substr(slash + 1);
    if (dir < 0)
        return fail("open folder");
    if (!becomeNobody())
        return 3;
    ::umask(0);
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
        return fail("unlink");
    if (kind == "file") {
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail("create");
        static const char bytes[] = "bytes another user chose\n";
        const bool written = ::write(fd, bytes, sizeof bytes - 1) == ssize_t(sizeof bytes - 1);
        ::close(fd);
        if (!written)
            return fail("write");
    } else if (kind == "fifo") {
        if (::mkfifoat(dir, name.c_str(), 0666) != 0)
            return fail("mkfifo");
    } else if (kind == "link") {
        if (::symlinkat(target.c_str(), dir, name.c_str()) != 0)
            return fail("symlink");
    } else {
        return 2;
    }
    say("replaced");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string command = argv[1];
    if (command == "swap" && argc == 6)
        return swapLevel(argv[2], argv[3], argv[4], std::atoll(argv[5]));
    if (command == "replace" && (argc == 4 || argc == 5))
        return replaceEntry(argv[2], argv[3], argc == 5 ? argv[4] : "");
    return 2;
}
