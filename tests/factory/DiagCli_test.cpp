// tqrctl's diagnostics against an in-process virtual drive: refusals send nothing,
// the pages, the memory window, sampling and the report reach the drive as the window
// does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/support/CliFixture.h"
#include "tests/support/TestFiles.h"

namespace {

class DiagCliTest : public CliOnDrive {
protected:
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
    EXPECT_EQ(Ctl({"diag", "sample", "--out", dir.Path("missing/c.txt")}).status, 2);
}

// A new capture keeps the earlier file until it has a sample to write, and a target that
// is not a regular file is refused before anything is sent.
TEST_F(DiagCliTest, SampleKeepsTheEarlierCaptureAndTakesRegularFilesOnly) {
    const std::string capture = dir.Path("capture.txt");
    { std::ofstream(capture, std::ios::binary) << "earlier capture\r\n"; }
    sim.Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x4214, -1, 4));  // the diagnostic parameters
    RunResult r = Ctl({"diag", "sample", "--out", capture});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFileText(capture), "earlier capture\r\n");

    ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.Path("folder"));
    for (const std::string& target : {dir.Path("fifo"), dir.Path("folder")}) {
        for (const char* mode : {"--out", "--append"}) {
            sim.Drive().ClearRequestLog();
            std::vector<std::string> args = {"diag", "sample", "--out", target};
            if (std::string(mode) == "--append") args.push_back("--append");
            r = Ctl(args);
            EXPECT_EQ(r.status, 2) << target;
            EXPECT_NE(r.err.find(target + " is not a regular file"), std::string::npos) << r.err;
            EXPECT_TRUE(sim.Drive().RequestLog().empty());
        }
    }
}

// diag mem --help lists every item type.
TEST_F(DiagCliTest, MemHelpListsTheItemTypes) {
    for (const char* command : {"mem", "mem-write"}) {
        const RunResult r = RunTqrctl({"diag", command, "--help"});
        EXPECT_EQ(r.status, 0);
        for (const char* flag : {"--word", "--dword", "--float"}) EXPECT_NE(r.out.find(flag), std::string::npos) << command << " " << flag;
    }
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

// A report that cannot be saved says why, and no objects file is left for it.
TEST_F(DiagCliTest, AFailedReportSaveNamesTheReason) {
    std::filesystem::create_directory(dir.Path("drive.txt"));  // a folder where the report goes
    const RunResult r = Ctl({"report", dir.Path("drive.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unable to save to file! " + dir.Path("drive.txt") + " is not a regular file"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path("drive.cfg")));
}

// Texts from the drive reach the terminal and the report with their control characters
// shown as '?': a system code holding escape sequences neither retitles nor clears the
// terminal, nor splits a report line.
TEST_F(DiagCliTest, DriveTextsAreShownWithoutControlCharacters) {
    const std::string code = "\x1b]0;HACK\x07\x1b[2JX";  // 14 bytes of the 16
    for (uint16_t i = 0; i < 8; ++i) {
        const auto byte = [&](std::size_t k) { return k < code.size() ? uint8_t(code[k]) : uint8_t(0); };
        sim.Drive().SetRegister(uint16_t(0x4080 + i), uint16_t(byte(2 * i) << 8 | byte(2 * i + 1)));
    }
    RunResult r = Ctl({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("?]0;HACK??[2JX"), std::string::npos) << r.out;
    r = Ctl({"read", "0x4080", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_NE(r.out.find("?]0;HACK??[2JX"), std::string::npos) << r.out;
    r = Ctl({"report", dir.Path("drive.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ReadFileText(dir.Path("drive.txt"));
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find(" DRIVE VERSION : ?]0;HACK??[2JX\r\n"), std::string::npos);
}

}  // namespace
