// tqrctl watch against the virtual drive as a separate program: the CSV file, failed
// reads, bad usage that sends nothing, and Ctrl-C leaving a whole file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/Processes.h"

// Passed to posix_spawn so that tqrctl inherits this test's environment.
extern char** environ;

namespace {

// Splits text at newlines. A last line without a newline still counts, and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each fixture starts its own virtual drive with the given options and makes a folder named after
// this process's id. The destructor removes the folder.
class WatchCommandTest : public ::testing::Test {
protected:
    explicit WatchCommandTest(std::vector<std::string> simOptions = {}) : sim(simOptions) {
        dir = std::filesystem::temp_directory_path() / ("watch-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~WatchCommandTest() override { std::filesystem::remove_all(dir); }
    std::vector<std::string> WithPort(std::vector<std::string> args) {
        // Puts the drive's port and a 100 ms timeout before the command's own words.
        args.insert(args.begin(), {"--port", sim.Path(), "--timeout", "100"});
        return args;
    }
    RunResult Ctl(std::vector<std::string> args) { return RunTqrctl(WithPort(std::move(args))); }
    SimProcess sim;
    std::filesystem::path dir;
};

// The index 0x0100 comes out in the header as User_Float_Var[0], and Analog_In[0] gets a (mV)
// unit. With --csv nothing goes to stdout. Each row must carry the values set just before: -7, and
// 2,5 read back as 2.5.
TEST_F(WatchCommandTest, CsvHoldsNamesAndTheDrivesValuesPerSample) {
    ASSERT_EQ(Ctl({"set", "User_Long_Var[0]", "-7"}).status, 0);
    ASSERT_EQ(Ctl({"set", "User_Float_Var[0]", "2,5"}).status, 0);
    const std::string csv = (dir / "w.csv").string();
    const RunResult r =
        Ctl({"watch", "User_Long_Var[0]", "0x0100", "Analog_In[0]", "--count", "3", "--interval", "50", "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(ReadAll(csv));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "time_s,User_Long_Var[0],User_Float_Var[0],Analog_In[0] (mV)");
    double last = -1;
    // Times must rise strictly. From the second row on, they must also be at least 0.03 s apart,
    // given the 50 ms interval.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const double t = std::stod(lines[i]);
        EXPECT_GT(t, last);
        if (i > 1) {
            EXPECT_GE(t - last, 0.03) << "samples follow the interval (the time is the reply's)";
        }
        last = t;
        EXPECT_NE(lines[i].find(",-7,2.5,"), std::string::npos) << lines[i];
    }
    // The same in one request per block: the values do not change with --fast.
    const RunResult fast = Ctl({"watch", "User_Long_Var[0]", "User_Long_Var[1]", "--count", "2", "--fast", "--json"});
    ASSERT_EQ(fast.status, 0) << fast.err;
    EXPECT_NE(fast.out.find("-7,"), std::string::npos) << fast.out;
    EXPECT_EQ(fast.out.find("null"), std::string::npos) << fast.out;
}

// The port does not exist, so status 2 instead of 1 proves that each command was refused before
// anything was opened.
TEST_F(WatchCommandTest, BadUsageSendsNothing) {
    // A port that does not exist: a command that tried to open it would exit 1.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"watch", "No_Such_Object", "--count", "1"},
             {"watch", "Analog_In[0]", "--count", "-1"},
             {"watch", "Analog_In[0]", "--interval", "fast"},
             {"watch", "Analog_In[0]", "--csv", (dir / "missing" / "w.csv").string()},
             {"watch"},
         }) {
        std::vector<std::string> full = {"--port", "/dev/no-such-port"};
        full.insert(full.end(), args.begin(), args.end());
        EXPECT_EQ(RunTqrctl(full).status, 2) << args.back();
    }
}

class WatchFailingReadTest : public WatchCommandTest {
protected:
    // The drive started here leaves one register unanswered. Analog_In[1] is the item the test
    // expects to fail.
    WatchFailingReadTest() : WatchCommandTest({"--fault", "noreply@0x1111"}) {}
};

TEST_F(WatchFailingReadTest, AFailedReadPrintsQuestionMarksAndExitsOne) {
    const RunResult r = Ctl({"watch", "Analog_In[0]", "Analog_In[1]", "--count", "2", "--interval", "10"});
    EXPECT_EQ(r.status, 1);
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const auto& line : lines) {
        EXPECT_NE(line.find("Analog_In[0] = "), std::string::npos);
        EXPECT_EQ(line.find("Analog_In[0] = ????"), std::string::npos) << line;
        EXPECT_NE(line.find("Analog_In[1] = ????"), std::string::npos) << line;
    }
    EXPECT_NE(r.err.find("2 reads failed"), std::string::npos) << r.err;
    // In the CSV the unread value is an empty field, never a number.
    const std::string csv = (dir / "f.csv").string();
    // Analog_In[1] comes first, so its empty field sits between the time and the next value as
    // ",,".
    EXPECT_EQ(Ctl({"watch", "Analog_In[1]", "Analog_In[0]", "--count", "1", "--csv", csv}).status, 1);
    const auto rows = Lines(ReadAll(csv));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1].find(",,"), std::string::npos) << rows[1];
}

// tqrctl is spawned directly, with output to /dev/null, so that the test can send it SIGINT. The
// old contents must stay until the end. After the signal, the run must exit 0 and leave a complete
// CSV that ends in a newline.
TEST_F(WatchCommandTest, CtrlCLeavesAWholeFile) {
    const std::string csv = (dir / "stopped.csv").string();
    { std::ofstream(csv) << "earlier recording\n"; }
    std::vector<std::string> args = WithPort({"watch", "Analog_In[0]", "0x1002", "--interval", "20", "--csv", csv});
    args.insert(args.begin(), std::string(TQR_BIN_DIR) + "/cli/tqrctl");
    std::vector<char*> argv;
    // a.data() gives a writable char* into args, which must outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(ReadAll(csv), "earlier recording\n") << "the target changes only at the end";
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = ReadAll(csv);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = Lines(text);
    // At least four sample rows are expected from about 800 ms at a 20 ms interval.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "time_s,Analog_In[0] (mV),Encoder_Actual_Value[0]");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Each row holds exactly three fields, and none of them is empty.
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 2) << lines[i];
        EXPECT_EQ(lines[i].find(",,"), std::string::npos) << lines[i];
    }
    // Nothing left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace
