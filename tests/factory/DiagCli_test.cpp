// tqrctl's diagnostics against an in-process virtual drive: refusals send nothing,
// the pages, the memory window, sampling and the report reach the drive as the window
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/Processes.h"
#include "tests/support/SimFixture.h"
#include "tests/support/TestFiles.h"

namespace {

class DiagCliTest : public ::testing::Test {
protected:
    RunResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim.SlavePath(), "--timeout", "200"});
        return RunTqrctl(args);
    }
    SimFixture sim;
    TestFolder dir{"diag-cli"};
};

TEST_F(DiagCliTest, BadInputIsRefusedWithNothingSent) {
    const std::vector<std::vector<std::string>> refused = {
        {"diag", "mem", "xyz"},          {"diag", "mem", "12345"},      {"diag", "mem", "200", "--items", "0"},
        {"diag", "mem", "200", "--items", "129"}, {"diag", "mem", "200", "--word", "--dword"},
        {"diag", "mem", "FFFF", "--dword"}, {"diag", "mem-write", "200", "70000"},
        {"diag", "mem-write", "200", "1.5"}, {"diag", "mem-write", "200", "pi", "--float"},
        {"diag", "sample", "--period", "50", "--out", dir.Path("c.txt")}, {"diag", "sample", "--count", "2"},
        {"report"},
    };
    for (const auto& args : refused) {
        const RunResult r = Ctl(args);
        EXPECT_EQ(r.status, 2) << args[1] << " " << (args.size() > 2 ? args[2] : "");
    }
    // Not confirmed (no --yes, no answer): nothing goes to the drive either.
    EXPECT_EQ(Ctl({"diag", "mem-write", "200", "1"}).status, 1);
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
}

TEST_F(DiagCliTest, PagesMemoryAndSamples) {
    RunResult r = Ctl({"diag"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"Constants:\n", "  K I: 1000\n", "  Phase B I target: ", "  Vbus: 48.0000 V\n",
                             "Working Param.:\n", "  Sa Counter: 0\n", "  Product:  ZRB04 V0A\n",
                             "  ADC bit 0A PHA: 512\n", "  EEPROM Write Counter: 4711\n", "  Phase A Vbus max: 60.0000 V\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;

    ASSERT_EQ(Ctl({"--yes", "diag", "mem-write", "0x300", "-2", "--dword"}).status, 0);
    r = Ctl({"diag", "mem", "300H", "--items", "1", "--dword", "--hex"});
    EXPECT_EQ(r.out, "Address Value\n0300    FFFFFFFE\n");
    ASSERT_EQ(Ctl({"--yes", "diag", "mem-write", "310", "2.5", "--float"}).status, 0);
    EXPECT_EQ(Ctl({"diag", "mem", "310", "--float"}).out, "Address Value\n0310    2.500000\n");

    const std::string capture = dir.Path("capture.txt");
    ASSERT_EQ(Ctl({"diag", "sample", "--period", "100", "--count", "2", "--out", capture}).status, 0);
    ASSERT_EQ(Ctl({"diag", "sample", "--out", capture, "--append"}).status, 0);
    const std::string text = ReadFileText(capture);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 * 34);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 3 * 34);
    EXPECT_EQ(Ctl({"diag", "sample", "--out", dir.Path("missing/c.txt")}).status, 1);
}

TEST_F(DiagCliTest, ReportAndItsObjectsFileAndALostDrive) {
    const std::string report = dir.Path("drive.txt");
    RunResult r = Ctl({"report", report});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Report: " + report + "\nObjects: " + dir.Path("drive.cfg") + "\n");
    EXPECT_NE(ReadFileText(report).find(" DRIVE VERSION : VJ4012-A\r\n"), std::string::npos);
    // The objects file is there now: a script must say --yes to replace it.
    EXPECT_EQ(Ctl({"report", report}).status, 1);
    EXPECT_EQ(Ctl({"--yes", "report", report}).status, 0);

    sim.Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    EXPECT_EQ(Ctl({"diag"}).status, 1);
}

}  // namespace
