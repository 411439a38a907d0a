// tqrctl calib import and atomic send against an in-process virtual drive: a board is
// imported and stored, an application downloaded, and refusals send nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drive/CalibrationRegisters.h"
#include "tests/factory/TesterReport.h"
#include "tests/support/CliFixture.h"
#include "tests/support/TestFiles.h"

namespace {

// Each test points XDG_DATA_HOME into its own folder, so the import's result file lands under
// home/DALK inside that folder and not in the user's real data home.
class FactoryCliTest : public CliOnDrive {
protected:
    void SetUp() override {
        // The earlier value is kept for TearDown; an unset variable and an empty one are both
        // stored as an empty string, so both end up unset afterwards.
        const char* old = std::getenv("XDG_DATA_HOME");
        previous_ = old ? old : "";
        setenv("XDG_DATA_HOME", folder.Path("home").c_str(), 1);  // the result file goes there
    }
    void TearDown() override {
        if (previous_.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    }
    // Binary mode lets CR LF and raw bytes reach the file unchanged; the full path is returned so
    // it can go straight into the command line.
    std::string Write(const std::string& name, const std::string& content) {
        std::ofstream(folder.Path(name), std::ios::binary) << content;
        return folder.Path(name);
    }
    TestFolder folder{"factory-cli"};
    std::string previous_;
};

TEST_F(FactoryCliTest, ImportAndStoreABoard) {
    const std::string report = Write("ZRB0405TAR", TesterRecordText::Good("AB123453500A0302").Text());
    // The board id is given with a space inside, and the expected output shows it read as
    // AB123453500A0302, the code the record was made for.
    const RunResult r = Ctl({"--yes", "calib", "import", report, "--board-id", "AB12345350 0A0302", "--store"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Board id AB123453500A0302: product code and revision 0350000A (ZRB04 V0A), 00030002 "
                         "(Mount R03 PCB-02)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("AVIS = 0.200000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SENSTYPE = LM35\n"), std::string::npos);
    EXPECT_NE(r.out.find("Results: " + folder.Path("home") + "/DALK/Result_Spea.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("Calibration values stored succesfully!\n"), std::string::npos);
    EXPECT_NE(r.err.find("Analog Input 1 not calibrated.Default values have been set!"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("home") + "/DALK/Result_Spea.txt"));
    EXPECT_EQ(sim.Drive().Register32(drive::kRegSerialNumber), 0x0AB12345u);
    EXPECT_EQ(sim.Drive().Register32(drive::kRegProductCode), 0x0350000Au);
}

TEST_F(FactoryCliTest, RefusalsStoreNothing) {
    TesterRecordText hot = TesterRecordText::Good("AB12345");
    // 16.0 is above the VCC maximum of 15.95 in the expected message, so the record fails the
    // tolerance check and nothing is stored.
    hot.values[Measure::VCC] = "16.0";
    const std::string hotReport = Write("hot", hot.Text());
    RunResult r = Ctl({"--yes", "calib", "import", hotReport, "--board-id", "AB12345", "--store"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Board calibration data out of tolerance:  VCC Value: 16.000000 Min: 13.050000 Max: 15.950000"),
              std::string::npos)
        << r.err;
    // "ZZ" matches no serial number in the record, so the import stops at the lookup.
    r = Ctl({"--yes", "calib", "import", hotReport, "--board-id", "ZZ", "--store"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Board serial number not found!"), std::string::npos);
    r = Ctl({"--yes", "calib", "import", folder.Path("none"), "--store"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot open SPEA file!"), std::string::npos);
    EXPECT_EQ(Ctl({"calib", "import"}).status, 2);  // the report is required
    // A code that does not decode is bad input: nothing is read or stored.
    r = Ctl({"--yes", "calib", "import", hotReport, "--board-id", "AB12345350 0A03O2", "--store"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("PCB revision"), std::string::npos) << r.err;
    // This one check covers every refused import above: none of them wrote to the drive.
    EXPECT_FALSE(DriveHeardAWrite());

}

// A refused .atobj file is bad input (exit 2), as every other file reader's refusal, and
// nothing is sent.
TEST_F(FactoryCliTest, RefusedAtomicFilesExitTwoAndSendNothing) {
    const std::string fifo = folder.Path("fifo.atobj");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder.Path("folder.atobj"));
    // Each case pairs a target with the part of the error text it must produce.
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {Write("bad.atobj", "ATOMIC_BIN 1 3 0\n"), "Not an atomic application file"},
        {fifo, "is not a regular file"},
        {folder.Path("folder.atobj"), "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The log is cleared per case, so the empty-log check holds for that case alone.
        sim.Drive().ClearRequestLog();
        const RunResult r = Ctl({"--yes", "atomic", "send", c.path});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(sim.Drive().RequestLog().empty());
    }
}

TEST_F(FactoryCliTest, AtomicSendDownloadsTheApplication) {
    std::string file = "ATOMIC_BIN 1 2 0\n";
    // Each record is 32 zero bytes with mark, index and value stored little-endian at offsets 4,
    // 20 and 28; 123456 (0x0001E240) gives bytes 40 E2 01 00 at offsets 28 to 31.
    auto record = [&](uint32_t mark, uint32_t index, uint32_t value) {
        std::string r(32, '\0');
        for (int i = 0; i < 4; ++i) {
            r[std::size_t(4 + i)] = char(mark >> (8 * i));
            r[std::size_t(20 + i)] = char(index >> (8 * i));
            r[std::size_t(28 + i)] = char(value >> (8 * i));
        }
        file += r;
    };
    record(0, 0x0010, 123456);  // User_Long_Var[8]
    // The output counts 1 object for these two records, so this record with mark 0xFFFF is not
    // counted as an object.
    record(0xFFFF, 0, 0);
    // 724 program bytes follow the records; the output reports them as 11 program blocks.
    for (int i = 0; i < 724; ++i) file += char(i);
    // In-process: the download waits 16.2 s for the drive in all, on the drive's clock.
    sim.Drive().UseManualClock();
    const InProcessRun r = CtlHere({"--yes", "atomic", "send", Write("app.atobj", file)},
                                   [this](int ms) { sim.Drive().AdvanceClock(ms); });
    EXPECT_EQ(r.waitedMs, 16200);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Atomic application downloaded: 1 objects, 11 program blocks.\n");
    EXPECT_NE(r.err.find("100%"), std::string::npos);
    // Register 0x0010 holding 123456 shows that the object record reached the drive.
    EXPECT_EQ(sim.Drive().Register32(0x0010), 123456u);
}

}  // namespace
