// The box's used space is a running total: after every kind of change to the tree it equals what
// a walk of the tree counts, so the total can replace the walk on every request.

#include "BoxFixture.h"

#include <filesystem>
#include <functional>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

// Compares the used space the box reports with the sizes of the files really on disk. This
// function gives the reference figure by summing regular files below a root, so folders themselves
// add nothing. UsedSpace lays out a known tree, and each Change from the table alters it through a
// request or a direct simulator call. The parameterised test then requires both figures to agree
// before and after. A separate test starts a box on a folder that already holds a file.
uint64_t walkedBytes(const std::string &root) {
  uint64_t bytes = 0;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) bytes += entry.file_size();
  return bytes;
}

// Declared ahead because the two types need each other: a Change takes a UsedSpace reference, and
// UsedSpace has Change as its test parameter.
class UsedSpace;

// The name becomes the suffix of the test name, so it must be unique and keep to letters, digits
// and underscores, as GoogleTest requires.
struct Change {
  const char *name;
  std::function<void(UsedSpace &)> apply;
};

class UsedSpace : public BoxFixture, public ::testing::WithParamInterface<Change> {
 protected:
  void SetUp() override {
    // The base part comes first, since the paths below use the sessions it provides. The safebox
    // is requested before a file is put in it. The six files add 1000 + 2000 + 3000 + 4000 + 5000
    // + 6000 = 21000 bytes.
    BoxFixture::SetUp();
    ASSERT_TRUE(call("/nexum/v1/safebox", "new", Json::Value(Json::objectValue)).ok());
    sim.putFile("share/a.bin", std::string(1000, 'a'));
    sim.putFile("share/folder/b.bin", std::string(2000, 'b'));
    sim.putFile("share/folder/deeper/c.bin", std::string(3000, 'c'));
    sim.putFile(backupDir() + "/d.bin", std::string(4000, 'd'));
    sim.putFile(safeboxDir() + "/e.bin", std::string(5000, 'e'));
    sim.putFile("backup/" + bobSession.uuid + "/上传/f.bin", std::string(6000, 'f'));
  }

 public:
  // What the table's changes use of the fixture.
  using BoxFixture::alice;
  using BoxFixture::backupDir;
  using BoxFixture::bob;
  using BoxFixture::bobSession;
  using BoxFixture::call;
  using BoxFixture::session;
  using BoxFixture::sim;

  std::string safeboxDir() const { return "safebox/" + session.uuid; }

  // Uses EXPECT because ASSERT can only be used in a function returning void. An answer without
  // the figure reads as 0.
  uint64_t answeredBytes() {
    Response space = call("/nexum/v1/sys", "space", Json::Value());
    EXPECT_TRUE(space.ok()) << space.body;
    return space.json["data"]["used"].asUInt64();
  }

  void manage(const Json::Value &params, const std::string &who = {}) {
    Response r = call("/nexum/v1/file", "manage", params, who);
    // A failed ASSERT leaves only this helper, not the change that called it, so a following step
    // still runs.
    ASSERT_TRUE(r.ok()) << r.body;
  }

  // One upload in chunks of at most chunkSize bytes.
  void upload(const std::string &name, const std::string &todir, const std::string &bytes,
              bool overwrite, size_t chunkSize) {
    const std::string uploadUrl = url("/nexum/v1/file/upload");
    std::vector<Part> first = {{"offset", "0"},   {"session", session.accessToken},
                               {"name", name},    {"todir", todir},
                               {"size", std::to_string(bytes.size())},
                               {"compress", "file"}};
    // The field is left out entirely when no overwrite is wanted; the table uses that to upload a
    // second a.bin beside the first.
    if (overwrite) first.push_back({"overwrite", "1"});
    first.push_back({"file", bytes.substr(0, chunkSize), true});
    Response r = client.multipart(uploadUrl, first);
    ASSERT_TRUE(r.ok()) << r.body;
    // The first answer names the upload, and every later chunk carries this pid in place of the
    // file name and folder.
    const std::string pid = r.json["data"]["pid"].asString();
    // For 2500 bytes in chunks of 1000, the first request carries bytes 0 to 999 and the loop
    // sends offsets 1000 and 2000, the last with 500 bytes. If everything fits in the first chunk,
    // the loop does not run.
    for (size_t offset = chunkSize; offset < bytes.size(); offset += chunkSize) {
      r = client.multipart(uploadUrl, {{"pid", pid},
                                       {"offset", std::to_string(offset)},
                                       {"session", session.accessToken},
                                       {"file", bytes.substr(offset, chunkSize), true}});
      ASSERT_TRUE(r.ok()) << r.body;
    }
  }
};

TEST_P(UsedSpace, RunningTotalEqualsAWalkAfterTheChange) {
  // Both figures must agree before the change, otherwise a wrong starting total would be blamed on
  // it.
  ASSERT_EQ(answeredBytes(), walkedBytes(sim.boxRoot()));
  const uint64_t before = answeredBytes();
  GetParam().apply(*this);
  const uint64_t walked = walkedBytes(sim.boxRoot());
  EXPECT_EQ(answeredBytes(), walked);
  // Every change in the table moves the figure, so an unchanged total cannot pass by accident.
  EXPECT_NE(walked, before);
}

