// The scan, device configuration and protocol test windows, driven as a technician
// would, on a bus of virtual drives.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include "common/ui/ScriptedPrompts.h"
#include "config/ui/TCONFIG_DEVICE.h"
#include "config/ui/TSCAN_NET.h"
#include "config/ui/TSRVC.h"
#include "drive/Registers.h"
#include "tests/config/bus_fixture.h"

namespace {

// Returns the text of every item in list order.
QStringList Lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

struct ScanWindow {
    // config is declared before scan, so it is constructed first and can be handed to the scan
    // window. The store timing and verify timeout apply to every configuration dialog these tests
    // open.
    explicit ScanWindow(BusFixture& f) : config(f.engine, f.settings), scan(f.engine, f.settings, &config) {
        config.storeTiming = {0, 0, 0};
        config.verifyTimeoutMs = 2000;
    }
    // Sets the node range and the two scan options. With CURR_BAUD off the scan tries several
    // rates: in the all-rates test, nodes 1 to 6 give a progress maximum of 24, which is 6 nodes ×
    // 4 rates.
    void Range(int first, int last, bool stopFirst, bool currentBaud) {
        scan.S_NODEID->setValue(first);
        scan.E_NODEID->setValue(last);
        scan.STOP_FIRST->setChecked(stopFirst);
        scan.CURR_BAUD->setChecked(currentBaud);
    }
    // Sets the current row and also marks that item selected, so Configure sees row as chosen.
    void Select(int row) {
        scan.ListBox1->setCurrentRow(row);
        scan.ListBox1->item(row)->setSelected(true);
    }
    TCONFIG_DEVICE config;
    TSCAN_NET scan;
};

TEST(ScanWindow, ListsThreeDrivesAndEndsReadyForTheNextScan) {
    // Three drives. The first keeps the fixture's default system code, and the other two give
    // their own.
    BusFixture f({{.node = 2}, {.node = 11, .systemCode = "LN4C-22"}, {.node = 19, .systemCode = "TQR-S60"}});
    ScriptedPrompts script;
    ScanWindow w(f);
    // Window tests and the main window find the windows by their class names.
    EXPECT_EQ(w.scan.objectName(), "TSCAN_NET");
    EXPECT_EQ(w.config.objectName(), "TCONFIG_DEVICE");
    EXPECT_EQ(TSRVC(f.engine).objectName(), "TSRVC");
    // Scans nodes 1 to 20 at the tool's current rate without stopping at the first find. All three
    // drives are listed, and the progress bar ends at 20 of 20.
    w.Range(1, 20, false, true);
    w.scan.BUTTON_SCAN->click();

    EXPECT_EQ(Lines(w.scan.ListBox1), (QStringList{"Id: 002 : VJ4012-A", "Id: 011 : LN4C-22", "Id: 019 : TQR-S60"}));
    EXPECT_EQ(w.scan.Label3->text(), "Devices found!");
    EXPECT_EQ(w.scan.ProgressBar1->value(), 20);
    EXPECT_EQ(w.scan.ProgressBar1->maximum(), 20);
    EXPECT_FALSE(w.scan.BUTTON_SCAN->isHidden());
    EXPECT_TRUE(w.scan.BUTTON_ABORT->isHidden());
    EXPECT_TRUE(w.scan.GroupBox1->isEnabled());
    EXPECT_TRUE(script.shown.empty());
    EXPECT_EQ(f.link.responseTimeoutMs, 1500);

    // "&Configure" needs a selected, configurable drive.
    w.scan.BUTTON_CONF->click();
    // Configure with no selection stops at an information message before touching the bus.
    EXPECT_EQ(script.Last().text, "Select a node first!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Information);
    // Row 2 holds node 19, whose system code Configure refuses with an error.
    w.Select(2);
    w.scan.BUTTON_CONF->click();
    EXPECT_EQ(script.Last().text, "Cannot configure the drive!\nNot an DALK VJ or LN4C Device!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);

    // The screenshot is taken only when TQR_SCREENSHOT_DIR is set.
    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        w.scan.show();  // showing empties the list: scan again on screen
        w.scan.BUTTON_SCAN->click();
        w.Select(1);
        QApplication::processEvents();
        w.scan.grab().save(QString(dir) + "/scan.png");
    }
}

TEST(ScanWindow, AllRatesScanFindsThe57600DriveAndConfigureOpensAtItsRate) {
    // The drive is at 57600 bit/s while the tool is at 19200. Only a scan that tries other rates
    // can reach it.
    BusFixture f({{.node = 4, .baud = 57600}}, /*toolBaud=*/19200);
    ScriptedPrompts script;
    ScanWindow w(f);
    w.Range(1, 6, true, false);
    QStringList progress;
    // The label text is captured at every progress step, because the scan overwrites it as it
    // goes.
    QObject::connect(w.scan.ProgressBar1, &QProgressBar::valueChanged,
                     [&] { progress << w.scan.Label3->text(); });
    w.scan.BUTTON_SCAN->click();

    EXPECT_EQ(Lines(w.scan.ListBox1), QStringList{"Id: 004 : VJ4012-A"});
    EXPECT_TRUE(progress.contains("Searching for node: 6 at 115.2k"));
    EXPECT_EQ(w.scan.ProgressBar1->maximum(), 24);
    // After the scan, both the tool's stored rate and the port are back at 19200.
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(19200));
    EXPECT_EQ(f.port.BaudRate(), 19200u);

    // While the dialog is open the tool talks at 57.6K; afterwards it is back at 19.2K.
    uint32_t rateWhileOpen = 0;
    QString nodeShown, baudShown;
    // Runs once the configuration dialog's event loop starts. It reads the port rate and the shown
    // fields, then rejects so the click returns.
    QTimer::singleShot(0, [&] {
        rateWhileOpen = f.port.BaudRate();
        nodeShown = w.config.NODE_ID->text();
        baudShown = w.config.BAUD_RATE->currentText();
        w.config.reject();
    });
    w.Select(0);
    w.scan.BUTTON_CONF->click();
    EXPECT_EQ(rateWhileOpen, 57600u);
    EXPECT_EQ(nodeShown, "4");
    EXPECT_EQ(baudShown, "57.6K");
    EXPECT_EQ(f.port.BaudRate(), 19200u);
    EXPECT_TRUE(script.shown.empty());
}

TEST(ScanWindow, AbortStopsTheScanAndTheWindowCannotCloseWhileScanning) {
    // The only drive sits at node 127, the end of the range, so the scan is still running when the
    // 150 ms timer fires.
    BusFixture f({BusDrive{.node = 127}});
    ScriptedPrompts script;
    ScanWindow w(f);
    w.Range(1, 127, true, true);
    bool hiddenScanButton = false, closedWhileScanning = false;
    // The timer fires from the event loop the scan keeps running. From there it observes the
    // scanning state, tries a close, and aborts part way.
    QTimer::singleShot(150, [&] {
        hiddenScanButton = w.scan.BUTTON_SCAN->isHidden() && !w.scan.GroupBox1->isEnabled();
        closedWhileScanning = w.scan.close();  // refused while scanning
        w.scan.BUTTON_ABORT->click();
    });
    QElapsedTimer clock;
    clock.start();
    w.scan.BUTTON_SCAN->click();

    // The elapsed-time bound shows the abort ended the scan early rather than after the full
    // range.
    EXPECT_LT(clock.elapsed(), 1500);  // a full pass would take over 6 s
    EXPECT_TRUE(hiddenScanButton);
    EXPECT_FALSE(closedWhileScanning);
    EXPECT_TRUE(w.scan.Scan().Aborted());
    EXPECT_EQ(w.scan.ListBox1->count(), 0);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Last().text, "No device found!");
    EXPECT_EQ(w.scan.Label3->text(), "No device found!");
    EXPECT_FALSE(w.scan.BUTTON_SCAN->isHidden());
    EXPECT_EQ(f.link.singleTry, 0);
}

