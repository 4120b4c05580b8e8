// Listings, the media database, search and the manage commands against a real folder tree.

#include "BoxFixture.h"

#include <filesystem>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the reply, so comparing the result with a list also checks how the box sorted
// it. A reply without data or files gives an empty vector, because JsonCpp's const lookup yields
// null for a missing key and null has nothing to iterate.
std::vector<std::string> names(const Response &r) {
  std::vector<std::string> out;
  for (const auto &f : r.json["data"]["files"]) out.push_back(f["name"].asString());
  return out;
}

class BoxFiles : public BoxFixture {};

// Sends a bad token to the JSON routes, the GET routes and the upload, then an expired one to a
// listing, and expects the same code, -40001, from them all.
TEST_F(BoxFiles, EveryRouteRefusesAWrongOrExpiredSession) {
  struct Case {
    const char *path;
    const char *method;
  };
  // The pairs mix versioned and unversioned paths, since each module and method has to make the
  // session check for itself or share one that does.
  const Case cases[] = {{"/nexum/v1/file", "list"},   {"/nexum/v1/file", "listdb"},
                        {"/nexum/file", "searchdb"},  {"/nexum/v1/file", "manage"},
                        {"/nexum/v1/file/task", "list"}, {"/nexum/v1/sys", "space"},
                        {"/nexum/v1/backup", "info"}, {"/nexum/v1/safebox", "new"},
                        {"/nexum/user", "delete"},    {"/nexum/v1/user", "delete"},
                        {"/nexum/sys", "getversion"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.method);
    // Every method gets the same parameters, whether they suit it or not: manage has no cmd here.
    // The answer must still be -40001 and not a parameter error, so the session has to be checked
    // before the parameters.
    Response r = call(c.path, c.method, obj({{"path", "share/"}}), "not-a-session");
    ASSERT_TRUE(r.isJson) << r.body;
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.errorCode(), -40001);
  }
  // These routes take the session from the query string and normally answer with file or image
  // bytes; a refusal must still be a JSON body, or errorCode() would have no code to read.
  for (const char *get : {"/nexum/file/download?session=bad&path=share%2Fa",
                          "/nexum/v1/file/thumbnail?session=bad&path=share%2Fa",
                          "/nexum/v1/user/avatar?session=bad&uid=1"}) {
    Response r = client.get(url(get));
    EXPECT_EQ(r.errorCode(), -40001) << get;
  }
  // Uploads carry the session as a form field instead, here placed after the offset and before the
  // file part.
  Response upload = client.multipart(url("/nexum/v1/file/upload"),
                                     {{"offset", "0"}, {"session", "bad"}, {"file", "x", true}});
  EXPECT_EQ(upload.errorCode(), -40001);

  // A token the cloud no longer honours is no session either.
  sim.expireToken(session.accessToken);
  EXPECT_EQ(call("/nexum/v1/file", "list", obj({{"area", 1}})).errorCode(), -40001);
}

