#pragma once
// The maker's update file server on the cloud's HTTPS port: the manifest the client's update
// library reads and the package it downloads, with Range.

#include "RouteRunner.h"

#include <mutex>
#include <string>

namespace boxsim {

class UpdateServer {
 public:
  explicit UpdateServer(std::string packageFile);

  void install(httplib::Server &server, RouteRunner &runner);

  // Publishes a version: the manifest names this package by size and digests; the package URL
  // is on `origin` ("https://127.0.0.1:<port>").
  void publish(const std::string &origin, const std::string &version, const std::string &package,
               bool force, const std::string &description);
  // Serves these bytes as the package from now on, the manifest unchanged.
  void replacePackage(const std::string &bytes);
  std::string manifest() const;

  static constexpr const char *kManifestPath = "/brv-pc-app-update/tessaro_pc_app.json";
  static constexpr const char *kPackagePath = "/brv-pc-app-update/tessaro_pc_app.run";

 private:
  Reply manifestReply(Call &call);
  Reply packageReply(Call &call);

  mutable std::mutex mutex_;
  std::string packageFile_;
  std::string manifest_;
};

std::string md5Hex(const std::string &bytes);

}  // namespace boxsim
