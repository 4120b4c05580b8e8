/*
 * Checks the logging calls and the text helpers by their exact output. The log tests replace the
 * sink with one that gathers finished lines, so prefix, level filter and length limit can be read
 * from the stored text. Sink and threshold are global to the process, so the fixture puts them
 * back after each test. The helper tests need no fixture and compare results with fixed values.
 */
#include <gtest/gtest.h>

#include "p2p/Log.h"
#include "p2p/TextUtil.h"

using namespace p2p;

namespace {

class CapturedLog : public ::testing::Test {
protected:
    void SetUp() override {
        SetLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it has to be removed before the fixture is
        // destroyed.
        SetLogSink(nullptr);
        SetLogThreshold(0);
    }
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(CapturedLog, ThresholdAndPrefixes) {
    P2PLog(3, "hidden %d", 1);
    EXPECT_TRUE(lines.empty());
    P2PLog(0, "shown %d", 2);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("[error]shown 2", lines[0]);
    // Levels outside the known range write nothing, on either side: 8 is too high and -1 too low.
    P2PLog(8, "never");
    P2PLog(-1, "never");
    EXPECT_EQ(1u, lines.size());

    SetLogThreshold(7);
    const char* expected[] = {"[error]", "[warn]", "[info1]", "[info2]", "[info3]", "[debug1]", "[debug2]"};
    // With the threshold at 7, each level from 0 to 6 passes and must show its own prefix.
    for (int level = 0; level <= 6; ++level) {
        lines.clear();
        P2PLog(level, "m");
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(std::string(expected[level]) + "m", lines[0]);
    }
}

TEST_F(CapturedLog, LongMessagesAreCutAndRawHasNoPrefix) {
    const std::string long3000(3000, 'x');
    P2PLog(0, "%s", long3000.c_str());
    ASSERT_EQ(1u, lines.size());
    // The limit of 2047 characters applies to the message alone; the prefix comes on top of it.
    EXPECT_EQ("[error]" + std::string(2047, 'x'), lines[0]);
    lines.clear();
    // Even at the lowest threshold used here the raw line gets through.
    SetLogThreshold(0);
    P2PLogRaw("curl version:%s", "8");
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("curl version:8", lines[0]);
}

// A user who starts the client from a terminal sees none of the library's lines: they are for a
// debugger, and nothing traces this test.
TEST(UncapturedLog, ReachesNoTerminalWithoutADebugger) {
    SetLogSink(nullptr);
    ::testing::internal::CaptureStderr();
    P2PLog(0, "http-status:%ld\n", 7L);
    P2PLogRaw("curl version:%s", "8");
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

TEST(SplitByChar, FillsSlotsAndLeavesTheRestEmpty) {
    // Old contents show that unused slots are cleared and not left as they were.
    std::string fields[3] = {"old", "old", "old"};
    SplitByChar("a,b", ',', fields, 3);
    EXPECT_EQ("a", fields[0]);
    EXPECT_EQ("b", fields[1]);
    EXPECT_EQ("", fields[2]);

    std::string two[2];
    // With more pieces than slots, the extra "3" is dropped and "2" stays whole.
    SplitByChar("1,2,3", ',', two, 2);
    EXPECT_EQ("1", two[0]);
    EXPECT_EQ("2", two[1]);

    std::string trailing[3];
    SplitByChar("x,", ',', trailing, 3);
    EXPECT_EQ("x", trailing[0]);
    EXPECT_EQ("", trailing[1]);
}

TEST(SplitByText, Cases) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // A separator at the very start of a piece counts as text: "1..2" gives "1" and ".2", and ".a"
    // stays whole. One at the end adds an empty piece, while empty text gives no pieces at all.
    const Case cases[] = {
        {"", {}},
        {"4.3.12", {"4", "3", "12"}},
        {"1..2", {"1", ".2"}},
        {"a.", {"a", ""}},
        {".a", {".a"}},
        {"abc", {"abc"}},
        {"169.254.1.1", {"169", "254", "1", "1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, SplitByText(c.text, ".")) << c.text;
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitByText("a::b", "::"));
}

TEST(DescribeConnClient, Layout) {
    ConnClientParam param;
    // The token printed is the second argument, not a part cut from this key, so "#007" shows up
    // only in the id.
    param.instanceKey = "sid_ctok_NAME#007";
    param.sessionId = "sid";
    param.rendezvousIp = "10.0.0.1";
    param.rendezvousPort = 443;
    EXPECT_EQ("ConnClientID=sid_ctok_NAME#007, SessionID=sid, ConnClientToken=NAME, ConndIP=10.0.0.1, ConndPort=443, ",
              DescribeConnClient(param, "NAME"));
    EXPECT_EQ("65535", NumberToText(static_cast<std::uint16_t>(65535)));
    // The smallest value has no positive counterpart in 64 bits, so a conversion that simply
    // negated it would overflow.
    EXPECT_EQ("-9223372036854775808", NumberToText(INT64_MIN));
}
