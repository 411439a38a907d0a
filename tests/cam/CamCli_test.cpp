// tqrctl cam: the same loading, table and files as the editor's core, and the transfer
// against the virtual drive as a separate program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "cam/CamFiles.h"
#include "tests/cam/CamTempDir.h"
#include "tests/support/Processes.h"

namespace {

namespace fs = std::filesystem;

using CamCli = CamTempDir;

CamData Profile() {
    CamData cam;
    cam.pointCount = 3;
    cam.points[0] = {45, CamSCurve, 30.0f, 0};
    cam.points[1] = {180, CamCubic, 90.0f, 0};
    cam.points[2] = {300, CamLinear, 12.5f, 0};
    cam.settings.CAM_JOG_VELOCITY = 99;
    return cam;
}

// "ANGLE VALUE" lines read back into doubles.
std::vector<double> TableOf(const std::string& out) {
    std::vector<double> values;
    std::istringstream in(out);
    int angle;
    std::string value;
    while (in >> angle >> value) {
        EXPECT_EQ(angle, int(values.size()));
        values.push_back(std::strtod(value.c_str(), nullptr));
    }
    return values;
}

TEST_F(CamCli, TableAndConvertAgreeWithTheCore) {
    CamData cam = Profile();
    ASSERT_FALSE(SaveCamFile(Path("p.dkCAM"), cam));  // saved before the rebuild: the table is zeros
    RunResult r = RunTqrctl({"cam", "table", Path("p.dkCAM"), "--rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    const std::vector<double> printed = TableOf(r.out);
    ASSERT_EQ(printed.size(), 361u);
    for (int i = 0; i < kCamTableSize; ++i) ASSERT_EQ(printed[std::size_t(i)], cam.table[std::size_t(i)]) << i;

    // Text file onto a base document: only the table changes; a non-number keeps its entry.
    ASSERT_FALSE(SaveCamFile(Path("built.dkCAM"), cam));
    std::ofstream(Path("t.txt"), std::ios::binary) << "1,5\r\nword\n-3\n";
    r = RunTqrctl({"cam", "convert", Path("t.txt"), Path("out.dkCAM"), "--base", Path("built.dkCAM")});
    ASSERT_EQ(r.status, 0) << r.err;
    CamData expected = cam;
    expected.table[0] = 1.5;
    expected.table[2] = -3;
    const std::vector<uint8_t> bytes = CamFileBytes(expected);
    EXPECT_EQ(Read("out.dkCAM"), std::string(bytes.begin(), bytes.end()));

    // A text file written by convert reads back to the same table.
    r = RunTqrctl({"cam", "convert", Path("built.dkCAM"), Path("back.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> texts;
    for (double v : cam.table) texts.push_back(FormatCamValue(v));
    ASSERT_FALSE(SaveCamTextFile(Path("core.txt"), texts));
    EXPECT_EQ(Read("back.txt"), Read("core.txt"));
}

TEST_F(CamCli, RefusedFilesAndBadUsage) {
    std::ofstream(Path("bad.dkCAM"), std::ios::binary) << "ZAR CAM EDITOR V2.0\n";
    RunResult r = RunTqrctl({"cam", "table", Path("bad.dkCAM")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Unrecognized file format"), std::string::npos) << r.err;
    std::ofstream(Path("bad.asc"), std::ios::binary) << "Header=ECAM-4 Importfile\nVersion=9\n";
    r = RunTqrctl({"cam", "table", Path("bad.asc")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Not supported ECAM-4 file version!"), std::string::npos) << r.err;
    EXPECT_EQ(RunTqrctl({"cam", "table", Path("x.doc")}).status, 2);
    EXPECT_EQ(RunTqrctl({"cam", "convert", Path("bad.dkCAM"), Path("x.asc")}).status, 2);
    EXPECT_EQ(RunTqrctl({"cam", "table"}).status, 2);
}

// cam send takes from a CAM text file exactly the table it is sent as: a file that does
// not give all 361 entries as numbers within the table's range is refused before the
// link is opened (the port here does not exist: anything sent would end in exit 1).
TEST_F(CamCli, SendRefusesATextFileThatDoesNotGiveEveryEntry) {
    std::string half, full, nanFirst = "nan\n", infFirst = "inf\n", abcFirst = "abc\n", huge = "1e30\n";
    for (int i = 0; i < kCamTableSize; ++i) {
        const std::string line = std::to_string(i) + "\r\n";
        if (i < 180) half += line;
        full += line;
        if (i > 0) nanFirst += line, infFirst += line, abcFirst += line, huge += line;
    }
    std::string noise;
    for (int i = 0; i < 100000; ++i) noise += char((i * 7919 + 13) % 256);
    fs::create_directory(Path("folder.txt"));
    struct Case {
        const char* file;
        std::string content;
        const char* says;
    };
    const Case cases[] = {
        {"empty.txt", "", "gives no CAM table entry"},
        {"half.txt", half, "gives 180 of the 361 CAM table entries"},
        {"noise.txt", noise, "is not a number"},
        {"nan.txt", nanFirst, "line 1 (CAM degree 0) \"nan\""},
        {"inf.txt", infFirst, "\"inf\" is not a number"},
        {"abc.txt", abcFirst, "\"abc\" is not a number"},
        {"huge.txt", huge, "\"1e30\" is not a number within the CAM table's range"},
        {"folder.txt", "", "is not a regular file"},
    };
    CamData base;
    ASSERT_FALSE(SaveCamFile(Path("base.dkCAM"), base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.content.size()) Write(c.file, c.content);
        else if (!fs::exists(Path(c.file))) Write(c.file, "");
        RunResult r = RunTqrctl({"--port", Path("no-port"), "--yes", "cam", "send", Path(c.file)});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (std::string(c.file) != "folder.txt") {
            EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
        }
        // --base supplies missing lines, never a line that is not a number.
        if (std::string(c.file) != "half.txt") {
            r = RunTqrctl({"--port", Path("no-port"), "--yes", "cam", "send", Path(c.file), "--base", Path("base.dkCAM")});
            EXPECT_EQ(r.status, 2) << r.err;
        }
    }
    // A complete file gets as far as the port.
    Write("full.txt", full);
    RunResult r = RunTqrctl({"--port", Path("no-port"), "--yes", "cam", "send", Path("full.txt")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("361 of the 361 CAM table entries came from this file"), std::string::npos) << r.err;

    // cam table and cam convert say how many entries the text file gave.
    Write("half.txt", half + "word\n");
    r = RunTqrctl({"cam", "table", Path("half.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("181 of the 361 CAM table entries came from this file (1 of them not a number: kept from a "
                         "new document), 180 from a new document"),
              std::string::npos)
        << r.err;
    r = RunTqrctl({"cam", "convert", Path("half.txt"), Path("out.dkCAM"), "--base", Path("base.dkCAM")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("181 of the 361 CAM table entries came from this file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("180 from " + Path("base.dkCAM")), std::string::npos) << r.err;
}

TEST_F(CamCli, SendThenGetThroughTheVirtualDrive) {
    CamData cam = Profile();
    ASSERT_EQ(BuildCamTable(cam), CamBuild::Built);
    ASSERT_FALSE(SaveCamFile(Path("p.dkCAM"), cam));
    SimProcess sim({"--preset", "cam"});
    const std::vector<std::string> link = {"--port", sim.Path(), "--timeout", "200"};
    auto ctl = [&](std::vector<std::string> args) {
        args.insert(args.begin(), link.begin(), link.end());
        return RunTqrctl(args);
    };
    RunResult r = ctl({"--yes", "cam", "send", Path("p.dkCAM")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "CAM data succesfully written to drive\n");
    r = ctl({"cam", "get", Path("got.dkCAM")});
    ASSERT_EQ(r.status, 0) << r.err;
    CamData got;
    ASSERT_FALSE(LoadCamFile(Path("got.dkCAM"), got));
    EXPECT_EQ(got.settings.CAM_JOG_VELOCITY, 99);
    EXPECT_EQ(got.settings.tableScale, 90.0f);
    EXPECT_EQ(got.pointCount, 0);  // the drive holds no points
    // Through 16-bit raw values and back: within a tenth of the scale's 1/16384 step.
    for (int i = 0; i < kCamTableSize; ++i) EXPECT_NEAR(got.table[std::size_t(i)], cam.table[std::size_t(i)], 0.1) << i;

    // Half a text file on the rest of a base document: says how many came from each.
    std::string half;
    for (int i = 0; i < 100; ++i) half += "7.5\n";
    Write("half.txt", half);
    r = ctl({"--yes", "cam", "send", Path("half.txt"), "--base", Path("p.dkCAM")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("100 of the 361 CAM table entries came from this file, 261 from " + Path("p.dkCAM")),
              std::string::npos)
        << r.err;
    r = ctl({"cam", "get", Path("got2.dkCAM")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(LoadCamFile(Path("got2.dkCAM"), got));
    EXPECT_NEAR(got.table[99], 7.5, 0.1);
    EXPECT_NEAR(got.table[300], cam.table[300], 0.1);

    SimProcess plain;
    r = RunTqrctl({"--port", plain.Path(), "--timeout", "200", "--yes", "cam", "send", Path("p.dkCAM")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not match the required one"), std::string::npos) << r.err;
}

}  // namespace
