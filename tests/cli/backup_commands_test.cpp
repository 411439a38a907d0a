// tqrctl backup and restore against three virtual drives on one bus: the round trip,
// bad usage and bad backups refused (exit 2) before the port is even opened, and a
// backup killed at any moment never leaving a manifest that lists a file not whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/BusBackup.h"
#include "tests/support/Processes.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kBus = {"--drive", "node=3,serial=0x111", "--drive", "node=5,serial=0x222,preset=indexing",
                                       "--drive", "node=9,serial=0x333"};

RunResult BackupCtl(const std::string& port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port, "--timeout", "100"});
    return RunTqrctl(args);
}

// Node 9 never answers for Max_Current: it fails, the others are saved; a value changed
// on node 3 is found by the dry run and put back by the restore.
TEST(BackupCommands, BackupAndRestoreTheBus) {
    TestFolder folder("tqrctl-backup");
    const std::string dir = folder.Path("bus");
    std::vector<std::string> options = kBus;
    options.back() += ",fault=noreply@0x1011";
    SimProcess sim(options);

    const RunResult backup = BackupCtl(sim.Path(), {"backup", dir, "--nodes", "1-10"});
    EXPECT_EQ(backup.status, 1) << backup.err;
    EXPECT_NE(backup.out.find("   3  saved      VJ4012-A, DLKFW 000 V03.10.02, serial 00000111H\n"
                              "      file: node003-SN00000111.cfg\n"),
              std::string::npos)
        << backup.out;
    EXPECT_NE(backup.out.find("      file: node005-SN00000222.struct\n"), std::string::npos) << backup.out;
    EXPECT_NE(backup.out.find("   9  failed"), std::string::npos) << backup.out;
    EXPECT_NE(backup.out.find("1011 Max_Current"), std::string::npos) << backup.out;
    EXPECT_NE(backup.out.find("3 drives found, 1 not\n"), std::string::npos) << backup.out;
    EXPECT_TRUE(fs::exists(fs::path(dir) / kBackupManifestName));

    // The folder holds a backup now: refused without --yes, before the port is opened.
    const RunResult again = BackupCtl("/nonexistent/port", {"backup", dir});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already holds a backup"), std::string::npos) << again.err;

    ASSERT_EQ(BackupCtl(sim.Path(), {"--node", "3", "set", "Max_Current", "1234"}).status, 0);
    const RunResult dry = BackupCtl(sim.Path(), {"restore", dir, "--dry-run", "--nodes", "3,5"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err;  // a difference is no failure
    EXPECT_NE(dry.out.find("   3  different"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("Different Object Value : 1011"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("   5  unchanged"), std::string::npos) << dry.out;
    EXPECT_EQ(BackupCtl(sim.Path(), {"--node", "3", "get", "Max_Current"}).out, "1011 Max_Current = 1234 (4D2H)\n");

    const RunResult restore = BackupCtl(sim.Path(), {"--yes", "restore", dir});
    EXPECT_EQ(restore.status, 1) << restore.out;  // node 9 is not in the backup
    EXPECT_NE(restore.out.find("   3  restored"), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("   5  unchanged"), std::string::npos) << restore.out;
    EXPECT_NE(restore.out.find("   9  failed"), std::string::npos) << restore.out;
    EXPECT_NE(BackupCtl(sim.Path(), {"--node", "3", "get", "Max_Current"}).out, "1011 Max_Current = 1234 (4D2H)\n");
}

// Bad usage and bad backups: exit 2, and the port (which does not exist) is never opened.
TEST(BackupCommands, BadInputIsRefusedBeforeTheLink) {
    TestFolder folder("tqrctl-badbackup");
    const std::string dir = folder.Path("bus");
    {
        SimProcess sim(kBus);
        ASSERT_EQ(BackupCtl(sim.Path(), {"backup", dir, "--nodes", "3,5"}).status, 0);
    }
    const fs::path manifestPath = fs::path(dir) / kBackupManifestName;
    const fs::path cfgPath = fs::path(dir) / "node003-SN00000111.cfg";
    const std::string manifest = ReadFileText(manifestPath);
    const std::string cfg = ReadFileText(cfgPath);
    auto with = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        return at == std::string::npos ? std::string("from not found: ") + from : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string manifest;
        std::string cfg;
        const char* says;
    } cases[] = {
        {"node list 0", {"backup", folder.Path("other"), "--nodes", "0"}, manifest, cfg, "node list"},
        {"node list 128", {"restore", dir, "--nodes", "1-128"}, manifest, cfg, "node list"},
        {"node not in the backup", {"restore", dir, "--nodes", "9"}, manifest, cfg, "Node 9 is not in the backup"},
        {"edited file", {"restore", dir}, manifest, with(cfg, "\r\n1011 ", "\r\n1011 1"), "SHA-256 differs"},
        {"truncated file", {"restore", dir}, manifest, cfg.substr(0, 100), "SHA-256 differs"},
        {"truncated manifest", {"restore", dir}, manifest.substr(0, manifest.size() / 2), cfg, "not a JSON object"},
        {"node 0", {"restore", dir}, with(manifest, "\"node\": 3", "\"node\": 0"), cfg, "from 1 to 127"},
        {"node 128", {"restore", dir}, with(manifest, "\"node\": 3", "\"node\": 128"), cfg, "from 1 to 127"},
        {"missing file", {"restore", dir}, with(manifest, "node003-SN00000111.cfg", "node004.cfg"), cfg, "node004.cfg"},
        {"no backup", {"restore", folder.Path("none")}, manifest, cfg, "manifest.json"},
    };
    for (const Case& c : cases) {
        std::ofstream(manifestPath, std::ios::binary) << c.manifest;
        std::ofstream(cfgPath, std::ios::binary) << c.cfg;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--yes");
        const RunResult r = BackupCtl("/nonexistent/port", args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
}

// Killed at any moment, a backup (replacing an earlier one) leaves no manifest or one
// whose every file is whole: the whole backup reads back good.
TEST(BackupCommands, KilledBackupNeverListsAFileThatIsNotWhole) {
    TestFolder folder("tqrctl-killed");
    const std::string dir = folder.Path("bus");
    SimProcess sim(kBus);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(BackupCtl(sim.Path(), {"--yes", "backup", dir, "--nodes", "3-9"}).status, 0);
    // The kills are spread over the time a whole backup takes on this machine, and a
    // little past it.
    const int wholeMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started).count());
    const std::string tqrctl = std::string(TQR_BIN_DIR) + "/cli/tqrctl";
    int withManifest = 0, without = 0;
    for (int k = 0; k <= 17; ++k) {
        const int delayMs = 20 + wholeMs * k / 14;
        std::vector<std::string> args = {tqrctl, "--port", sim.Path(), "--timeout", "100", "--yes", "backup", dir,
                                         "--nodes", "3-9"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(fs::path(dir) / kBackupManifestName)) {
            ++without;
            continue;
        }
        ++withManifest;
        std::string error;
        EXPECT_TRUE(ReadBackup(dir, error)) << "killed after " << delayMs << " ms: " << error;
    }
    // Both sides of the moment the manifest is written were seen.
    EXPECT_GT(without, 0);
    EXPECT_GT(withManifest, 0);
}

}  // namespace
