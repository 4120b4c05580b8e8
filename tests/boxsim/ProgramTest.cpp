// The tessaro-boxsim program: starts fast, serves until killed, runs side by side with another
// instance, and obeys its control endpoint.

#include "CurlClient.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Starts the simulator as a separate process and drives it over its network ports. Program spawns
// the executable with its standard output on a pipe, ready() reads the JSON line naming the ports,
// addresses and CA file, and the tests send their requests there. The order is construct, ready(),
// requests, then terminate() for the exit status; a child still running at the end of a test is
// killed by the destructor. Each instance gets its own data folder from scratch().
extern char **environ;

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

// Owns the child process and the read end of its output pipe. A pid_ of -1 means there is no child
// to signal or reap, and a stdout_ of -1 means there is no pipe to close.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {BOXSIM_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of all, so it is filled only after the insert, which may move
    // them, and all must outlive the spawn call.
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = std::chrono::steady_clock::now();
    // posix_spawn returns an error number instead of setting errno. Resetting pid_ on failure
    // keeps the destructor from signalling anything.
    if (posix_spawn(&pid_, BOXSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, a child that exits early produces end of file, so
    // ready() fails at once instead of waiting out its timeout.
    stdout_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The JSON line the program prints once it serves.
  bool ready(Json::Value &info, int timeoutMs = 30000) {
    std::string line;
    char c;
    while (true) {
      // The timeout applies to each wait for a byte, not to the whole line. Reading single bytes
      // leaves whatever follows the newline in the pipe.
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      if (::read(stdout_, &c, 1) != 1) return false;
      if (c == '\n') break;
      line += c;
    }
    // Measured from just before the spawn to the end of the line; it stays zero when ready() fails
    // earlier.
    startup_ = std::chrono::steady_clock::now() - started_;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(line.data(), line.data() + line.size(), &info, &errors);
  }

  // Call this only while the child is held: with pid_ at -1, kill would address every process the
  // user may signal. The wait has no timeout. The result is the exit code, or -1 if a signal ended
  // the child.
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child is reaped and its pid may be reused, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  double startupMs() const { return std::chrono::duration<double, std::milli>(startup_).count(); }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration startup_{};
};

std::string scratch(const std::string &name) {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The pid in the name keeps parallel test runs apart, and a
  // leftover folder of that name is removed but not created again here.
  fs::path p = fs::path(tmp && *tmp ? tmp : "/tmp") / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  return p.string();
}

TEST(Program, TwoInstancesServeSideBySideUntilKilled) {
  Program first({"--demo", "--data", scratch("boxsim-a")});
  Program second({"--data", scratch("boxsim-b"), "--serial", "NVX20249999"});
  Json::Value a, b;
  ASSERT_TRUE(first.ready(a));
  ASSERT_TRUE(second.ready(b));
  std::printf("startup: %.0f ms and %.0f ms\n", first.startupMs(), second.startupMs());
  // Neither instance was told which ports to use, so they must end up on different ones by
  // themselves.
  EXPECT_NE(a["boxPort"].asInt(), b["boxPort"].asInt());
  EXPECT_NE(a["cloudPort"].asInt(), b["cloudPort"].asInt());

  // The demo account signs in at the account server of the first instance only.
  CurlClient httpsA(a["caFile"].asString());
  Response login = httpsA.postForm(a["accountServerUrl"].asString(), "account=demo&password=demo");
  ASSERT_TRUE(login.ok()) << login.body;
  CurlClient httpsB(b["caFile"].asString());
  EXPECT_EQ(httpsB.postForm(b["accountServerUrl"].asString(), "account=demo&password=demo").errorCode(),
            -41001);
  // Each instance has its own CA: the other's certificate does not verify.
  EXPECT_EQ(httpsB.postForm(a["accountServerUrl"].asString(), "account=demo&password=demo").curlCode,
            CURLE_PEER_FAILED_VERIFICATION);

  // The control endpoint sets a fault and shows the request log.
  CurlClient plain;
  const std::string control = "http://127.0.0.1:" + std::to_string(a["controlPort"].asInt());
  // With times at 1 the fault answers the first space call, although its session is invalid. The
  // second call reaches the session check and gets -40001.
  Response set = plain.postJson(control + "/fault",
                                R"({"route":"/nexum/v1/sys:space","errorCode":-40120,"times":1})");
  ASSERT_EQ(set.status, 200) << set.body;
  Response space = plain.call(a["boxUrl"].asString() + "/nexum/v1/sys", "space", "no-session");
  EXPECT_EQ(space.errorCode(), -40120);
  EXPECT_EQ(plain.call(a["boxUrl"].asString() + "/nexum/v1/sys", "space", "no-session").errorCode(),
            -40001);
  Response log = plain.get(control + "/requests");
  ASSERT_TRUE(log.isJson);
  int spaces = 0;
  for (const auto &r : log.json)
    if (r["route"].asString() == "/nexum/v1/sys:space") ++spaces;
  // Both calls are logged, the one the fault answered and the one refused for its session.
  EXPECT_EQ(spaces, 2);

  // Zero means the program handled SIGTERM and exited normally; death by the signal itself would
  // give -1.
  EXPECT_EQ(first.terminate(), 0);
  // The second keeps serving after the first is gone.
  EXPECT_EQ(plain.call(b["boxUrl"].asString() + "/nexum/v1/sys", "space", "x").errorCode(), -40001);
  EXPECT_EQ(second.terminate(), 0);
}

TEST(Program, RefusesAPortInUse) {
  Program first({"--data", scratch("boxsim-c")});
  Json::Value a;
  ASSERT_TRUE(first.ready(a));
  Program second({"--data", scratch("boxsim-d"), "--box-port", std::to_string(a["boxPort"].asInt())});
  Json::Value b;
  // Passes when the pipe closes without a complete line, or when ten seconds go by without output.
  EXPECT_FALSE(second.ready(b, 10000));
}

}  // namespace
