// tessaro-p2psim as the demo starts it: options in, settings out, a clean exit on SIGTERM.

#include <httplib.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the child runs with the
// same environment as the test.
extern char **environ;

namespace {

// One run of the program as a child process, its standard output read through a pipe. The
// destructor kills and reaps a child that terminate() has not, so a failed assertion leaves none
// running.
class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        // Without a pipe, pid_ stays -1 and output_ null: settings() then comes back empty and
        // terminate() gives -1.
        if (::pipe(pipeEnds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        arguments.insert(arguments.begin(), P2PSIM_PROGRAM);
        // The pointers lead into the strings of arguments, so the program's path goes in first and
        // the vector stays unchanged until the spawn.
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, P2PSIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // The parent's write end is closed as well: while it stayed open, fgets would not meet the
        // end of the output after the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        output_ = ::fdopen(pipeEnds[0], "r");
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (output_)
            ::fclose(output_);
    }

    // The key=value lines printed before it serves; empty when it exits first.
    std::map<std::string, std::string> settings()
    {
        std::map<std::string, std::string> values;
        char line[4096];
        // A serving child keeps its output open, so reading stops at the fourth distinct key; one
        // more fgets could block. A child that exits ends the loop by end of file.
        while (output_ && values.size() < 4 && std::fgets(line, sizeof line, output_)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            // Only the first '=' splits the line, so a value may hold further ones. Lines without
            // any are skipped.
            const size_t equals = text.find('=');
            if (equals != std::string::npos)
                values[text.substr(0, equals)] = text.substr(equals + 1);
        }
        return values;
    }

    // The exit status after SIGTERM, or -1.
    int terminate()
    {
        int status = 0;
        // The check on pid_ comes first because kill with -1 would signal every process the test
        // may signal.
        if (pid_ <= 0 || ::kill(pid_, SIGTERM) != 0 || ::waitpid(pid_, &status, 0) != pid_)
            return -1;
        // The child is reaped and its number may be used again, so the destructor must not signal
        // it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE *output_ = nullptr;
};

}  // namespace

TEST(Program, PrintsItsSettingsServesTheDirectoryAndExitsCleanly)
{
    Program program({"--sid", "demo-box", "--forward", "127.0.0.1:9"});
    auto settings = program.settings();
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_EQ(settings["sid"], "demo-box");
    EXPECT_NE(settings["server-port"], "0");
    ASSERT_TRUE(std::filesystem::exists(settings["ca"]));

    const std::string domain = settings["directory"];
    const size_t colon = domain.rfind(':');
    ASSERT_NE(colon, std::string::npos);
    httplib::SSLClient directory(domain.substr(0, colon), std::stoi(domain.substr(colon + 1)));
    directory.set_ca_cert_path(settings["ca"].c_str());
    directory.enable_server_certificate_verification(true);
    // An errno of 0 also shows that --sid took effect: the directory answers 1003 for an id it
    // does not know.
    auto result = directory.Post("/api/device/connection", "{\"id\":\"demo-box\",\"role\":\"client\",\"token\":\"\"}\n",
                                 "application/json");
    ASSERT_TRUE(result);
    Json::Value answer;
    std::istringstream(result->body) >> answer;
    EXPECT_EQ(answer["errno"].asInt(), 0);

    EXPECT_EQ(program.terminate(), 0);
    EXPECT_FALSE(std::filesystem::exists(settings["ca"]));  // its own temporary CA folder is gone
}

TEST(Program, RefusesBadOptions)
{
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--forward", "nowhere"}, {"--server-port", "70000"}, {"--bogus", "1"},
          {"--ca-cert", "/nonexistent"}}) {
        Program program(arguments);
        // Reading runs to the child's end of output, so this waits until the program has given up.
        EXPECT_TRUE(program.settings().empty());
    }
}