// One chain of steps over the same folder: a.txt becomes b.txt, is copied and finally deleted, and
// the folder new is made, counted and moved away. Each step needs the state left by the one
// before, so they can't be reordered or run alone.
TEST_F(BoxFiles, ManageCommandsChangeTheTree) {
  sim.putFile("share/docs/a.txt", "hello");
  ASSERT_TRUE(call("/nexum/v1/file", "manage",
                   obj({{"cmd", "mkdir"}, {"path", "share/docs/new"}, {"overwrite", 0}}))
                  .ok());
  Response listed = call("/nexum/v1/file", "list",
                         obj({{"path", "share/docs"}, {"area", 1}, {"ftype", "all"},
                              {"order", "none"}, {"num", 200}, {"page", 0}}));
  ASSERT_TRUE(listed.ok()) << listed.body;
  // By name a.txt would come before new, so this order shows that folders are listed ahead of
  // files even when the order is none.
  EXPECT_EQ(names(listed), (std::vector<std::string>{"new", "a.txt"}));
  EXPECT_EQ(listed.json["data"]["files"][0]["type"].asString(), "dir");
  EXPECT_EQ(listed.json["data"]["files"][1]["size"].asInt(), 5);
  EXPECT_EQ(listed.json["data"]["files"][1]["path"].asString(), "share/docs/a.txt");

  // Delete and rename arrive with backslashes.
  Response renamed = call("/nexum/v1/file", "manage",
                          obj({{"cmd", "rename"}, {"path", "share\\docs\\a.txt"}, {"newname", "b.txt"}}));
  ASSERT_TRUE(renamed.ok()) << renamed.body;
  EXPECT_EQ(sim.readFile("share/docs/b.txt"), "hello");

  Response attrs = call("/nexum/v1/file", "manage", obj({{"cmd", "attributes"}, {"path", "share/docs"}}));
  ASSERT_TRUE(attrs.ok());
  // The five bytes are those of "hello", now in b.txt. The single directory is new, so docs does
  // not count itself. This has to run before new is moved out.
  EXPECT_EQ(attrs.json["data"]["size"].asInt(), 5);
  EXPECT_EQ(attrs.json["data"]["dirs"].asInt(), 1);
  EXPECT_EQ(attrs.json["data"]["files"].asInt(), 1);

  Response copied = call("/nexum/v1/file", "manage",
                         obj({{"cmd", "copy"}, {"path", "share\\docs\\b.txt"}, {"todir", backupDir()}}));
  ASSERT_TRUE(copied.ok()) << copied.body;
  // The copy lands in another area under its old name. The source stays where it is, and the
  // delete step further down relies on that.
  EXPECT_EQ(sim.readFile(backupDir() + "/b.txt"), "hello");

  Response moved = call("/nexum/v1/file", "manage",
                        obj({{"cmd", "move"}, {"path", "share\\docs\\new"}, {"todir", backupDir()}}));
  ASSERT_TRUE(moved.ok()) << moved.body;
  // A move answers with a task id, a string, which the task list then shows as pid.
  EXPECT_TRUE(moved.json["data"]["id"].isString());
  Response tasks = call("/nexum/v1/file/task", "list", obj({{"area", 1}, {"types", arr({"mv"})}}));
  ASSERT_TRUE(tasks.ok());
  // Must stop the test on failure, because the next line indexes the first entry. The copy made
  // earlier does not turn up under the type mv.
  ASSERT_EQ(tasks.json["data"].size(), 1u);
  EXPECT_EQ(tasks.json["data"][0]["pid"].asString(), moved.json["data"]["id"].asString());
  // Deleting a task takes an array of ids, even for one, and removes its entry from the list, as
  // the next query confirms.
  ASSERT_TRUE(call("/nexum/v1/file/task", "manage",
                   obj({{"cmd", "delete"}, {"pid", arr({moved.json["data"]["id"]})}}))
                  .ok());
  EXPECT_EQ(call("/nexum/v1/file/task", "list", obj({{"area", 1}, {"types", arr({"mv"})}}))
                .json["data"].size(), 0u);

  // Unlike rename, copy and move, delete takes an array of paths.
  Response deleted = call("/nexum/v1/file", "manage",
                          obj({{"cmd", "delete"}, {"path", arr({"share\\docs\\b.txt"})}}));
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/share/docs/b.txt"));

  // Renaming onto a taken name and deleting a missing entry are refused.
  sim.putFile("share/x.txt", "1");
  sim.putFile("share/y.txt", "2");
  // The two refusals have distinct codes: -40005 for a name already taken, -40004 for an entry
  // that does not exist.
  EXPECT_EQ(call("/nexum/v1/file", "manage",
                 obj({{"cmd", "rename"}, {"path", "share/x.txt"}, {"newname", "y.txt"}}))
                .errorCode(), -40005);
  EXPECT_EQ(call("/nexum/v1/file", "manage", obj({{"cmd", "delete"}, {"path", arr({"share/zz"})}}))
                .errorCode(), -40004);
}

