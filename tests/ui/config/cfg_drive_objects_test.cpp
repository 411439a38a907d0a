// The drive objects window against the virtual drive: list lines, editing, Get and Send
// with failing objects, the bit-field pages, Store and Restore.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>

#include "config/BitFields.h"
#include "config/ui/TConfig_Drv.h"
#include "drive/Registers.h"
#include "tests/ui/config/cfg_window_fixture.h"

namespace {

// The links report node 1 and system code "VJ4012-A". Every other link keeps its default.
MainWindowLinks ObjectsWindowLinks() {
    MainWindowLinks l;
    l.node = [] { return 1; };
    l.systemCode = [] { return QString("VJ4012-A"); };
    return l;
}

// Row maps an object index to its row in the object table. Cache returns that row's cache entry by
// reference, so tests can set values before the window fills its lists.
int Row(int32_t index) { return FindObjectRow(index); }
ObjectCacheEntry& Cache(int32_t index) { return ObjectValueCache[std::size_t(Row(index))]; }

TEST(ConfigDrv, ListLinesShowCacheFloatsAndAliases) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    // The cache is set before FillObjectLists, so the built lines show these values and the check
    // mark.
    Cache(0x1010).intValue = 500;
    Cache(0x1010).selected = 1;
    Cache(0x2246).floatValue = 0.125f;
    // The alias text appears as the name on the 0000 line of list 6.
    SetAliasText(16, "Speed set");
    w.FillObjectLists();
    EXPECT_EQ(LineOf(w.List(0), "1010"), "1010  Min_Current                  = 500 (1F4H)");
    EXPECT_EQ(ItemOf(w.List(0), "1010")->checkState(), Qt::Checked);
    EXPECT_EQ(LineOf(w.List(3), "2246"), "2246  Impact_Factor                = 0.125");
    EXPECT_EQ(LineOf(w.List(6), "0000"), "0000  Speed set                    = 0 (0H)");
    EXPECT_TRUE(LineOf(w.List(0), "1008").isEmpty());  // read-only objects are not listed
    EXPECT_EQ(w.PageControl2->tabText(1), "Elec. Gear");
    EXPECT_FALSE(LineOf(w.List(1), "1030").isEmpty());  // Motor_Gear_Ratio under Elec. Gear

    // The filter narrows the lists by name or index as the user types.
    w.FilterEdit->setText("min_");
    EXPECT_FALSE(ItemOf(w.List(0), "1010")->isHidden());
    EXPECT_TRUE(ItemOf(w.List(0), "1011")->isHidden());
    w.FilterEdit->setText("2246");
    EXPECT_FALSE(ItemOf(w.List(3), "2246")->isHidden());
    // Typing "2246" hides 1010: each filter change is applied to every list, not only the active
    // one.
    EXPECT_TRUE(ItemOf(w.List(0), "1010")->isHidden());
}

TEST(ConfigDrv, EditParsesRefusesAndMarks) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    w.FillObjectLists();
    w.List(0)->setCurrentItem(ItemOf(w.List(0), "1010"));
    // Input "1F4h" is read as hex 500. Input "70000" is above 65535 and does not fit one register,
    // so the second double click refuses it.
    s.prompts.inputs = {QString("1F4h"), QString("70000"), QString("0")};
    w.ListaDblClick(w.List(0));
    EXPECT_EQ(Cache(0x1010).intValue, 500);
    EXPECT_EQ(Cache(0x1010).selected, 1);
    EXPECT_EQ(LineOf(w.List(0), "1010"), "1010  Min_Current                  = 500 (1F4H)");
    w.ListaDblClick(w.List(0));  // one register: refused
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Warning);
    EXPECT_EQ(Cache(0x1010).intValue, 500);
    // Unselecting and refilling gives a clean row, so the next edit's effect on the mark is
    // visible.
    Cache(0x1010).selected = 0;
    w.FillObjectLists();
    w.List(0)->setCurrentItem(ItemOf(w.List(0), "1010"));
    s.prompts.inputs = {QString("500")};  // unchanged text: nothing happens
    w.ListaDblClick(w.List(0));
    EXPECT_EQ(Cache(0x1010).selected, 0);

    // An edit on the Settings tab refreshes the bit-field pages.
    w.List(5)->setCurrentItem(ItemOf(w.List(5), "2202"));
    s.prompts.inputs = {QString("8000H")};
    w.ListaDblClick(w.List(5));
    // 8000H sets bit 15 alone, so only checkbox 15 of the working-settings page is ticked.
    EXPECT_TRUE(w.DWS_B[15]->isChecked());
    EXPECT_EQ(w.GroupBox4->title(), "Drive_Working_Settings (8000H)");
}