// Each entry runs as its own test on a freshly built tree, so no change sees the effect of
// another. Overwriting a.bin shows both directions: 1000 to 300 bytes lowers the total by 700, and
// 1000 to 9000, sent as 4000, 4000 and 1000, raises it by 8000.
const Change kChanges[] = {
    {"UploadNew", [](UsedSpace &t) { t.upload("new.bin", "share/", std::string(700, 'n'), false, 700); }},
    {"UploadInChunks",
     [](UsedSpace &t) { t.upload("chunked.bin", t.backupDir() + "/", std::string(2500, 'k'), false, 1000); }},
    {"UploadBesideATakenName",
     [](UsedSpace &t) { t.upload("a.bin", "share/", std::string(300, 'x'), false, 300); }},
    {"UploadOverwritingALargerFile",
     [](UsedSpace &t) { t.upload("a.bin", "share/", std::string(300, 'x'), true, 300); }},
    {"UploadOverwritingASmallerFile",
     [](UsedSpace &t) { t.upload("a.bin", "share/", std::string(9000, 'x'), true, 4000); }},
    {"UploadIntoTheSafebox",
     [](UsedSpace &t) { t.upload("s.bin", t.safeboxDir() + "/", std::string(800, 's'), false, 800); }},
    {"DeleteFile", [](UsedSpace &t) { t.manage(obj({{"cmd", "delete"}, {"path", "share/a.bin"}})); }},
    {"DeleteFolder", [](UsedSpace &t) { t.manage(obj({{"cmd", "delete"}, {"path", "share/folder"}})); }},
    {"DeleteSeveral",
     [](UsedSpace &t) {
       // One request with two paths, a folder holding 3000 bytes and a single file of 4000, so the
       // total must drop by 7000.
       t.manage(obj({{"cmd", "delete"},
                     {"path", arr({"share/folder/deeper", Json::Value(t.backupDir() + "/d.bin")})}}));
     }},
    {"DeleteInTheSafebox",
     [](UsedSpace &t) { t.manage(obj({{"cmd", "delete"}, {"path", t.safeboxDir() + "/e.bin"}})); }},
    {"CopyFile",
     [](UsedSpace &t) { t.manage(obj({{"cmd", "copy"}, {"path", "share/a.bin"}, {"todir", t.backupDir()}})); }},
    {"CopyFolder",
     [](UsedSpace &t) { t.manage(obj({{"cmd", "copy"}, {"path", "share/folder"}, {"todir", t.backupDir()}})); }},
    {"RenameThenDelete",
     [](UsedSpace &t) {
       // A rename alone leaves the byte count as it was. Deleting c.bin under its new path moves
       // the total by 3000 and shows that the file is still accounted for there.
       t.manage(obj({{"cmd", "rename"}, {"path", "share/folder"}, {"newname", "renamed"}}));
       t.manage(obj({{"cmd", "delete"}, {"path", "share/renamed/deeper/c.bin"}}));
     }},
    {"MoveThenDelete",
     [](UsedSpace &t) {
       // As with the rename, the move alone changes no bytes; the delete in the new place takes
       // off the 2000 of b.bin.
       t.manage(obj({{"cmd", "move"}, {"path", "share/folder"}, {"todir", t.safeboxDir()}}));
       t.manage(obj({{"cmd", "delete"}, {"path", t.safeboxDir() + "/folder/b.bin"}}));
     }},
    {"PutFileReplacing", [](UsedSpace &t) { t.sim.putFile("share/a.bin", std::string(10, 'p')); }},
    {"ClientRemovedByTheAdministrator", [](UsedSpace &t) { t.sim.removeClient(t.session.uuid); }},
    {"OwnClientRecordDeleted",
     [](UsedSpace &t) {
       // The client deletes its own record while using its own session. The test also requires the
       // stored bytes to change, not just the record.
       Response r = t.call("/nexum/v1/user", "delete",
                           obj({{"cmd", "del_uuid"}, {"del_uuid", arr({Json::Value(t.session.uuid)})},
                                {"del_uid", t.alice.uid}}));
       ASSERT_TRUE(r.ok()) << r.body;
     }},
    {"MemberRemovedWithTheData",
     [](UsedSpace &t) {
       // The username field carries bob's uid. With clean set, his data has to go too, which
       // includes the 6000 bytes of f.bin.
       Response r = t.call("/nexum/user", "delete",
                           obj({{"username", t.bob.uid}, {"del_uuid", t.bobSession.uuid}, {"clean", "1"}}));
       ASSERT_TRUE(r.ok()) << r.body;
     }},
};

INSTANTIATE_TEST_SUITE_P(EveryChange, UsedSpace, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change> &info) { return info.param.name; });

TEST(UsedSpaceAtStart, ADataFolderOfAnEarlierRunIsCounted) {
  const std::string folder = fs::temp_directory_path() / ("boxsim-used-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same pid may have left, since the exact total below
  // needs an empty start.
  fs::remove_all(folder);
  boxsim::BoxSimOptions options;
  options.dataDir = folder;
  options.withCloud = false;
  {
    // This instance is never started; it only places the file. The inner scope destroys it before
    // the second instance opens the same folder.
    boxsim::BoxSim first(options);
    first.putFile("share/kept.bin", std::string(1234, 'k'));
  }
  boxsim::BoxSim again(options);
  ASSERT_TRUE(again.start());
  again.addUser("carol");
  const boxsim::SimSession carol = again.signIn("carol");
  Response space = CurlClient().call(again.boxUrl() + "/nexum/v1/sys", "space", carol.accessToken,
                                     Json::Value());
  // An exact match, so adding carol and signing her in must not add to the figure.
  EXPECT_EQ(space.json["data"]["used"].asUInt64(), 1234u);
  fs::remove_all(folder);
}

}  // namespace
