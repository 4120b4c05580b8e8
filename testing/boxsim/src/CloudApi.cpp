/*
 * Serves the account login and cloud endpoints for simulated boxes, answering each from the shared
 * SimState. A client logs in for a one-use ticket, trades it in the oauth call for an access and a
 * refresh token, and sends the access token with later calls. Handlers that act for a user pass
 * through authorize first, which turns the token and serial number into a Caller. The handlers
 * take no lock themselves: they rely on the wrapper made in install, which holds the state's mutex
 * around each one. Renaming and unbinding a box are also reported through the events_ callback.
 */
#include "CloudApi.h"

#include <openssl/evp.h>

#include <algorithm>

namespace boxsim {

// Returns the SHA-256 digest as lower-case hex: 32 bytes become 64 characters. Callers compare the
// result with a plain string comparison, so the letter case matters.
std::string sha256Hex(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first, then the low half. Byte 175 gives 175 >> 4 = 10, "a",
    // and 175 & 15 = 15, "f", so "af".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

CloudApi::CloudApi(SimState &state, BoxEvents events) : state_(state), events_(std::move(events)) {}

// Registers the login route on the account runner and the rest on the cloud runner. Paths are
// appended to kBase as they stand, with no slash added between. The handlers capture this, so the
// object has to outlive the routes.
void CloudApi::install(httplib::Server &server, RouteRunner &cloud, RouteRunner &account) {
  const std::string b = kBase;
  auto bind = [this](Reply (CloudApi::*fn)(Call &)) {
    return [this, fn](Call &c) {
      // Held for the whole handler, so lookups and the changes based on them happen as one step. A
      // std::mutex can't be locked twice by one thread, so neither a handler nor the events_
      // callback it runs may lock it again.
      std::lock_guard<std::mutex> lock(state_.mutex);
      return (this->*fn)(c);
    };
  };
  cloud.get(server, b + "v2/oauth/quorix", bind(&CloudApi::oauth));
  cloud.get(server, b + "v1/user/devices", bind(&CloudApi::devices));
  cloud.get(server, b + "v1/device", bind(&CloudApi::deviceName));
  cloud.post(server, b + "v1/device/info", bind(&CloudApi::setDeviceName));
  cloud.get(server, b + "v2/device/pin", bind(&CloudApi::devicePin));
  cloud.post(server, b + "v2/device/pin/verify", bind(&CloudApi::verifyDevicePin));
  cloud.get(server, b + "v2/client/safebox/pin", bind(&CloudApi::safeboxPin));
  cloud.post(server, b + "v2/client/safebox/pin/modify", bind(&CloudApi::modifySafeboxPin));
  cloud.post(server, b + "v2/client/safebox/pin/verify", bind(&CloudApi::verifySafeboxPin));
  cloud.get(server, b + "v1/user/device/members", bind(&CloudApi::members));
  cloud.get(server, b + "v1/user/info", bind(&CloudApi::userInfo));
  cloud.get(server, b + "v2/device/user/clients", bind(&CloudApi::userClients));
  cloud.get(server, b + "v2/device/user/safebox", bind(&CloudApi::userSafeboxes));
  cloud.post(server, b + "v1/user/refresh/token", bind(&CloudApi::refreshToken));
  cloud.post(server, b + "v2/device/wakeup", bind(&CloudApi::wakeUp));
  cloud.get(server, b + "v2/device/status", bind(&CloudApi::status));
  cloud.post(server, b + "v1/user/invite/gen/code", bind(&CloudApi::generateInvite));
  cloud.post(server, b + "v1/user/invite/code/join", bind(&CloudApi::joinInvite));
  cloud.post(server, b + "v1/user/remove", bind(&CloudApi::removeUser));
  cloud.post(server, b + "v1/user/unbind", bind(&CloudApi::unbind));
  account.post(server, "/account/v1/login", bind(&CloudApi::login));
}

// Checks in a fixed order: token, serial number, box, membership. The caller is filled in along
// the way, so after a failed membership check uid and box are both set, which removeUser depends
// on. With needsBox false it stops after the token and leaves caller.box untouched. The failure
// reply is written only when the result is false.
bool CloudApi::authorize(Call &call, bool needsBox, Caller &caller, Reply &failure) {
  caller.uid = state_.uidOfAccessToken(call.param("token"));
  if (caller.uid.empty()) {
    failure = Reply::fail(code::kInvalidSession, "invalid token");
    return false;
  }
  if (!needsBox) return true;
  const std::string sn = call.param("sn");
  if (sn.empty()) {
    failure = Reply::fail(code::kBadParams, "sn missing");
    return false;
  }
  caller.box = state_.box(sn);
  if (!caller.box) {
    failure = Reply::fail(code::kDeviceMissing, "no such device");
    return false;
  }
  if (!caller.box->member(caller.uid)) {
    failure = Reply::fail(code::kNoRights, "not a member of this device");
    return false;
  }
  return true;
}

// Builds the user object shared by oauth, members and userInfo, so a field changed here changes in
// all three replies.
Json::Value CloudApi::userJson(const Account &a) const {
  Json::Value u(Json::objectValue);
  u["uid"] = a.uid;
  u["username"] = a.account;
  u["nickname"] = a.nickname;
  u["invitor"] = a.invitor;
  u["phone"] = a.phone;
  u["nation"] = "86";
  u["avatar"] = "";
  u["auth"] = 1;
  u["registed"] = 1;
  u["create_at"] = a.createAt;
  u["update_at"] = a.updateAt;
  u["login_at"] = a.loginAt;
  // Falls back to the account name when no platform name is set: account "bob" with an empty
  // platName gives "bob".
  u["oauth"]["plat_username"] = a.platName.empty() ? a.account : a.platName;
  u["oauth"]["uid"] = a.uid;
  return u;
}

// Takes the account name and password and hands out a ticket rather than tokens. The ticket is
// spent later, either by oauth or by modifySafeboxPin when a PIN is replaced.
Reply CloudApi::login(Call &call) {
  const std::string name = call.param("account");
  Account *account = state_.accountByName(name);
  if (name.empty() || !account) return Reply::fail(code::kUserMissing, "no such account");
  if (call.param("password") != account->password)
    return Reply::fail(code::kWrongPassword, "wrong password");
  std::string ticket = "ST-" + randomHex(16);
  state_.tickets[ticket] = account->uid;
  Json::Value data(Json::objectValue);
  data["ticket"] = ticket;
  data["uid"] = account->uid;
  data["nickname"] = account->nickname;
  return Reply::ok(data);
}

// Exchanges a login ticket for tokens. The parameters, application id and signature are checked
// before the ticket is looked up, so a badly signed request doesn't use the ticket up.
Reply CloudApi::oauth(Call &call) {
  const std::string appid = call.param("appid");
  const std::string nonce = call.param("nonce");
  const std::string sign = call.param("sign");
  const std::string ticket = call.param("code");
  if (appid.empty() || nonce.empty() || sign.empty() || ticket.empty())
    return Reply::fail(code::kBadParams, "appid, nonce, sign and code are needed");
  if (appid != state_.appId) return Reply::fail(code::kNoRights, "unknown application");
  // The signed text joins the nonce, a fixed middle part, the application id, a dot and the sign
  // key, in that order. The client must hash exactly the same bytes and send lower-case hex, or
  // the comparison fails.
  if (sign != sha256Hex(nonce + "#veltrana@" + appid + "." + state_.signKey))
    return Reply::fail(code::kNoRights, "bad signature");
  auto it = state_.tickets.find(ticket);
  if (it == state_.tickets.end()) return Reply::fail(-41020, "ticket unknown or used");
  // Copied out before the erase below, which invalidates the iterator.
  const std::string uid = it->second;
  state_.tickets.erase(it);  // a ticket is good for one exchange
  Account *account = state_.accountByUid(uid);
  if (!account) return Reply::fail(code::kUserMissing, "no such account");
  account->loginAt = nowSeconds();
  // Registering the client is optional: without client_uuid the exchange still succeeds, and
  // userClients gains no entry from it.
  const std::string uuid = call.param("client_uuid");
  if (!uuid.empty()) {
    // Points into state_.clients. push_back could invalidate it, but that runs only in the branch
    // where the pointer is null.
    ClientDevice *known = nullptr;
    for (auto &c : state_.clients)
      if (c.uid == uid && c.uuid == uuid) known = &c;
    if (!known) {
      state_.clients.push_back(ClientDevice{uid, uuid, "win", call.param("client_model"),
                                            call.param("client_name"), call.param("client_name"),
                                            nowSeconds(), nowSeconds()});
    } else {
      // The pair of uid and uuid identifies a client, so a repeat login renews the name and update
      // time of the existing entry instead of adding a second one. The model and creation time
      // stay as first recorded.
      known->name = known->displayName = call.param("client_name");
      known->updateAt = nowSeconds();
    }
  }
  auto tokens = state_.issueTokens(uid);
  Json::Value data(Json::objectValue);
  data["access_token"] = tokens.first;
  data["refresh_token"] = tokens.second;
  data["at_expires_in"] = state_.accessLifetimeSec;
  data["user"] = userJson(*account);
  return Reply::ok(data);
}

// Lists the boxes the caller belongs to, in the order of boxOrder. A user without any box gets an
// empty array, not a failure.
Reply CloudApi::devices(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, false, caller, failure)) return failure;
  Json::Value data(Json::arrayValue);
  for (const auto &serial : state_.boxOrder) {
    Box &box = state_.boxes[serial];
    Member *m = box.member(caller.uid);
    if (!m) continue;
    Json::Value e(Json::objectValue);
    e["admin"] = m->admin;
    // A reference into e, like m2m below, so the fields must be filled in before append copies e
    // into the array.
    Json::Value &d = e["device"];
    d["sn"] = box.sn;
    d["mac"] = box.mac;
    d["name"] = box.name;
    d["brand"] = "Tessaro";
    d["product"] = "home storage";
    d["model"] = box.model;
    d["max_users"] = 10;
    d["version"] = box.version;
    d["verno"] = box.verno;
    d["build"] = "20240101";
    d["addr"] = "127.0.0.1";
    d["lanip"] = "127.0.0.1";
    d["capacity"] = Json::UInt64(box.capacity);
    // Reports the full capacity as available, so stored data never lowers this figure.
    d["available"] = Json::UInt64(box.capacity);
    d["create_at"] = m->createAt;
    d["update_at"] = m->createAt;
    d["access_at"] = nowSeconds();
    d["online_at"] = nowSeconds();
    d["offline_at"] = 0;
    Json::Value &m2m = e["m2m"];
    m2m["sid"] = box.m2mSid;
    m2m["domain"] = box.m2mDomain;
    m2m["sn"] = box.sn;
    m2m["tag"] = box.m2mTag;
    m2m["state"] = box.m2mState;
    m2m["create_at"] = m->createAt;
    m2m["update_at"] = m->createAt;
    data.append(e);
  }
  return Reply::ok(data);
}

