// tqrctl's argument parsing: nested commands and their help, the number rule and the
// global options, against the virtual drive as a separate program.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/CliFixture.h"

namespace {

RunResult CtlYes(const SimProcess& sim, std::vector<std::string> args) {
    return RunCtl(sim.Path(), std::move(args), {.yes = true});
}

std::string Joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

// Two drives, at nodes 8 and 10: a leading zero must not turn 010 into 8.
TEST(CliNumbers, DecimalUnlessWrittenInHex) {
    SimProcess sim({"--node", "8", "--node", "10"});
    ASSERT_EQ(CtlYes(sim, {"--node", "8", "write", "0x1202", "88"}).status, 0);
    ASSERT_EQ(CtlYes(sim, {"--node", "10", "write", "0x1202", "100"}).status, 0);
    for (const char* node : {"010", "10", "0xA", "0x0a", "AH", "0ah"}) {
        const RunResult r = CtlYes(sim, {"--node", node, "read", "0x1202"});
        EXPECT_EQ(r.out, "100 (64H)\n") << "--node " << node << ": " << r.err;
    }
    // Register indexes and counts by the same rule; global options may also follow.
    for (const char* index : {"4610", "04610", "0x1202", "1202H", "1202h"}) {
        const RunResult r = CtlYes(sim, {"read", index, "01", "--node", "010"});
        EXPECT_EQ(r.out, "100 (64H)\n") << index << ": " << r.err;
    }
}

TEST(CliNumbers, DeviceSetNodeStoresTheDecimalNode) {
    SimProcess sim;
    const RunResult r = CtlYes(sim, {"device", "set-node", "012", "--verify"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const RunResult at12 = CtlYes(sim, {"--node", "12", "read", "0x40B8"});
    EXPECT_EQ(at12.status, 0) << at12.err;
    EXPECT_EQ(at12.out.substr(0, 3), "12 ");
}

// Every bad number or path exits 2 before the link is opened: the traffic log, which
// records every frame, is never even created, and the drive keeps its value.
TEST(CliArguments, BadInputExitsTwoAndSendsNothing) {
    SimProcess sim;
    ASSERT_EQ(CtlYes(sim, {"write", "0x1202", "77"}).status, 0);
    const std::string log = ::testing::TempDir() + "tqrctl_refused.log";
    // Global options before a write that would change the drive.
    const std::vector<std::vector<std::string>> options = {
        {"--node", "0x"}, {"--node", "8x"}, {"--node", "-1"}, {"--node", "128"}, {"--node", "80H"},
        {"--node", "+1"}, {"--node", " 1"}, {"--node", "1.0"}, {"--node", ""}, {"--node", "99999999999999999999"}, {"--node", "0x10000000000000005"},
        {"--timeout", "0"}, {"--timeout", "1e3"}, {"--baud", "0x"},
        // --port and --log need a path: not empty, not the next option's name.
        {"--port", ""}, {"--port", "--timeout"}, {"--port="}, {"--log", ""}, {"--log", "--yes"},
    };
    std::vector<std::vector<std::string>> cases = {
        {"write", "0x10000", "5"},
        {"write", "1202HH", "5"},
        {"write", "0x1202", "5", "3"},
        {"write", "0x1202", "5", "1", "1"},
        {"read", "0x1202", "0"},
        {"raw", "16", "0x1202", "5", "3"},
        {"raw", "06", "4610", "5.5"},
        {"scan", "--from", "0"},
        {"device", "set-node", "128"},
        {"device", "set-node", "0x"},
        {"device", "set-cycle", "#xyz"},
        {"device", "set-baud", "9600"},
    };
    for (auto option : options) {
        option.insert(option.end(), {"write", "0x1202", "5"});
        cases.push_back(option);
    }
    for (const auto& c : cases) {
        std::remove(log.c_str());
        std::vector<std::string> args = {"--log", log};
        args.insert(args.end(), c.begin(), c.end());
        // --port and --log given twice would be refused for that alone.
        const bool ownPort = c[0] == "--port" || c[0] == "--port=";
        const RunResult r = ownPort || c[0] == "--log" ? RunTqrctl(c) : CtlYes(sim, args);
        EXPECT_EQ(r.status, 2) << Joined(c) << r.err;
        EXPECT_EQ(r.err.rfind("tqrctl: ", 0), 0u) << Joined(c) << r.err;
        EXPECT_FALSE(std::ifstream(log).is_open()) << Joined(c);
    }
    EXPECT_EQ(CtlYes(sim, {"read", "0x1202"}).out, "77 (4DH)\n");
}

// Nested commands, each with its generated help; a group word alone or no command is
// bad usage with the help on stderr.
TEST(CliArguments, NestedCommandsAndHelp) {
    const RunResult all = RunTqrctl({"--help"});
    EXPECT_EQ(all.status, 0);
    for (const char* line : {"\n  config save FILE [--partial]  ", "\n  struct read FILE  ", "\n  raw 03 INDEX [COUNT]  ",
                             "\n  device set-node N [--verify]  ", "\n  --node N  ", "\n  --port DEVICE  "})
        EXPECT_NE(all.out.find(line), std::string::npos) << line << "\n" << all.out;

    const RunResult save = RunTqrctl({"config", "save", "--help"});
    EXPECT_EQ(save.status, 0);
    EXPECT_EQ(save.out.rfind("Usage: tqrctl [options] config save FILE [--partial]\n", 0), 0u) << save.out;
    EXPECT_NE(save.out.find("--partial"), std::string::npos);
    EXPECT_EQ(save.out.find("struct"), std::string::npos) << "only this command's help";

    const RunResult group = RunTqrctl({"config"});
    EXPECT_EQ(group.status, 2);
    EXPECT_NE(group.err.find("\n  send FILE  "), std::string::npos) << group.err;
    EXPECT_EQ(RunTqrctl({}).status, 2);

    const RunResult unknown = RunTqrctl({"config", "frob", "x.cfg"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "tqrctl: unknown command frob (see tqrctl config --help)\n");
    EXPECT_EQ(RunTqrctl({"--frob", "info"}).err, "tqrctl: unknown option --frob (see tqrctl info --help)\n");
}

}  // namespace