TEST(ConfigDrv, GetWithAFailingObjectReportsAndUnselectsIt) {
    DriveSession s;
    s.Drive().SetRegister(0x1010, 777);
    s.Drive().SetRegisterFloat(0x2246, 2.5f);
    // Exception code 2 on 1011h fails that object's read only. The other objects are still read.
    s.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 2, .reg = 0x1011});
    Cache(0x1011).selected = 1;
    Cache(0x1011).intValue = 9;
    TConfig_Drv w(ObjectsWindowLinks());
    w.BitBtn2Click();
    EXPECT_EQ(Cache(0x1010).intValue, 777);
    EXPECT_EQ(Cache(0x2246).floatValue, 2.5f);
    EXPECT_EQ(Cache(0x1011).intValue, 9);  // not read: keeps its value, never a made-up 0
    EXPECT_EQ(Cache(0x1011).selected, 0);
    ASSERT_FALSE(s.prompts.shown.empty());
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Warning);
    EXPECT_EQ(s.prompts.Last().text.toStdString(),
              std::string(kGetReportHeader) + "1011 Max_Current\r\n" + kGetUnselectedNote);
    EXPECT_EQ(ItemOf(w.List(0), "1011")->checkState(), Qt::Unchecked);
    EXPECT_EQ(LineOf(w.List(0), "1010"), "1010  Min_Current                  = 777 (309H)");

    // Modified only: rows whose cached value is not what was read.
    Cache(0x1010).intValue = 778;
    w.FillObjectLists();
    w.ModifiedOnly->setChecked(true);
    // 1010 now differs from the 777 that was read, so it stays visible. 1012 still matches and is
    // hidden.
    EXPECT_FALSE(ItemOf(w.List(0), "1010")->isHidden());
    EXPECT_TRUE(ItemOf(w.List(0), "1012")->isHidden());
}

TEST(ConfigDrv, GetSucceedsAndNoConnectionStops) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    w.BitBtn2Click();
    EXPECT_EQ(s.prompts.Last().text, "Drive Objects uploaded succesfully!");
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Information);
    // No reply on the firmware text register makes the connection step fail, and an error is shown
    // instead of the upload.
    s.Drive().AddFault({.kind = sim::FaultKind::NoReply, .reg = drive::kRegFirmwareText});
    w.BitBtn2Click();
    EXPECT_EQ(s.prompts.Last().text, "Unable to establish a connection with the drive!");
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Error);
}