Reply CloudApi::deviceName(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, false, caller, failure)) return failure;
  Json::Value data(Json::arrayValue);
  for (const auto &serial : state_.boxOrder) {
    Box &box = state_.boxes[serial];
    if (!box.member(caller.uid)) continue;
    // The sn parameter is only a filter here. Without it all of the caller's boxes are listed, and
    // a serial number that matches none of them gives an empty array.
    if (!call.param("sn").empty() && call.param("sn") != box.sn) continue;
    Json::Value e(Json::objectValue);
    e["sn"] = box.sn;
    e["name"] = box.name;
    e["model"] = box.model;
    data.append(e);
  }
  return Reply::ok(data);
}

Reply CloudApi::setDeviceName(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  if (!caller.box->isAdmin(caller.uid)) return Reply::fail(code::kNoRights, "administrators only");
  const std::string name = call.param("name");
  // The limit counts bytes, not characters. With three-byte UTF-8 characters, 21 of them (63
  // bytes) pass and 22 (66 bytes) are refused.
  if (name.empty() || name.size() > 64) return Reply::fail(code::kBadParams, "bad name");
  caller.box->name = name;
  Json::Value event(Json::objectValue);
  event["channel"] = "sys";
  event["uid"] = "ALL";
  event["action"] = "chdevname";
  event["content"]["devicename"] = name;
  event["content"]["state"] = "normal";
  // Sent after the new name is stored, so the event and the state agree. The callback may be
  // unset, hence the test.
  if (events_) events_(caller.box->sn, event);
  return Reply::ok();
}

