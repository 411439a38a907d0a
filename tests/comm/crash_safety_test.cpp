// Saves killed with SIGKILL at random moments, in real processes: the file on the disk is
// always the previous or the new complete contents, never a truncated or empty one, and
// the temporary files of killed saves do not pile up.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
const std::string kSaveLoop = std::string(TQR_BIN_DIR) + "/tests/tqr-save-loop";

// Starts the save loop and returns once it has begun saving.
pid_t StartSaveLoop(const std::string& kind, const std::string& path) {
    std::vector<std::string> words = {kSaveLoop, kind, path};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char c = 0;
    const bool saving = started == 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return saving ? pid : -1;
}

TEST(CrashSafetyTest, KilledSavesLeaveTheOldOrTheNewFile) {
    // The helper saves access codes too, which the core has only with the desktop tool.
    if (!fs::exists(kSaveLoop)) GTEST_SKIP() << "built without the desktop tool: no " << kSaveLoop;
    std::mt19937 random(20261213);
    const struct {
        const char* kind;
        const char* file;
    } kinds[] = {
        {"settings", "TQR_MOD.CFG"}, {"config", "drive.cfg"}, {"cam", "table.dkCAM"}, {"codes", "TQR_CODES.CFG"},
    };
    for (const auto& k : kinds) {
        const fs::path dir = fs::path(::testing::TempDir()) / ("tqr-crash-" + std::string(k.kind));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string path = (dir / k.file).string();
        std::string variants[2];
        for (int v = 0; v < 2; ++v) {
            const RunResult once = RunExecutable(kSaveLoop, {k.kind, path, std::to_string(v)});
            ASSERT_EQ(once.status, 0) << k.kind << once.err;
            variants[v] = ReadFileText(path);
            ASSERT_FALSE(variants[v].empty());
        }
        ASSERT_NE(variants[0], variants[1]) << k.kind;

        int changed = 0;
        std::string last = variants[1];
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
            const pid_t pid = StartSaveLoop(k.kind, path);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 80000));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << k.kind << ": the save loop ended by itself";
            const std::string now = ReadFileText(path);
            ASSERT_TRUE(now == variants[0] || now == variants[1])
                << k.kind << " round " << round << ": " << now.size() << " bytes on the disk";
            changed += now != last;
            last = now;
            // At most the temporary file of the killed save is left: the next save removes it.
            int entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
            const int saved = k.kind == std::string("settings") ? 2 : 1;  // the record and its device file
            EXPECT_LE(entries, saved + 2) << k.kind;
        }
        // Saves did complete between the kills (how many depends on the machine's load).
        EXPECT_GT(changed, 0) << k.kind;
        fs::remove_all(dir);
    }
}

}  // namespace
