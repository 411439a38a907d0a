// Saving the tool's files: only regular files are replaced, permissions and links are
// kept, killed saves are cleaned up after, and concurrent saves killed at random moments
// always leave the old or the new complete file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "comm/CommSettings.h"
#include "common/SafeFile.h"
#include "sim/DriveStateFile.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) { return ReadFileText(p); }

// Gives each test a fresh folder. Names lists the folder's entries sorted, so comparing the list
// also catches leftover temporary files.
class SafeFile : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_.Dir())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TestFolder folder_{"tqr-safefile"};
};

// Forks a child that exits at once and reaps it. The returned pid then names a process that no
// longer runs, standing for a save that was killed.
pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(SafeFile, OnlyARegularFileIsReplaced) {
    const std::string fifo = Path("fifo.cfg"), folder = Path("folder.cfg"), socket = Path("socket.cfg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the zero-initialised last byte as the terminator.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const std::string& path : {fifo, folder, socket}) {
        std::string error;
        EXPECT_FALSE(SaveFileSafely(path, "data", error)) << path;
        EXPECT_EQ(error, path + " is not a regular file: nothing was saved");
    }
    ::close(s);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_socket(socket));
    EXPECT_EQ(Names(), (std::vector<std::string>{"fifo.cfg", "folder.cfg", "socket.cfg"}));  // no temporaries

    // The settings and the virtual drive's memory go the same way.
    EXPECT_FALSE(SaveCommSettings(CommSettings{}, fifo));
    std::string error;
    EXPECT_FALSE(sim::SaveDriveState(fifo, {}, error));
    EXPECT_EQ(error, fifo + " is not a regular file: nothing was saved");
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(SafeFile, WriteProtectionLinksAndPermissionsAreKept) {
    std::string error;
    const std::string locked = Path("locked.cfg");
    std::ofstream(locked) << "old";
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(SaveFileSafely(locked, "new", error));
    EXPECT_EQ(error, locked + " is write-protected: nothing was saved");
    EXPECT_EQ(ReadAll(locked), "old");

    // A link to a file: the file gets the contents, the link stays a link.
    const std::string real = Path("real.cfg"), link = Path("link.cfg");
    std::ofstream(real) << "old";
    fs::permissions(real, fs::perms(0640));
    // The link target is relative, so it resolves against the link's own folder.
    fs::create_symlink("real.cfg", link);
    ASSERT_TRUE(SaveFileSafely(link, "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(real), "new");
    // The save keeps the 0640 of the real file behind the link.
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));

    fs::create_symlink("nowhere.cfg", Path("dangling.cfg"));
    EXPECT_FALSE(SaveFileSafely(Path("dangling.cfg"), "new", error));
    EXPECT_EQ(error, Path("dangling.cfg") + " is a symbolic link to a missing file: nothing was saved");

    // With keepExistingMode false, a new file gets exactly newFileMode.
    ASSERT_TRUE(SaveFileSafely(Path("private"), "x", error, {.newFileMode = 0600, .keepExistingMode = false}));
    EXPECT_EQ(fs::status(Path("private")).permissions(), fs::perms(0600));
    // A missing folder fails with the system's error text carried into the message.
    EXPECT_FALSE(SaveFileSafely(Path("no-folder/x.cfg"), "x", error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    // Refused and finished saves both leave no temporary file beside these names.
    EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.cfg", "link.cfg", "locked.cfg", "private", "real.cfg"}));
}

// Temporary names are SaveTempPrefix(target, pid) plus a suffix. A successful save removes the
// temporaries of dead pids, in both name forms shown. It keeps those of a live pid (pid 1 is
// always running), those of another target, and an unrelated .tmp name.
TEST_F(SafeFile, TemporariesOfKilledSavesAreRemovedOthersStay) {
    const std::string target = Path("drive.cfg");
    const pid_t dead = DeadPid();
    const std::string deadNow = SaveTempPrefix(target, dead) + "0badf00d";
    const std::string deadEarlier = target + ".tmp" + std::to_string(dead);  // earlier versions' name
    const std::string alive = SaveTempPrefix(target, 1) + "12345678";       // a save still running
    const std::string otherFile = SaveTempPrefix(Path("other.cfg"), dead) + "0badf00d";
    const std::string notOurs = target + ".tmpnotes";
    for (const auto& p : {deadNow, deadEarlier, alive, otherFile, notOurs}) std::ofstream(p) << "partial";
    std::string error;
    ASSERT_TRUE(SaveFileSafely(target, "complete", error)) << error;
    EXPECT_EQ(ReadAll(target), "complete");
    EXPECT_FALSE(fs::exists(deadNow));
    EXPECT_FALSE(fs::exists(deadEarlier));
    EXPECT_TRUE(fs::exists(alive));
    EXPECT_TRUE(fs::exists(otherFile));
    EXPECT_TRUE(fs::exists(notOurs));
}

// ---- real processes ------------------------------------------------------------------

// A settings record whose every field tells the same (writer, generation), so a torn
// or truncated file cannot pass for a complete one.
CommSettings Generation(int writer, int n) {
    // Writer and generation are written into every field, so a record mixing two saves cannot
    // decode as any single Generation. lastNode is n % 127 + 1, in 1..127: for example, n = 200
    // gives 74.
    CommSettings s;
    const std::string tag = "/w" + std::to_string(writer) + "/g" + std::to_string(n) + "/";
    for (auto* field : {&s.firmwareFolder, &s.saveConfigFolder, &s.openConfigFolder})
        CommSettings::SetFolderOf(*field, tag + "file");
    s.portIndex = writer;
    s.baudIndex = n;
    s.lastNode = n % 127 + 1;
    return s;
}

::testing::AssertionResult CompleteSettings(const std::string& path) {
    const std::string raw = ReadAll(path);
    // The size is checked before decoding, so a truncated file fails here.
    if (raw.size() != kCommSettingsSize) return ::testing::AssertionFailure() << "settings file of " << raw.size() << " bytes";
    CommSettings s;
    DecodeCommSettings(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), s);
    // The expected record is rebuilt from the decoded portIndex and baudIndex. Any field taken
    // from another save then changes the encoding.
    const CommSettings expected = Generation(s.portIndex, s.baudIndex);
    if (EncodeCommSettings(s) != EncodeCommSettings(expected))
        return ::testing::AssertionFailure() << "torn settings file: " << CommSettings::Folder(s.firmwareFolder);
    return ::testing::AssertionSuccess();
}

// Sets 64 registers from 0x1000: stored gets n and custom gets ~n, so the two sections must agree
// with each other.
sim::DriveNonVolatile StateGeneration(int n) {
    sim::DriveNonVolatile m;
    m.stored.emplace();
    m.custom.emplace();
    for (uint16_t reg = 0; reg < 64; ++reg) {
        (*m.stored)[uint16_t(0x1000 + reg)] = uint16_t(n);
        (*m.custom)[uint16_t(0x1000 + reg)] = uint16_t(~n);
    }
    return m;
}

::testing::AssertionResult CompleteState(const std::string& path) {
    sim::DriveNonVolatile m;
    std::string error;
    if (!sim::LoadDriveState(path, m, error)) return ::testing::AssertionFailure() << error;
    if (!m.stored || !m.custom) return ::testing::AssertionFailure() << "state file without its sections";
    // The generation is read back from register 0x1000 of the stored section.
    const auto expected = StateGeneration((*m.stored)[0x1000]);
    if (*m.stored != *expected.stored || *m.custom != *expected.custom)
        return ::testing::AssertionFailure() << "torn state file";
    return ::testing::AssertionSuccess();
}

// The parent gets the child's pid back. The child saves both files in an endless loop and ends
// only when it is killed. writer * 1000 + n % 1000 keeps each writer's generations apart: writer 4
// reaches at most 4999.
pid_t StartSaver(int writer, const std::string& settings, const std::string& state) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::string error;
    for (int n = 0;; ++n) {
        SaveCommSettings(Generation(writer, n & 0x7FFF), settings);
        sim::SaveDriveState(state, StateGeneration(writer * 1000 + n % 1000), error);
    }
}