TEST(ConfigDrv, GetCanBeCancelledAndADeadDriveEndsItAtOnce) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    // The progress is cancelled at step 3, so the warning counts 3 completed objects.
    s.prompts.cancelProgressAtStep = 3;
    w.BitBtn2Click();
    EXPECT_EQ(s.prompts.progressSeen, (std::vector<QString>{"Get from Drive"}));
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Warning);
    EXPECT_NE(s.prompts.Last().text.indexOf("Cancelled after 3 of"), -1) << s.prompts.Last().text.toStdString();

    // The drive falls silent: two objects without a byte of answer, then the window says so
    // and asks the main window to disconnect.
    s.prompts.cancelProgressAtStep = -1;
    bool dropped = false;
    MainWindowLinks links = ObjectsWindowLinks();
    links.connectionLost = [&] { dropped = true; };
    TConfig_Drv w2(links);
    // A short timeout and settle time make the silent objects fail fast. settleQuietMs is set back
    // to -1 after the click.
    Link().responseTimeoutMs = 50;
    Engine().timing.settleQuietMs = 10;
    // Two objects in a row, 1012h and 1013h, give no reply.
    s.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x1012));
    s.Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, 0x1013));
    s.Drive().ClearRequestLog();
    w2.BitBtn2Click();
    Engine().timing.settleQuietMs = -1;
    EXPECT_TRUE(dropped);
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Error);
    EXPECT_EQ(s.prompts.Last().text.left(27), "Connection with drive lost!");
    ASSERT_FALSE(s.Drive().RequestLog().empty());
    EXPECT_EQ(s.Drive().RequestLog().back().first, 0x1013);  // nothing asked after the second silent object
}

TEST(ConfigDrv, SendGoesOnAfterAFailingObject) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    w.FillObjectLists();
    w.BitBtn1Click();
    EXPECT_EQ(s.prompts.Last().text, "No object selected!");

    for (int32_t index : {0x1010, 0x1011, 0x1012}) {
        Cache(index).selected = 1;
        // Each value is the index's low byte: 0x10, 0x11 and 0x12.
        Cache(index).intValue = index & 0xFF;
    }
    Cache(0x2246).selected = 1;
    Cache(0x2246).floatValue = 1.5f;
    w.FillObjectLists();
    // Exception 3 on 1011h fails that write alone. The send continues with the other selected
    // objects.
    s.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 3, .reg = 0x1011});
    s.Drive().ClearRequestLog();
    w.BitBtn1Click();
    EXPECT_EQ(s.prompts.Last().text.toStdString(), std::string(kSendReportHeader) + "1011 Max_Current\r\n");
    EXPECT_EQ(s.prompts.Last().icon, MessageIcon::Warning);
    EXPECT_EQ(s.Drive().Register(0x1010), 0x10);
    EXPECT_EQ(s.Drive().Register(0x1012), 0x12);  // written after the failure
    EXPECT_EQ(s.Drive().RegisterFloat(0x2246), 1.5f);
    EXPECT_TRUE(s.WritesTo(0x1013).empty());  // not selected
}

TEST(ConfigDrv, SendToIndexingFirmwareOffersTheStructureAndChecksTheCycle) {
    DriveSession s("indexing");
    s.Drive().SetRegister(drive::kRegWorkingCycle, 0x20);  // not the indexing cycle
    Cache(0x1010).selected = 1;
    // A command count of 0 makes the commands structure look empty.
    CommandsStructure.NumCmds = 0;
    TConfig_Drv w(ObjectsWindowLinks());
    s.prompts.answers = {true, false};  // send the structure? yes; it is empty, send anyway? no
    w.BitBtn1Click();
    ASSERT_GE(s.prompts.shown.size(), 4u);
    EXPECT_EQ(s.prompts.shown[0].text, "Send Drive Commands Struct Configuration too?");
    EXPECT_EQ(s.prompts.shown[1].text, "Commands Structure seems to be empty! Send anyway?");
    EXPECT_EQ(s.prompts.shown[2].title, "Warning Message");
    // The warning names cycle #21 because the drive's cycle 0x20 is not the indexing cycle.
    EXPECT_TRUE(s.prompts.shown[2].text.contains("cycle #21 from 'Scan && Config Service'"));
    EXPECT_EQ(s.prompts.shown[3].text, "Drive Objects configuration succesfully!");
    // Declining the empty structure leaves the commands count register unwritten.
    EXPECT_TRUE(s.WritesTo(drive::kRegCommandsNum).empty());
}

