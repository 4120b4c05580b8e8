#pragma once
// A guard on the opening of one path by anything in this process (Qt's file engine, image
// readers, libc's stdio): while the path is watched, an open of it fails at once with EACCES and is
// counted. A test that must prove a path is never read watches it, so a fault shows as a count
// instead of as a read that never ends (such as "/dev/zero").
//
// The guard replaces open(), open64(), openat() and openat64() for the whole program: link
// FileReadGuard.cpp into a program of its own, never into a shared test runner.
#include <QByteArray>

namespace FileReadGuard {

// Watches path (an absolute path, compared as given); an empty path watches nothing.
void watch(const QByteArray &path);
// Opens of the watched path refused since the last watch().
int refusals();

} // namespace FileReadGuard
