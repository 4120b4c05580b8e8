/*
 * Each test points the configuration store at a fresh temporary folder, calls ConnInvoker, and
 * compares Values() with the client.json left on disk. The fixture creates only the root, so a
 * test that skips Write starts with no file, as on a first run. A store that has loaded once keeps
 * its values, so a new store object plays the part of a new process.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "p2p/ClientConfig.h"
#include "PrivateTempFolder.h"

using namespace p2p;

namespace {

class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = testfolders::MakePrivateTempFolder("p2p-config");
        // A fatal failure in SetUp makes gtest skip the test body. With an empty root the paths
        // would otherwise become /TessaroApp at the top of the file system.
        ASSERT_FALSE(root.empty());
        folder = root + "/TessaroApp";
        path = folder + "/client.json";
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    // The folder has to exist before the stream opens, since ofstream creates files but no
    // folders. The temporary stream closes at the end of its statement, so the text is on disk
    // before a store reads it.
    void Write(const std::string& text) {
        ASSERT_TRUE(EnsurePrivateFolder(folder));
        std::ofstream(path) << text;
    }
    std::string Read() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Json::Value ReadJson() {
        Json::Value value;
        std::istringstream(Read()) >> value;
        return value;
    }

    std::string root, folder, path;
};

// 32 capital letters and 4 hyphens, 36 characters in all; regex_match accepts no extra text around
// them.
const std::regex kNamePattern("[A-Z]{8}-[A-Z]{4}-[A-Z]{4}-[A-Z]{4}-[A-Z]{12}");

}  // namespace

TEST_F(ConfigFolder, FirstStartWritesAndLoadsTheDefault) {
    ClientConfigStore store;
    EXPECT_TRUE(store.ConnInvoker(folder));
    const auto values = store.Values();
    EXPECT_TRUE(std::regex_match(values.connClientName, kNamePattern)) << values.connClientName;
    EXPECT_EQ(15, values.defaultMask);
    EXPECT_EQ(0u, values.keyExchangeValue);

    const std::string text = Read();
    // Compared byte for byte: both numbers are stored as quoted decimal text, and a change of
    // indentation, key order or final newline fails here.
    EXPECT_EQ("{\n   \"ConnClient\" : \"" + values.connClientName +
                  "\",\n   \"P2PProxy\" : {\n      \"P2PConnectionTypeConfig\" : \"15\",\n      \"b\" : \"0\"\n   }\n}\n",
              text);
    struct stat info{};
    ASSERT_EQ(0, stat(path.c_str(), &info));
    // The mask drops the file type bits: a regular file with mode 0100600 gives 0600.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    ASSERT_EQ(0, stat(folder.c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST_F(ConfigFolder, NumbersAndTextsAreReadThroughTheirDecimalText) {
    // The numbers stand here without quotes, unlike in the default file, and must still load as 8
    // and 5.
    Write(R"({"ConnClient":"MYNAME","P2PProxy":{"P2PConnectionTypeConfig":8,"b":5}})");
    ClientConfigStore store;
    store.ConnInvoker(folder);
    const auto values = store.Values();
    EXPECT_EQ("MYNAME", values.connClientName);
    EXPECT_EQ(8, values.defaultMask);
    EXPECT_EQ(5u, values.keyExchangeValue);
    EXPECT_NE(std::string::npos, Read().find("MYNAME"));  // a valid file is left alone
}

TEST_F(ConfigFolder, InvalidFilesAreRewrittenAndLoadedByTheNextStart) {
    // Each text is valid JSON of the wrong shape. That path rewrites the file but leaves the store
    // unloaded, whereas text that does not parse is replaced and loaded in a single call.
    const std::string broken[] = {
        R"({"P2PProxy":{"P2PConnectionTypeConfig":"15","b":"0"}})",            // no name
        R"({"ConnClient":"X","P2PProxy":{}})",                                   // empty proxy object
        R"({"ConnClient":["X"],"P2PProxy":{"P2PConnectionTypeConfig":"15","b":"0"}})",
        R"({"ConnClient":"X","P2PProxy":{"P2PConnectionTypeConfig":{},"b":"0"}})",
        R"({"ConnClient":"X","P2PProxy":"15"})",
        "[1,2,3]",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        Write(text);
        ClientConfigStore store;
        store.ConnInvoker(folder);
        EXPECT_FALSE(store.IsLoaded());
        const auto rewritten = ReadJson();
        EXPECT_TRUE(std::regex_match(rewritten["ConnClient"].asString(), kNamePattern));
        // The same store may try again because nothing was loaded; this call reads the file the
        // first one wrote.
        store.ConnInvoker(folder);
        EXPECT_TRUE(store.IsLoaded());
        EXPECT_EQ(rewritten["ConnClient"].asString(), store.Values().connClientName);
    }
}

TEST_F(ConfigFolder, UnparsableFileIsReplacedAndLoadedAtOnce) {
    Write("this is not json");
    ClientConfigStore store;
    store.ConnInvoker(folder);
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(ReadJson()["ConnClient"].asString(), store.Values().connClientName);
}

TEST_F(ConfigFolder, EditsAfterTheFirstLoadWaitForTheNextProcess) {
    Write(R"({"ConnClient":"FIRST","P2PProxy":{"P2PConnectionTypeConfig":"15","b":"0"}})");
    ClientConfigStore store;
    store.ConnInvoker(folder);
    // The file now holds SECOND, 1 and 7, yet the store must still answer FIRST and 15.
    Write(R"({"ConnClient":"SECOND","P2PProxy":{"P2PConnectionTypeConfig":"1","b":"7"}})");
    store.ConnInvoker(folder);
    EXPECT_EQ("FIRST", store.Values().connClientName);
    EXPECT_EQ(15, store.Values().defaultMask);
}

TEST_F(ConfigFolder, NamesDiffer) {
    EXPECT_NE(ClientConfigStore::MakeRandomClientName(), ClientConfigStore::MakeRandomClientName());
}

TEST_F(ConfigFolder, DefaultFolderFollowsXdgCacheHome) {
    // With root as the cache home, the default folder equals the fixture's folder, so ReadJson
    // looks at the file that ConnInvoker() writes.
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
    EXPECT_EQ(folder, DefaultBaseFolder());
    ClientConfigStore store;
    store.ConnInvoker();
    EXPECT_EQ(ReadJson()["ConnClient"].asString(), store.Values().connClientName);
    // The variable has to go before the HOME fallback, with its extra .cache level, can show.
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", root.c_str(), 1);
    EXPECT_EQ(root + "/.cache/TessaroApp", DefaultBaseFolder());
}

TEST_F(ConfigFolder, APlantedFileInTheWorkingFolderIsIgnored) {
    const std::string cwd = root + "/work";
    ASSERT_EQ(0, mkdir(cwd.c_str(), 0700));
    std::ofstream(cwd + "/client.json") << R"({"ConnClient":"PLANTED","P2PProxy":{"P2PConnectionTypeConfig":"15","b":"12345"}})";
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    // The working folder belongs to the whole process, so it is changed only around the load and
    // restored before the checks.
    ASSERT_EQ(0, chdir(cwd.c_str()));
    ClientConfigStore store;
    store.ConnInvoker(folder);
    ASSERT_EQ(0, chdir(previous));
    EXPECT_NE("PLANTED", store.Values().connClientName);
    EXPECT_EQ(0u, store.Values().keyExchangeValue);
}

TEST_F(ConfigFolder, SymlinkedFolderIsRefusedAndNothingIsWrittenThere) {
    const std::string target = root + "/elsewhere";
    // The target is a real folder with mode 0700, which leaves the link itself as the reason for
    // the refusal. ConnInvoker still succeeds, with a generated name that is not stored behind the
    // link.
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    ASSERT_EQ(0, symlink(target.c_str(), folder.c_str()));
    EXPECT_FALSE(EnsurePrivateFolder(folder));
    ClientConfigStore store;
    EXPECT_TRUE(store.ConnInvoker(folder));
    EXPECT_TRUE(std::regex_match(store.Values().connClientName, kNamePattern));
    struct stat info{};
    EXPECT_NE(0, stat((target + "/client.json").c_str(), &info));
}
