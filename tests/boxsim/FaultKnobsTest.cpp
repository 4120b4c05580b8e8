// Each fault knob does what it says, on the route it was set for and nowhere else.

#include "BoxFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

using namespace boxsim_test;
namespace fs = std::filesystem;

namespace {

class FaultKnobs : public BoxFixture {
 protected:
  Response list() { return call("/nexum/v1/file", "list", obj({{"area", 1}})); }
  std::string fileUrl() const {
    return url("/nexum/file/download?session=" + session.accessToken + "&path=share%2Fdata.bin");
  }
};

TEST_F(FaultKnobs, EachKindProducesItsFailure) {
  sim.putFile("share/data.bin", std::string(100000, 'd'));
  struct Case {
    const char *name;
    const char *route;
    boxsim::Fault fault;
    bool download;
    std::function<void(const Response &)> check;
  };
  auto fault = [](auto set) {
    boxsim::Fault f;
    set(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"error code", "/nexum/v1/file:list", fault([](auto &f) { f.errorCode = -40120; }), false,
       [](const Response &r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.errorCode(), -40120);
       }},
      {"http status", "/nexum/v1/file", fault([](auto &f) { f.httpStatus = 503; }), false,
       [](const Response &r) {
         EXPECT_EQ(r.status, 503);
         EXPECT_TRUE(r.ok());  // the body is still the real answer
       }},
      {"status with error", "/nexum/v1/file:list",
       fault([](auto &f) { f.httpStatus = 500; f.errorCode = -40000; }), false,
       [](const Response &r) {
         EXPECT_EQ(r.status, 500);
         EXPECT_EQ(r.errorCode(), -40000);
       }},
      {"not json", "/nexum/v1/file:list", fault([](auto &f) { f.body = boxsim::Fault::Body::NotJson; }),
       false,
       [](const Response &r) {
         EXPECT_EQ(r.status, 200);
         EXPECT_FALSE(r.isJson);
         EXPECT_NE(r.body.find("<html>"), std::string::npos);
       }},
      {"empty body", "/nexum/v1/file:list", fault([](auto &f) { f.body = boxsim::Fault::Body::Empty; }),
       false,
       [](const Response &r) {
         EXPECT_EQ(r.curlCode, CURLE_OK);
         EXPECT_TRUE(r.body.empty());
       }},
      {"drop after bytes", "/nexum/file/download", fault([](auto &f) { f.dropAfterBytes = 4096; }),
       true,
       [](const Response &r) {
         EXPECT_EQ(r.curlCode, CURLE_PARTIAL_FILE);
         EXPECT_EQ(r.body.size(), 4096u);
       }},
      {"drop json", "/nexum/v1/file:list", fault([](auto &f) { f.dropAfterBytes = 5; }), false,
       [](const Response &r) {
         EXPECT_EQ(r.curlCode, CURLE_PARTIAL_FILE);
         EXPECT_EQ(r.body.size(), 5u);
       }},
      {"ignore range", "/nexum/file/download", fault([](auto &f) { f.ignoreRange = true; }), true,
       [](const Response &r) {
         // The whole file at 200: libcurl, asked to resume, refuses to append it.
         EXPECT_EQ(r.status, 200);
         EXPECT_EQ(r.curlCode, CURLE_RANGE_ERROR);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sim.setFault(c.route, c.fault);
    Response r = c.download ? client.get(fileUrl(), 1000) : list();
    c.check(r);
    sim.clearFaults();
    // Cleared, the route answers normally again.
    Response normal = c.download ? client.get(fileUrl(), 1000) : list();
    EXPECT_EQ(normal.curlCode, CURLE_OK);
    if (c.download) {
      EXPECT_EQ(normal.status, 206);
      EXPECT_EQ(normal.body.size(), 99000u);
    } else {
      EXPECT_TRUE(normal.ok()) << normal.body;
    }
  }
}

TEST_F(FaultKnobs, FaultsStayOnTheirRouteAndCountTheirUses) {
  boxsim::Fault once;
  once.errorCode = -40001;
  once.times = 2;
  sim.setFault("/nexum/v1/file:list", once);
  // Another method of the same path is untouched.
  EXPECT_TRUE(call("/nexum/v1/file", "manage", obj({{"cmd", "attributes"}, {"path", "share"}})).ok());
  EXPECT_EQ(list().errorCode(), -40001);
  EXPECT_EQ(list().errorCode(), -40001);
  EXPECT_TRUE(list().ok());
}

TEST_F(FaultKnobs, GivenReplyStandsInForTheRoutesWork) {
  // The box answers with the given text and does nothing the route would do.
  boxsim::Fault accepted;
  accepted.replyBody = R"({"result":true})";
  sim.setFault("/nexum/v1/file:manage", accepted);
  Response r = call("/nexum/v1/file", "manage", obj({{"cmd", "mkdir"}, {"path", "share/made"}, {"overwrite", 0}}));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"result":true})");
  EXPECT_FALSE(fs::exists(sim.boxRoot() + "/share/made"));
  // Cleared, the same call does its work.
  sim.clearFaults();
  EXPECT_TRUE(call("/nexum/v1/file", "manage", obj({{"cmd", "mkdir"}, {"path", "share/made"}, {"overwrite", 0}})).ok());
  EXPECT_TRUE(fs::exists(sim.boxRoot() + "/share/made"));
}

