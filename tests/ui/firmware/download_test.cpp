// The firmware update window against an in-process virtual drive: the file checks, the
// filter pre-selection, the name check, the run with its gauge and messages, the
// configuration backup, and the main window's part (poll, other windows, reconnection).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "app/ui/FirmwareInstall.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OperateInstall.h"
#include "comm/CommSettings.h"
#include "common/ui/ScriptedPrompts.h"
#include "firmware/ui/TDOWNLOAD.h"
#include "model/ObjectDictionary.h"
#include "operate/ui/TDirect_CMD.h"
#include "tests/firmware/FirmwareFixture.h"
#include "tests/support/TestFiles.h"

namespace {

// Compared character for character, including the "\n\r" order.
const QString kWrongTarget =
    "The new firmware has not been designed for the target drive!\n\r"
    "Continuing could lead to an unusable drive. Continue anyway?";

// A run counts as having started flashing when any logged request falls within the flash
// registers, from the buffer through the erase result, both ends included.
bool TouchedFlash(const std::vector<sim::LoggedRequest>& log) {
    for (const auto& r : log)
        if (r.first >= drive::kRegFlashBuffer && r.first <= drive::kRegFlashEraseResult) return true;
    return false;
}

// Prompts that also try to close the window whenever a question is asked.
class ClosingPrompts : public ScriptedPrompts {
public:
    // The window to close on each question; while it is null, questions are answered without
    // closing anything.
    QWidget* window = nullptr;
    std::vector<bool> visibleAfterClose;
    // The close happens before the scripted answer is given. Each recorded visibility lets a test
    // confirm that the window refused to close during a run.
    bool Ask(const QString& text, const QString& title, MessageIcon icon) override {
        if (window) {
            window->close();
            visibleAfterClose.push_back(window->isVisible());
        }
        return ScriptedPrompts::Ask(text, title, icon);
    }
};

class Download : public ::testing::Test {
protected:
    // The virtual drive reports ZRB04_4 firmware. The quick timing and the no-op transfer wait
    // keep runs short. Connected is global, so it is zeroed on both entry and exit to keep one
    // test from leaking into the next.
    Download() : link(SimFixtureOptions().Firmware("ZRB04_4 V03.10.02")) {
        w.timing = QuickFlashTiming();
        w.transferWait = [](int) {};
        Connected = 0;
    }
    ~Download() override { Connected = 0; }
    // Writes the bytes into the test folder and returns the full path in the form the window's
    // file dialog hands back.
    QString File(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.Path(name);
        WriteBytes(path, bytes);
        return QString::fromStdString(path);
    }
    // The queued file answers the open dialog that BitBtn1Click raises.
    void Open(const QString& file) {
        prompts.files.push_back(file);
        w.BitBtn1Click();
    }

    // Members are built in the order declared, and w comes last. The window is therefore destroyed
    // before the prompts and the link it uses.
    FlashLink link;
    TestFolder dir{"fw-window"};
    ClosingPrompts prompts;
    TDOWNLOAD w;
};

TEST_F(Download, OpenDialogPreselectsTheFilterOfTheDrive) {
    struct Case {
        const char* systemCode;
        const char* filter;
    };
    // With an empty system code, the drive falls back to the TQRWx170 filter, the same one as
    // TQRWA170-1.
    for (Case c : {Case{"VJ4012-A", "Firmwares for VJ Series (ZRB06_4*.ebi)"},
                   {"TQRWA180-1", "Firmwares for TQRWx180 (ZRB04_4*.ebi)"},
                   {"TQRWA170-1", "Firmwares for TQRWx170 (ZRB05_4*.ebi)"},
                   {"", "Firmwares for TQRWx170 (ZRB05_4*.ebi)"}}) {
        // systemCode is read again at each open, so replacing the callable changes the drive seen
        // by the next click.
        w.systemCode = [&] { return QString(c.systemCode); };
        prompts.shown.clear();
        // No file is queued, so the dialog is cancelled and is the only prompt recorded.
        w.BitBtn1Click();  // cancelled: nothing changes
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.Last().selectedFilter, c.filter) << c.systemCode;
        EXPECT_EQ(prompts.Last().title, "Open Firmware File");
        // The filter list is the same for every drive; only the preselected entry changes.
        EXPECT_EQ(prompts.Last().text,
                  "Firmwares for TQRWx170 (ZRB05_4*.ebi);;Firmwares for TQRWx180 (ZRB04_4*.ebi);;"
                  "Firmwares for VJ Series (ZRB06_4*.ebi);;Firmwares for LN4C Series (ZRB9H_4*.ebi);;"
                  "All Firmwares (*.ebi)");
    }
}

