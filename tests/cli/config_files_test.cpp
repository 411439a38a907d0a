// tqrctl's configuration and commands-structure files against an indexing virtual drive
// run as a separate program: what a save writes, a compare and a send take back
// unchanged; bad or hostile files send nothing; saves never replace a special file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/CliFixture.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

class ConfigFilesCli : public ::testing::Test {
protected:
    RunResult Ctl(std::vector<std::string> args) {
        return RunCtl(sim_.Path(), std::move(args), {.timeoutMs = 300, .yes = true});
    }
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    // The file with the line that starts with `start` replaced.
    std::string Edited(const std::string& from, const std::string& name, const std::string& start,
                       const std::string& line) {
        const std::string text =
            std::regex_replace(ReadFileText(from), std::regex("\n" + start + "[^\r\n]*"), "\n" + line);
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    SimProcess sim_{{"--preset", "indexing"}};
    TestFolder folder_{"tqr-cli-files"};
};

// The analog scales (User_Long_Var[4..6]) are not in a configuration file's commands
// structure: a compare right after a save takes the drive's own values for them (as a
// send does; ConfigTransfer_test pins that without the send's 9 seconds of waits).
TEST_F(ConfigFilesCli, CompareRightAfterSaveMatches) {
    for (const auto& [name, value] : {std::pair{"User_Long_Var[4]", "100"}, {"User_Long_Var[5]", "9000"},
                                      {"User_Long_Var[6]", "7"}})
        ASSERT_EQ(Ctl({"set", name, value}).status, 0);
    const std::string cfg = Path("drive.cfg");
    const RunResult save = Ctl({"config", "save", cfg});
    ASSERT_EQ(save.status, 0) << save.err;
    const RunResult compare = Ctl({"config", "compare", cfg});
    EXPECT_EQ(compare.status, 0) << compare.out << compare.err;
    EXPECT_EQ(compare.out, "Drive Objects configuration match with supplied configuration file!\n");
}

// A structure read from a drive compares equal to it even when the drive's working
// modality register holds what the window would refuse; only a write needs the rules.
TEST_F(ConfigFilesCli, StructReadComparesEqualWhateverTheDriveHolds) {
    ASSERT_EQ(Ctl({"set", "User_Long_Var[0]", "-123"}).status, 0);  // register 0x0001 = 65413
    const std::string file = Path("struct.txt");
    const RunResult read = Ctl({"struct", "read", file});
    ASSERT_EQ(read.status, 0) << read.err;
    const RunResult compare = Ctl({"struct", "compare", file});
    EXPECT_EQ(compare.status, 0) << compare.err;
    EXPECT_EQ(compare.out, "Commands structure equal to " + file + "\n");
    const RunResult write = Ctl({"struct", "write", file});
    EXPECT_EQ(write.status, 2);
    EXPECT_EQ(write.err, "tqrctl: " + file + ": working modality must be 0 to 4, not 65413\n");
}

// A value that does not fit its object or field refuses the whole file, naming the line,
// before anything is sent; so do files that are not regular files of sensible size.
TEST_F(ConfigFilesCli, BadAndHostileFilesSendNothing) {
    const std::string cfg = Path("drive.cfg");
    ASSERT_EQ(Ctl({"config", "save", cfg}).status, 0);
    const std::string maxCurrent = Ctl({"get", "Max_Current"}).out;

    const std::string overflow = Edited(cfg, "overflow.cfg", "1011 ", "1011 12345 0.000000 1");
    RunResult r = Ctl({"config", "send", overflow});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^Invalid Value in Configuration File! Configuration Download "
                                                    "Aborted!\nline [0-9]+: Max_Current holds one register")))
        << r.err;
    EXPECT_EQ(Ctl({"get", "Max_Current"}).out, maxCurrent);

    const std::string accel = Path("accel.txt");
    std::ofstream(accel) << "STRUCT_CMD\n4 0 0 0 0 0\n104 500 70000 0 0 0\n";
    r = Ctl({"struct", "write", accel});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tqrctl: " + accel + ": line 3: Accel must be a decimal number from 0 to 65535: 104 500 70000 0 0 0\n");

    const std::string fifo = Path("fifo.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = Ctl({"config", "send", "/dev/zero"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error Loading Configuration File! Configuration Download Aborted!\n/dev/zero is not a regular file\n");
    r = Ctl({"struct", "write", fifo});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tqrctl: " + fifo + " is not a regular file\n");
}

TEST_F(ConfigFilesCli, SavesNeverReplaceASpecialFile) {
    const std::string fifo = Path("fifo.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunResult r = Ctl({"config", "save", fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error Saving Configuration File! (" + fifo + " is not a regular file: nothing was saved)\n");
    r = Ctl({"struct", "read", fifo});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fifo + " is not a regular file: nothing was saved\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Dir()), fs::directory_iterator()), 1);  // no temporaries
}

}  // namespace
