// tessaro-p2psim: the tunnel's servers and the box's end of the tunnel on one host, for the demo
// and for trying the client by hand.

#include "P2pSim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const char kUsage[] =
    "usage: tessaro-p2psim [options]\n"
    "  --host ADDRESS           address every server listens on (127.0.0.1)\n"
    "  --directory-port PORT    HTTPS directory port (0: any free port)\n"
    "  --server-port PORT       rendezvous and relay port (0: any free port)\n"
    "  --sid SESSION_ID         the box's session id (p2psim-box)\n"
    "  --forward HOST:PORT      where the box's port 80 really is (boxsim's HTTP port)\n"
    "  --ca-out FILE            where to write the test CA's certificate\n"
    "  --ca-cert FILE --ca-key FILE   sign with this CA instead of a new one\n"
    "Prints one line per setting once every server listens, then runs until SIGINT or SIGTERM.\n";

bool parsePort(const std::string &text, uint16_t &port)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool readFile(const std::string &path, std::string &contents)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    contents = buffer.str();
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char **argv)
{
    p2psim::P2pSimOptions options;
    std::string caCertFile, caKeyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--directory-port") {
            ok = parsePort(value, options.directoryPort);
        } else if (flag == "--server-port") {
            ok = parsePort(value, options.serverPort);
        } else if (flag == "--sid") {
            options.boxSessionId = value;
        } else if (flag == "--forward") {
            const size_t colon = value.rfind(':');
            ok = colon != std::string::npos && parsePort(value.substr(colon + 1), options.boxHttp.port);
            if (ok)
                options.boxHttp.host = value.substr(0, colon);
        } else if (flag == "--ca-out") {
            options.caCertificatePath = value;
        } else if (flag == "--ca-cert") {
            caCertFile = value;
        } else if (flag == "--ca-key") {
            caKeyFile = value;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "tessaro-p2psim: bad option %s %s\n%s", flag.c_str(), value.c_str(), kUsage);
            return 2;
        }
    }
    if (caCertFile.empty() != caKeyFile.empty() ||
        (!caCertFile.empty() && (!readFile(caCertFile, options.caCertificatePem) ||
                                 !readFile(caKeyFile, options.caKeyPem)))) {
        std::fputs("tessaro-p2psim: --ca-cert and --ca-key must name readable files together\n", stderr);
        return 2;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    p2psim::P2pSim sim(options);
    if (!sim.start()) {
        std::fputs("tessaro-p2psim: cannot start (port in use, or CA not writable)\n", stderr);
        return 1;
    }
    std::cout << "directory=" << sim.directoryDomain() << "\n"
              << "server-port=" << sim.rendezvousPort() << "\n"
              << "ca=" << sim.caCertificatePath() << "\n"
              << "sid=" << sim.boxSessionId() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    sim.stop();
    return 0;
}