struct ConfigDialog : ::testing::Test {
    // Sets up one drive at node 5 and 57600 bit/s with the indexing preset. Working cycle 0x21 is
    // expected to be shown as "#021 : Indexing". The entry describes it as a configurable scan
    // result found at the tool's current rate.
    ConfigDialog() : f({{.node = 5, .baud = 57600, .preset = "indexing"}}), dialog(f.engine, f.settings) {
        dialog.storeTiming = {0, 0, 0};
        dialog.verifyTimeoutMs = 2000;
        f.bus.Drive().SetRegister(drive::kRegWorkingCycle, 0x21);
        entry.NodeId = 5;
        entry.BaudStep = kScanCurrentRateStep;
        entry.Configurable = 1;
    }
    BusFixture f;
    TCONFIG_DEVICE dialog;
    ScanResult entry;
    ScriptedPrompts script;
};

TEST_F(ConfigDialog, ShowsTheDrivesSettingsAndItsWorkingCycles) {
    ASSERT_TRUE(dialog.FormShow(entry));
    EXPECT_EQ(dialog.NODE_ID->value(), 5);
    EXPECT_EQ(dialog.BAUD_RATE->currentText(), "57.6K");
    // Four working-cycle items are expected, starting at "#020 : No Cycle".
    ASSERT_EQ(dialog.WKC->count(), 4);
    EXPECT_EQ(dialog.WKC->itemText(0), "#020 : No Cycle");
    EXPECT_EQ(dialog.WKC->currentText(), "#021 : Indexing");
    dialog.FormClose();

    // A drive that is gone: each failed read says so and the dialog does not stay.
    f.link.responseTimeoutMs = 100;
    // Node 6 has no drive. With the 100 ms timeout each of the three reads times out and reports,
    // and FormShow returns false.
    entry.NodeId = 6;
    EXPECT_FALSE(dialog.FormShow(entry));
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"Unable to get Node Id!", "Unable to get Baud Rate!",
                                                       "Unable to get Working Cycle!"}));
}

