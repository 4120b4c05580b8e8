// Download and upload throughput of libcurl against boxsim on loopback, beside a bare sendfile
// server on the same path: the figures the transfer engine is later compared with.

#include "boxsim/BoxSim.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// libcurl takes any return value other than the number of bytes offered as a write error and
// aborts the transfer, so the full size must be returned.
size_t discard(char *, size_t size, size_t count, void *user) {
  *static_cast<size_t *>(user) += size * count;
  return size * count;
}

// GETs url `rounds` times; returns MB/s over all bytes received (0 on failure).
double downloadRate(const std::string &url, int rounds, size_t expected) {
  size_t total = 0;
  auto started = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    size_t received = 0;
    // A fresh handle each round means a new connection each round, so both servers are charged for
    // connection setup and neither gains from keep-alive.
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // An HTTP error status still yields CURLE_OK here, because CURLOPT_FAILONERROR is not set. The
    // exact byte count is what catches an error page or a short body.
    if (rc != CURLE_OK || received != expected) {
      std::fprintf(stderr, "download failed: %s (%zu of %zu bytes)\n", curl_easy_strerror(rc),
                   received, expected);
      return 0;
    }
    total += received;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Decimal megabytes: six rounds of 536,870,912 bytes in 2 seconds give about 1611 MB/s.
  return total / seconds / 1e6;
}

// A bare HTTP responder: every request gets the whole file through sendfile.
class SendfileServer {
 public:
  explicit SendfileServer(const std::string &file) : file_(file) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one at bind. getsockname
    // then reads it back for port().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, when the socket is already listening and port_ is set, so a client
    // may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~SendfileServer() {
    // The order matters. The flag is set first, then shutdown wakes a blocked accept, which fails
    // and ends serve(). The descriptor is closed only after the join, so the thread cannot call
    // accept on a number that has been reused.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }

 private:
  // Handles one connection at a time, which is enough because downloadRate runs its requests one
  // after another.
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      char buffer[4096];
      std::string head;
      // The head may arrive in several pieces, so reading goes on until the blank line that ends
      // it. The requested path is never looked at.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      int file = ::open(file_.c_str(), O_RDONLY);
      struct stat st {};
      ::fstat(file, &st);
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                          "\r\nConnection: close\r\n\r\n";
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      off_t offset = 0;
      // sendfile may send less than asked and moves offset forward by what it sent, so the loop
      // carries on from there until the file is done or a call makes no progress.
      while (offset < st.st_size)
        if (::sendfile(c, file, &offset, static_cast<size_t>(st.st_size - offset)) <= 0) break;
      ::close(file);
      ::close(c);
    }
  }

  std::string file_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends the same chunk `chunks` times as one file, one request after another, and returns MB/s, or
