#include "BoxServer.h"

#include "EventHub.h"

#include <QMetaObject>
#include <QThread>

namespace boxsim {

BoxServer::BoxServer(SimState &state, const std::string &serial, FaultTable &faults,
                     RequestLog &log, QThread *qtThread)
    : runner_("box", faults, log),
      hub_(nullptr),
      api_(state, serial,
           [this](const Json::Value &event) {
             if (hub_) hub_->broadcast(toJsonText(event));
           }),
      front_(http_, [this](int fd) { hub_->adoptSocket(fd); }) {
  // The hub is made on the Qt thread, where its sockets live.
  BoxApi *api = &api_;
  EventHub *hub = nullptr;
  hub = new EventHub([api](const std::string &session) { return api->sessionUid(session); });
  hub->moveToThread(qtThread);
  hub_ = hub;
  http_.set_payload_max_length(16u << 20);
  RouteRunner::installErrorReplies(http_);
  api_.install(http_, runner_);
}

BoxServer::~BoxServer() {
  stop();
  EventHub *hub = hub_;
  hub_ = nullptr;
  // Deleted on its own thread, which finishes its queued work first.
  QMetaObject::invokeMethod(hub, [hub] { delete hub; }, Qt::BlockingQueuedConnection);
}

bool BoxServer::start(const std::string &host, uint16_t port) {
  return http_.activate() && front_.start(host, port);
}

void BoxServer::stop() {
  front_.stop();
  http_.deactivate();
  if (hub_) hub_->disconnectAll();
}

}  // namespace boxsim
