// Users, backup records, safeboxes, space, shares and the firmware version.

#include "BoxFixture.h"

#include <algorithm>
#include <filesystem>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

class BoxModules : public BoxFixture {};

TEST_F(BoxModules, BackupRecordsAreCreatedReadRenamedAndListed) {
  const std::string uuid = "NEW-CLIENT-1";
  // Asked before the record exists, so that the later success can only come from new.
  EXPECT_EQ(call("/nexum/v1/backup", "info", obj({{"uuid", uuid}})).errorCode(), -40004);
  ASSERT_TRUE(call("/nexum/v1/backup", "new",
                   obj({{"uuid", uuid}, {"client_name", "windows"}, {"display_name", "DESKTOP-7"}}))
                  .ok());
  EXPECT_EQ(call("/nexum/v1/backup", "new", obj({{"uuid", uuid}, {"client_name", "windows"}})).errorCode(),
            -40005);
  Response info = call("/nexum/v1/backup", "info", obj({{"uuid", uuid}}));
  ASSERT_TRUE(info.ok());
  // Still the first name: the refused second new, which carried no display name, must not have
  // touched the record.
  EXPECT_EQ(info.json["data"]["display_name"].asString(), "DESKTOP-7");
  EXPECT_EQ(info.json["data"]["uid"].asString(), alice.uid);
  EXPECT_EQ(info.json["data"]["udelete"].asInt(), 0);
  // Creating a record also makes its upload folder on disk.
  EXPECT_TRUE(fs::is_directory(sim.boxRoot() + "/backup/" + uuid + "/上传"));

  ASSERT_TRUE(call("/nexum/v1/backup", "update", obj({{"uuid", uuid}, {"display_name", "Study"}})).ok());
  EXPECT_EQ(call("/nexum/v1/backup", "info", obj({{"uuid", uuid}})).json["data"]["display_name"].asString(),
            "Study");
  // An update of an unknown uuid is refused and does not create a record.
  EXPECT_EQ(call("/nexum/v1/backup", "update", obj({{"uuid", "nope"}})).errorCode(), -40004);

  Response list = call("/nexum/v1/backup", "list", Json::Value(Json::objectValue));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list.json["data"].size(), 2u);  // the sign-in's client and the new one
  for (const auto &r : list.json["data"]) {
    // The record was created with the client name windows, but the list reports the short form
    // win, the same word the file listings take as a filter.
    EXPECT_EQ(r["client"].asString(), "win");
    EXPECT_FALSE(r["uuid"].asString().empty());
  }
  // Bob sees neither record.
  EXPECT_EQ(call("/nexum/v1/backup", "info", obj({{"uuid", uuid}}), bobSession.accessToken).errorCode(),
            -40003);
  // A uuid of the wrong JSON type is a parameter error, -40002.
  EXPECT_EQ(call("/nexum/v1/backup", "new", obj({{"uuid", 5}})).errorCode(), -40002);
}

TEST_F(BoxModules, SafeboxSpaceSharesAndVersion) {
  ASSERT_TRUE(call("/nexum/v1/safebox", "new", Json::Value(Json::objectValue)).ok());
  ASSERT_TRUE(call("/nexum/v1/safebox", "new", Json::Value(Json::objectValue)).ok());  // idempotent
  EXPECT_TRUE(fs::is_directory(sim.boxRoot() + "/safebox/" + session.uuid));
  Response root = call("/nexum/v1/file", "list", obj({{"area", 2}}));
  // One entry after two calls shows that the second new added nothing. Bob has no safebox in this
  // test, so none of his is listed.
  ASSERT_EQ(root.json["data"]["files"].size(), 1u);
  EXPECT_EQ(root.json["data"]["files"][0]["uid"].asString(), alice.uid);
  EXPECT_EQ(root.json["data"]["files"][0]["path"].asString(), "safebox/" + session.uuid);

  sim.putFile("share/blob.bin", std::string(5000, 'x'));
  Response space = call("/nexum/v1/sys", "space", Json::Value());
  ASSERT_TRUE(space.ok());
  const Json::Value &s = space.json["data"];
  // Exactly the bytes of blob.bin: the folders made for backups and the safebox add nothing to the
  // used space.
  EXPECT_EQ(s["used"].asUInt64(), 5000u);
  EXPECT_EQ(s["total"].asUInt64(), s["used"].asUInt64() + s["available"].asUInt64());

  Json::Value share = obj({{"cmd", "add"}, {"path", arr({"/home/alice/Pictures", "/home/alice/a.txt"})}});
  ASSERT_TRUE(call("/nexum/v1/sys", "share", share).ok());
  // Adding the same paths again is refused, and the list below still holds two entries, not four.
  EXPECT_EQ(call("/nexum/v1/sys", "share", share).errorCode(), -40005);
  EXPECT_EQ(call("/nexum/v1/sys", "share", obj({{"cmd", "list"}})).json["data"]["files"].size(), 2u);

  Response version = call("/nexum/sys", "getversion", Json::Value());
  ASSERT_TRUE(version.ok());
  EXPECT_GT(version.json["data"]["verno"].asInt(), 0);
  EXPECT_FALSE(version.json["data"]["version"].asString().empty());
}