// Hands out only the salt; the key derived with it is checked by verifyDevicePin.
Reply CloudApi::devicePin(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  Json::Value data(Json::objectValue);
  data["salt"] = caller.box->pinSalt;
  return Reply::ok(data);
}

Reply CloudApi::verifyDevicePin(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  // An empty pinKey means no PIN is set on the box, and then whatever key is sent is accepted.
  if (caller.box->pinKey.empty()) return Reply::ok();
  if (call.param("key") != caller.box->pinKey) return Reply::fail(code::kWrongPin, "wrong PIN");
  return Reply::ok();
}

Reply CloudApi::safeboxPin(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  auto it = caller.box->safeboxPins.find(call.param("uuid"));
  if (it == caller.box->safeboxPins.end()) return Reply::fail(code::kNotFound, "no PIN record");
  // Box membership isn't enough: the salt goes only to the account named in the PIN record.
  if (it->second.uid != caller.uid) return Reply::fail(code::kNoRights, "another user's safebox");
  Json::Value data(Json::objectValue);
  data["salt"] = it->second.salt;
  data["oauth"]["uid"] = it->second.uid;
  const Account *a = state_.accountByUid(it->second.uid);
  data["oauth"]["plat_username"] = a ? a->account : "";
  return Reply::ok(data);
}

