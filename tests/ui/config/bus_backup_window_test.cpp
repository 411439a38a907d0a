// "Bus Backup..." and "Bus Restore..." of the scan window, clicked as a technician would,
// on a bus of three virtual drives.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <fstream>

#include "comm/CommSettings.h"
#include "common/ui/ScriptedPrompts.h"
#include "config/BusBackup.h"
#include "config/ui/TBUS_BACKUP.h"
#include "config/ui/TSCAN_NET.h"
#include "drive/Registers.h"
#include "tests/support/BusOfDrives.h"
#include "tests/support/TestFiles.h"

namespace {

// Register index of the maximum current object. Changing it on one drive makes that drive differ
// from the backup.
constexpr uint16_t kMaxCurrent = 0x1011;

// Gathers the text of one column from every row, top to bottom. Every cell of that column is
// expected to hold an item.
QStringList Column(const QTableWidget* table, int column) {
    QStringList out;
    for (int row = 0; row < table->rowCount(); ++row) out << table->item(row, column)->text();
    return out;
}

// Keeps only the question prompts, in the order shown, so assertions ignore folder pickers,
// messages and progress.
QStringList Questions(const ScriptedPrompts& script) {
    QStringList out;
    for (const auto& s : script.shown)
        if (s.kind == ScriptedPrompts::Shown::Question) out << s.text;
    return out;
}

class BusBackupWindow : public ::testing::Test {
protected:
    // Nodes 1 to 10 are scanned. restoreWait is replaced by a function that returns at once, so
    // the tests do not pause in it.
    BusBackupWindow() : folder_("bus-backup-window"), scan_(Engine(), Settings(), nullptr) {
        scan_.S_NODEID->setValue(1);
        scan_.E_NODEID->setValue(10);
        scan_.BusBackup->restoreWait = [](int) {};
    }
    QString Dir() const { return QString::fromStdString(folder_.Path("backup")); }
    // Backs up nodes 3, 5 and 9 through BackupBus directly, without the window, into the same
    // folder the window is later pointed at. Any failure stops the test.
    void BackupWithTheCore() {
        BackupOptions o;
        o.nodes = {3, 5, 9};
        ASSERT_FALSE(BackupBus(Dir().toStdString(), o).AnyFailure());
    }
    QTableWidget* Table() { return scan_.BusBackup->ResultTable; }