TEST_F(Download, OpenShowsTheChecksumAndStartChecksTheFileAgain) {
    w.BitBtn2Click();
    EXPECT_EQ(prompts.Last().text, "Load a firmware file first!");
    EXPECT_EQ(prompts.Last().icon, MessageIcon::Error);

    std::vector<uint8_t> bytes = PatternFile(1);
    // The checksum is the little-endian word at offset 57344, so 0x34 followed by 0x12 is shown as
    // "1234".
    bytes[57344] = 0x34;
    bytes[57345] = 0x12;
    const QString file = File("ZRB04_402.ebi", bytes);
    Open(file);
    EXPECT_EQ(w.Edit2->text(), "1234");
    EXPECT_EQ(w.Edit1->text(), file);
    // Opening a file remembers its folder, with a trailing slash, as the firmware folder.
    EXPECT_EQ(QString::fromStdString(CommSettings::Folder(Settings().firmwareFolder)),
              QString::fromStdString(dir.Dir().string()) + "/");

    // Replaced on disk by a file of another size after Open.
    WriteBytes(file.toStdString(), std::vector<uint8_t>(57347));
    link.ClearLog();
    w.BitBtn2Click();
    EXPECT_EQ(prompts.Last().text, "Not a valid binary file!");
    EXPECT_EQ(prompts.Last().title, "System Message");
    EXPECT_TRUE(w.Edit1->text().isEmpty());
    EXPECT_TRUE(w.Edit2->text().isEmpty());
    EXPECT_TRUE(link.Log().empty());

    // A 57345-byte file is rejected at Open, so nothing is loaded and Start again asks for a file.
    Open(File("short.ebi", std::vector<uint8_t>(57345)));
    EXPECT_EQ(prompts.Last().text, "Not a valid binary file!");
    w.BitBtn2Click();
    EXPECT_EQ(prompts.Last().text, "Load a firmware file first!");
}

// The name check, and the run's messages, status and gauge.
TEST_F(Download, NameCheckThenUpdateWithGaugeAndStatus) {
    struct Case {
        const char* name;
        bool bootLoader;
        std::deque<bool> answers;
        bool asks;
        bool programs;
    };
    // Cases: a matching name programs without a question. A ZRB05 name on this drive asks first;
    // "no" stops the run and "yes" programs. A drive without application firmware is programmed
    // without a question.
    for (const Case& c : {Case{"ZRB04_402.ebi", false, {}, false, true}, Case{"ZRB05_402.ebi", false, {false}, true, false},
                          Case{"ZRB05_402.ebi", false, {true}, true, true}, Case{"ZRB05_402.ebi", true, {}, false, true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.bootLoader ? " boot loader" : ""));
        link.Drive().SetNoAppFirmware(c.bootLoader);
        // The file pattern is seeded from the previous case's prompt count, read before the list
        // is cleared.
        const std::vector<uint8_t> bytes = PatternFile(uint32_t(prompts.shown.size()));
        Open(File(c.name, bytes));
        prompts.shown.clear();
        prompts.answers = c.answers;
        link.ClearLog();
        w.show();
        // The close-on-question hook is armed only around Start, so only questions raised by the
        // run try to close the window.
        prompts.window = &w;
        w.BitBtn2Click();
        prompts.window = nullptr;
        // A question counts only if it is the first prompt of the run.
        const bool asked = !prompts.shown.empty() && prompts.shown.front().kind == ScriptedPrompts::Shown::Question;
        EXPECT_EQ(asked, c.asks);
        if (asked) {
            EXPECT_EQ(prompts.shown.front().text, kWrongTarget);
            EXPECT_EQ(prompts.shown.front().icon, MessageIcon::Warning);
        }
        // The window stayed open while the update ran.
        for (bool visible : prompts.visibleAfterClose) EXPECT_TRUE(visible);
        prompts.visibleAfterClose.clear();
        EXPECT_EQ(TouchedFlash(link.Log()), c.programs);
        if (c.programs) {
            EXPECT_EQ(prompts.Last().text, "Firmware downloaded succesfully!");
            EXPECT_EQ(prompts.Last().icon, MessageIcon::Information);
            EXPECT_EQ(w.STATUS->text(), "Download completed");
            EXPECT_EQ(w.CGauge1->value(), 100);
            // After programming, the virtual drive's flash checksum equals the file's
            // little-endian word at 57344, and its boot-loader flag is cleared.
            EXPECT_EQ(link.Drive().Flash().checksum, uint16_t(bytes[57344] | bytes[57345] << 8));
            EXPECT_FALSE(link.Drive().Flash().bootLoader);
        }
        EXPECT_TRUE(w.BitBtn1->isEnabled());
        EXPECT_TRUE(w.BitBtn2->isEnabled());
        w.hide();
    }
    w.show();
    // Each new showing starts afresh: the gauge is back at 0 and the status is empty.
    EXPECT_EQ(w.CGauge1->value(), 0);  // each showing starts afresh
    EXPECT_TRUE(w.STATUS->text().isEmpty());
    w.close();
    EXPECT_FALSE(w.isVisible());  // closes once nothing runs
}