// Sets the first PIN of a safebox or replaces an existing one. The two cases have different rules,
// and which applies depends only on whether the box already has a record for the uuid.
Reply CloudApi::modifySafeboxPin(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  const std::string uuid = call.param("uuid");
  const std::string salt = call.param("salt");
  const std::string key = call.param("key");
  // The key must be 64 characters long, the length sha256Hex produces. Only its length is checked,
  // not that it is hex.
  if (uuid.empty() || salt.empty() || key.size() != 64)
    return Reply::fail(code::kBadParams, "uuid, salt and key are needed");
  auto it = caller.box->safeboxPins.find(uuid);
  if (it == caller.box->safeboxPins.end()) {  // a first PIN needs no proof
    caller.box->safeboxPins[uuid] = SafeboxPin{salt, key, caller.uid};
    return Reply::ok();
  }
  // Replacing a PIN needs a fresh service ticket of the safebox's initial account, whoever asks:
  // that is how a forgotten PIN is reset, and nothing else may overwrite it. A ticket is spent by
  // its use, whether or not it was the right account's.
  auto owner = caller.box->safeboxOwners.find(uuid);
  // The recorded owner wins over the account in the PIN record. If safeboxOwners says "u1" and the
  // record says "u2", only a ticket of "u1" is accepted; without an owner entry, "u2" is used.
  const std::string initial = owner != caller.box->safeboxOwners.end() ? owner->second : it->second.uid;
  auto ticket = state_.tickets.find(call.param("code"));
  if (call.param("code").empty() || ticket == state_.tickets.end())
    return Reply::fail(-41020, "ticket unknown or used");
  const std::string ticketUid = ticket->second;
  state_.tickets.erase(ticket);
  if (ticketUid != initial) return Reply::fail(code::kNoRights, "not the safebox's initial account");
  // The record goes to the initial account, not to the caller, so from then on safeboxPin and
  // verifySafeboxPin answer that account alone.
  it->second = SafeboxPin{salt, key, initial};
  return Reply::ok();
}

Reply CloudApi::verifySafeboxPin(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  auto it = caller.box->safeboxPins.find(call.param("uuid"));
  if (it == caller.box->safeboxPins.end()) return Reply::fail(code::kNotFound, "no PIN record");
  if (it->second.uid != caller.uid) return Reply::fail(code::kNoRights, "another user's safebox");
  // The key is compared just as the client sent it. The salt plays no part here, because the
  // client has already used it to derive the key.
  if (call.param("key") != it->second.key) return Reply::fail(code::kWrongPin, "wrong PIN");
  return Reply::ok();
}

// Removed members are listed too, marked by is_delete, so a client has to look at that flag. Rows
// whose account no longer exists are left out.
Reply CloudApi::members(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  Json::Value data(Json::arrayValue);
  for (const auto &m : caller.box->members) {
    const Account *a = state_.accountByUid(m.uid);
    if (!a) continue;
    Json::Value e(Json::objectValue);
    e["admin"] = m.admin;
    e["is_delete"] = m.deleted;
    e["create_at"] = m.createAt;
    e["user"] = userJson(*a);
    data.append(e);
  }
  return Reply::ok(data);
}

Reply CloudApi::userInfo(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, false, caller, failure)) return failure;
  // Without a uid parameter the caller's own record is returned.
  std::string uid = call.param("uid").empty() ? caller.uid : call.param("uid");
  const Account *a = state_.accountByUid(uid);
  if (!a) return Reply::fail(code::kUserMissing, "no such user");
  return Reply::ok(userJson(*a));
}

