/*
 * Checks the device lookup against a local HTTPS server, over real TLS with certificates issued
 * for the run. The suite starts one server on its own thread; a test sets the static reply, calls
 * QueryDeviceConnection with Domain(), then compares the returned code and text with what the
 * handler recorded. That state is static because the server outlives each fixture object. The
 * macro has to be defined before httplib.h is included, or SSLServer is not declared.
 */
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "TestTls.h"
#include "PrivateTempFolder.h"
#include "p2p/DirectoryLookup.h"
#include "p2p/P2PApi.h"

using namespace p2p;

namespace {

// A directory double over HTTPS on 127.0.0.1 with a certificate from a CA made for the test.
class DirectoryDouble : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = testfolders::MakePrivateTempFolder("p2p-dir");
        auto ca = testtls::Issue("Test Directory CA", nullptr, true, nullptr);
        auto leaf = testtls::Issue("127.0.0.1", ca.get(), false, "IP:127.0.0.1");
        auto otherCa = testtls::Issue("Some Other CA", nullptr, true, nullptr);
        testtls::WritePem(folder + "/ca.pem", ca->cert);
        testtls::WritePem(folder + "/other-ca.pem", otherCa->cert);
        testtls::WritePem(folder + "/server.pem", leaf->cert);
        testtls::WriteKey(folder + "/server.key", leaf->key);

        // The PEM files must already be on disk, since the constructor is given their paths.
        server = new httplib::SSLServer((folder + "/server.pem").c_str(), (folder + "/server.key").c_str());
        // The server answers on a pool of threads: requests made at once are recorded one at a time.
        server->Post("/api/device/connection", [](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(recordMutex);
            lastBody = req.body;
            lastContentType = req.get_header_value("Content-Type");
            res.status = replyStatus;
            res.set_content(replyBody, "application/json");
        });
        // One request per connection: each lookup needs a new handshake, so no test can reuse a
        // connection accepted under another CA file.
        server->set_keep_alive_max_count(1);
        // Binding comes before the thread starts, so the port is known here, while the blocking
        // accept loop runs on that thread.
        port = server->bind_to_any_port("127.0.0.1");
        thread = new std::thread([] { server->listen_after_bind(); });
        while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    static void TearDownTestSuite() {
        // The order matters: stop() lets listen_after_bind return, join() then ends, and only
        // after that may the thread object and the server it used be deleted.
        server->stop();
        thread->join();
        delete thread;
        delete server;
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // Undoes what a test may have changed, such as the other CA file or a 404 status. With
    // lastBody cleared, an empty value afterwards means that no request reached the handler.
    // replyBody carries over, so a test sets its own before a lookup.
    void SetUp() override {
        SetDirectoryCaFile(folder + "/ca.pem");
        replyStatus = 200;
        lastBody.clear();
    }
    std::string Domain() const { return "127.0.0.1:" + std::to_string(port); }

    static inline std::string folder;
    static inline httplib::SSLServer* server = nullptr;
    static inline std::thread* thread = nullptr;
    static inline int port = 0;
    static inline int replyStatus = 200;
    static inline std::string replyBody;
    static inline std::string lastBody;
    static inline std::string lastContentType;
    static inline std::mutex recordMutex;
};

}  // namespace

TEST_F(DirectoryDouble, AnswerFieldsAreJoinedWithCommas) {
    // The text holds tatip, relayip and errno in that order; the numeric errno becomes "0" and the
    // unknown member is dropped.
    replyBody = R"({"tatip":"10.0.0.1","relayip":"10.0.0.2","errno":0,"other":"x"})";
    const auto answer = QueryDeviceConnection(Domain(), "SESSION-1", "client");
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ("10.0.0.1,10.0.0.2,0", answer.text);
    EXPECT_EQ("{\"id\":\"SESSION-1\",\"role\":\"client\",\"token\":\"\"}\n", lastBody);
    EXPECT_EQ("application/json", lastContentType);
}

TEST_F(DirectoryDouble, MissingMembersReadAsEmptyText) {
    // The absent relayip leaves an empty place between the commas, so errno stays third. It may
    // also come as a string, and 3003 there does not change the code, which stays 0.
    replyBody = R"({"tatip":"10.0.0.1","errno":"3003"})";
    const auto answer = QueryDeviceConnection(Domain(), "S", "client");
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ("10.0.0.1,,3003", answer.text);
}

TEST_F(DirectoryDouble, HttpErrorsAndBadRepliesAreReported) {
    replyStatus = 404;
    replyBody = "{}";
    // 5022 is 5000 plus 22, curl's code for an HTTP error status; the certificate test below shows
    // the same offset.
    EXPECT_EQ(5022, QueryDeviceConnection(Domain(), "S", "client").code);

    replyStatus = 200;
    replyBody = "<html>maintenance</html>";
    const auto answer = QueryDeviceConnection(Domain(), "S", "client");
    // A 200 reply that is not JSON still gives code 0, so a caller has to look at the text too.
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ("", answer.text);
}

TEST_F(DirectoryDouble, CertificateFromAnotherAuthorityIsRefused) {
    replyBody = R"({"tatip":"10.0.0.1","relayip":"10.0.0.2","errno":0})";
    SetDirectoryCaFile(folder + "/other-ca.pem");
    const auto answer = QueryDeviceConnection(Domain(), "S", "client");
    EXPECT_EQ(5000 + 60, answer.code);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ("", answer.text);
    // The handshake fails before the request is sent, so the handler records nothing.
    EXPECT_TRUE(lastBody.empty());
}

TEST_F(DirectoryDouble, OverlongRequestsAreNotSent) {
    replyBody = R"({"tatip":"1","relayip":"2","errno":0})";
    // An id of 300 characters is refused with code 0 and empty text, the same result as an
    // unreadable reply; only the empty lastBody shows that nothing was sent.
    const auto answer = QueryDeviceConnection(Domain(), std::string(300, 'S'), "client");
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ("", answer.text);
    EXPECT_TRUE(lastBody.empty());
}

TEST_F(DirectoryDouble, EmptyDomainIsNotLookedUp) {
    // A saved box without its tunnel address must not turn into a lookup of the host "api".
    replyBody = R"({"tatip":"1","relayip":"2","errno":0})";
    const auto started = std::chrono::steady_clock::now();
    const auto answer = QueryDeviceConnection("", "S", "client");
    EXPECT_EQ(0, answer.code);
    EXPECT_EQ("", answer.text);
    EXPECT_TRUE(lastBody.empty());
    // The short limit shows that the call returns without waiting on a name lookup or connection.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    // The whole start is refused as a directory without an answer.
    EXPECT_EQ(3000, StartConnClient("S", "", 1000, nullptr, nullptr, 0).code);
}

TEST_F(DirectoryDouble, ConcurrentLookupsShareTheSetUp) {
    replyBody = R"({"tatip":"10.0.0.1","relayip":"10.0.0.2","errno":0})";
    std::vector<std::thread> threads;
    // The threads only count matches, hence the atomic; the check itself waits until all eight are
    // joined.
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (QueryDeviceConnection(Domain(), "S", "client").text == "10.0.0.1,10.0.0.2,0") ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(8, good.load());
}