TEST_F(Download, FailuresAreReportedAsSuch) {
    // This file's run must fail, with BEEF in the error text after the fixed prefix.
    Open(File("ZRB04_402.ebi", PatternFile(2, uint16_t(0xBEEF))));
    w.BitBtn2Click();
    EXPECT_TRUE(prompts.Last().text.startsWith("Error downloading firmware!\n\r")) << prompts.Last().text.toStdString();
    EXPECT_TRUE(prompts.Last().text.contains("BEEF"));
    EXPECT_EQ(prompts.Last().icon, MessageIcon::Error);
    EXPECT_EQ(w.STATUS->text(), "Error occurred");

    // When the drive gives no answer on the status register, the run reports a lost connection
    // instead.
    link.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegStatus));
    w.BitBtn2Click();
    EXPECT_EQ(prompts.Last().text, "Unable to establish a connection with the drive!");
}

TEST_F(Download, ConfigurationIsSavedBeforeAndSentBackAfter) {
    // A connected node is needed for the backup question; SelectDictionary(false) picks the
    // current object dictionary.
    Connected = 1;
    Link().nodeId = 1;
    SelectDictionary(false);
    // 777 is 0x0309, which is the form the saved file holds after "1010".
    link.Drive().SetRegister(0x1010, 777);  // a configurable object with a value of its own
    const std::vector<uint8_t> bytes = PatternFile(3);
    Open(File("ZRB04_402.ebi", bytes));
    prompts.shown.clear();
    const std::string saved = dir.Path("before.cfg");
    // The first yes asks for a backup and the queued path answers the save dialog; the second yes
    // sends the configuration back.
    prompts.answers = {true, true};
    prompts.files.push_back(QString::fromStdString(saved));
    w.BitBtn2Click();
    EXPECT_EQ(prompts.shown[0].kind, ScriptedPrompts::Shown::Question);
    EXPECT_EQ(prompts.shown[1].kind, ScriptedPrompts::Shown::SaveFile);
    // The window keeps itself on top: every box it raises (the backup question first)
    // is parented to it, never left under it; afterwards boxes go back to the active window.
    for (const auto& s : prompts.shown) EXPECT_EQ(s.owner, &w) << s.text.toStdString();
    // Once the run is over, the window no longer owns prompts.
    EXPECT_EQ(PromptOwner(), nullptr);
    const std::string text = ReadFileText(saved);
    ASSERT_NE(text.find("TQR MODBUS MON"), std::string::npos);
    EXPECT_NE(text.find("\n1010 0309 "), std::string::npos);  // 777, as the file writes it
    EXPECT_EQ(link.Drive().Flash().checksum, uint16_t(bytes[57344] | bytes[57345] << 8));
    bool restored = false;
    for (const auto& s : prompts.shown)
        if (s.text == "Send the saved configuration back to the drive?") restored = true;
    EXPECT_TRUE(restored);
    EXPECT_EQ(w.STATUS->text(), "Configuration restored");
    // The saved value went back after the final order.
    const auto log = link.Log();
    bool finalSeen = false, sentBack = false;
    for (const auto& r : log) {
        // Function 16 frames carry their first value in bytes 7 (high) and 8 (low). A write of
        // 0x01, 0x00 to flash control marks the point after which a write counts as the restore.
        if (r.function == 16 && r.first == drive::kRegFlashControl && r.frame[8] == 0x00 && r.frame[7] == 0x01)
            finalSeen = true;
        // The restore is proven only by a write of 777 to 0x1010 that comes after that point.
        if (finalSeen && r.function == 16 && r.first == 0x1010 && (r.frame[7] << 8 | r.frame[8]) == 777) sentBack = true;
    }
    EXPECT_TRUE(sentBack);

    // Asked for a copy, then cancelled the file dialog: nothing is flashed.
    prompts.shown.clear();
    // Yes to the backup, but no file is queued, so the save dialog is cancelled and the run stops
    // before any flash access.
    prompts.answers = {true};
    link.ClearLog();
    w.BitBtn2Click();
    EXPECT_FALSE(TouchedFlash(link.Log()));
}