Reply CloudApi::userClients(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  const std::string uid = call.param("uid").empty() ? caller.uid : call.param("uid");
  // Members may list their own clients; asking for another user's takes administrator rights on
  // the box.
  if (uid != caller.uid && !caller.box->isAdmin(caller.uid))
    return Reply::fail(code::kNoRights, "administrators only");
  Json::Value data(Json::arrayValue);
  for (const auto &c : state_.clients) {
    if (c.uid != uid) continue;
    Json::Value e(Json::objectValue);
    e["sn"] = caller.box->sn;
    e["uid"] = c.uid;
    e["uuid"] = c.uuid;
    e["client"] = c.client;
    e["model"] = c.model;
    e["name"] = c.name;
    e["display_name"] = c.displayName;
    // Backup records are keyed by client uuid. A non-empty display name there replaces the one set
    // just above, while "name" keeps the client's own value.
    auto record = caller.box->backupRecords.find(c.uuid);
    if (record != caller.box->backupRecords.end() && !record->second.displayName.empty())
      e["display_name"] = record->second.displayName;
    e["create_at"] = c.createAt;
    e["update_at"] = c.updateAt;
    data.append(e);
  }
  return Reply::ok(data);
}

Reply CloudApi::userSafeboxes(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  if (!caller.box->isAdmin(caller.uid)) return Reply::fail(code::kNoRights, "administrators only");
  Json::Value data(Json::arrayValue);
  // Each entry maps a safebox uuid to the uid of its owner. The same uuid finds the backup record;
  // without one the name is empty and both times are 0.
  for (const auto &owner : caller.box->safeboxOwners) {
    const Account *a = state_.accountByUid(owner.second);
    Json::Value e(Json::objectValue);
    e["sn"] = caller.box->sn;
    e["uid"] = owner.second;
    e["uuid"] = owner.first;
    e["client"] = "win";
    e["model"] = "windows";
    auto record = caller.box->backupRecords.find(owner.first);
    std::string name = record != caller.box->backupRecords.end() ? record->second.displayName : "";
    e["name"] = name;
    e["display_name"] = name;
    e["ouid"] = owner.second;
    e["opid"] = owner.second;  // the account that set the safebox up, as the account SDK names it
    e["ouname"] = a ? a->account : "";
    e["create_at"] = record != caller.box->backupRecords.end() ? record->second.createAt : 0.0;
    e["update_at"] = record != caller.box->backupRecords.end() ? record->second.updateAt : 0.0;
    data.append(e);
  }
  return Reply::ok(data);
}

// Trades a refresh token for a new pair. It doesn't use authorize, since the "token" parameter
// holds the refresh token here and the access token may have run out.
Reply CloudApi::refreshToken(Call &call) {
  const std::string refresh = call.param("token");
  auto it = state_.tokens.find(refresh);
  // Both kinds of token live in one map, so the refresh flag is what stops an access token from
  // being renewed here. A token counts as expired from the very second of expiresAt.
  if (refresh.empty() || it == state_.tokens.end() || !it->second.refresh ||
      it->second.expiresAt <= nowSeconds())
    return Reply::fail(code::kInvalidSession, "invalid refresh token");
  // Copied first because erasing the entry invalidates the iterator. The client must keep the new
  // refresh token, as the old one no longer works.
  const std::string uid = it->second.uid;
  state_.tokens.erase(it);  // a refresh token is spent by its use
  auto tokens = state_.issueTokens(uid);
  Json::Value data(Json::objectValue);
  data["access_token"] = tokens.first;
  data["refresh_token"] = tokens.second;
  data["at_expires_in"] = state_.accessLifetimeSec;
  return Reply::ok(data);
}

Reply CloudApi::wakeUp(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  Box &box = *caller.box;
  ++box.wakeUpsReceived;
  // Lets a box stay asleep for a set number of calls. With wakeUpsNeeded at 3, the first two calls
  // change only the counter and the third sets the state to 1. The reply is the same each time, so
  // a client learns of the change from status or devices.
  if (box.m2mState != 1 && box.wakeUpsReceived >= box.wakeUpsNeeded) box.m2mState = 1;
  return Reply::ok();
}

