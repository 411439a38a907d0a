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
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Unrecognized file format"), std::string::npos) << r.err;
    std::ofstream(Path("bad.asc"), std::ios::binary) << "Header=ECAM-4 Importfile\nVersion=9\n";
    r = RunTqrctl({"cam", "table", Path("bad.asc")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Not supported ECAM-4 file version!"), std::string::npos) << r.err;
    EXPECT_EQ(RunTqrctl({"cam", "table", Path("x.doc")}).status, 2);
    EXPECT_EQ(RunTqrctl({"cam", "convert", Path("bad.dkCAM"), Path("x.asc")}).status, 2);
    EXPECT_EQ(RunTqrctl({"cam", "table"}).status, 2);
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

    SimProcess plain;
    r = RunTqrctl({"--port", plain.Path(), "--timeout", "200", "--yes", "cam", "send", Path("p.dkCAM")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not match the required one"), std::string::npos) << r.err;
}

}  // namespace