TEST(ConfigDrv, BitFieldPages) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    w.FillObjectLists();
    w.levelCombos[3]->setCurrentIndex(3);  // Trigger Start: rising edge
    w.ApplyInputsLevel();
    // Choosing rising edge for Trigger Start gives 0x0808, which is 2056 in the list line.
    EXPECT_EQ(Cache(0x2200).intValue, 0x0808);
    EXPECT_EQ(w.GroupBox2->title(), "Drive_Inputs_Level (0808H)");
    EXPECT_EQ(Cache(0x2200).selected, 0);  // the pages never mark objects
    EXPECT_EQ(LineOf(w.List(5), "2200"), "2200  Drive_Inputs_Level           = 2056 (808H)");

    // A DI number the list cannot show survives an edit of another field and a send.
    s.Drive().SetRegister32(0x2204, 0x0009000B);
    w.BitBtn6Click();
    EXPECT_EQ(w.inputCombos[0]->currentIndex(), -1);
    w.inputCombos[1]->setCurrentIndex(2);
    w.ApplyInputsSetting();
    w.levelCombos[3]->setCurrentIndex(3);
    w.ApplyInputsLevel();
    EXPECT_EQ(uint32_t(Cache(0x2204).intValue), 0x0009002Bu);
    // A single send writes both pages' registers to the drive.
    w.BitBtn3Click();
    EXPECT_EQ(s.Drive().Register32(0x2204), 0x0009002Bu);
    EXPECT_EQ(s.Drive().Register(0x2200), 0x0808);

    w.DWS_B[15]->click();
    EXPECT_EQ(w.GroupBox4->title(), "Drive_Working_Settings (8000H)");
    w.BitBtn8Click();
    EXPECT_EQ(s.Drive().Register(0x2202), 0x8000);
    // The read of 2202h fails with exception 2, so the page's read reports that it could not read.
    s.Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 2, .reg = 0x2202});
    w.BitBtn7Click();
    EXPECT_EQ(s.prompts.Last().text, "Unable to read data!");
}

TEST(ConfigDrv, StoreAndRestoreFrames) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    s.Drive().ClearRequestLog();
    w.BitBtn4Click();
    EXPECT_EQ(s.prompts.Last().text, "Drive Parameters stored in non volatile RAM!");
    // The store sends one write of two words to the store command register.
    EXPECT_EQ(s.WritesTo(drive::kRegStoreCommand), (std::vector<std::vector<uint16_t>>{{0x6576, 0x6173}}));

    w.BitBtn5Click();  // the confirmation is answered No
    EXPECT_EQ(s.prompts.Last().kind, ScriptedPrompts::Shown::Question);
    EXPECT_TRUE(s.WritesTo(drive::kRegRestoreCommand).empty());
    s.prompts.answers = {true};
    // After Yes, the restore writes its own two-word command and reports success.
    w.BitBtn5Click();
    EXPECT_EQ(s.prompts.Last().text, "Drive default parameters restored succesfully!");
    EXPECT_EQ(s.WritesTo(drive::kRegRestoreCommand), (std::vector<std::vector<uint16_t>>{{0x6461, 0x6F6C}}));
}

TEST(ConfigDrv, SelectAllMarksTheActiveTabAtOnce) {
    DriveSession s;
    TConfig_Drv w(ObjectsWindowLinks());
    w.FillObjectLists();
    // Tab 3 holds 2246 but not 1010, so selecting all on it marks only its objects.
    w.PageControl2->setCurrentIndex(3);
    w.SelectAll1Click();
    EXPECT_EQ(Cache(0x2246).selected, 1);
    EXPECT_EQ(Cache(0x1010).selected, 0);
    w.SelectAllTabs1Click();
    EXPECT_EQ(Cache(0x1010).selected, 1);
    EXPECT_EQ(Cache(0x1008).selected, 0);  // read-only: never listed
    w.DeselectAllTabs1Click();
    EXPECT_FALSE(AnyObjectSelected());
    ItemOf(w.List(0), "1010")->setCheckState(Qt::Checked);  // by hand
    // Checking an item by hand updates its cache entry at once, without a refill.
    EXPECT_EQ(Cache(0x1010).selected, 1);
}

}  // namespace