// Lists the top level of each area: 0 holds backup clients, 1 the shared tree and 2 the safeboxes.
// It also checks that Alice can't open Bob's folders in areas 0 and 2.
TEST_F(BoxFiles, AreaRootsListClientsSharesAndSafeboxes) {
  sim.addBackupClient(alice.uid, "PHONE-1", "android", "Alice's phone");
  sim.createSafebox(alice.uid, session.uuid);
  sim.createSafebox(bob.uid, bobSession.uuid);
  sim.putFile("share/top.txt", "t");

  Response pcs = call("/nexum/v1/file", "list",
                      obj({{"area", 0}, {"ftype", "all"}, {"order", "none"}, {"num", 200},
                           {"page", 0}, {"client", arr({"win"})}}));
  ASSERT_TRUE(pcs.ok()) << pcs.body;
  // Alice owns two clients by now, her signed-in PC and the phone. The filter drops the phone, and
  // Bob's PC must not appear although he is signed in too.
  ASSERT_EQ(pcs.json["data"]["files"].size(), 1u);
  EXPECT_EQ(pcs.json["data"]["files"][0]["path"].asString(), "backup/" + session.uuid);
  Response phones = call("/nexum/v1/file", "list",
                         obj({{"area", 0}, {"client", arr({"android", "ios"})}}));
  ASSERT_EQ(phones.json["data"]["files"].size(), 1u);
  // The name shown is the display name, not the id PHONE-1 under which the client was added.
  EXPECT_EQ(phones.json["data"]["files"][0]["name"].asString(), "Alice's phone");

  Response safeboxes = call("/nexum/v1/file", "list", obj({{"area", 2}}));
  ASSERT_EQ(safeboxes.json["data"]["files"].size(), 2u);  // the client filters by uid itself
  // Seeing a safebox in the root listing gives no right to open it: Alice's own opens, while Bob's
  // is refused with -40003, and so is his backup folder.
  Response own = call("/nexum/v1/file", "list", obj({{"area", 2}, {"path", "safebox/" + session.uuid}}));
  EXPECT_TRUE(own.ok());
  EXPECT_EQ(call("/nexum/v1/file", "list", obj({{"area", 2}, {"path", "safebox/" + bobSession.uuid}}))
                .errorCode(), -40003);
  EXPECT_EQ(call("/nexum/v1/file", "list", obj({{"area", 0}, {"path", "backup/" + bobSession.uuid}}))
                .errorCode(), -40003);

  EXPECT_EQ(names(call("/nexum/v1/file", "list", obj({{"area", 1}}))), std::vector<std::string>{"top.txt"});
}

TEST_F(BoxFiles, PagesSplitLongFolders) {
  // Starting at 1000 keeps every number four digits long, so sorting by text and by number agree
  // and the last name can be predicted.
  for (int i = 0; i < 450; ++i) sim.putFile("share/many/f" + std::to_string(1000 + i) + ".txt", "x");
  Response first = call("/nexum/v1/file", "list", obj({{"path", "share/many"}, {"area", 1}, {"num", 200}, {"page", 0}}));
  Response last = call("/nexum/v1/file", "list", obj({{"path", "share/many"}, {"area", 1}, {"num", 200}, {"page", 2}}));
  // Pages count from 0, and a partly filled one counts: 450 files at 200 a page make pages of 200,
  // 200 and 50. Entry 49 of page 2 is file 2 * 200 + 49 = 449, named 1000 + 449, hence f1449.txt.
  EXPECT_EQ(first.json["data"]["pages"].asInt(), 3);
  EXPECT_EQ(first.json["data"]["files"].size(), 200u);
  EXPECT_EQ(last.json["data"]["files"].size(), 50u);
  EXPECT_EQ(last.json["data"]["files"][49]["name"].asString(), "f1449.txt");
}