TEST_F(ConfigDialog, NodeChangeStoredThenResetAndConfirmedAtTheNewNode) {
    ASSERT_TRUE(dialog.FormShow(entry));
    // Node 12 and working-cycle item 3 are chosen. The drive later holds that cycle as 0x23.
    dialog.NODE_ID->setValue(12);
    dialog.WKC->setCurrentIndex(3);
    script.answers = {true, true};  // store, then reset and verify
    dialog.BitBtn1->click();

    // Four prompts are expected: the store question, the stored message, the reset question, and
    // the confirmation at the new node.
    ASSERT_EQ(script.shown.size(), 4u);
    EXPECT_EQ(script.shown[0].text, "Are you sure to store new configuration?");
    EXPECT_EQ(script.shown[0].title, "System Request");
    EXPECT_EQ(script.shown[1].text, "New configuration stored succesfully!\nReset drive to makes it active.");
    EXPECT_EQ(script.shown[2].kind, ScriptedPrompts::Shown::Question);
    EXPECT_EQ(script.shown[3].text, "The drive answers at node 12 at 57.6K bit/s.");
    EXPECT_EQ(f.bus.Drive().Node(), 12);
    EXPECT_EQ(f.bus.Drive().Register(drive::kRegWorkingCycle), 0x23);
    EXPECT_EQ(entry.NodeId, 12);  // the scan list follows the drive
    dialog.FormClose();
}

TEST_F(ConfigDialog, DecliningTheResetLeavesTheDriveAsTheStoreLeftIt) {
    ASSERT_TRUE(dialog.FormShow(entry));
    dialog.NODE_ID->setValue(12);
    // Yes to the store and No to the reset, so only three prompts appear.
    script.answers = {true, false};
    dialog.BitBtn1->click();
    EXPECT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(f.bus.Drive().Node(), 5);  // active only after a reset
    EXPECT_EQ(entry.NodeId, 5);

    // 115.2K cannot be stored; No to the question writes nothing.
    f.bus.Drive().ClearRequestLog();
    // Item 0 is 115.2K, which is refused with a message before any question is asked.
    dialog.BAUD_RATE->setCurrentIndex(0);
    dialog.BitBtn1->click();
    EXPECT_EQ(script.Last().text, "Baud Rate 115.2K is not yet supported! Select a lower speed.");
    dialog.BAUD_RATE->setCurrentIndex(3);
    dialog.BitBtn1->click();  // no answer queued: No
    // The request log was cleared before these clicks. It stays empty, so neither the refused rate
    // nor the declined store reached the drive.
    EXPECT_TRUE(f.bus.Drive().RequestLog().empty());
}

