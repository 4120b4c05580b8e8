// tessaro-trayhost COMMAND [ARGS...]: runs the command on $DISPLAY while a notification area is
// there (the system-tray selection of the default screen is held for it), and exits with its status.
#include "TrayHost.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessaro-trayhost COMMAND [ARGS...]\n");
        return 2;
    }
    TrayHost tray;
    if (!tray.owns()) {
        std::fprintf(stderr, "tessaro-trayhost: could not take the system-tray selection\n");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("tessaro-trayhost: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror("tessaro-trayhost: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
