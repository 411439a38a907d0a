// Bus backup and restore against three virtual drives on one bus: what is saved, what a
// drive that falls silent leaves behind, what a restore sends (only to the drive that
// differs), identity checks, and backups refused whole before any traffic.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/Sha256.h"
#include "config/BusBackup.h"
#include "tests/support/BusOfDrives.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
constexpr uint16_t kMaxCurrent = 0x1011;

std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(NodeList, TakesNodesAndRangesAndRefusesEverythingElse) {
    struct Case {
        const char* text;
        std::vector<int> nodes;  // empty: refused
    } cases[] = {
        {"1-10,15", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15}},
        {"15,3,1-2,3", {1, 2, 3, 15}},
        {"127", {127}},
        {"0", {}},
        {"128", {}},
        {"1-128", {}},
        {"5-3", {}},
        {"", {}},
        {"1,,2", {}},
        {"1-", {}},
        {"-3", {}},
        {"a", {}},
        {" 1", {}},
        {"0x10", {}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto nodes = ParseNodeList(c.text, error);
        if (c.nodes.empty()) {
            EXPECT_FALSE(nodes) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
        } else {
            ASSERT_TRUE(nodes) << c.text << ": " << error;
            EXPECT_EQ(*nodes, c.nodes) << c.text;
        }
    }
}

TEST(NodeList, FirmwareFamilyIgnoresTheVersion) {
    EXPECT_EQ(FirmwareFamily("DLKFW 002 V03.10.02"), FirmwareFamily("DLKFW 002 V04.01.00"));
    EXPECT_NE(FirmwareFamily("DLKFW 002 V03.10.02"), FirmwareFamily("DLKFW 000 V03.10.02"));
    EXPECT_NE(FirmwareFamily("DLKFW 013 V03.10.02"), FirmwareFamily("DLKFW 213 V03.10.02"));
}

class BusBackupTest : public ::testing::Test {
protected:
    BusBackupTest() : folder_("bus-backup") {}