TEST_F(ConfigDialog, BitRateChangeFollowsTheDriveToItsNewRateUntilTheDialogCloses) {
    ASSERT_TRUE(dialog.FormShow(entry));
    dialog.BAUD_RATE->setCurrentIndex(2);  // 38.4K
    script.answers = {true, true};
    dialog.BitBtn1->click();
    EXPECT_EQ(script.Last().text, "The drive answers at node 5 at 38.4K bit/s.");
    EXPECT_EQ(f.bus.Drive().BaudRate(), 38400u);
    // The entry's BaudStep takes the chosen item's index, 2, so the scan list follows the drive's
    // new rate.
    EXPECT_EQ(entry.BaudStep, 2);
    EXPECT_EQ(f.port.BaudRate(), 38400u);
    // Closing the dialog returns the tool to the rate it had before, 57600, both in the settings
    // and on the port.
    dialog.FormClose();
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(57600));
    EXPECT_EQ(f.port.BaudRate(), 57600u);
}

// A drive at 9600 bit/s (found by a scan at the tool's current rate) answers a bit-rate
// code the list has no item for: it is shown as unknown, not as the list's first rate,
// and a node change is still stored, leaving the drive's bit rate as it is.
TEST(ConfigDialogUnknownRate, ShowsTheRateAsUnknownAndStoresANodeChange) {
    // Both the drive and the tool are at 9600, a rate with no item in the dialog's list.
    BusFixture f({{.node = 5, .baud = 9600, .preset = "indexing"}}, /*toolBaud=*/9600);
    ScriptedPrompts script;
    TCONFIG_DEVICE dialog(f.engine, f.settings);
    dialog.storeTiming = {0, 0, 0};
    dialog.verifyTimeoutMs = 2000;
    ScanResult entry;
    entry.NodeId = 5;
    entry.BaudStep = kScanCurrentRateStep;
    entry.Configurable = 1;
    ASSERT_TRUE(dialog.FormShow(entry));
    // The drive's rate code 4 is shown as an extra item rather than mapped to a listed rate.
    EXPECT_EQ(dialog.BAUD_RATE->currentText(), "Unknown (code 4)");
    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        dialog.show();
        QApplication::processEvents();
        dialog.grab().save(QString(dir) + "/device_config.png");
        dialog.hide();
    }

    dialog.NODE_ID->setValue(12);
    script.answers = {true, true};
    dialog.BitBtn1->click();
    // Yes to both the store and the reset. The confirmation names the new node but keeps the bit
    // rate unnamed.
    EXPECT_EQ(script.Messages(), (std::vector<QString>{"New configuration stored succesfully!\nReset drive to makes it active.",
                                                       "The drive answers at node 12 at its unchanged bit rate."}));
    EXPECT_EQ(f.bus.Drive().Node(), 12);
    EXPECT_EQ(f.bus.Drive().BaudRate(), 9600u);
    EXPECT_EQ(entry.NodeId, 12);
    // Every request that is not a function 3 read is checked, and none may address the bit-rate
    // code register.
    for (const auto& r : f.bus.Drive().RequestLog())
        EXPECT_FALSE(r.function != 3 && r.first == drive::kRegBitRateCode) << "bit rate written";
    dialog.FormClose();

    // A known rate chosen in its place is stored as before; the extra item goes when the
    // dialog shows a drive with a known rate.
    EXPECT_EQ(f.settings.baudIndex, BaudIndexOf(9600));
    entry.NodeId = 12;
    ASSERT_TRUE(dialog.FormShow(entry));
    EXPECT_EQ(dialog.BAUD_RATE->count(), 5);
    dialog.BAUD_RATE->setCurrentIndex(3);  // 19.2K
    script.answers = {true, false};
    dialog.BitBtn1->click();
    // The store was answered Yes and the reset No. The low byte of the bit-rate code register
    // already holds 3, the code for the chosen item 3.
    EXPECT_EQ(f.bus.Drive().Register(drive::kRegBitRateCode) & 0xFF, 3);
}

struct ProtocolWindow : ::testing::Test {
    // One drive at node 1, tested through the protocol window alone.
    ProtocolWindow() : f({BusDrive{.node = 1}}), w(f.engine) {}
    BusFixture f;
    TSRVC w;
    ScriptedPrompts script;
};

