// tessaro-boxsim: the box and the cloud double as a program, for the demo and for tests that
// want a separate process. Prints one JSON line with its addresses, then serves until killed.

#include "ControlServer.h"
#include "boxsim/BoxSim.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: tessaro-boxsim [--data DIR] [--box-port N] [--cloud-port N]\n"
               "                      [--control-port N] [--serial SN] [--demo]\n"
               "                      [--demo-account NAME] [--demo-password PW] [--no-cloud]\n"
               "                      [--second-m2m-domain HOST:PORT]\n"
               "                      [--ca-cert FILE --ca-key FILE] [--m2m-domain HOST:PORT]\n");
}

// The whole text must be a number: "80x" is refused because strtol stops at the x, and 70000
// because it does not fit uint16_t. On refusal port keeps its old value. 0 is accepted.
bool portArg(const char *text, uint16_t &port) {
  char *end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!end || *end || value < 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool readText(const char *path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// Makes a JSON string of the text by putting a backslash before a quote or a backslash, so C:\a
// comes out as "C:\\a".
std::string quoted(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  // Signals are taken by a waiting thread, so block them before any thread starts.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // A new thread inherits this mask. Without it SIGINT or SIGTERM could hit some other thread,
  // whose default action ends the process before the stops at the end of main run; sigwait also
  // needs its signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  QCoreApplication app(argc, argv);
  boxsim::BoxSimOptions options;
  uint16_t controlPort = 0;
  bool demo = false;
  std::string demoAccount = "demo", demoPassword = "demo";
  std::string m2mDomain;
  std::string secondM2mDomain;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Steps i past the value it returns, so the loop does not take the value for an option. At the
    // end of the arguments it returns null; the condition is then false, no later comparison
    // matches and the last else prints the usage. A port or file that cannot be read ends there
    // too.
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *value = nullptr;
    if (arg == "--data" && (value = next())) options.dataDir = value;
    else if (arg == "--box-port" && (value = next()) && portArg(value, options.boxPort)) {}
    else if (arg == "--cloud-port" && (value = next()) && portArg(value, options.cloudPort)) {}
    else if (arg == "--control-port" && (value = next()) && portArg(value, controlPort)) {}
    else if (arg == "--serial" && (value = next())) options.serial = value;
    else if (arg == "--demo") demo = true;
    else if (arg == "--demo-account" && (value = next())) demoAccount = value;
    else if (arg == "--demo-password" && (value = next())) demoPassword = value;
    else if (arg == "--no-cloud") options.withCloud = false;
    else if (arg == "--ca-cert" && (value = next()) && readText(value, options.caCertificatePem)) {}
    else if (arg == "--ca-key" && (value = next()) && readText(value, options.caKeyPem)) {}
    else if (arg == "--m2m-domain" && (value = next())) m2mDomain = value;
    else if (arg == "--second-m2m-domain" && (value = next())) secondM2mDomain = value;
    else {
      usage();
      return 2;
    }
  }

  // Certificate and key come as a pair or not at all. An empty file counts as not given.
  if (options.caCertificatePem.empty() != options.caKeyPem.empty()) {
    usage();
    return 2;
  }
  std::unique_ptr<boxsim::BoxSim> made;
  // The constructor reports trouble by throwing; that ends with status 1, while a wrong command
  // line ends with 2.
  try {
    made = std::make_unique<boxsim::BoxSim>(options);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tessaro-boxsim: %s\n", e.what());
    return 1;
  }
  boxsim::BoxSim &sim = *made;
  std::string secondSerial;
  // Content and tunnels are set up before start(), so that the first request already finds them.
  if (demo) {
    const boxsim::SimUser owner = sim.addDemoContent(demoAccount, demoPassword);
    secondSerial = sim.addDemoHousehold(owner);
    // Long enough to watch a safebox move run in the transfer window.
    sim.setMoveDuration(4000);
  }
  if (!m2mDomain.empty()) sim.setTunnel(sim.serial(), "sid-" + sim.serial(), m2mDomain);
  // Without the demo there is no second serial to attach this domain to.
  if (demo && !secondM2mDomain.empty())
    sim.setTunnel(secondSerial, "sid-" + secondSerial, secondM2mDomain);
  if (!sim.start()) {
    std::fprintf(stderr, "tessaro-boxsim: cannot listen on the requested ports\n");
    return 1;
  }
  boxsim::ControlServer control(sim);
  if (!control.start("127.0.0.1", controlPort)) {
    std::fprintf(stderr, "tessaro-boxsim: cannot listen on the control port\n");
    return 1;
  }
  // Printed after both servers listen, so a parent process that reads the line can connect at
  // once. The ports are asked from the servers, not taken from the options. std::endl flushes,
  // which matters when stdout is a pipe.
  std::cout << "{\"boxPort\":" << sim.port() << ",\"cloudPort\":" << sim.cloudPort()
            << ",\"controlPort\":" << control.port() << ",\"boxUrl\":" << quoted(sim.boxUrl())
            << ",\"cloudBaseUrl\":" << quoted(sim.cloudBaseUrl())
            << ",\"accountServerUrl\":" << quoted(sim.accountServerUrl())
            << ",\"caFile\":" << quoted(sim.caCertFile())
            << ",\"caKeyFile\":" << quoted(sim.caKeyFile()) << ",\"serial\":" << quoted(sim.serial())
            << ",\"appId\":" << quoted(sim.appId()) << ",\"dataDir\":" << quoted(sim.dataDir());
  if (demo)
    std::cout << ",\"secondSerial\":" << quoted(secondSerial) << ",\"secondBoxPort\":" << sim.port(secondSerial);
  std::cout << "}" << std::endl;

  std::thread waiter([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    // quit() is queued to the main thread because this one does not run the event loop. A signal
    // that comes before exec() is kept as well: the queued call runs once the loop starts.
    QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  });
  // Detached, not joined: if the loop ends for another reason, the thread still sits in sigwait
  // and a join would hang.
  waiter.detach();
  int rc = app.exec();
  // The control server works on sim, so it stops first.
  control.stop();
  sim.stop();
  return rc;
}