    std::string Dir() const { return folder_.Path("backup"); }
    const BusDriveResult& Of(const BusRunReport& r, int node) {
        for (const auto& d : r.drives)
            if (d.node == node) return d;
        throw std::invalid_argument("node not in the report");
    }
    BusRunReport Backup(std::vector<int> nodes = {}, OperationProgress progress = {}) {
        BackupOptions o;
        o.nodes = std::move(nodes);
        o.bitRate = 57600;
        o.progress = std::move(progress);
        return BackupBus(Dir(), o);
    }
    BusRunReport Restore(bool dryRun, bool force = false, std::vector<int> nodes = {}) {
        RestoreOptions o;
        o.dryRun = dryRun;
        o.force = force;
        o.nodes = std::move(nodes);
        o.resultFolder = folder_.Path("results");
        o.wait = [](int) {};
        return RestoreBus(Dir(), o);
    }
    // A good backup of all three drives.
    void BackupAll() {
        const BusRunReport r = Backup({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        ASSERT_FALSE(r.AnyFailure()) << r.error;
    }

    BusOfDrives bus_;
    TestFolder folder_;
};

// Node 9 falls silent while its objects are read: it is reported as lost, leaves no
// file, and the others are saved with their identity; the manifest's digests are those
// of the files; the tool's own object cache is as it was.
TEST_F(BusBackupTest, SavesEveryDriveAndADriveThatFallsSilentLeavesNoFile) {
    ObjectValueCache[5].intValue = 777;
    OperationProgress p;
    std::vector<std::string> steps;
    p.report = [&](int done, int total, const std::string& what) {
        steps.push_back(what);
        EXPECT_LE(done, total);
        if (what.rfind("Drive 3 of 3 (node 9): ", 0) == 0 && done > 2 * 1000 + 300)
            bus_.Drive(9).AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
        return true;
    };
    const BusRunReport r = Backup({}, p);

    ASSERT_EQ(r.drives.size(), 3u);
    EXPECT_TRUE(r.manifestWritten);
    EXPECT_TRUE(r.AnyFailure());
    const BusDriveResult& plain = Of(r, 3);
    EXPECT_EQ(plain.outcome, BusDriveOutcome::Saved);
    EXPECT_EQ(plain.identity.serial, "00000111H");
    EXPECT_EQ(plain.identity.firmware, "DLKFW 000 V03.10.02");
    ASSERT_EQ(plain.files.size(), 1u);
    EXPECT_EQ(plain.files[0].name, "node003-SN00000111.cfg");
    const BusDriveResult& indexing = Of(r, 5);
    EXPECT_EQ(indexing.outcome, BusDriveOutcome::Saved);
    ASSERT_EQ(indexing.files.size(), 2u);  // configuration and commands structure
    EXPECT_EQ(indexing.files[1].name, "node005-SN00000222.struct");
    for (const auto* d : {&plain, &indexing})
        for (const BackupFile& f : d->files) EXPECT_EQ(Sha256Hex(ReadFileText(fs::path(Dir()) / f.name)), f.sha256);
    const BusDriveResult& lost = Of(r, 9);
    EXPECT_EQ(lost.outcome, BusDriveOutcome::Lost);
    EXPECT_NE(lost.reason.find("Connection with drive lost!"), std::string::npos) << lost.reason;
    EXPECT_TRUE(lost.files.empty());
    for (const auto& entry : fs::directory_iterator(Dir()))
        EXPECT_EQ(entry.path().filename().string().find("node009"), std::string::npos) << entry.path();

    EXPECT_EQ(steps.front(), "Scanning the bus");
    EXPECT_EQ(ObjectValueCache[5].intValue, 777);

    std::string error;
    const auto backup = ReadBackup(Dir(), error);
    ASSERT_TRUE(backup) << error;
    ASSERT_EQ(backup->drives.size(), 3u);
    EXPECT_FALSE(backup->drives[2].saved);
    EXPECT_EQ(backup->drives[1].identity.serial, "00000222H");
}

// The dry run only reports; the restore sends, stores and resets the one drive that
// differs and leaves the drive that matches without a single write; a drive the
// backup holds nothing of is reported as failed, and the others go on.
TEST_F(BusBackupTest, RestoresOnlyTheDriveThatDiffers) {
    bus_.Drive(9).AddFault(sim::FaultOn(sim::FaultKind::NoReply, kMaxCurrent));
    const BusRunReport saved = Backup({3, 5, 9});
    ASSERT_EQ(Of(saved, 9).outcome, BusDriveOutcome::Failed);
    bus_.Drive(9).ClearFaults();
    const uint16_t original = bus_.Drive(3).Register(kMaxCurrent);
    bus_.Drive(3).SetRegister(kMaxCurrent, uint16_t(original + 100));
    bus_.Drive(3).StoreConfiguration();  // a reset alone would keep the changed value
    bus_.ClearLogs();

    const BusRunReport dry = Restore(true);
    EXPECT_EQ(Of(dry, 3).outcome, BusDriveOutcome::Different);
    ASSERT_FALSE(Of(dry, 3).details.empty());
    EXPECT_NE(Of(dry, 3).details[0].find("1011"), std::string::npos) << Of(dry, 3).details[0];
    EXPECT_EQ(Of(dry, 5).outcome, BusDriveOutcome::Unchanged);
    EXPECT_EQ(Of(dry, 9).outcome, BusDriveOutcome::Failed);
    EXPECT_NE(Of(dry, 9).reason.find("holds no configuration"), std::string::npos);
    EXPECT_EQ(bus_.Writes(3) + bus_.Writes(5) + bus_.Writes(9), 0);
    EXPECT_EQ(bus_.Drive(3).Register(kMaxCurrent), original + 100);

    const BusRunReport done = Restore(false);
    EXPECT_EQ(Of(done, 3).outcome, BusDriveOutcome::Restored);
    EXPECT_EQ(Of(done, 5).outcome, BusDriveOutcome::Unchanged);
    EXPECT_EQ(Of(done, 9).outcome, BusDriveOutcome::Failed);
    EXPECT_TRUE(done.AnyFailure());
    EXPECT_EQ(bus_.Drive(3).Register(kMaxCurrent), original);
    bus_.Drive(3).ResetDrive();  // what it stored
    EXPECT_EQ(bus_.Drive(3).Register(kMaxCurrent), original);
    EXPECT_GT(bus_.Writes(3), 0);
    EXPECT_EQ(bus_.Writes(5), 0);
    EXPECT_EQ(bus_.Writes(9), 0);

    const BusRunReport again = Restore(false, false, {3, 5});
    EXPECT_FALSE(again.AnyFailure());
    EXPECT_EQ(Of(again, 3).outcome, BusDriveOutcome::Unchanged);
}

// Another drive at the node (another serial number) is refused, saying what differs,
// and nothing is sent to it; --force restores it.
TEST_F(BusBackupTest, RefusesAnotherDriveUnlessForced) {
    BackupAll();
    bus_.Drive(5).SetRegister32(drive::kRegSerialNumber, 0x999);
    bus_.Drive(5).SetRegister(kMaxCurrent, 1234);
    bus_.ClearLogs();

    const BusRunReport refused = Restore(false, false, {5});
    ASSERT_EQ(refused.drives.size(), 1u);
    EXPECT_EQ(refused.drives[0].outcome, BusDriveOutcome::Refused);
    EXPECT_NE(refused.drives[0].reason.find("serial number 00000222H in the backup, 00000999H on the drive"),
              std::string::npos)
        << refused.drives[0].reason;
    EXPECT_EQ(bus_.Writes(5), 0);

    const BusRunReport forced = Restore(false, true, {5});
    EXPECT_EQ(forced.drives[0].outcome, BusDriveOutcome::Restored);
    EXPECT_NE(bus_.Drive(5).Register(kMaxCurrent), 1234);
}

// Nodes where no drive answers: nothing found, and no manifest of nothing.
TEST_F(BusBackupTest, NoDriveFoundWritesNoManifest) {
    const BusRunReport r = Backup({20, 21, 22});
    EXPECT_TRUE(r.drives.empty());
    EXPECT_EQ(r.error, "No device found!");
    EXPECT_FALSE(r.manifestWritten);
    EXPECT_FALSE(FolderHoldsBackup(Dir()));
}

// A folder that holds a backup is refused unless replacing was asked for.
TEST_F(BusBackupTest, RefusesAFolderThatHoldsABackup) {
    BackupAll();
    const int tx = Link().txCount;
    const BusRunReport refused = Backup({3});
    EXPECT_TRUE(refused.refused);
    EXPECT_NE(refused.error.find("already holds a backup"), std::string::npos);
    EXPECT_EQ(Link().txCount, tx);

    BackupOptions o;
    o.nodes = {3};
    o.replace = true;
    const BusRunReport replaced = BackupBus(Dir(), o);
    EXPECT_FALSE(replaced.AnyFailure());
    std::string error;
    ASSERT_TRUE(ReadBackup(Dir(), error)) << error;
    EXPECT_EQ(ReadBackup(Dir(), error)->drives.size(), 1u);
}

// Every way a backup can be wrong refuses it whole, naming why, before any traffic.
TEST_F(BusBackupTest, BadBackupsAreRefusedBeforeAnyTraffic) {
    BackupAll();
    const fs::path dir = Dir();
    const std::string manifest = ReadFileText(dir / kBackupManifestName);
    const std::string cfg = ReadFileText(dir / "node003-SN00000111.cfg");
    auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string manifest;
        std::string cfg;
        const char* says;
    } cases[] = {
        {"edited file", manifest, replaced(cfg, "\r\n1011 ", "\r\n1011 1"), "SHA-256 differs"},
        {"truncated file", manifest, cfg.substr(0, cfg.size() / 2), "SHA-256 differs"},
        {"truncated manifest", manifest.substr(0, manifest.size() - 40), cfg, "not a JSON object"},
        {"node 0", replaced(manifest, "\"node\": 3", "\"node\": 0"), cfg, "from 1 to 127"},
        {"node 128", replaced(manifest, "\"node\": 3", "\"node\": 128"), cfg, "from 1 to 127"},
        {"node twice", replaced(manifest, "\"node\": 5", "\"node\": 3"), cfg, "listed twice"},
        {"missing file", replaced(manifest, "node003-SN00000111.cfg", "node003-SN00000112.cfg"), cfg, "node003-SN00000112.cfg"},
        {"path outside", replaced(manifest, "node003-SN00000111.cfg", "../node003-SN00000111.cfg"), cfg, "not a file name"},
        {"upper-case digest", replaced(manifest, Sha256Hex(cfg), Upper(Sha256Hex(cfg))), cfg, "64 hex digits"},
        {"unknown entry", replaced(manifest, "\"node\": 3", "\"node\": 3, \"extra\": 1"), cfg, "unknown entry"},
    };
    for (const Case& c : cases) {
        std::ofstream(dir / kBackupManifestName, std::ios::binary) << c.manifest;
        std::ofstream(dir / "node003-SN00000111.cfg", std::ios::binary) << c.cfg;
        const int tx = Link().txCount;
        const BusRunReport r = Restore(false);
        EXPECT_TRUE(r.refused) << c.name;
        EXPECT_NE(r.error.find(c.says), std::string::npos) << c.name << ": " << r.error;
        EXPECT_TRUE(r.drives.empty()) << c.name;
        EXPECT_EQ(Link().txCount, tx) << c.name;
    }
    // Put back, the backup is good again.
    std::ofstream(dir / kBackupManifestName, std::ios::binary) << manifest;
    std::ofstream(dir / "node003-SN00000111.cfg", std::ios::binary) << cfg;
    std::string error;
    EXPECT_TRUE(ReadBackup(Dir(), error)) << error;
}

// Cancel stops at the next step: the drives not done are reported as cancelled and
// the manifest lists them so.
TEST_F(BusBackupTest, CancelStopsAndSaysSo) {
    OperationProgress p;
    p.report = [](int done, int, const std::string& what) {
        return !(what.rfind("Drive 2 of 3", 0) == 0 && done > 1000 + 100);
    };
    const BusRunReport r = Backup({3, 5, 9}, p);
    EXPECT_TRUE(r.cancelled);
    ASSERT_EQ(r.drives.size(), 3u);
    EXPECT_EQ(r.drives[0].outcome, BusDriveOutcome::Saved);
    EXPECT_EQ(r.drives[1].outcome, BusDriveOutcome::Cancelled);
    EXPECT_EQ(r.drives[2].outcome, BusDriveOutcome::Cancelled);
    EXPECT_TRUE(r.drives[1].files.empty());
}

}  // namespace
