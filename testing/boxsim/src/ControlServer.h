#pragma once
// The program's control endpoint on loopback: fault knobs, the request log and event pushes for
// tests that run the double as a separate process.

#include "boxsim/BoxSim.h"

#include <httplib.h>

#include <cstdint>
#include <string>
#include <thread>

namespace boxsim {

class ControlServer {
 public:
  explicit ControlServer(BoxSim &sim);
  ~ControlServer();

  bool start(const std::string &host, uint16_t port);
  void stop();
  uint16_t port() const { return port_; }

 private:
  BoxSim &sim_;
  httplib::Server server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

}  // namespace boxsim