// The files hold only a few letters of text, so their kind has to come from the extension. Upper
// case must work too, as p2.PNG shows.
TEST_F(BoxFiles, MediaDatabaseAndSearchFindByKind) {
  sim.putFile(backupDir() + "/p1.jpg", "jpg");
  sim.putFile(backupDir() + "/deep/p2.PNG", "png");
  sim.putFile(backupDir() + "/song.mp3", "mp3");
  sim.putFile("share/report.pdf", "pdf");
  sim.putFile("share/notes.txt", "txt");
  sim.setMediaInfo(backupDir() + "/song.mp3", {215, 0, "Artist", "Album"});

  // Here area is an array, where list takes a single number. The query reaches into subfolders,
  // since p2.PNG lies in deep.
  Response pics = call("/nexum/v1/file", "listdb",
                       obj({{"ftype", "pic"}, {"area", arr({0, 1})}, {"order", "name_asc"},
                            {"num", 200}, {"page", 0}}));
  ASSERT_TRUE(pics.ok()) << pics.body;
  EXPECT_EQ(names(pics), (std::vector<std::string>{"p1.jpg", "p2.PNG"}));
  EXPECT_TRUE(pics.json["data"]["files"][0].isMember("cttime"));

  Response songs = call("/nexum/v1/file", "listdb", obj({{"ftype", "audio"}, {"area", arr({0})}}));
  ASSERT_EQ(songs.json["data"]["files"].size(), 1u);
  // The duration and artist come from the setMediaInfo call above, as the file's own three bytes
  // hold neither.
  EXPECT_EQ(songs.json["data"]["files"][0]["duration"].asInt(), 215);
  EXPECT_EQ(songs.json["data"]["files"][0]["artist"].asString(), "Artist");

  // ftype may also be an array, which matches a file of any of its kinds. Of the five asked for,
  // only txt and pdf have files here.
  Response docs = call("/nexum/v1/file", "listdb",
                       obj({{"ftype", arr({"doc", "xls", "txt", "pdf", "ppt"})}, {"area", arr({0, 1})},
                            {"order", "name_asc"}}));
  EXPECT_EQ(names(docs), (std::vector<std::string>{"notes.txt", "report.pdf"}));

  // The same query without the uuid would find p1.jpg and p2.PNG; a client id that owns nothing
  // must leave none.
  Response byClient = call("/nexum/v1/file", "listdb",
                           obj({{"ftype", "pic"}, {"area", arr({0})}, {"uuid", "someone-else"}}));
  EXPECT_EQ(byClient.json["data"]["files"].size(), 0u);

  Response found = call("/nexum/file", "searchdb",
                        obj({{"path", "backup/"}, {"num", 200}, {"ftype", "all"}, {"pattern", "P2"},
                             {"order", "none"}, {"client", arr({"win"})}}));
  ASSERT_TRUE(found.ok()) << found.body;
  // The pattern P2 finds p2.PNG, so the match ignores case, works on part of a name and descends
  // into subfolders.
  EXPECT_EQ(names(found), std::vector<std::string>{"p2.PNG"});
  EXPECT_EQ(found.json["data"]["files"][0]["path"].asString(), backupDir() + "/deep/p2.PNG");
}