// Four savers write both files while, for 1.5 s, a random one is killed after a random pause of up
// to 4 ms and then restarted. After each kill, both files must decode as one complete generation.
TEST_F(SafeFile, ConcurrentSavesKilledAtRandomAlwaysLeaveACompleteFile) {
    const std::string settings = Path("TQR_MOD.CFG"), state = Path("drive.state");
    std::string error;
    ASSERT_TRUE(SaveCommSettings(Generation(0, 0), settings));
    ASSERT_TRUE(sim::SaveDriveState(state, StateGeneration(0), error));

    constexpr int kSavers = 4;
    std::vector<pid_t> savers;
    for (int w = 1; w <= kSavers; ++w) savers.push_back(StartSaver(w, settings, state));
    // The seed comes from googletest, so a failing run can be repeated with the same
    // --gtest_random_seed.
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    int kills = 0, checks = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        const std::size_t victim = random() % savers.size();
        ::kill(savers[victim], SIGKILL);
        ::waitpid(savers[victim], nullptr, 0);
        savers[victim] = StartSaver(int(victim) + 1, settings, state);
        ++kills;
        EXPECT_TRUE(CompleteSettings(settings));
        EXPECT_TRUE(CompleteState(state));
        ++checks;
    }
    for (pid_t pid : savers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(CompleteSettings(settings));
    EXPECT_TRUE(CompleteState(state));
    EXPECT_GT(kills, 20);
    // Counts every entry beside the two target files: the temporaries left by killed savers.
    const std::size_t leftovers = Names().size() - 2;
    std::cout << kills << " savers killed, " << checks << " checks, " << leftovers << " temporary files left\n";

    // The next saves clean up after the killed ones.
    ASSERT_TRUE(SaveCommSettings(Generation(9, 9), settings));
    ASSERT_TRUE(sim::SaveDriveState(state, StateGeneration(9), error));
    EXPECT_EQ(Names(), (std::vector<std::string>{"TQR_MOD.CFG", "drive.state"}));
}

}  // namespace
