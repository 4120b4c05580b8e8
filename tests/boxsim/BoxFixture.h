/*
 * Starts a simulated box for each test, with Alice and Bob signed in, and gives the tests short
 * ways to send it requests. SetUp has to run first, since call() and backupDir() read the session
 * it fills. Tests build parameters with obj() and arr() and pass them to call(), which sends
 * Alice's token unless given another.
 */
#pragma once

#include "CurlClient.h"
#include "boxsim/BoxSim.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace boxsim_test {

class BoxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.start());
    alice = sim.addUser("alice", "pw-alice", "Alice");
    bob = sim.addUser("bob", "pw-bob", "Bob");
    session = sim.signIn("alice", "AAAA1111-2222-3333-4444-555566667777");
    bobSession = sim.signIn("bob", "BBBB1111-2222-3333-4444-555566667777");
  }

  std::string url(const std::string &path) const { return sim.boxUrl() + path; }
  // An empty who means Alice, so an empty token can't be sent this way.
  Response call(const std::string &path, const std::string &method, const Json::Value &params,
                const std::string &who = {}) const {
    return client.call(url(path), method, who.empty() ? session.accessToken : who, params);
  }
  std::string backupDir() const { return "backup/" + session.uuid + "/上传"; }

  // The same size and seed give the same bytes again.
  static std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto &c : out) c = static_cast<char>(rng() & 0xff);
    return out;
  }

  boxsim::BoxSim sim;
  CurlClient client;
  boxsim::SimUser alice, bob;
  boxsim::SimSession session, bobSession;
};

inline Json::Value obj(std::initializer_list<std::pair<const char *, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto &m : members) v[m.first] = m.second;
  return v;
}

inline Json::Value arr(std::initializer_list<Json::Value> items) {
  Json::Value v(Json::arrayValue);
  for (const auto &i : items) v.append(i);
  return v;
}

}  // namespace boxsim_test
