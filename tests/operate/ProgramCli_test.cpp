// tqrctl motor and program: refusals send nothing, and a backup of program blocks
// restores into another context.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "operate/ProgramMemory.h"
#include "tests/support/CliFixture.h"

namespace {

// Adds per-test temporary paths and an in-process runner to the drive fixture.
class ProgramCliTest : public CliOnDrive {
protected:
    // The prefix keeps this test's files apart inside gtest's temporary directory.
    std::string Temp(const std::string& name) { return ::testing::TempDir() + "prog_cli_" + name; }
    // In-process, the drive's time passing with the fixed waits: selecting a context
    // waits for the drive to load it.
    InProcessRun Here(std::vector<std::string> args) {
        // Each wait the command asks for advances the virtual drive's manual clock by the same
        // amount, so the loading time passes at once.
        return CtlHere(std::move(args), [this](int ms) { sim.Drive().AdvanceClock(ms); });
    }
};

// The file is read in binary so that "\r\n" line ends stay visible to the checks.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(ProgramCliTest, BadInputIsRefusedWithNothingSent) {
    const std::string bad = Temp("bad.txt");
    // This line has one word where 32 are required, so the file is refused when it is parsed.
    std::ofstream(bad) << "03: 0000\n";
    const std::vector<std::vector<std::string>> refused = {
        {"motor", "set", "49", "3500"}, {"motor", "set", "250001", "3500"}, {"motor", "set", "1200", "99"},
        {"motor", "set", "12a", "3500"}, {"motor", "set", "1200"},          {"motor", "set", "1200", "3.5"},
        {"program", "read", Temp("x"), "--context", "10"}, {"program", "read", Temp("x"), "--blocks", "5-3"},
        {"program", "read", Temp("x"), "--blocks", "22"},  {"program", "read", Temp("x"), "--blocks", "a-b"},
        {"program", "write", Temp("missing")},            {"program", "write", bad},
    };
    for (const auto& args : refused) {
        const RunResult r = Ctl(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1] << " " << args[2] << ": " << r.err;
    }
    // The refusal prints the same range text as the check, prefixed with "tqrctl: ".
    EXPECT_EQ(Ctl({"motor", "set", "49", "3500"}).err, "tqrctl: MOTOR_R Parameter must be >= 50 and <= 250000\n");
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    std::filesystem::remove(bad);
}

// get prints R in mOhm and L in uH; set also takes hex, so 0x1000 arrives as 4096.
TEST_F(ProgramCliTest, MotorGetAndSet) {
    sim.Drive().SetRegister32(0x2000, 1200);
    sim.Drive().SetRegister32(0x2002, 3500);
    RunResult r = Ctl({"motor", "get"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Motor_R: 1200 mOhm\nMotor_L: 3500 uH\n");
    r = Ctl({"--yes", "motor", "set", "1500", "0x1000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sim.Drive().Register32(0x2000), 1500u);
    EXPECT_EQ(sim.Drive().Register32(0x2002), 4096u);
}

TEST_F(ProgramCliTest, BackupEditAndRestoreIntoAnotherContext) {
    const std::string file = Temp("blocks.txt");
    // The read uses the default context, whose number the file header then records.
    RunResult r = Ctl({"program", "read", file, "--blocks", "0-1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = ReadText(file);
    ProgramFile f = ParseProgramFile(text);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.blocks, (std::vector<int>{0, 1}));
    EXPECT_EQ(f.buffer[0][0], 0x1000);  // the virtual drive's demo program
    // Lines end with CRLF, block numbers have two digits, and words are four uppercase hex digits.
    EXPECT_NE(text.find("\r\n01: A000 A001 "), std::string::npos) << text;

    // The first word of block 1 is replaced; "01: A000" is 8 characters long.
    text.replace(text.find("01: A000"), 8, "01: BEEF");
    std::ofstream(file, std::ios::binary) << text;
    // A backup of context 0 goes to context 3 only when forced.
    sim.Drive().ClearRequestLog();
    // The header says context 0, so asking for 3 is refused with status 2 before any request is
    // sent.
    r = Ctl({"--yes", "program", "write", file, "--context", "3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds blocks of context 0, not 3: add --force"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    // The clock goes manual only now, so the refused run above needed no waits.
    sim.Drive().UseManualClock();
    r = Here({"--yes", "program", "write", file, "--context", "3", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Here({"program", "read", file, "--context", "3", "--blocks", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    f = ParseProgramFile(ReadText(file));
    EXPECT_EQ(f.blocks, std::vector<int>{1});
    EXPECT_EQ(f.buffer[1][0], 0xBEEF);
    // Only the edited word changed; the next word still reads back as A001.
    EXPECT_EQ(f.buffer[1][1], 0xA001);
    std::filesystem::remove(file);
}

// A backup goes back to the context it was read from, whatever --context defaults to:
// restoring a backup of context 3 never replaces the main program (context 0).
TEST_F(ProgramCliTest, RestoreTakesTheContextFromTheFileHeader) {
    sim.Drive().UseManualClock();
    const std::string file = Temp("ctx3.txt");
    // Only block 1 holds data; the other blocks stay zero and are not written.
    ProgramBuffer buffer{};
    buffer[1].fill(0xC3C3);
    // The header written here names context 3.
    std::ofstream(file, std::ios::binary) << FormatProgramFile(3, buffer, {1});
    // Without --context, the context is taken from the header.
    RunResult r = Here({"--yes", "program", "write", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 blocks written to context 3\n");
    r = Here({"program", "read", Temp("back0.txt"), "--context", "0", "--blocks", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ParseProgramFile(ReadText(Temp("back0.txt"))).buffer[1][0], 0xA000);  // the demo program stays
    r = Here({"program", "read", Temp("back3.txt"), "--context", "3", "--blocks", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Context 3 received the pattern while context 0 kept the demo program.
    EXPECT_EQ(ParseProgramFile(ReadText(Temp("back3.txt"))).buffer[1][0], 0xC3C3);
    // The same context named twice is fine; a file without a header needs --context.
    EXPECT_EQ(Here({"--yes", "program", "write", file, "--context", "3"}).status, 0);
    std::string bare = ReadText(file);
    // Dropping the first line removes the header, so the file no longer names a context.
    std::ofstream(file, std::ios::binary) << bare.substr(bare.find('\n') + 1);
    sim.Drive().ClearRequestLog();
    // Ctl is enough here because the refusal happens before anything waits on the clock.
    r = Ctl({"--yes", "program", "write", file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("does not say which context its blocks came from: give --context"), std::string::npos) << r.err;
    EXPECT_TRUE(sim.Drive().RequestLog().empty());
    for (const char* name : {"ctx3.txt", "back0.txt", "back3.txt"}) std::filesystem::remove(Temp(name));
}

}  // namespace
