// tqrctl tune record against an in-process virtual drive: bad input sends nothing, a
// recording of a moving motor lands in the CSV file, a failure writes no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "drive/OperateRegisters.h"
#include "drive/TuneRegisters.h"
#include "tests/support/CliFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/SimFixture.h"

namespace {

// Each test gets its own directory under the system temp directory, named after the process id so
// concurrent test processes don't share files. SetUp creates it and TearDown removes it with
// everything in it, so CSV files never carry over between tests.
class TuneCliTest : public CliOnDrive {
protected:
    std::string Path(const char* name) { return (dir / name).string(); }
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tune_cli_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(TuneCliTest, BadInputIsRefusedWithNothingSent) {
    // Each argument list must be refused before anything reaches the drive: no --out, a count of
    // zero, a count one above the 16383 samples a store can hold, a count written with an
    // exponent, and an output file in a directory that doesn't exist.
    const std::vector<std::vector<std::string>> refused = {
        {"tune", "record"},
        {"tune", "record", "--out", Path("a.csv"), "--count", "0"},
        {"tune", "record", "--out", Path("a.csv"), "--count", "16384"},
        {"tune", "record", "--out", Path("a.csv"), "--count", "1e3"},
        {"tune", "record", "--out", Path("missing/a.csv")},
    };
    // Exit status 2 marks a usage error. The last argument is printed so a failing case can be
    // told apart.
    for (const auto& args : refused) EXPECT_EQ(Ctl(args).status, 2) << args.back();
    // An empty request log shows that none of the refused commands opened a conversation with the
    // drive.
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
}

TEST_F(TuneCliTest, RecordsTheRequestedSamplesOfAMovingMotor) {
    // With zero acceleration and a profile velocity of 4000, the free move below runs at the
    // target speed from the first sample.
    sim.Drive().SetRegister(drive::kRegProfileAcceleration, 0);
    sim.Drive().SetRegister32(drive::kRegProfileVelocity, 4000);
    ASSERT_EQ(Ctl({"move", "0"}).status, 0);
    const RunResult r = Ctl({"tune", "record", "--count", "300", "--out", Path("run.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1600 steps per revolution is the virtual drive's default; StepResponse expects the same
    // value.
    EXPECT_NE(r.out.find("300 samples (1600 steps/rev)"), std::string::npos) << r.out;
    std::ifstream in(Path("run.csv"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    // 301 line ends means the header line plus exactly the 300 requested rows, even though the
    // store may hold more.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 301);
    // The header is 30 characters plus CRLF, so the first 32 characters cover it exactly.
    EXPECT_EQ(csv.substr(0, 32), "time_ms,theoretical_hz,real_hz\r\n");
    // The motor runs at 4000 Hz all along: every theoretical value says so.
    EXPECT_NE(csv.find("\r\n598,4000,"), std::string::npos);
    // A ",0," could only appear in the middle (theoretical) column, because the real column ends
    // at CRLF; its absence means no theoretical value was zero.
    EXPECT_EQ(csv.find(",0,"), std::string::npos);

    // Every read of the tuning samples register now answers with Modbus exception 4, so the second
    // recording cannot finish.
    sim.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = drive::kRegTuningSamples, .count = -1});
    const RunResult failed = Ctl({"tune", "record", "--count", "10", "--out", Path("failed.csv")});
    // Status 1 marks a drive failure, as opposed to 2 for bad input. No file is left behind, not
    // even a partial one.
    EXPECT_EQ(failed.status, 1);
    EXPECT_FALSE(std::filesystem::exists(Path("failed.csv")));
}

}  // namespace