TEST_F(ProtocolWindow, ReadsAndWritesWithEachFunction) {
    auto& drive = f.bus.Drive();
    // Register 1010h holds 500, shown as 1F4H by the read.
    drive.SetRegister(0x1010, 0x01F4);
    EXPECT_TRUE(w.RadioButton1->isChecked());
    // The value field is read-only in read mode, never disabled (a greyed-out value
    // read is hard to read).
    EXPECT_TRUE(w.Edit1->isEnabled());
    EXPECT_TRUE(w.Edit1->isReadOnly());
    EXPECT_EQ(w.Edit2->text(), "0000");

    w.Edit2->setText("1010");
    w.RB1->click();
    w.BitBtn1->click();
    EXPECT_EQ(w.Edit1->text(), "500 (1F4H)");
    // The frame is node 01, function 03, index 10 10, count 00 01, followed by the two CRC bytes.
    EXPECT_EQ(w.TX_Data->text().toStdString(), " 01 03 10 10 00 01 81 0F");
    EXPECT_TRUE(w.RX_Data->text().startsWith(" 01 03 02 01 F4"));

    // 06: one register, the two-word choice is off.
    w.RadioButton2->click();
    EXPECT_FALSE(w.Edit1->isReadOnly());
    EXPECT_TRUE(w.Edit1->text().isEmpty());
    EXPECT_TRUE(w.RB1->isChecked());
    EXPECT_FALSE(w.RB2->isEnabled());
    // "FFH" is read as hex 255, so the write puts 0x00FF in the single register.
    w.Edit1->setText("FFH");
    w.BitBtn1->click();
    EXPECT_EQ(drive.Register(0x1010), 0x00FF);
    // A function 06 frame is 8 bytes: node, function, two index bytes, two value bytes and two CRC
    // bytes.
    EXPECT_EQ(w.TX_Data->text().split(' ', Qt::SkipEmptyParts).size(), 8);
    EXPECT_TRUE(w.TX_Data->text().startsWith(" 01 06 10 10 00 FF"));

    // 16 with two registers: the high word first.
    w.Edit2->setText("1015");
    w.RadioButton3->click();
    EXPECT_TRUE(w.RB2->isEnabled());
    w.RB2->click();
    w.Edit1->setText("FFH");
    w.BitBtn1->click();
    // Two registers carry 0x000000FF as 0000 then 00FF. The frame is 13 bytes with a byte count of
    // 04 and the CRC.
    EXPECT_EQ(drive.Register32(0x1015), 0xFFu);
    EXPECT_TRUE(w.TX_Data->text().startsWith(" 01 10 10 15 00 02 04 00 00 00 FF"));
    EXPECT_EQ(w.TX_Data->text().split(' ', Qt::SkipEmptyParts).size(), 13);
    EXPECT_TRUE(w.RX_Data->text().startsWith(" 01 10 10 15 00 02"));
    EXPECT_TRUE(script.shown.empty());
}

TEST_F(ProtocolWindow, FailuresAndBadFieldsSayWhat) {
    // A 100 ms timeout lets the read of the empty node fail quickly.
    f.link.responseTimeoutMs = 100;
    f.bus.Drive().SetRegister(0x1010, 0x01F4);
    w.Edit2->setText("1010");
    w.RB1->click();
    w.BitBtn1->click();
    ASSERT_EQ(w.Edit1->text(), "500 (1F4H)");
    w.CSpinEdit1->setValue(9);  // nobody there
    w.BitBtn1->click();
    EXPECT_EQ(script.Last().text, "System not ready!");
    EXPECT_TRUE(w.Edit1->text().isEmpty());  // the earlier value is not shown as if read now
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    // The sent frame stays visible. Only the answer field is empty.
    EXPECT_FALSE(w.TX_Data->text().isEmpty());
    EXPECT_TRUE(w.RX_Data->text().isEmpty());

    w.Edit2->setText("XYZ");
    w.BitBtn1->click();
    // A non-hex index is refused with kBadIndex before anything is sent.
    EXPECT_EQ(script.Last().text.toStdString(), protomsg::kBadIndex);

    w.Edit2->setText("1010");
    w.RadioButton2->click();
    const std::size_t shown = script.shown.size();
    w.BitBtn1->click();  // empty value: nothing happens
    EXPECT_EQ(script.shown.size(), shown);
    w.Edit1->setText("12Q");
    w.BitBtn1->click();
    // "12Q" is not a number, so the value is refused with kBadValue.
    EXPECT_EQ(script.Last().text.toStdString(), protomsg::kBadValue);

    if (const char* dir = std::getenv("TQR_SCREENSHOT_DIR")) {
        w.show();
        w.RadioButton1->click();
        w.CSpinEdit1->setValue(1);
        w.BitBtn1->click();  // a good read, shown in the read-only field
        QApplication::processEvents();
        w.grab().save(QString(dir) + "/protocol_test.png");
    }
}

}  // namespace
