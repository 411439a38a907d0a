// tqrctl's register commands against the virtual drive as a separate program.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/CliFixture.h"

namespace {

// Each test gets its own virtual drive process in sim, and Ctl runs tqrctl against that drive's
// path, so values written in one test never reach another.
class LinkCommandsTest : public ::testing::Test {
protected:
    RunResult Ctl(std::vector<std::string> args) { return RunCtl(sim.Path(), std::move(args)); }
    SimProcess sim;
};

// A value with a 0x prefix is refused as bad input (status 2), while a trailing H marks hex: BEEFH
// is 48879, and read prints the decimal value followed by its hex form.
TEST_F(LinkCommandsTest, ReadPrintsByCount) {
    const RunResult one = Ctl({"write", "0x1202", "0xBEEF"});
    EXPECT_EQ(one.status, 2) << "0x is for indexes; values take a trailing H";
    ASSERT_EQ(Ctl({"write", "0x1202", "BEEFH"}).status, 0);
    EXPECT_EQ(Ctl({"read", "1202H"}).out, "48879 (BEEFH)\n");

    // With a count of 2 the value spans two registers, so -2 reads back as the 32-bit FFFFFFFEH.
    // 4117 is the decimal spelling of index 0x1015.
    ASSERT_EQ(Ctl({"write", "0x1015", "-2", "2"}).status, 0);
    EXPECT_EQ(Ctl({"read", "4117", "2"}).out, "-2 (FFFFFFFEH)\n");

    const RunResult text = Ctl({"read", "0x4088", "16"});
    ASSERT_EQ(text.status, 0) << text.err;
    std::istringstream lines(text.out);
    std::string hex, str;
    std::getline(lines, hex);
    std::getline(lines, str);
    // Sixteen registers give 32 bytes of two hex digits each, with single spaces between them: 32
    // * 3 - 1 = 95 characters.
    EXPECT_EQ(hex.size(), 32u * 3 - 1);
    EXPECT_FALSE(str.empty());
    EXPECT_EQ(hex.substr(0, 2), [&] {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(str[0]));
        return std::string(b);
    }());
}

// The decimal comma in 10,0 is accepted. 10.0 as an IEEE single is 41200000H, which read prints as
// the integer 1092616192.
TEST_F(LinkCommandsTest, FloatValuesAndStore) {
    ASSERT_EQ(Ctl({"write", "0x2246", "10,0", "2"}).status, 0);
    EXPECT_EQ(Ctl({"read", "0x2246", "2"}).out, "1092616192 (41200000H)\n");
    EXPECT_EQ(Ctl({"store"}).status, 0);
}

TEST_F(LinkCommandsTest, ExitStatusAndMessages) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        // A drive failure says its cause after the message.
        {{"--node", "9", "read", "0x4000"}, 1, "Unable to read data!\ntqrctl: no answer from the drive\n"},
        {{"read", "0x4000", "126"}, 2, ""},
        {{"read", "70000"}, 2, ""},
        {{"write", "0x1202", "DEADBEEF"}, 2, ""},
        {{"write", "0x1202", "70000"}, 2, ""},
        {{"frobnicate"}, 2, ""},
        {{"--baud", "1234", "read", "0x4000"}, 2, ""},
    };
    for (const Case& c : cases) {
        const RunResult r = Ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        // Only cases with an expected message are compared in full. The rest need just the tqrctl:
        // prefix somewhere in stderr.
        if (!c.err.empty()) EXPECT_EQ(r.err, c.err);
        else EXPECT_NE(r.err.find("tqrctl: "), std::string::npos) << r.err;
    }
}

TEST_F(LinkCommandsTest, OfflineAndTrafficLog) {
    const std::string log = ::testing::TempDir() + "tqrctl_log.txt";
    // RunTqrctl is given no port here, and the offline read returns zeros.
    const RunResult off = RunTqrctl({"--offline", "--log", log, "read", "0x4000", "2"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "0 (0H)\n");
    // This second run talks to the drive and logs each frame sent and received with TX: and RX:
    // tags.
    ASSERT_EQ(Ctl({"--log", log, "read", "0x4000"}).status, 0);
    std::ifstream in(log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find(" TX: 01 03 40 00 00 01 91 CA \r\n"), std::string::npos) << ss.str();
    EXPECT_NE(ss.str().find(" RX: 01 03 02 "), std::string::npos);
}

TEST(LinkCommands, MissingPortIsALinkFailure) {
    // A missing serial device exits 1 and prints the open message followed by the system's error
    // text.
    const RunResult r = RunTqrctl({"--port", "/dev/ttyNoSuchPort9", "read", "0x4000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error Opening COM Port!"), std::string::npos);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos);
}

}  // namespace