// 0 on the first failure. The requests cannot overlap, because each one needs the pid from the
// reply before it.
double uploadRate(boxsim::BoxSim &sim, const std::string &session, const std::string &todir,
                  const std::string &chunk, int chunks) {
  const std::string url = sim.boxUrl() + "/nexum/v1/file/upload";
  const size_t size = chunk.size() * static_cast<size_t>(chunks);
  std::string pid;
  auto started = Clock::now();
  for (int i = 0; i < chunks; ++i) {
    CURL *curl = curl_easy_init();
    curl_mime *mime = curl_mime_init(curl);
    auto field = [&](const char *name, const std::string &value) {
      curl_mimepart *part = curl_mime_addpart(mime);
      curl_mime_name(part, name);
      curl_mime_data(part, value.data(), value.size());
    };
    // The first request describes the whole file and has no pid yet. Later ones carry the pid and
    // their byte offset: with 4 MiB chunks, i = 3 gives 12,582,912.
    if (i == 0) {
      field("offset", "0");
      field("session", session);
      field("name", "upload.bin");
      field("todir", todir);
      field("size", std::to_string(size));
      field("compress", "file");
      field("overwrite", "1");
    } else {
      field("pid", pid);
      field("offset", std::to_string(chunk.size() * static_cast<size_t>(i)));
      field("session", session);
    }
    curl_mimepart *file = curl_mime_addpart(mime);
    curl_mime_name(file, "file");
    curl_mime_filename(file, "blob");
    curl_mime_type(file, "multipart/form-data");
    // curl_mime_data copies its input, so copying each chunk is part of the measured time.
    curl_mime_data(file, chunk.data(), chunk.size());
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    // curl_easy_setopt is variadic and cannot convert a lambda by itself; the plus sign turns it
    // into the plain function pointer that libcurl expects.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char *d, size_t s, size_t n, void *u) {
                       static_cast<std::string *>(u)->append(d, s * n);
                       return s * n;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
    // The key with its quotes and colon is 7 characters long. In {"pid":"ab12"} it is found at 1,
    // the value starts at 8 and the closing quote is at 12, so the length is 12 - 1 - 7 = 4. The
    // match is literal: a space after the colon would count as a failure.
    auto at = reply.find("\"pid\":\"");
    if (rc != CURLE_OK || reply.find("\"result\":true") == std::string::npos || at == std::string::npos) {
      std::fprintf(stderr, "upload failed at chunk %d: %s\n", i, reply.c_str());
      return 0;
    }
    pid = reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return size / seconds / 1e6;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_ALL);
  boxsim::BoxSimOptions options;
  options.withCloud = false;
  boxsim::BoxSim sim(options);
  if (!sim.start()) return 1;
  sim.addUser("bench");
  auto session = sim.signIn("bench");

  const size_t fileSize = 512u << 20;
  std::string block(1 << 20, '\0');
  // The fixed seed gives the same bytes on every run, so runs can be compared.
  std::mt19937 rng(1);
  for (auto &c : block) c = static_cast<char>(rng());
  // BOXSIM_BENCH_UPLOAD_ONLY=1 skips the large download file, for profiling the upload path.
  if (std::getenv("BOXSIM_BENCH_UPLOAD_ONLY")) {
    std::string chunk;
    while (chunk.size() < (4u << 20)) chunk += block;
    std::printf("upload %.0f MB/s\n", uploadRate(sim, session.accessToken, "share/", chunk, 64));
    return 0;
  }
  {
    // The block scope frees this 512 MiB string before any timing starts.
    std::string content;
    content.reserve(fileSize);
    while (content.size() < fileSize) content += block;
    sim.putFile("share/big.bin", content);
  }
  const std::string path = sim.boxRoot() + "/share/big.bin";
  const std::string url = sim.boxUrl() + "/nexum/file/download?session=" + session.accessToken +
                          "&path=share%2Fbig.bin";
  downloadRate(url, 1, fileSize);  // warm the page cache
  const int rounds = 6;
  double boxsimRate = downloadRate(url, rounds, fileSize);
  // Serves the very file that boxsim has just delivered, straight from its place on disk, so both
  // rates cover the same cached bytes.
  SendfileServer bare(path);
  double bareRate = downloadRate("http://127.0.0.1:" + std::to_string(bare.port()) + "/", rounds, fileSize);

  std::string chunk;
  while (chunk.size() < (4u << 20)) chunk += block;
  double upload = uploadRate(sim, session.accessToken, "share/", chunk, 64);

  std::printf("download of a cached %zu MiB file, %d rounds, libcurl on loopback:\n", fileSize >> 20, rounds);
  std::printf("  boxsim /nexum/file/download   %8.0f MB/s\n", boxsimRate);
  std::printf("  bare sendfile server          %8.0f MB/s  (baseline)\n", bareRate);
  std::printf("upload of 256 MiB in 4 MiB multipart chunks, libcurl on loopback:\n");
  std::printf("  boxsim /nexum/v1/file/upload  %8.0f MB/s\n", upload);
  curl_global_cleanup();
  // A rate of 0 marks a failed transfer. The baseline only prints its figure and does not affect
  // the exit status.
  return boxsimRate > 0 && upload > 0 ? 0 : 1;
}
