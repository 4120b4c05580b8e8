// The cloud over verified HTTPS: sign-in exchange, devices, PINs, members, invitations, tokens,
// wake-up, removal, and the calls only administrators may make.

#include "BoxFixture.h"
#include "boxsim/TestCa.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

// Returns 64 lowercase hex digits for the 32-byte SHA-256 digest. The %02x format keeps a leading
// zero, so byte 0x0a becomes "0a"; without it the text would get shorter and no longer match.
std::string sha256Hex(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// 128,000 rounds, as clients derive a PIN key.
std::string pinKey(const std::string &pin, const std::string &salt) {
  // The first hash takes the PIN followed by the salt, and each later one takes the previous hash
  // as its 64 hex characters, not as raw bytes, with the salt again behind it. The loop starts at
  // 1 because this line is already round one: 1 + 127,999 = 128,000. For PIN 2580 and salt
  // SALT1234 the first input is "2580SALT1234".
  std::string key = sha256Hex(pin + salt);
  for (int i = 1; i < 128000; ++i) key = sha256Hex(key + salt);
  return key;
}

// Adds a second HTTP client to the inherited fixture, one that trusts the simulator's own CA, so
// the cloud tests run with certificate checks on. The inherited client keeps making the box calls.
class Cloud : public BoxFixture {
 protected:
  // The base set-up runs first, so the CA file is asked of a simulator the fixture has already
  // prepared. Until the assignment https is a default client without a CA file.
  void SetUp() override {
    BoxFixture::SetUp();
    https = CurlClient(sim.caCertFile());
  }
  // The path is glued to the base URL with no separator, so callers write it without a leading
  // slash. Nothing is percent-encoded here; a value that needs it must arrive encoded.
  Response get(const std::string &pathAndQuery) const { return https.get(sim.cloudBaseUrl() + pathAndQuery); }
  Response post(const std::string &path, const std::string &form) const {
    return https.postForm(sim.cloudBaseUrl() + path, form);
  }
  // Gives the first pair of a query or form body, so whatever follows it has to start with "&".
  std::string tokenOf(const boxsim::SimSession &s) const { return "token=" + s.accessToken; }

  CurlClient https;
};

TEST_F(Cloud, VerifiedTlsWorksAndAForeignCaFails) {
  Response ok = get("v1/user/devices?" + tokenOf(session));
  EXPECT_EQ(ok.curlCode, CURLE_OK);
  EXPECT_TRUE(ok.ok()) << ok.body;

  boxsim::TestCa other("Some Other CA");
  const std::string otherFile = fs::path(sim.dataDir()) / "other-ca.pem";
  ASSERT_TRUE(other.ca().writeCertificate(otherFile));
  // The same request as above, trusting only the other CA. The handshake fails before any HTTP
  // answer exists, so the curl code is what gets checked, not a status or an error code.
  Response refused = CurlClient(otherFile).get(sim.cloudBaseUrl() + "v1/user/devices?" + tokenOf(session));
  EXPECT_EQ(refused.curlCode, CURLE_PEER_FAILED_VERIFICATION);
}

// Follows one sign-in from end to end: password to ticket, ticket to tokens, access token to box
// session. Each step uses the result of the one before, so the steps can't be reordered.
TEST_F(Cloud, AccountTicketBecomesTokensThroughTheSignedExchange) {
  Response login = https.postForm(sim.accountServerUrl(), "account=alice&password=pw-alice");
  ASSERT_TRUE(login.ok()) << login.body;
  const std::string ticket = login.json["data"]["ticket"].asString();
  EXPECT_EQ(https.postForm(sim.accountServerUrl(), "account=alice&password=wrong").errorCode(), -41002);

  const std::string nonce = "123456";
  // The signature is the hash of the nonce, a fixed text, the app id, a dot and the signing key.
  // With nonce 123456 the hashed text begins "123456#veltrana@".
  const std::string sign = sha256Hex(nonce + "#veltrana@" + sim.appId() + "." + sim.signKey());
  // Only the app id, signature and ticket vary between calls. The nonce is fixed, which lets one
  // computed signature serve each good exchange. The nickname is already percent-encoded UTF-8,
  // two characters of three bytes each, because get() encodes nothing.
  auto exchange = [&](const std::string &appid, const std::string &signature, const std::string &code) {
    return get("v2/oauth/quorix?appid=" + appid + "&nonce=" + nonce + "&sign=" + signature +
               "&code=" + code + "&client_uuid=CLIENT-9&client_model=windows&client_name=host1" +
               "&plat_nick=%E5%B0%8F%E7%BA%A2");
  };
  // Both refusals carry the real ticket and come before the good exchange. The success that
  // follows therefore also shows that a wrong app id or signature does not spend the ticket.
  EXPECT_EQ(exchange("WRONGAPPID000000", sign, ticket).errorCode(), -40003);
  EXPECT_EQ(exchange(sim.appId(), sha256Hex("forged"), ticket).errorCode(), -40003);
  Response tokens = exchange(sim.appId(), sign, ticket);
  ASSERT_TRUE(tokens.ok()) << tokens.body;
  // A reference into tokens.json, so tokens has to stay alive and unchanged for as long as data is
  // read below.
  const Json::Value &data = tokens.json["data"];
  EXPECT_FALSE(data["access_token"].asString().empty());
  EXPECT_FALSE(data["refresh_token"].asString().empty());
  EXPECT_EQ(data["user"]["uid"].asString(), alice.uid);
  EXPECT_EQ(data["user"]["username"].asString(), "alice");
  EXPECT_TRUE(data["user"]["create_at"].isNumeric());
  // A ticket is good once.
  EXPECT_EQ(exchange(sim.appId(), sign, ticket).errorCode(), -41020);

  // The new token opens the box through "access" (no session member), then lists files.
  Json::Value access(Json::objectValue);
  // The token travels inside params here. The body is built by hand and sent with postJson()
  // because call() always adds a session member.
  access["method"] = "access";
  access["params"]["token"] = data["access_token"];
  access["params"]["uuid"] = "CLIENT-9";
  Response boxLogin = client.postJson(sim.boxUrl() + "/nexum/user", jsonText(access));
  ASSERT_TRUE(boxLogin.ok()) << boxLogin.body;
  EXPECT_EQ(boxLogin.json["data"]["user"]["uid"].asString(), alice.uid);
  // After the hand-over the access token itself serves as the session value in box calls.
  EXPECT_TRUE(client.call(sim.boxUrl() + "/nexum/v1/file", "list", data["access_token"].asString(),
                          obj({{"area", 1}}))
                  .ok());
  // Changes just the token and keeps the method and uuid, so the refusal can only come from the
  // token.
  access["params"]["token"] = "bogus";
  EXPECT_EQ(client.postJson(sim.boxUrl() + "/nexum/user", jsonText(access)).errorCode(), -40001);
}

TEST_F(Cloud, FaultKnobsWorkOnCloudRoutes) {
  // Faults are keyed by the full path on the server, while get() takes the part after the base
  // URL. Both have to name the same route or the fault would not show up.
  const std::string route = "/corehub/api/v1/user/devices";
  boxsim::Fault bound;
  bound.errorCode = -45002;
  // Limits the fault to one request: the first call below gets -45002 and the second gets a normal
  // answer.
  bound.times = 1;
  sim.setFault(route, bound);
  EXPECT_EQ(get("v1/user/devices?" + tokenOf(session)).errorCode(), -45002);
  EXPECT_TRUE(get("v1/user/devices?" + tokenOf(session)).ok());

  boxsim::Fault cut;
  // Sends the error status and then cuts the body after 10 bytes. No count is set here, so
  // clearFaults() runs before a normal answer is expected again.
  cut.dropAfterBytes = 10;
  cut.httpStatus = 502;
  sim.setFault(route, cut);
  Response dropped = get("v1/user/devices?" + tokenOf(session));
  // libcurl reports a partial file when fewer bytes arrive than were announced. The status and the
  // 10 bytes are still there to check, since perform() fills them in even when the transfer fails.
  EXPECT_EQ(dropped.curlCode, CURLE_PARTIAL_FILE);
  EXPECT_EQ(dropped.status, 502);
  EXPECT_EQ(dropped.body.size(), 10u);
  sim.clearFaults();
  EXPECT_TRUE(get("v1/user/devices?" + tokenOf(session)).ok());
  EXPECT_EQ(sim.requests().back().server, "cloud");
}

TEST_F(Cloud, DevicesMembersNamesAndUserInfo) {
  Response devices = get("v1/user/devices?" + tokenOf(session));
  // Asserts rather than expects, because the lines below index entry 0 and mean nothing if the
  // list is empty.
  ASSERT_EQ(devices.json["data"].size(), 1u);
  const Json::Value &d = devices.json["data"][0];
  EXPECT_TRUE(d["admin"].asBool());
  EXPECT_EQ(d["device"]["model"].asString(), "NVX-PRO");
  EXPECT_EQ(d["device"]["sn"].asString(), sim.serial());
  EXPECT_EQ(d["m2m"]["sn"].asString(), sim.serial());
  // Same box, other token: the admin flag describes the caller's role, not the device.
  EXPECT_FALSE(get("v1/user/devices?" + tokenOf(bobSession)).json["data"][0]["admin"].asBool());
  EXPECT_EQ(get("v1/user/devices?token=nope").errorCode(), -40001);

  Response members = get("v1/user/device/members?" + tokenOf(session) + "&sn=" + sim.serial());
  ASSERT_EQ(members.json["data"].size(), 2u);
  // Reads Bob at index 1, so the test depends on the order of the member list as well as its size.
  EXPECT_EQ(members.json["data"][1]["user"]["oauth"]["plat_username"].asString(), "bob");
  EXPECT_FALSE(members.json["data"][1]["admin"].asBool());

  Response name = get("v1/device?" + tokenOf(session) + "&sn=" + sim.serial());
  EXPECT_EQ(name.json["data"][0]["sn"].asString(), sim.serial());
  Response info = get("v1/user/info?" + tokenOf(session) + "&uid=" + bob.uid);
  EXPECT_EQ(info.json["data"]["oauth"]["plat_username"].asString(), "bob");
  // With no uid the call answers for the owner of the token, here Alice; the call above named Bob
  // explicitly.
  EXPECT_EQ(get("v1/user/info?" + tokenOf(session)).json["data"]["oauth"]["plat_username"].asString(), "alice");
}

TEST_F(Cloud, DeviceAndSafeboxPins) {
  EXPECT_EQ(get("v2/device/pin?" + tokenOf(session) + "&sn=" + sim.serial()).json["data"]["salt"].asString(), "");
  // The simulator is given the salt and the derived key, not the PIN. A client reads the salt,
  // derives the key from the typed PIN and sends that to verify.
  sim.setDevicePin(sim.serial(), "SALT1234", pinKey("2580", "SALT1234"));
  EXPECT_EQ(get("v2/device/pin?" + tokenOf(session) + "&sn=" + sim.serial()).json["data"]["salt"].asString(), "SALT1234");
  const std::string base = tokenOf(session) + "&sn=" + sim.serial();
  EXPECT_TRUE(post("v2/device/pin/verify", base + "&key=" + pinKey("2580", "SALT1234")).ok());
  // Right salt, wrong PIN. A failed PIN check has its own code, -45301, apart from -40003 for a
  // caller without the right.
  EXPECT_EQ(post("v2/device/pin/verify", base + "&key=" + pinKey("0000", "SALT1234")).errorCode(), -45301);

  const std::string uuid = session.uuid;
  // Reading a safebox PIN that was not set yet is an error, unlike the device PIN above, where the
  // call still answers with a salt field.
  EXPECT_EQ(get("v2/client/safebox/pin?" + base + "&uuid=" + uuid).errorCode(), -40004);
  const std::string key = pinKey("1357", "abcDEF123");
  // A first PIN goes through with a code that was not issued as a ticket. The next test shows that
  // replacing an existing PIN does check the code.
  ASSERT_TRUE(post("v2/client/safebox/pin/modify",
                   base + "&uuid=" + uuid + "&salt=abcDEF123&key=" + key + "&code=998877").ok());
  Response got = get("v2/client/safebox/pin?" + base + "&uuid=" + uuid);
  EXPECT_EQ(got.json["data"]["salt"].asString(), "abcDEF123");
  EXPECT_EQ(got.json["data"]["oauth"]["uid"].asString(), alice.uid);
  EXPECT_EQ(got.json["data"]["oauth"]["plat_username"].asString(), "alice");
  EXPECT_TRUE(post("v2/client/safebox/pin/verify", base + "&uuid=" + uuid + "&key=" + key).ok());
  EXPECT_EQ(post("v2/client/safebox/pin/verify", base + "&uuid=" + uuid + "&key=" + pinKey("1", "abcDEF123")).errorCode(),
            -45301);
  // Another member cannot read or overwrite this client's PIN.
  const std::string bobBase = tokenOf(bobSession) + "&sn=" + sim.serial();
  EXPECT_EQ(get("v2/client/safebox/pin?" + bobBase + "&uuid=" + uuid).errorCode(), -40003);
}

TEST_F(Cloud, ReplacingASafeboxPinNeedsALiveTicketOfItsInitialAccount) {
  // Bob's client safebox, set up by Bob; Alice administers the box.
  sim.createSafebox(bob.uid, bobSession.uuid);
  // Both prefixes address the same safebox, through Bob's client uuid, and differ only in whose
  // token makes the call.
  const std::string asBob = tokenOf(bobSession) + "&sn=" + sim.serial() + "&uuid=" + bobSession.uuid;
  const std::string asAlice = tokenOf(session) + "&sn=" + sim.serial() + "&uuid=" + bobSession.uuid;
  const std::string first = pinKey("1357", "saltONE1");
  ASSERT_TRUE(post("v2/client/safebox/pin/modify", asBob + "&salt=saltONE1&key=" + first + "&code=").ok());

  Response list = get("v2/device/user/safebox?" + tokenOf(session) + "&sn=" + sim.serial());
  ASSERT_EQ(list.json["data"].size(), 1u);
  EXPECT_EQ(list.json["data"][0]["opid"].asString(), bob.uid);
  EXPECT_EQ(list.json["data"][0]["ouname"].asString(), "bob");

  const std::string second = pinKey("2468", "saltTWO2");
  // Ends in an open "&code=", so appending nothing sends an empty ticket and appending text sends
  // that text. Both of the next calls get -41020, the same answer as a ticket already spent.
  const std::string replace = "&salt=saltTWO2&key=" + second + "&code=";
  EXPECT_EQ(post("v2/client/safebox/pin/modify", asBob + replace).errorCode(), -41020);
  EXPECT_EQ(post("v2/client/safebox/pin/modify", asBob + replace + "forged").errorCode(), -41020);
  // Another account's ticket is refused and spent.
  const std::string aliceTicket = sim.issueTicket("alice");
  // The two codes tell the cases apart: -40003 is a genuine ticket of the wrong account, and
  // -41020 on the repeat shows that the refusal used it up.
  EXPECT_EQ(post("v2/client/safebox/pin/modify", asAlice + replace + aliceTicket).errorCode(), -40003);
  EXPECT_EQ(post("v2/client/safebox/pin/modify", asAlice + replace + aliceTicket).errorCode(), -41020);
  // The initial account's ticket lets the administrator reset it, once.
  const std::string bobTicket = sim.issueTicket("bob");
  ASSERT_TRUE(post("v2/client/safebox/pin/modify", asAlice + replace + bobTicket).ok());
  EXPECT_EQ(post("v2/client/safebox/pin/modify", asAlice + replace + bobTicket).errorCode(), -41020);
  // Alice made the change, yet the record still names Bob as its account, and Bob reads the new
  // salt with his own token.
  Response got = get("v2/client/safebox/pin?" + asBob);
  EXPECT_EQ(got.json["data"]["salt"].asString(), "saltTWO2");
  EXPECT_EQ(got.json["data"]["oauth"]["uid"].asString(), bob.uid);
  EXPECT_TRUE(post("v2/client/safebox/pin/verify", asBob + "&key=" + second).ok());
}

TEST_F(Cloud, InvitationsBringNewMembers) {
  sim.addBox("NVX20240002", "Second box");
  // Carol starts as a member of the second box only, so the device count can go from 1 to 2 when
  // she joins the first.
  sim.addUser("carol", "pw", "Carol", false, "NVX20240002");
  auto carol = sim.signIn("carol", "CAROL-PC", "NVX20240002");
  EXPECT_EQ(get("v1/user/devices?" + tokenOf(carol)).json["data"].size(), 1u);

  Response code = post("v1/user/invite/gen/code", tokenOf(session) + "&sn=" + sim.serial());
  ASSERT_TRUE(code.ok()) << code.body;
  const std::string invitation = code.json["data"]["code"].asString();
  // An unknown code is refused with -40002, and the join right after it still works.
  EXPECT_EQ(post("v1/user/invite/code/join", tokenOf(carol) + "&code=00000000x").errorCode(), -40002);
  Response joined = post("v1/user/invite/code/join", tokenOf(carol) + "&code=" + invitation);
  ASSERT_TRUE(joined.ok()) << joined.body;
  EXPECT_EQ(joined.json["data"]["name"].asString(), "NVX-PRO");
  EXPECT_EQ(get("v1/user/devices?" + tokenOf(carol)).json["data"].size(), 2u);
  // By now the code is used and Carol is a member, so -41011 here does not say which of the two
  // was the reason.
  EXPECT_EQ(post("v1/user/invite/code/join", tokenOf(carol) + "&code=" + invitation).errorCode(), -41011);
  // The second box has a port of its own.
  EXPECT_NE(sim.port("NVX20240002"), 0);
  EXPECT_NE(sim.port("NVX20240002"), sim.port());
}

TEST_F(Cloud, RefreshWakeRemoveAndAdministratorOnlyCalls) {
  // The refresh token goes in the same "token" field that carries the access token in other calls.
  Response refreshed = post("v1/user/refresh/token", "token=" + session.refreshToken);
  ASSERT_TRUE(refreshed.ok()) << refreshed.body;
  const std::string fresh = refreshed.json["data"]["access_token"].asString();
  EXPECT_GT(refreshed.json["data"]["at_expires_in"].asInt(), 0);
  // The spent refresh token is gone; an access token is no refresh token.
  EXPECT_EQ(post("v1/user/refresh/token", "token=" + session.refreshToken).errorCode(), -40001);
  EXPECT_EQ(post("v1/user/refresh/token", "token=" + fresh).errorCode(), -40001);
  // The new token becomes a box session through the hand-over.
  Json::Value handover(Json::objectValue);
  handover["method"] = "access";
  handover["params"]["token"] = fresh;
  handover["params"]["uuid"] = session.uuid;
  ASSERT_TRUE(client.postJson(sim.boxUrl() + "/nexum/v1/user", jsonText(handover)).ok());
  // A null params value makes call() leave the member out of the envelope altogether.
  EXPECT_TRUE(client.call(sim.boxUrl() + "/nexum/v1/sys", "space", fresh, Json::Value()).ok());

  // Makes the box need two wake-up calls: the state reads 0 after the first and 1 after the
  // second.
  sim.setAsleep(sim.serial(), 2);
  // The status query carries only the serial number, no token.
  const std::string status = "v2/device/status?sn=" + sim.serial();
  EXPECT_EQ(get(status).json["data"]["M2MState"].asInt(), 0);
  const std::string wake = tokenOf(session) + "&sn=" + sim.serial() + "&client=win";
  ASSERT_TRUE(post("v2/device/wakeup", wake).ok());
  EXPECT_EQ(get(status).json["data"]["M2MState"].asInt(), 0);
  ASSERT_TRUE(post("v2/device/wakeup", wake).ok());
  EXPECT_EQ(get(status).json["data"]["M2MState"].asInt(), 1);

  // Members may not rename the box, read others' clients or all safeboxes, remove others, unbind.
  const std::string asBob = tokenOf(bobSession) + "&sn=" + sim.serial();
  // These refusals run before Alice's own calls on purpose of order: had the removal or unbinding
  // gone through, the steps below would lose the membership they rely on.
  EXPECT_EQ(post("v1/device/info", asBob + "&name=mine").errorCode(), -40003);
  EXPECT_EQ(get("v2/device/user/clients?" + asBob + "&uid=" + alice.uid).errorCode(), -40003);
  EXPECT_EQ(get("v2/device/user/safebox?" + asBob).errorCode(), -40003);
  EXPECT_EQ(post("v1/user/remove", asBob + "&del_uid=" + alice.uid + "&is_shift=0").errorCode(), -40003);
  EXPECT_EQ(post("v1/user/unbind", asBob + "&clean=0").errorCode(), -40003);

  const std::string asAlice = tokenOf(session) + "&sn=" + sim.serial();
  Response clients = get("v2/device/user/clients?" + asAlice + "&uid=" + alice.uid);
  EXPECT_TRUE(clients.ok());
  // Created after Bob's refused listing and before Alice's, so her list holds exactly this one
  // safebox.
  sim.createSafebox(bob.uid, bobSession.uuid);
  Response boxes = get("v2/device/user/safebox?" + asAlice);
  ASSERT_EQ(boxes.json["data"].size(), 1u);
  EXPECT_EQ(boxes.json["data"][0]["uid"].asString(), bob.uid);
  EXPECT_TRUE(post("v1/device/info", asAlice + "&name=Living room").ok());
  EXPECT_EQ(get("v1/device?" + asAlice).json["data"][0]["name"].asString(), "Living room");

  // Comes last because it ends Bob's membership, which the earlier checks with his token and
  // safebox need.
  ASSERT_TRUE(post("v1/user/remove", asAlice + "&del_uid=" + bob.uid + "&is_shift=1").ok());
  EXPECT_EQ(get("v1/user/devices?" + tokenOf(bobSession)).json["data"].size(), 0u);
  // Bob's box session died with his membership.
  EXPECT_EQ(client.call(sim.boxUrl() + "/nexum/v1/sys", "space", bobSession.accessToken, Json::Value()).errorCode(),
            -40001);
}

}  // namespace