TEST_F(Download, MainWindowStopsItsPollClosesDriveWindowsAndReconnects) {
    // The real main form, with the operate and firmware windows installed, so the menu action
    // opens the download window modally.
    TForm1 form(nullptr);
    const OperateWindows operate = InstallOperateWindows(form);
    const LazyWindow<TDOWNLOAD> window = InstallFirmwareWindows(form).download;
    window->timing = QuickFlashTiming();
    ASSERT_TRUE(form.findChild<QAction*>("FirmwareUpdate1"));
    EXPECT_EQ(form.findChild<QToolButton*>("BitBtn10")->text(), "Fw Update");
    form.MOD_ID->setValue(1);
    form.Connect();
    ASSERT_EQ(Connected, 1);
    const QString before = form.Edit5->text();
    operate.directCmd->show();
    form.Timer1->start();
    const std::vector<uint8_t> bytes = PatternFile(4);
    prompts.files.push_back(File("ZRB04_402.ebi", bytes));
    bool pollStopped = false, directClosed = false;
    int node = 0;
    // Queued on the download window, so this runs once its modal loop has started. That lets the
    // checks see the main window's state while the update is open.
    QTimer::singleShot(0, window, [&] {
        pollStopped = !form.Timer1->isActive();
        directClosed = !operate.directCmd->isVisible();
        node = window->CSpinEdit1->value();
        window->BitBtn1Click();
        window->BitBtn2Click();
        // accept hands control back to the main window, which must restart its poll and keep the
        // connection.
        window->accept();
    });
    form.findChild<QAction*>("FirmwareUpdate1")->trigger();
    EXPECT_TRUE(pollStopped);
    EXPECT_TRUE(directClosed);
    EXPECT_EQ(node, 1);
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(Connected, 1);
    const uint16_t checksum = uint16_t(bytes[57344] | bytes[57345] << 8);
    // After the update, the main window's firmware field starts with the checksum text of the new
    // firmware.
    EXPECT_TRUE(form.Edit5->text().startsWith(QString::fromStdString(ChecksumText(checksum))))
        << form.Edit5->text().toStdString() << " was " << before.toStdString();
    form.Timer1->stop();
    form.Disconnect();
}

// A picture of the window half-way through an update: TQR_FW_SCREENSHOTS=DIR.
TEST_F(Download, ScreenshotWhenAsked) {
    const char* dirName = std::getenv("TQR_FW_SCREENSHOTS");
    if (!dirName) GTEST_SKIP() << "set TQR_FW_SCREENSHOTS to a folder to save the picture";
    Open(File("ZRB04_402.ebi", PatternFile(5)));
    // Shows a readable path in the picture instead of the temporary one.
    w.Edit1->setText("/home/service/firmware/ZRB04_402.ebi");
    w.show();
    bool saved = false;
    // Offline, each block waits through the run's wait: take the picture there once the
    // gauge is at 40 %, as the user sees the window then.
    Link().offline = 1;
    prompts.answers = {true};  // offline the drive's firmware text is empty
    // Takes the picture only once, at the first wait with the gauge at 40 or more. Processing
    // events first lets the window repaint before it is grabbed.
    w.timing.wait = [&](int) {
        if (saved || w.CGauge1->value() < 40) return;
        QApplication::processEvents();
        saved = w.grab().save(QDir(dirName).filePath("firmware_update.png"));
    };
    w.BitBtn2Click();
    Link().offline = 0;
    EXPECT_TRUE(saved);
    EXPECT_EQ(prompts.Last().text, "Firmware downloaded succesfully!");
}

}  // namespace
