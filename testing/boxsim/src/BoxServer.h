/*
 * Ties together the socket front, the HTTP server and the event hub of one box, which start and
 * stop as one.
 */
#pragma once
// One box on one port: its HTTP API and its event channel.

#include "BoxApi.h"
#include "ConnectionServer.h"
#include "PortFront.h"
#include "RouteRunner.h"

#include <memory>
#include <string>

class QThread;

namespace boxsim {

class EventHub;

class BoxServer {
 public:
  BoxServer(SimState &state, const std::string &serial, FaultTable &faults, RequestLog &log,
            QThread *qtThread);
  ~BoxServer();

  bool start(const std::string &host, uint16_t port);
  void stop();
  uint16_t port() const { return front_.port(); }
  double cpuSeconds() const { return front_.cpuSeconds(); }
  EventHub &events() { return *hub_; }
  BoxApi &api() { return api_; }

 private:
  ConnectionServer http_;
  RouteRunner runner_;
  EventHub *hub_;
  BoxApi api_;
  // Built from http_ and a callback that uses hub_, so both have to be declared before it.
  PortFront front_;
};

}  // namespace boxsim