namespace {

// Builds its own simulator instead of using the fixture, since the CA has to be in the options
// before construction.
TEST(CloudCa, AGivenCaSignsTheCloudSoDoublesShareOneBundle) {
  boxsim::TestCa shared("Shared Test CA");
  boxsim::BoxSimOptions options;
  options.caCertificatePem = shared.ca().certificatePem();
  options.caKeyPem = shared.ca().keyPem();
  boxsim::BoxSim sim(options);
  ASSERT_TRUE(sim.start());
  sim.addUser("erin", "pw");
  // The client trusts a file written from the shared CA, not the simulator's own CA file, so a
  // successful login proves the server certificate was signed by the CA passed in.
  const std::string bundle = fs::path(sim.dataDir()) / "shared.pem";
  ASSERT_TRUE(shared.ca().writeCertificate(bundle));
  Response login = CurlClient(bundle).postForm(sim.accountServerUrl(), "account=erin&password=pw");
  EXPECT_TRUE(login.ok()) << login.body;
  EXPECT_EQ(sim.caCertPem(), shared.ca().certificatePem());

  // A certificate from one CA with the key of another must be rejected in the constructor, before
  // start().
  boxsim::TestCa other("Other");
  boxsim::BoxSimOptions mismatched;
  mismatched.caCertificatePem = shared.ca().certificatePem();
  mismatched.caKeyPem = other.ca().keyPem();
  // The braces matter: with parentheses the statement would declare a new variable called
  // mismatched instead of constructing a simulator from the options.
  EXPECT_THROW(boxsim::BoxSim{mismatched}, std::invalid_argument);
}

}  // namespace