    // bus_ is declared first, so the virtual drives exist before the scan window is constructed
    // and outlive it.
    BusOfDrives bus_;
    TestFolder folder_;
    ScriptedPrompts script_;
    TSCAN_NET scan_;
};

TEST_F(BusBackupWindow, BackupSavesEveryDriveOfTheRangeAndShowsTheTable) {
    EXPECT_EQ(scan_.BUTTON_BACKUP->text(), "Bus Backup...");
    EXPECT_EQ(scan_.BUTTON_RESTORE->text(), "Bus Restore...");
    // Each queued entry answers the next folder prompt, so the window backs up into Dir().
    script_.files.push_back(Dir());
    scan_.BUTTON_BACKUP->click();

    EXPECT_EQ(script_.shown.front().kind, ScriptedPrompts::Shown::Folder);
    EXPECT_EQ(script_.progressSeen, std::vector<QString>{"Bus Backup"});
    EXPECT_TRUE(scan_.BusBackup->isVisible());
    EXPECT_EQ(scan_.BusBackup->windowTitle(), "Bus Backup");
    // Only nodes 3, 5 and 9 of the 1 to 10 range answer. The table therefore has one row for each
    // of them, in node order.
    EXPECT_EQ(Column(Table(), 0), (QStringList{"3", "5", "9"}));
    EXPECT_EQ(Column(Table(), 2), (QStringList{"saved", "saved", "saved"}));
    EXPECT_EQ(Table()->item(0, 1)->text(), "VJ4012-A, DLKFW 000 V03.10.02, serial 00000111H");
    EXPECT_EQ(Table()->item(1, 3)->text(), "node005-SN00000222.cfg, node005-SN00000222.struct");
    EXPECT_TRUE(scan_.BusBackup->Summary->text().startsWith("3 drives: 3 saved.\nManifest: ")) << scan_.BusBackup->Summary->text().toStdString();

    // The same folder again: asked first, and No leaves the backup and the bus alone.
    const int tx = Link().txCount;
    script_.files.push_back(Dir());
    script_.answers.push_back(false);
    scan_.BUTTON_BACKUP->click();
    ASSERT_EQ(Questions(script_).size(), 1);
    EXPECT_TRUE(Questions(script_)[0].endsWith("already holds a bus backup.\nReplace it?"));
    // The link's transmit count equals the one taken before the click. Declining the replace
    // question therefore sent no frame to any drive.
    EXPECT_EQ(Link().txCount, tx);
}

// The dry run's table first, then the question; Yes restores only the drive that
// differs.
TEST_F(BusBackupWindow, RestoreShowsTheDifferencesAsksAndRestoresOnlyThatDrive) {
    BackupWithTheCore();
    const uint16_t original = bus_.Drive(3).Register(kMaxCurrent);
    // Drive 3's maximum current is raised by 50 after the backup, so exactly one drive differs
    // from it.
    bus_.Drive(3).SetRegister(kMaxCurrent, uint16_t(original + 50));
    // The logs are cleared so the write counts below count only what the restore does.
    bus_.ClearLogs();

    script_.files.push_back(Dir());
    script_.answers.push_back(false);  // not now
    scan_.BUTTON_RESTORE->click();
    // With No answered, only the dry run has happened. Drive 3 shows as different, with object
    // 1011 named in column 4, and no drive has received a write.
    EXPECT_EQ(Column(Table(), 2), (QStringList{"different", "unchanged", "unchanged"}));
    EXPECT_TRUE(Table()->item(0, 4)->text().contains("Different Object Value : 1011"));
    ASSERT_EQ(Questions(script_).size(), 1);
    EXPECT_EQ(Questions(script_)[0], "Restore 1 drive that differs from the backup?\nEach one is sent, stored and reset.");
    EXPECT_EQ(bus_.Writes(3) + bus_.Writes(5) + bus_.Writes(9), 0);

    script_.files.push_back(Dir());
    script_.answers.push_back(true);
    // The second restore is answered Yes. The table is rebuilt with only the differing drive, and
    // drive 3's register is back at its original value.
    scan_.BUTTON_RESTORE->click();
    EXPECT_EQ(script_.progressSeen.back(), "Bus Restore");
    EXPECT_EQ(scan_.BusBackup->windowTitle(), "Bus Restore");
    EXPECT_EQ(Column(Table(), 0), QStringList{"3"});
    EXPECT_EQ(Column(Table(), 2), QStringList{"restored"});
    EXPECT_EQ(bus_.Drive(3).Register(kMaxCurrent), original);
    EXPECT_EQ(bus_.Writes(5) + bus_.Writes(9), 0);
}

TEST_F(BusBackupWindow, ABadBackupIsRefusedWithTheReasonBeforeAnyTraffic) {
    BackupWithTheCore();
    // Appending CR LF to drive 3's configuration file changes its content. Its SHA-256 no longer
    // matches, and the restore is refused before any frame is sent.
    std::ofstream(folder_.Path("backup/node003-SN00000111.cfg"), std::ios::app) << "\r\n";
    const int tx = Link().txCount;
    script_.files.push_back(Dir());
    scan_.BUTTON_RESTORE->click();
    ASSERT_FALSE(script_.Messages().empty());
    EXPECT_TRUE(script_.Messages().back().startsWith("Unable to restore the bus backup!\n"));
    EXPECT_TRUE(script_.Messages().back().contains("SHA-256 differs"));
    EXPECT_EQ(script_.Last().icon, MessageIcon::Error);
    EXPECT_EQ(Link().txCount, tx);
    // The result window is not opened for a refused backup.
    EXPECT_FALSE(scan_.BusBackup->isVisible());
}

// The picture of the documentation, on a real desktop (scripts/window-shots.sh has the
// set-up): TQR_WINDOW_SHOTS=<folder> QT_QPA_PLATFORM=xcb ... --gtest_filter='*Picture'
TEST_F(BusBackupWindow, Picture) {
    const char* out = std::getenv("TQR_WINDOW_SHOTS");
    // The test runs only when the variable names an output folder. An empty value counts as unset.
    if (!out || !*out) GTEST_SKIP() << "TQR_WINDOW_SHOTS not set";
    BackupWithTheCore();
    // Two drives are changed before the restore: drive 3's maximum current and drive 9's serial
    // number. The dry-run table in the picture therefore shows changed drives.
    bus_.Drive(3).SetRegister(kMaxCurrent, uint16_t(bus_.Drive(3).Register(kMaxCurrent) + 50));
    bus_.Drive(9).SetRegister32(drive::kRegSerialNumber, 0x999);
    script_.files.push_back(Dir());
    // Up to two questions are answered No, so nothing is written while the window is on screen.
    script_.answers = {false, false};
    scan_.show();
    scan_.BUTTON_RESTORE->click();
    scan_.BusBackup->raise();
    scan_.BusBackup->activateWindow();
    QElapsedTimer t;
    t.start();
    // About 1.3 s of event processing in 20 ms steps lets the window map, raise and paint before
    // the grab.
    while (t.elapsed() < 1300) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    const QRect area = scan_.BusBackup->screen()->availableGeometry();
    // The result window's frame, decorations included, must fit inside the screen's available
    // area.
    EXPECT_TRUE(area.contains(scan_.BusBackup->frameGeometry()));
    QDir().mkpath(out);
    // grabWindow(0) captures the whole screen, so the picture includes the window manager's frame.
    scan_.BusBackup->screen()->grabWindow(0).save(QDir(out).filePath("TBUS_BACKUP.png"));
}

}  // namespace