TEST_F(FaultKnobs, DelayAndStallHoldTheReply) {
  boxsim::Fault delay;
  delay.delayMs = 300;
  sim.setFault("/nexum/v1/sys:space", delay);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(call("/nexum/v1/sys", "space", Json::Value()).ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  boxsim::Fault stall;
  stall.stall = true;
  sim.setFault("/nexum/v1/sys:space", stall);
  Response pending;
  std::thread waiter([&] { pending = call("/nexum/v1/sys", "space", Json::Value()); });
  // While stalled, other routes keep answering.
  EXPECT_TRUE(list().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sim.clearFault("/nexum/v1/sys:space");
  waiter.join();
  // A released stall ends in a dropped connection, never in an answer.
  EXPECT_EQ(pending.curlCode, CURLE_GOT_NOTHING);
}

// An answer lost on the way back: the route does its work, then its answer stays unsent on an
// open connection until the faults are cleared, and never arrives.
TEST_F(FaultKnobs, SilenceAfterTheWorkHoldsTheAnswerOnly) {
  boxsim::Fault silent;
  silent.stallAfterBytes = 0;
  silent.times = 1;
  sim.setFault("/nexum/v1/file:manage", silent);
  Response pending;
  std::thread waiter([&] {
    pending = call("/nexum/v1/file", "manage", obj({{"cmd", "mkdir"}, {"path", "share/held"}, {"overwrite", 0}}));
  });
  bool held = false;
  for (int i = 0; i < 3000 && !(held = sim.stalledRequests() == 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(held);
  EXPECT_TRUE(fs::exists(sim.boxRoot() + "/share/held"));
  EXPECT_TRUE(list().ok());
  sim.clearFaults();
  waiter.join();
  EXPECT_NE(pending.curlCode, CURLE_OK);
  EXPECT_FALSE(pending.ok());
}

// A test waits for no request to be stalled and then reads the request log: the released request
// must be in it by then, however quickly the test looks.
TEST_F(FaultKnobs, AReleasedStallIsLoggedBeforeItStopsCounting) {
  boxsim::Fault stall;
  stall.stall = true;
  for (int round = 0; round < 50; ++round) {
    sim.clearRequests();
    sim.setFault("/nexum/v1/sys:space", stall);
    std::thread waiter([&] { call("/nexum/v1/sys", "space", Json::Value()); });
    while (sim.stalledRequests() != 1) std::this_thread::yield();
    sim.clearFault("/nexum/v1/sys:space");
    while (sim.stalledRequests() != 0) {
    }
    const auto log = sim.requests();
    waiter.join();
    ASSERT_EQ(log.size(), 1u) << "round " << round;
    EXPECT_EQ(log[0].route, "/nexum/v1/sys:space");
    EXPECT_EQ(log[0].status, 0);
  }
}

TEST_F(FaultKnobs, RequestLogRecordsWhatArrived) {
  sim.clearRequests();
  call("/nexum/v1/file", "list", obj({{"area", 1}}));
  client.get(fileUrl(), 10);
  auto log = sim.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].route, "/nexum/v1/file:list");
  EXPECT_EQ(log[0].apiMethod, "list");
  EXPECT_EQ(log[0].headers["User-Agent"], "veltrana3.0");
  EXPECT_NE(log[0].body.find("\"area\""), std::string::npos);
  EXPECT_EQ(log[0].target, "/nexum/v1/file");
  EXPECT_EQ(log[1].path, "/nexum/file/download");
  EXPECT_EQ(log[1].params["path"], "share/data.bin");
  // The target as sent, so that a request can be made again byte for byte.
  EXPECT_EQ(log[1].target,
            "/nexum/file/download?session=" + session.accessToken + "&path=share%2Fdata.bin");
  EXPECT_EQ(log[1].range, "bytes=10-");
  EXPECT_EQ(log[1].status, 404);
}

}  // namespace
