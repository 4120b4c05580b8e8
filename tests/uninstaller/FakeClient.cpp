// Stands in for the client in the uninstaller's tests: it prints "ready" and waits for a signal.
//   --graceful      SIGTERM prints "bye" and ends with code 0
//   --ignore-term   SIGTERM is ignored
//   --as-uid N      runs on as user N (real, effective and saved uid), keeping its program file

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <unistd.h>

namespace {

void onTerm(int)
{
    const char bye[] = "bye\n";
    (void)!::write(STDOUT_FILENO, bye, sizeof bye - 1);
    ::_exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--graceful") == 0) {
            std::signal(SIGTERM, onTerm);
        } else if (std::strcmp(argv[i], "--ignore-term") == 0) {
            std::signal(SIGTERM, SIG_IGN);
        } else if (std::strcmp(argv[i], "--as-uid") == 0 && i + 1 < argc) {
            const uid_t uid = uid_t(std::strtoul(argv[++i], nullptr, 10));
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) {
                std::perror("as-uid");
                return 2;
            }
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
