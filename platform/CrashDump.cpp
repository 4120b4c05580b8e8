/*
 * Catches fatal signals, writes a text report with plain system calls and then lets the signal end
 * the process. What the handler needs, the path and a spare stack, is prepared at install time.
 * The stored window pointer serves only as an on/off switch and is not dereferenced.
 * InstallCrashHandler has to run before SetCrashDumpWidget, which takes the report's folder from
 * the stored path.
 */
#include "CrashDump.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<const void *> g_mainWindow{nullptr};
// Fixed storage: the handler may not allocate.
char g_dumpPath[4096] = {};
const int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// Room for the handler when the crash is a stack overflow.
alignas(16) char g_altStack[64 * 1024];

void writeText(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

void writeNumber(int fd, unsigned long long value, int base)
{
    char buffer[32];
    int pos = int(sizeof buffer) - 1;
    buffer[pos] = '\0';
    // Digits are filled in from the end backwards: 255 in base 16 stores 'f', then another 'f'
    // before it. The body runs once even for 0, which prints as "0".
    do {
        const int digit = int(value % unsigned(base));
        buffer[--pos] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= unsigned(base);
    } while (value != 0 && pos > 0);
    writeText(fd, buffer + pos);
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    }
    return "signal";
}

void WriteMiniDump(const char *path, int sig, siginfo_t *info)
{
    // A new report replaces the old one completely.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_NOFOLLOW makes a symbolic link at the path fail here too, and the crash then leaves no
    // report.
    if (fd < 0)
        return;
    writeText(fd, "Tessaro crash report\nsignal: ");
    writeNumber(fd, unsigned(sig), 10);
    writeText(fd, " (");
    writeText(fd, signalName(sig));
    writeText(fd, ")\ncode: ");
    // Printed as unsigned, so a negative code shows as a large number: -6 appears as 4294967290.
    writeNumber(fd, info ? unsigned(info->si_code) : 0u, 10);
    writeText(fd, "\naddress: 0x");
    writeNumber(fd, info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0ull, 16);
    writeText(fd, "\npid: ");
    writeNumber(fd, unsigned(::getpid()), 10);
    writeText(fd, "\nbacktrace:\n");
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

void WriteCrashDump(int sig, siginfo_t *info, void *)
{
    if (g_mainWindow.load() != nullptr)
        WriteMiniDump(g_dumpPath, sig, info);
    // End the process with the same signal, without the handler.
    struct sigaction dfl {};
    // The signal stays blocked while its own handler runs, so the raise below takes effect when
    // this function returns.
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

}  // namespace

void InstallCrashHandler(const QString &dumpPath)
{
    const QByteArray native = QFile::encodeName(dumpPath);
    std::memset(g_dumpPath, 0, sizeof g_dumpPath);
    // Cut to 4095 bytes, so the zeroed last byte still ends the path.
    std::memcpy(g_dumpPath, native.constData(), size_t(qMin<int>(native.size(), int(sizeof g_dumpPath) - 1)));

    // backtrace() loads its unwinder on first use; do that now, not inside the handler.
    void *warmUp[2];
    ::backtrace(warmUp, 2);

    // An alternate stack belongs to the thread that sets it, here the one calling this function.
    stack_t stack {};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = &WriteCrashDump;
    // SA_RESETHAND restores the default action on entry, so the same signal raised again does not
    // re-enter the handler.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
}

void SetCrashDumpWidget(const void *mainWindow)
{
    // Done before the store below arms the handler. A null window skips this and only disarms.
    if (mainWindow && g_dumpPath[0] != '\0')
        QDir().mkpath(QFileInfo(QFile::decodeName(g_dumpPath)).absolutePath());
    g_mainWindow.store(mainWindow);
}

bool IsCrashDumpArmed()
{
    return g_mainWindow.load() != nullptr;
}
