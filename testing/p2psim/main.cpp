// tessaro-p2psim: the tunnel's servers and the box's end of the tunnel on one host, for the demo
// and for trying the client by hand.

#include "LossyUdpRelay.h"
#include "P2pSim.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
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
    "  --dh-modulus N           the box's key-exchange modulus, signed 64-bit, not 0 (2147483647)\n"
    "  --dh-generator N         its generator, signed 64-bit (7)\n"
    "  --dh-private N           its private value, 1 to 2^63-1 (0: drawn for every tunnel)\n"
    "Prints one line per setting once every server listens, then runs until SIGINT or SIGTERM.\n"
    "\n"
    "Lossy UDP relay only (no servers): tessaro-p2psim --lossy-relay FRONT_PORT:TARGET_PORT\n"
    "  [--host ADDRESS] [--loss PERCENT] [--delay MS] [--duplicate PERCENT] [--reorder PERCENT]\n"
    "  [--reorder-delay MS] [--seed N]\n"
    "  Datagrams to FRONT_PORT go on to TARGET_PORT from a back port (printed as back-port=PORT), the\n"
    "  answers back to their sender; each direction suffers the losses, delays, duplicates and\n"
    "  reordering given.\n";

// Accepts 0 to 65535 and sets port only on success. The empty text needs its own test: strtoul()
// then stops at the terminating zero, just as it does after a complete number. "80x" is refused
// because parsing stops at the x.
bool parsePort(const std::string &text, uint16_t &port)
{
    char *end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// The range test also refuses "nan", which strtod() does parse, since both comparisons are false
// for it. Unlike the integer parsers here, this one writes value even when it returns false.
bool parsePercent(const std::string &text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= 0 && value <= 100;
}

// The limit is checked before the cast: where unsigned long has 64 bits, 4294967296 would
// otherwise be cut to 0 and pass as a valid count.
bool parseCount(const std::string &text, uint32_t &value)
{
    char *end = nullptr;
    unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed > 0xFFFFFFFFul)
        return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool parseInt64(const std::string &text, int64_t &value)
{
    char *end = nullptr;
    // strtoll() sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number. On overflow it returns the nearest limit: 9223372036854775808 would
    // come back as 9223372036854775807 if ERANGE were not checked.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

bool readFile(const std::string &path, std::string &contents)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    contents = buffer.str();
    // A file that could not be opened leaves the stream failed, which gives false; contents has
    // been overwritten with nothing by then.
    return static_cast<bool>(in);
}

}  // namespace

int main(int argc, char **argv)
{
    p2psim::P2pSimOptions options;
    std::string caCertFile, caKeyFile;
    bool lossyRelay = false;
    uint16_t relayFront = 0, relayTarget = 0;
    p2psim::LossProfile profile;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Tested before the check for a following argument, because these are the only flags that
        // take no value.
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        // Takes the value and steps over it, so each turn of the loop uses up a flag and its
        // value. A value that starts with dashes is taken as it stands.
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
        } else if (flag == "--lossy-relay") {
            const size_t colon = value.find(':');
            // "7000:7001" listens on 7000 and sends on to 7001. The front port may be 0, but the
            // target may not, since it has to name a port that datagrams can be sent to.
            lossyRelay = colon != std::string::npos && parsePort(value.substr(0, colon), relayFront) &&
                         parsePort(value.substr(colon + 1), relayTarget) && relayTarget != 0;
            ok = lossyRelay;
        } else if (flag == "--loss") {
            ok = parsePercent(value, profile.lossPercent);
        } else if (flag == "--duplicate") {
            ok = parsePercent(value, profile.duplicatePercent);
        } else if (flag == "--reorder") {
            ok = parsePercent(value, profile.reorderPercent);
        } else if (flag == "--delay") {
            ok = parseCount(value, profile.delayMs);
        } else if (flag == "--reorder-delay") {
            ok = parseCount(value, profile.reorderMs);
        } else if (flag == "--seed") {
            ok = parseCount(value, profile.seed);
        } else if (flag == "--dh-modulus") {
            // Zero parses as a number but is refused as a modulus; negative values pass.
            ok = parseInt64(value, options.boxModulus) && options.boxModulus != 0;
        } else if (flag == "--dh-generator") {
            ok = parseInt64(value, options.boxGenerator);
        } else if (flag == "--dh-private") {
            // Zero stays allowed because it asks for a drawn value. The upper bound of 2^63-1
            // comes from the signed 64-bit parse itself.
            ok = parseInt64(value, options.boxPrivateValue) && options.boxPrivateValue >= 0;
        } else if (flag == "--ca-out") {
            options.caCertificatePath = value;
        } else if (flag == "--ca-cert") {
            caCertFile = value;
        } else if (flag == "--ca-key") {
            caKeyFile = value;
        } else {
            ok = false;
        }
        // Unknown flags and malformed values both end here with status 2, the status for every
        // command line error; a server or relay that cannot start gives 1 instead.
        if (!ok) {
            std::fprintf(stderr, "tessaro-p2psim: bad option %s %s\n%s", flag.c_str(), value.c_str(), kUsage);
            return 2;
        }
    }
    // Runs after the whole command line is parsed, so the two flags may come in either order.
    // Giving just one of them is an error; giving neither skips the reads and leaves both PEM
    // texts as the options had them.
    if (caCertFile.empty() != caKeyFile.empty() ||
        (!caCertFile.empty() && (!readFile(caCertFile, options.caCertificatePem) ||
                                 !readFile(caKeyFile, options.caKeyPem)))) {
        std::fputs("tessaro-p2psim: --ca-cert and --ca-key must name readable files together\n", stderr);
        return 2;
    }

    // Threads inherit the mask of the thread that creates them, so one call here covers those
    // started later. A signal that arrives before sigwait() stays pending and is picked up there,
    // so an early SIGTERM still leads to the orderly stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before any thread starts, so that only sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Relay mode returns from this block before a P2pSim is made. Of the server options only the
    // host is used here; the others are still parsed, so a malformed one ends the program all the
    // same.
    if (lossyRelay) {
        p2psim::LossyUdpRelay relay(options.host, relayTarget, profile, relayFront);
        if (!relay.start()) {
            std::fputs("tessaro-p2psim: cannot bind the relay's ports\n", stderr);
            return 1;
        }
        // The ports are printed only after start() has succeeded, and std::endl flushes them
        // before the wait below. A script reading through a pipe would otherwise see nothing until
        // the program ends.
        std::cout << "front-port=" << relay.frontPort() << "\n"
                  << "back-port=" << relay.backPort() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        relay.stop();
        const auto counts = relay.counts();
        std::cout << "datagrams in=" << counts.in << " dropped=" << counts.dropped << " duplicated=" << counts.duplicated
                  << " reordered=" << counts.reordered << " out=" << counts.out << std::endl;
        return 0;
    }

    p2psim::P2pSim sim(options);
    if (!sim.start()) {
        std::fputs("tessaro-p2psim: cannot start (port in use, or CA not writable)\n", stderr);
        return 1;
    }
    // The same rule as for the relay: these lines appear once start() has succeeded and are
    // flushed at once, so a reader can take them as the sign to connect.
    std::cout << "directory=" << sim.directoryDomain() << "\n"
              << "server-port=" << sim.rendezvousPort() << "\n"
              << "ca=" << sim.caCertificatePath() << "\n"
              << "sid=" << sim.boxSessionId() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    sim.stop();
    return 0;
}
