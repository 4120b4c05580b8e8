#pragma once

// The client's start-up and life: one instance per user, the main window, the event loop, and the
// orderly end. Returns the process's exit code.
namespace ClientMain {

int run(int argc, char *argv[]);

}  // namespace ClientMain