// Sends requests that are broken in one way each, then checks the disk, because an error reply
// alone would not prove that nothing was created, renamed or deleted.
TEST_F(BoxFiles, BadInputGetsAJsonErrorAndStaysInsideTheTree) {
  // A sibling of the data directory, used as the absolute path in one of the cases below.
  const std::string outside = fs::path(sim.dataDir()).parent_path() / "boxsim-outside-sentinel";
  struct Case {
    const char *what;
    std::string body;
  };
  const std::string s = session.accessToken;
  // Takes the parameters as raw text. Session and method are valid, so a refusal can only be due
  // to the parameters.
  auto env = [&](const std::string &params) {
    return "{\"method\":\"manage\",\"session\":\"" + s + "\",\"params\":" + params + "}";
  };
  // Backslashes are escaped for C++ and again for JSON, so four in the source reach the box as one
  // in the decoded path. The NUL is sent as a JSON escape and becomes a real zero character only
  // after parsing.
  const std::vector<Case> cases = {
      {"malformed JSON", "{\"method\": \"list\", "},
      {"not an object", "[1,2,3]"},
      {"params not an object", "{\"method\":\"list\",\"session\":\"" + s + "\",\"params\":5}"},
      {"missing cmd", env("{}")},
      {"missing path", env("{\"cmd\":\"mkdir\"}")},
      {"path of wrong type", env("{\"cmd\":\"mkdir\",\"path\":42}")},
      {"overwrite of wrong type", env("{\"cmd\":\"mkdir\",\"path\":\"share/a\",\"overwrite\":\"x\"}")},
      {"dot-dot", env("{\"cmd\":\"mkdir\",\"path\":\"share/../../boxsim-outside-sentinel\"}")},
      {"dot-dot backslash", env("{\"cmd\":\"mkdir\",\"path\":\"share\\\\..\\\\..\\\\x\"}")},
      {"absolute", env("{\"cmd\":\"mkdir\",\"path\":\"" + outside + "\"}")},
      {"drive letter", env("{\"cmd\":\"mkdir\",\"path\":\"C:/x\"}")},
      {"NUL", env("{\"cmd\":\"mkdir\",\"path\":\"share/a\\u0000b\"}")},
      {"unknown area", env("{\"cmd\":\"mkdir\",\"path\":\"etc/passwd\"}")},
      {"rename to a path", env("{\"cmd\":\"rename\",\"path\":\"share/docs\",\"newname\":\"../x\"}")},
      {"delete the area root", env("{\"cmd\":\"delete\",\"path\":[\"share\"]}")},
      {"list paging of wrong type",
       "{\"method\":\"list\",\"session\":\"" + s + "\",\"params\":{\"area\":1,\"num\":\"x\"}}"},
      {"unknown method", "{\"method\":\"nope\",\"session\":\"" + s + "\",\"params\":{}}"},
  };
  // Gives the rename case an existing folder to act on, and the deletion of the area root
  // something to lose.
  sim.putFile("share/docs/keep.txt", "keep");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Response r = client.postJson(url("/nexum/v1/file"), c.body);
    ASSERT_TRUE(r.isJson) << r.body;
    EXPECT_FALSE(r.ok());
    // Any non-zero code will do here, as the cases fail for different reasons.
    EXPECT_NE(r.errorCode(), 0);
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(fs::path(sim.dataDir()) / "x"));
  EXPECT_EQ(sim.readFile("share/docs/keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(sim.boxRoot() + "/share"));

  // Downloads take the same path checks.
  Response traversal = client.get(url("/nexum/file/download?session=" + s + "&path=" +
                                       CurlClient::escape("share/../../ca.pem")));
  // The code is the one for a malformed path, not the -40004 of a missing entry.
  EXPECT_EQ(traversal.errorCode(), -40002);

  // What the HTTP layer refuses before any route (unknown path, unreadable Range) is JSON too.
  Response unknown = client.postJson(url("/nexum/v1/nothing"), "{}");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.errorCode(), -40004);

  // Oversized bodies are refused outright.
  std::string huge = "{\"method\":\"list\",\"session\":\"" + s + "\",\"params\":{\"x\":\"" +
                     std::string(2 << 20, 'a') + "\"}}";
  // The text is over 2 MiB (2 << 20 is 2097152) but is valid JSON with a good session, so its size
  // is the only ground for refusal.
  Response tooBig = client.postJson(url("/nexum/v1/file"), huge);
  EXPECT_EQ(tooBig.status, 413);
  EXPECT_TRUE(tooBig.isJson);
  // The box must go on serving after it has refused the large body.
  Response still = call("/nexum/v1/file", "list", obj({{"area", 1}}));
  EXPECT_TRUE(still.ok());
}

}  // namespace
