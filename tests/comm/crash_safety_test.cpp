// Saves killed with SIGKILL at random moments, in real processes: the file on the disk is
// always the previous or the new complete contents, never a truncated or empty one, and
// the temporary files of killed saves do not pile up.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

void KillAtRandom(pid_t pid, std::mt19937& random) {
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 80000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save loop ended by itself";
}

int EntriesIn(const fs::path& dir) {
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    return entries;
}

TEST(CrashSafetyTest, KilledSavesLeaveTheOldOrTheNewFile) {
    // The helper saves access codes too, which the core has only with the desktop tool.
    if (!fs::exists(kSaveLoop)) GTEST_SKIP() << "built without the desktop tool: no " << kSaveLoop;
    std::mt19937 random(20261213);
    const struct {
        const char* kind;
        std::vector<const char*> files;  // the first is the save loop's PATH
        int variants;
        int others;  // files a save keeps beside them (the settings' device file)
    } kinds[] = {
        {"settings", {"TQR_MOD.CFG"}, 2, 1},
        {"config", {"drive.cfg"}, 2, 0},
        {"cam", {"table.dkCAM"}, 2, 0},
        {"codes", {"TQR_CODES.CFG"}, 2, 0},
        {"lot", {"LotTQRMOD.cfg", "LotTQRMOD.txt"}, 3, 0},
        {"delivery", {"24030500.txt"}, 2, 0},
        {"report", {"drive.txt", "drive.cfg"}, 2, 0},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const fs::path dir = fs::path(::testing::TempDir()) / ("tqr-crash-" + std::string(k.kind));
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string path = (dir / k.files[0]).string();
        // contents[f][v]: file f as variant v leaves it.
        std::vector<std::vector<std::string>> contents(k.files.size());
        for (int v = 0; v < k.variants; ++v) {
            const RunResult once = RunExecutable(kSaveLoop, {k.kind, path, std::to_string(v)});
            ASSERT_EQ(once.status, 0) << once.err;
            for (std::size_t f = 0; f < k.files.size(); ++f) {
                contents[f].push_back(ReadFileText((dir / k.files[f]).string()));
                ASSERT_FALSE(contents[f].back().empty());
            }
        }
        ASSERT_NE(contents[0][0], contents[0][1]);

        int changed = 0;
        std::vector<int> last(k.files.size(), k.variants - 1);
        constexpr int kRounds = 30;
        for (int round = 0; round < kRounds; ++round) {
            const pid_t pid = StartSaveLoop(k.kind, path);
            ASSERT_GT(pid, 0);
            KillAtRandom(pid, random);
            std::vector<int> now(k.files.size());
            for (std::size_t f = 0; f < k.files.size(); ++f) {
                const std::string text = ReadFileText((dir / k.files[f]).string());
                const auto found = std::find(contents[f].begin(), contents[f].end(), text);
                ASSERT_NE(found, contents[f].end())
                    << k.files[f] << " round " << round << ": " << text.size() << " bytes on the disk";
                now[f] = int(found - contents[f].begin());
            }
            changed += now != last;
            last = now;
            // The lot's preview is saved before its state: a stopped station may list one
            // system more than it counts, never count one its certificate lacks.
            if (k.kind == std::string("lot")) {
                EXPECT_TRUE(now[1] == now[0] || now[1] == (now[0] + 1) % k.variants)
                    << "round " << round << ": state variant " << now[0] << ", preview variant " << now[1];
            }
            // At most the temporary file of the killed save is left: the next save removes it.
            EXPECT_LE(EntriesIn(dir), int(k.files.size()) + k.others + 2);
        }
        // Saves did complete between the kills (how many depends on the machine's load).
        EXPECT_GT(changed, 0);
        fs::remove_all(dir);
    }
}

// Appends killed at random moments: a record cut short may end the file, and the next
// append completes it, so the file never holds half a record before another one.
TEST(CrashSafetyTest, KilledCertificationAppendsNeverLeaveHalfARecordInside) {
    if (!fs::exists(kSaveLoop)) GTEST_SKIP() << "built without the desktop tool: no " << kSaveLoop;
    std::mt19937 random(4711);
    const fs::path dir = fs::path(::testing::TempDir()) / "tqr-crash-cert";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "Cert.txt").string();
    std::string records[2];
    for (int v = 0; v < 2; ++v) {
        ASSERT_EQ(RunExecutable(kSaveLoop, {"cert", path, std::to_string(v)}).status, 0);
        records[v] = ReadFileText(path);
        fs::remove(path);
    }
    // Whole records up to `end`; the length of those and of a record's start after them.
    auto parse = [&](const std::string& all, std::size_t& tail) {
        std::size_t at = 0;
        int whole = 0;
        for (bool more = true; more;) {
            more = false;
            for (const std::string& r : records)
                if (all.compare(at, r.size(), r) == 0) {
                    at += r.size();
                    ++whole;
                    more = true;
                    break;
                }
        }
        tail = all.size() - at;
        const std::string_view rest = std::string_view(all).substr(at);
        for (const std::string& r : records)
            if (rest.size() < r.size() && std::string_view(r).substr(0, rest.size()) == rest) return whole;
        ADD_FAILURE() << "not a record at byte " << at << " of " << all.size();
        return whole;
    };
    int cut = 0, appended = 0;
    for (int round = 0; round < 30; ++round) {
        const pid_t pid = StartSaveLoop("cert", path);
        ASSERT_GT(pid, 0);
        KillAtRandom(pid, random);
        std::size_t tail = 0;
        const int whole = parse(ReadFileText(path), tail);
        appended += whole;
        cut += tail > 0;
        ASSERT_EQ(RunExecutable(kSaveLoop, {"cert", path, "0"}).status, 0);
        EXPECT_EQ(parse(ReadFileText(path), tail), whole + 1 + (tail > 0)) << "round " << round;
        EXPECT_EQ(tail, 0u) << "round " << round;
        fs::remove(path);  // the records are large: start each round afresh
        EXPECT_EQ(EntriesIn(dir), 0) << "round " << round;  // no note is left once the append is done
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    EXPECT_GT(appended, 0);
    std::printf("certification appends: %d whole, %d of 30 kills cut a record short (completed)\n", appended, cut);
    fs::remove_all(dir);
}

}  // namespace
