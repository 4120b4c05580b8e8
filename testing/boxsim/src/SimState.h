#pragma once

#include <openssl/evp.h>

#include <memory>
// Everything the box and the cloud remember: accounts, tokens, boxes and their records. One lock
// guards it all; the double is small and correctness matters more than parallel speed here.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace boxsim {

double nowSeconds();
std::string randomHex(size_t bytes);
std::string randomDigits(size_t count);

struct Account {
  std::string uid;  // decimal digits
  std::string account;
  std::string password;
  std::string nickname;
  std::string platName;  // the name on the account platform; empty: the account itself
  std::string phone;
  std::string invitor;
  double createAt = 0;
  double updateAt = 0;
  double loginAt = 0;
};

struct Member {
  std::string uid;
  bool admin = false;
  bool deleted = false;
  double createAt = 0;
};

struct BackupRecord {
  std::string uuid;
  std::string uid;
  std::string clientName;   // "windows", "android", "ios"
  std::string client;       // "win", "android", "ios"
  std::string displayName;
  double createAt = 0;
  double updateAt = 0;
  int udelete = 0;
};

struct SafeboxPin {
  std::string salt;
  std::string key;
  std::string uid;
};

struct ClientDevice {  // a client program an account signed in from
  std::string uid;
  std::string uuid;
  std::string client;  // "win"
  std::string model;
  std::string name;
  std::string displayName;
  double createAt = 0;
  double updateAt = 0;
};

struct MediaInfo {
  double duration = 0;
  double sttime = 0;
  std::string artist;
  std::string album;
};

struct BoxTask {
  int id = 0;
  std::string pid;
  std::string uid;
  std::string username;
  std::string client;
  std::string type;  // "mv"
  std::vector<std::string> paths;
  int fromArea = 0;
  int toArea = 0;
  std::string toDir;
  int overwrite = 0;
  double size = 0;
  double len = 0;
  int total = 0;
  int count = 0;
  int state = 1;  // 1 running, 2 done, 3 failed
  double speed = 0;
  double createAt = 0;
  double startAt = 0;
  double endAt = 0;
  double finishAt = 0;  // a move the box is still carrying out ends then (0: already over)
};

struct UploadSession {
  std::string pid;
  std::string uid;
  std::string stagingPath;
  std::string targetDir;  // box path of the folder
  std::string name;
  uint64_t size = 0;
  uint64_t received = 0;
  std::string md5;
  // MD5 of the bytes received so far, kept up as chunks arrive in order so that the check of a
  // complete file does not read it back; dropped (and the file read back instead) when a chunk
  // replaces bytes already received.
  std::shared_ptr<EVP_MD_CTX> runningMd5;
  bool overwrite = false;
  bool thumb = false;
};

struct Box {
  std::string sn;
  std::string name;
  std::string model = "NVX-PRO";
  std::string mac;
  std::string version = "4.3.12";
  int verno = 40312;
  std::string filesRoot;  // the visible tree: backup/, share/, safebox/
  std::string stateRoot;  // staging area for uploads, stored thumbnails
  uint64_t capacity = 1ull << 40;
  bool unlimitedSpace = false;
  // The bytes of the files under filesRoot, counted once when the box is made and then moved by
  // every change the double makes to the tree (TreeBytesChange).
  uint64_t storedBytes = 0;
  int moveMs = 0;  // how long a move runs as a task before it is over
  std::vector<Member> members;
  std::string pinSalt;
  std::string pinKey;
  std::map<std::string, SafeboxPin> safeboxPins;    // by client uuid
  std::map<std::string, std::string> safeboxOwners;  // client uuid -> uid
  std::map<std::string, BackupRecord> backupRecords;  // by client uuid
  std::map<std::string, std::string> sessions;  // session -> client uuid given at access
  std::map<std::string, UploadSession> uploads;
  std::vector<BoxTask> tasks;
  std::map<std::string, MediaInfo> media;  // by box path
  std::map<std::string, int> ids;          // stable entry ids by box path
  int nextId = 1;
  int nextTaskId = 1;
  std::map<std::string, std::string> avatars;  // uid -> picture bytes
  std::vector<std::string> shares;             // local paths a client registered
  int m2mState = 1;                            // 1 awake
  std::string m2mSid;
  std::string m2mDomain;
  std::string m2mTag;
  int wakeUpsNeeded = 0;                       // wake requests before the box reports awake
  int wakeUpsReceived = 0;
  std::string bakPath = "backup/";

  Member *member(const std::string &uid);
  bool isAdmin(const std::string &uid) const;
};

struct TokenInfo {
  std::string uid;
  double expiresAt = 0;
  bool refresh = false;
};

struct InviteCode {
  std::string sn;
  std::string inviterUid;
  double expiresAt = 0;
  bool used = false;
};

class SimState {
 public:
  std::mutex mutex;

  std::vector<Account> accounts;
  std::map<std::string, Box> boxes;  // by serial, in serial order
  std::vector<std::string> boxOrder;
  std::map<std::string, std::string> tickets;  // service ticket -> uid (one use)
  std::map<std::string, TokenInfo> tokens;     // access and refresh tokens
  std::map<std::string, InviteCode> invites;
  std::vector<ClientDevice> clients;
  int nextUid = 10001;
  int accessLifetimeSec = 7200;
  int refreshLifetimeSec = 30 * 24 * 3600;
  std::string appId = "K7RW2MZQ9TPL4XVN";
  std::string signKey = "3F9A1C7E5B2D8F40";

  // All below expect the mutex to be held.
  Account *accountByUid(const std::string &uid);
  Account *accountByName(const std::string &account);
  Box *box(const std::string &sn);
  // The uid of a valid (not expired, not revoked) access token, or empty.
  std::string uidOfAccessToken(const std::string &token);
  std::pair<std::string, std::string> issueTokens(const std::string &uid);  // access, refresh
};

}  // namespace boxsim
