// Chunked uploads that are killed and resumed, downloads resumed with Range, thumbnails and
// avatars.

#include "BoxFixture.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 4u << 20;

std::string md5Hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  char out[33];
  for (unsigned i = 0; i < length; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  return std::string(out, 32);
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class BoxTransfers : public BoxFixture {
 protected:
  std::string uploadUrl() const { return url("/nexum/v1/file/upload"); }
  Response firstChunk(const std::string &name, const std::string &todir, const std::string &whole,
                      const std::string &chunk, bool withMd5 = true, bool overwrite = false) {
    std::vector<Part> parts = {{"offset", "0"},        {"session", session.accessToken},
                               {"name", name},         {"todir", todir},
                               {"size", std::to_string(whole.size())}};
    if (withMd5) parts.push_back({"md5", md5Hex(whole)});
    parts.push_back({"compress", "file"});
    if (overwrite) parts.push_back({"overwrite", "1"});
    parts.push_back({"file", chunk, true});
    return client.multipart(uploadUrl(), parts);
  }
  Response laterChunk(const std::string &pid, size_t offset, const std::string &chunk) {
    return client.multipart(uploadUrl(), {{"pid", pid},
                                          {"offset", std::to_string(offset)},
                                          {"session", session.accessToken},
                                          {"file", chunk, true}});
  }
};

TEST_F(BoxTransfers, KilledChunkedUploadResumesToAnIdenticalFile) {
  const std::string whole = randomBytes(3 * kChunk + 12345, 7);
  const std::string todir = backupDir() + "/";

  Response first = firstChunk("big.bin", todir, whole, whole.substr(0, kChunk));
  ASSERT_TRUE(first.ok()) << first.body;
  const std::string pid = first.json["data"]["pid"].asString();
  ASSERT_FALSE(pid.empty());
  // The log keeps the parts in sending order, the file part with its name and type.
  const auto logged = sim.requests().back().formParts;
  std::vector<std::string> names;
  for (const auto &part : logged) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"offset", "session", "name", "todir", "size", "md5",
                                             "compress", "file"}));
  EXPECT_EQ(logged.back().filename, "blob");
  EXPECT_EQ(logged.back().size, kChunk);
  ASSERT_TRUE(laterChunk(pid, kChunk, whole.substr(kChunk, kChunk)).ok());
  // Nothing appears under the final name while the upload is incomplete.
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/" + backupDir() + "/big.bin"));

  // The client was killed before it noted the second chunk's answer; on restart it resends that
  // chunk from its last confirmed offset, which replaces what the box held from there. An offset
  // past the bytes received or an unknown pid is refused with their codes.
  EXPECT_TRUE(laterChunk(pid, kChunk, whole.substr(kChunk, kChunk)).ok());
  EXPECT_EQ(laterChunk(pid, 3 * kChunk, whole.substr(3 * kChunk)).errorCode(), -42010);
  EXPECT_EQ(laterChunk("no-such-pid", 2 * kChunk, whole.substr(2 * kChunk, kChunk)).errorCode(), -42011);

  Response third = laterChunk(pid, 2 * kChunk, whole.substr(2 * kChunk, kChunk));
  ASSERT_TRUE(third.ok()) << third.body;
  EXPECT_EQ(third.json["data"]["pid"].asString(), pid);
  Response last = laterChunk(pid, 3 * kChunk, whole.substr(3 * kChunk));
  ASSERT_TRUE(last.ok()) << last.body;
  EXPECT_EQ(last.json["data"]["path"].asString(), backupDir() + "/big.bin");
  EXPECT_TRUE(sim.readFile(backupDir() + "/big.bin") == whole);

  // The finished upload id is gone.
  EXPECT_EQ(laterChunk(pid, whole.size(), "x").errorCode(), -42011);
}

TEST_F(BoxTransfers, UploadChecksSizeChecksumQuotaAndNames) {
  const std::string whole = randomBytes(1000, 3);
  // A checksum that does not match the bytes is refused and nothing is stored.
  std::vector<Part> wrongMd5 = {{"offset", "0"}, {"session", session.accessToken}, {"name", "a.bin"},
                                {"todir", "share/"}, {"size", "1000"}, {"md5", md5Hex("other")},
                                {"compress", "file"}, {"file", whole, true}};
  EXPECT_EQ(client.multipart(uploadUrl(), wrongMd5).errorCode(), -42012);
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/share/a.bin"));

  // An empty file is one request with an empty part.
  Response empty = firstChunk("empty.txt", "share/", "", "");
  ASSERT_TRUE(empty.ok()) << empty.body;
  EXPECT_EQ(sim.readFile("share/empty.txt"), "");

  // Without overwrite an existing name is kept and the new file gets a free one.
  ASSERT_TRUE(firstChunk("n.txt", "share/", "one", "one").ok());
  Response again = firstChunk("n.txt", "share/", "two", "two");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.json["data"]["name"].asString(), "n(1).txt");
  ASSERT_TRUE(firstChunk("n.txt", "share/", "three", "three", true, true).ok());
  EXPECT_EQ(sim.readFile("share/n.txt"), "three");

  // More bytes than announced, a name with a separator, a folder outside the tree.
  EXPECT_EQ(firstChunk("x.bin", "share/", "abc", "abcd").errorCode(), -42013);
  EXPECT_EQ(firstChunk("../x.bin", "share/", "abc", "abc").errorCode(), -40002);
  EXPECT_EQ(firstChunk("x.bin", "share/../../", "abc", "abc").errorCode(), -40002);
  EXPECT_EQ(firstChunk("x.bin", "/tmp/", "abc", "abc").errorCode(), -40002);

  // A size beyond the box's free space.
  boxsim::BoxSimOptions small;
  small.capacityBytes = 10000;
  small.withCloud = false;
  boxsim::BoxSim tiny(small);
  ASSERT_TRUE(tiny.start());
  tiny.addUser("carol");
  auto carol = tiny.signIn("carol");
  Response full = client.multipart(
      tiny.boxUrl() + "/nexum/v1/file/upload",
      {{"offset", "0"}, {"session", carol.accessToken}, {"name", "big"}, {"todir", "share/"},
       {"size", "20000"}, {"compress", "file"}, {"file", "x", true}});
  EXPECT_EQ(full.errorCode(), -42025);
}

