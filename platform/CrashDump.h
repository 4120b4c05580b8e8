#pragma once

#include <QString>

// The crash report. InstallCrashHandler registers handlers for SIGSEGV, SIGABRT, SIGBUS, SIGFPE
// and SIGILL; they stay inert until SetCrashDumpWidget stores the main window. From then on a
// crash writes the signal, the faulting address and a backtrace to the report file (replacing any
// older report) and the process ends with the signal as before.
void InstallCrashHandler(const QString &dumpPath);
// Arms the handler. Creates the report's folder so that the report can always be written.
void SetCrashDumpWidget(const void *mainWindow);
// Whether a crash now would write a report.
bool IsCrashDumpArmed();
