#pragma once
// The maker's cloud (accounts, boxes, PINs, invitations, tokens) and the account server that the
// account-SDK stand-in signs in against. Served over HTTPS.

#include "Reply.h"
#include "RouteRunner.h"
#include "SimState.h"

#include <functional>
#include <string>

namespace boxsim {

class CloudApi {
 public:
  // Sends an event to the event channel of one box.
  using BoxEvents = std::function<void(const std::string &serial, const Json::Value &event)>;

  CloudApi(SimState &state, BoxEvents events);

  void install(httplib::Server &server, RouteRunner &cloud, RouteRunner &account);

  static constexpr const char *kBase = "/corehub/api/";

 private:
  struct Caller {
    std::string uid;
    Box *box = nullptr;  // the box named by "sn", when the call names one
  };
  // Token check (-40001), then the box and membership check when the call names a box.
  bool authorize(Call &call, bool needsBox, Caller &caller, Reply &failure);

  Reply oauth(Call &call);
  Reply login(Call &call);
  Reply devices(Call &call);
  Reply deviceName(Call &call);
  Reply setDeviceName(Call &call);
  Reply devicePin(Call &call);
  Reply verifyDevicePin(Call &call);
  Reply safeboxPin(Call &call);
  Reply modifySafeboxPin(Call &call);
  Reply verifySafeboxPin(Call &call);
  Reply members(Call &call);
  Reply userInfo(Call &call);
  Reply userClients(Call &call);
  Reply userSafeboxes(Call &call);
  Reply refreshToken(Call &call);
  Reply wakeUp(Call &call);
  Reply status(Call &call);
  Reply generateInvite(Call &call);
  Reply joinInvite(Call &call);
  Reply removeUser(Call &call);
  Reply unbind(Call &call);

  Json::Value userJson(const Account &account) const;

  SimState &state_;
  BoxEvents events_;
};

std::string sha256Hex(const std::string &text);

}  // namespace boxsim