TEST_F(BoxTransfers, ChecksumCoversEveryChunkOfAChunkedUpload) {
  // The check of a file sent in several requests sees every chunk: a wrong middle chunk fails
  // it, and the same chunks in the right order pass.
  const std::string whole = randomBytes(3000, 5);
  std::string wrong = whole;
  wrong[1500] = char(wrong[1500] ^ 1);
  for (const std::string *sent : std::vector<const std::string *>{&wrong, &whole}) {
    Response first = firstChunk("c.bin", "share/", whole, sent->substr(0, 1000), true, true);
    ASSERT_TRUE(first.ok()) << first.body;
    const std::string pid = first.json["data"]["pid"].asString();
    ASSERT_TRUE(laterChunk(pid, 1000, sent->substr(1000, 1000)).ok());
    Response last = laterChunk(pid, 2000, sent->substr(2000));
    if (sent == &wrong) {
      EXPECT_EQ(last.errorCode(), -42012);
      EXPECT_FALSE(fs::exists(sim.boxRoot() + "/share/c.bin"));
    } else {
      ASSERT_TRUE(last.ok()) << last.body;
      EXPECT_TRUE(sim.readFile("share/c.bin") == whole);
    }
  }
}

TEST_F(BoxTransfers, DownloadResumedWithRangeIsIdentical) {
  const std::string content = randomBytes(5 * 1024 * 1024 + 77, 11);
  sim.putFile("share/movie 电影.bin", content);
  const std::string link = url("/nexum/file/download?session=" + session.accessToken +
                               "&path=" + CurlClient::escape("share/movie 电影.bin"));
  const std::string local = fs::path(sim.dataDir()).parent_path() /
                            ("boxsim-dl-" + std::to_string(::getpid()) + ".tempdata");
  fs::remove(local);

  Response cut = client.download(link, local, -1, 1234567);
  EXPECT_EQ(cut.curlCode, CURLE_WRITE_ERROR);
  EXPECT_EQ(cut.status, 200);
  ASSERT_EQ(fs::file_size(local), 1234567u);

  Response rest = client.download(link, local, static_cast<long long>(fs::file_size(local)));
  EXPECT_EQ(rest.curlCode, CURLE_OK);
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.contentRange, "bytes 1234567-" + std::to_string(content.size() - 1) + "/" +
                                   std::to_string(content.size()));
  EXPECT_TRUE(slurp(local) == content);
  fs::remove(local);

  // The opening form serves the same bytes.
  Response open = client.get(url("/nexum/file/download?action=open&session=" + session.accessToken +
                                 "&block_size=41943040&path=" +
                                 CurlClient::escape("share/movie 电影.bin")));
  EXPECT_EQ(open.status, 200);
  EXPECT_TRUE(open.body == content);

  Response missing = client.get(url("/nexum/file/download?session=" + session.accessToken +
                                    "&path=share%2Fnope"));
  EXPECT_EQ(missing.status, 404);
  Response beyond = client.get(link, static_cast<long long>(content.size() + 10));
  EXPECT_EQ(beyond.status, 416);
}

TEST_F(BoxTransfers, ThumbnailsAndAvatars) {
  sim.putFile("share/pic.txt", "not a picture");
  Response none = client.get(url("/nexum/v1/file/thumbnail?session=" + session.accessToken +
                                 "&path=share%2Fpic.txt"));
  EXPECT_EQ(none.status, 404);

  sim.putFile("share/clip.mp4", "video bytes");
  Response video = client.get(url("/nexum/v1/file/thumbnail?session=" + session.accessToken +
                                  "&path=share%2Fclip.mp4"));
  EXPECT_EQ(video.status, 200);
  EXPECT_EQ(video.body.substr(0, 2), std::string("\xff\xd8", 2));

  // A preview uploaded next to a picture becomes its thumbnail.
  sim.putFile("share/photo.jpg", "pretend jpeg");
  Response up = client.multipart(url("/nexum/v1/file/uploadthumb"),
                                 {{"offset", "0"}, {"session", session.accessToken},
                                  {"name", ".tb_photo.jpg.jpg"}, {"todir", "share/"},
                                  {"size", "7"}, {"compress", "file"}, {"overwrite", "1"},
                                  {"file", "PREVIEW", true}});
  ASSERT_TRUE(up.ok()) << up.body;
  Response thumb = client.get(url("/nexum/v1/file/thumbnail?session=" + session.accessToken +
                                  "&path=share%2Fphoto.jpg"));
  EXPECT_EQ(thumb.body, "PREVIEW");
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/share/.tb_photo.jpg.jpg"));

  const std::string avatarUrl =
      url("/nexum/v1/user/avatar?session=" + session.accessToken + "&uid=" + alice.uid);
  EXPECT_EQ(client.get(avatarUrl).status, 400);
  sim.setAvatar(alice.uid, "PNGDATA");
  Response avatar = client.get(avatarUrl);
  EXPECT_EQ(avatar.status, 200);
  EXPECT_EQ(avatar.body, "PNGDATA");
}

}  // namespace