TEST_F(BoxModules, AccessHandsOverSessionsAndChecksMembership) {
  // Built by hand because call() would put a token in the session field, while access takes it
  // inside params.
  Json::Value access(Json::objectValue);
  access["method"] = "access";
  access["params"]["token"] = session.accessToken;
  access["params"]["uuid"] = session.uuid;
  Response ok = client.postJson(url("/nexum/user"), jsonText(access));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.json["data"]["user"]["uid"].asString(), alice.uid);
  // The same object is reused with only the token changed. A number in place of a string is a
  // parameter error, and the versioned path answers like the plain one.
  access["params"]["token"] = 12;
  EXPECT_EQ(client.postJson(url("/nexum/v1/user"), jsonText(access)).errorCode(), -40002);

  // An account that is no member of this box gets a token from the cloud, but no session here.
  sim.addBox("NVX20240009", "Other");
  sim.addUser("dave", "pw", "Dave", false, "NVX20240009");
  auto dave = sim.signIn("dave", "DAVE-PC", "NVX20240009");
  // Dave's token is genuine, so the refusal is -40003, for lack of membership, and not the -40001
  // of a bad session.
  access["params"]["token"] = dave.accessToken;
  EXPECT_EQ(client.postJson(url("/nexum/user"), jsonText(access)).errorCode(), -40003);
}

// The steps run from Bob's failed attempt to his removal, then to Alice's own clients. Bob's token
// has to be used before he is deleted, since it stops working with him.
TEST_F(BoxModules, DeletingUsersAndClients) {
  // Gives Bob some data, so that the clean flag has something to remove.
  sim.putFile("backup/" + bobSession.uuid + "/上传/b.txt", "bob's");
  // Members remove only themselves.
  EXPECT_EQ(call("/nexum/user", "delete",
                 obj({{"username", alice.uid}, {"del_uuid", ""}, {"clean", "0"}}), bobSession.accessToken)
                .errorCode(), -40003);
  // The administrator removes Bob and his data.
  ASSERT_TRUE(call("/nexum/user", "delete",
                   obj({{"username", bob.uid}, {"del_uuid", bobSession.uuid}, {"clean", "1"}}))
                  .ok());
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/backup/" + bobSession.uuid));
  // Nobody expired this token; removing the user ended the session. The same token got -40003
  // above, which shows that it was still accepted then.
  EXPECT_EQ(call("/nexum/v1/sys", "space", Json::Value(), bobSession.accessToken).errorCode(), -40001);

  // Removing one's own client records, then leaving through the versioned module.
  sim.addBackupClient(alice.uid, "OLD-PC", "windows", "Old PC");
  ASSERT_TRUE(call("/nexum/v1/user", "delete",
                   obj({{"cmd", "del_uuid"}, {"del_uuid", arr({"OLD-PC"})}, {"del_uid", alice.uid}}))
                  .ok());
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/backup/OLD-PC"));
  EXPECT_EQ(call("/nexum/v1/user", "delete", obj({{"cmd", "del_uuid"}, {"del_uuid", "OLD-PC"}})).errorCode(),
            -40002);
  // The clean flag is text, sent as "0" or "1" above; another word is refused as a bad parameter.
  EXPECT_EQ(call("/nexum/user", "delete", obj({{"username", alice.uid}, {"clean", "maybe"}})).errorCode(),
            -40002);
}

}  // namespace

namespace {

// Runs on its own simulation without the fixture, so no Alice or Bob adds to the counts below.
TEST(DemoContent, OneAccountWithABrowsableBox) {
  boxsim::BoxSim sim;
  ASSERT_TRUE(sim.start());
  auto demo = sim.addDemoContent("demo", "demo");
  // Has to follow addDemoContent, which creates the account that signs in here.
  auto session = sim.signIn("demo", "VIEWER-PC");
  CurlClient client;
  auto call = [&](const std::string &path, const std::string &method, const Json::Value &params) {
    return client.call(sim.boxUrl() + path, method, session.accessToken, params);
  };
  Response pcs = call("/nexum/v1/file", "list", obj({{"area", 0}, {"client", arr({"win"})}}));
  std::vector<std::string> names;
  for (const auto &f : pcs.json["data"]["files"]) names.push_back(f["name"].asString());
  // Searches the list instead of comparing it whole, because the sign-in adds a client of its own
  // beside the demo one.
  EXPECT_NE(std::find(names.begin(), names.end(), "家里的电脑"), names.end());

  // Takes a JSON value so that one kind or an array of kinds can be counted over areas 0 and 1
  // together.
  auto count = [&](const Json::Value &ftype) {
    return call("/nexum/v1/file", "listdb", obj({{"ftype", ftype}, {"area", arr({0, 1})}}))
        .json["data"]["files"].size();
  };
  EXPECT_EQ(count("pic"), 12u);
  EXPECT_EQ(count("audio"), 3u);
  EXPECT_EQ(count("video"), 3u);
  EXPECT_EQ(count(arr({"doc", "xls", "txt", "pdf", "ppt"})), 5u);

  Response pics = call("/nexum/v1/file", "listdb", obj({{"ftype", "pic"}, {"area", arr({0})}, {"order", "name_asc"}}));
  const std::string first = pics.json["data"]["files"][0]["path"].asString();
  Response thumb = client.get(sim.boxUrl() + "/nexum/v1/file/thumbnail?session=" + session.accessToken +
                              "&path=" + CurlClient::escape(first));
  EXPECT_EQ(thumb.status, 200);
  // FF D8 is how every JPEG begins. The explicit length compares exactly those two bytes.
  EXPECT_EQ(thumb.body.substr(0, 2), std::string("\xff\xd8", 2));
  // A smaller body than the stored picture shows that a reduced image is served, not the original.
  EXPECT_LT(thumb.body.size(), sim.readFile(first).size());
  EXPECT_EQ(demo.account, "demo");
}

}  // namespace