// Needs only a serial number, not a token, so it can be polled while waiting for wakeUp to take
// effect.
Reply CloudApi::status(Call &call) {
  Box *box = state_.box(call.param("sn"));
  if (!box) return Reply::fail(code::kDeviceMissing, "no such device");
  Json::Value data(Json::objectValue);
  data["M2MState"] = box->m2mState;
  data["sn"] = box->sn;
  return Reply::ok(data);
}

Reply CloudApi::generateInvite(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  std::string code = randomDigits(6);
  // Valid for 86400 seconds. A code made at time 1000 still works at 87399 and is refused by
  // joinInvite at 87400.
  state_.invites[code] = InviteCode{caller.box->sn, caller.uid, nowSeconds() + 24 * 3600, false};
  Json::Value data(Json::objectValue);
  data["code"] = code;
  return Reply::ok(data);
}

Reply CloudApi::joinInvite(Call &call) {
  Caller caller;
  Reply failure;
  // No box is asked for, because the caller usually isn't a member yet. The box comes from the
  // invite itself.
  if (!authorize(call, false, caller, failure)) return failure;
  auto it = state_.invites.find(call.param("code"));
  if (it == state_.invites.end()) return Reply::fail(code::kBadParams, "no such code");
  if (it->second.used) return Reply::fail(-41011, "code used");
  if (it->second.expiresAt <= nowSeconds()) return Reply::fail(-41010, "code expired");
  Box *box = state_.box(it->second.sn);
  if (!box) return Reply::fail(code::kBadParams, "no such device");
  // Marked only after every check has passed, so a failed attempt doesn't spend the code. It is
  // spent even if the caller is already a member, whose row then stays as it is.
  it->second.used = true;
  if (!box->member(caller.uid)) {
    bool revived = false;
    // Removal only flags a row, so someone who left may still have one. Reusing it avoids two rows
    // for one uid. The admin flag is cleared, so a former administrator returns as an ordinary
    // member, and the old creation time is kept.
    for (auto &m : box->members)
      if (m.uid == caller.uid) {
        m.deleted = false;
        m.admin = false;
        revived = true;
      }
    if (!revived) box->members.push_back(Member{caller.uid, false, false, nowSeconds()});
  }
  Json::Value data(Json::objectValue);
  data["name"] = box->name;
  data["sn"] = box->sn;
  return Reply::ok(data);
}

// Members may remove themselves; removing someone else takes an administrator.
Reply CloudApi::removeUser(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) {
    // A member who has just left the box (its step comes first) may still unbind themselves.
    const bool leaving = caller.box && !caller.uid.empty() && call.param("del_uid") == caller.uid &&
                         std::any_of(caller.box->members.begin(), caller.box->members.end(),
                                     [&](const Member &m) { return m.uid == caller.uid; });
    if (!leaving) return failure;
  }
  const std::string target = call.param("del_uid");
  if (target.empty()) return Reply::fail(code::kBadParams, "del_uid missing");
  if (target != caller.uid && !caller.box->isAdmin(caller.uid))
    return Reply::fail(code::kNoRights, "administrators only");
  bool found = false;
  for (auto &m : caller.box->members)
    if (m.uid == target) {
      // The row is flagged, not erased. Removing the same person again therefore still finds it
      // and succeeds, and joinInvite can bring it back.
      m.deleted = true;
      found = true;
    }
  // The box step may already have removed the member; the cloud step is then a formality.
  if (!found) return Reply::fail(code::kNotFound, "no such member");
  return Reply::ok();
}

Reply CloudApi::unbind(Call &call) {
  Caller caller;
  Reply failure;
  if (!authorize(call, true, caller, failure)) return failure;
  if (!caller.box->isAdmin(caller.uid)) return Reply::fail(code::kNoRights, "administrators only");
  const std::string clean = call.param("clean");
  if (!clean.empty() && clean != "0" && clean != "1") return Reply::fail(code::kBadParams, "bad clean");
  // Flags every member, including the administrator who asked, and drops the box's sessions. The
  // box itself stays in the state, so it can still be looked up by serial number.
  for (auto &m : caller.box->members) m.deleted = true;
  caller.box->sessions.clear();
  Json::Value event(Json::objectValue);
  event["channel"] = "user";
  event["uid"] = "ALL";
  event["action"] = "unbind";
  event["content"]["status"] = 3;
  // Runs after the members and sessions have been changed, so a listener is told about a finished
  // unbind.
  if (events_) events_(caller.box->sn, event);
  return Reply::ok();
}

}  // namespace boxsim
