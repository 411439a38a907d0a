// The commands-structure window, the object list and the alias window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include "app/ui/MainWindow.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "config/ui/TCMD_STRUCT.h"
#include "config/ui/TConfig_Drv.h"
#include "config/ui/TForm_Index_Table.h"
#include "config/ui/TOBJ_LIST.h"
#include "config/ui/TUSER_VARIABLES.h"
#include "drive/Registers.h"
#include "tests/ui/config/cfg_window_fixture.h"

namespace {

MainWindowLinks StructWindowLinks(sim::VirtualDrive& drive) {
    MainWindowLinks l;
    l.node = [] { return 1; };
    l.systemCode = [] { return QString("TQR3060"); };
    l.firmwareText = [&drive] { return QString::fromStdString(drive.FirmwareText()); };
    return l;
}

TEST(CmdStruct, ReadEditWriteRoundTrip) {
    DriveSession s("indexing");
    s.Drive().SetRegister(drive::kRegWorkingCycle, 0x21);  // indexing cycle on
    // Entry 0: MOV Target 500 from User_Long_Var[12]; entry 1: MOV Free Fw, gear ENC0 Mono.
    CommandsStructureRecord r;
    r.NumCmds = 3;
    r.WorkMode = 0;
    r.Commands[0].SetCmd(0x0104);
    r.Commands[0].SetPar0(500);
    r.Commands[0].SetParVar(0x10C);
    r.Commands[1].SetCmd(0x0100);
    r.Commands[1].SetVel(-3);
    CommandsStructure = r;
    ASSERT_EQ(WriteCommandsStructure(1), 0);
    CommandsStructure = {};

    TCMD_STRUCT w(StructWindowLinks(s.Drive()));
    w.FormShow();
    EXPECT_TRUE(w.FirmwareMatch());
    w.BitBtn1Click();
    EXPECT_TRUE(s.prompts.shown.empty());
    EXPECT_EQ(w.NCMDS->value(), 3);
    EXPECT_EQ(w.rows[0].CMDBOX->currentText(), "MOV Target");
    EXPECT_TRUE(w.rows[0].CHKBOX->isChecked());
    EXPECT_EQ(w.rows[0].VARBOX->currentText(), "# 12");
    EXPECT_TRUE(w.rows[1].AN_CHKBOX->isChecked());
    EXPECT_EQ(w.rows[1].EG->currentText(), "ENC0 Mono");
    EXPECT_FALSE(w.rows[1].Param->isEnabled());  // free moves take no parameter
    EXPECT_TRUE(w.rows[2].CMDBOX->isVisibleTo(&w));
    EXPECT_FALSE(w.rows[3].CMDBOX->isVisibleTo(&w));

    w.rows[1].EG->setCurrentIndex(0);  // AN0 Mono
    w.rows[2].CMDBOX->setCurrentIndex(3);
    w.rows[2].Param->setText("-1234");
    w.rows[2].Accel->setText("300");
    w.BitBtn2Click();
    EXPECT_TRUE(s.prompts.shown.empty());
    CommandsStructureRecord back = CommandsStructure;
    ASSERT_EQ(ReadCommandsStructure(1), 0);
    EXPECT_EQ(CommandsStructure.Commands[1].Vel(), -1);
    EXPECT_EQ(CommandsStructure.Commands[2].Cmd(), 0x0105);
    EXPECT_EQ(CommandsStructure.Commands[2].Par0(), -1234);
    EXPECT_EQ(CommandsStructure.Commands[2].Accel(), 300);
    EXPECT_EQ(CommandsStructure, back);

    // A bad field names itself and nothing is written.
    s.Drive().ClearRequestLog();
    w.rows[2].Decel->setText("12.5");
    w.BitBtn2Click();
    EXPECT_TRUE(s.prompts.Last().text.contains("Decel3"));
    EXPECT_TRUE(s.WritesTo(drive::kRegCommandsNum).empty());

    w.WORKMOD->setCurrentIndex(2);  // Basic
    EXPECT_EQ(w.NCMDS->maximum(), 4);
    w.BitBtn4Click();
    EXPECT_EQ(s.prompts.Last().text, "Drive Parameters stored in non volatile RAM!");
}

TEST(CmdStruct, WrongFirmwareWarnsAndRefuses) {
    DriveSession s("current");
    TCMD_STRUCT w(StructWindowLinks(s.Drive()));
    w.FormShow();
    ASSERT_EQ(s.prompts.shown.size(), 1u);
    EXPECT_EQ(s.prompts.Last().text, kFirmwareMismatchMessage);
    s.Drive().ClearRequestLog();
    w.BitBtn1Click();
    w.BitBtn2Click();
    w.BitBtn4Click();
    EXPECT_EQ(s.prompts.shown.size(), 4u);
    EXPECT_TRUE(s.Drive().RequestLog().empty());
}

// Read All and Write All show a progress dialog with Cancel: a cancelled write says the
// drive is only partly written and sends nothing after the cancel; a cancelled read keeps
// the window as it was.
TEST(CmdStruct, CancelStopsTheTransferAndSaysWhatIsLeft) {
    DriveSession s("indexing");
    s.Drive().SetRegister(drive::kRegWorkingCycle, 0x21);
    CommandsStructure = {};
    CommandsStructure.NumCmds = 2;
    ASSERT_EQ(WriteCommandsStructure(1), 0);

    TCMD_STRUCT w(StructWindowLinks(s.Drive()));
    w.FormShow();
    w.BitBtn1Click();
    ASSERT_EQ(w.NCMDS->value(), 2);

    s.Drive().SetRegister(drive::kRegCommandsNum, 5);
    s.prompts.cancelProgressAtStep = 3;
    w.BitBtn1Click();
    EXPECT_EQ(s.prompts.Last().text, kReadStructCancelled);
    EXPECT_EQ(w.NCMDS->value(), 2);
    EXPECT_EQ(CommandsStructure.NumCmds, 2);

    w.NCMDS->setValue(4);
    s.Drive().ClearRequestLog();
    w.BitBtn2Click();
    EXPECT_EQ(s.prompts.Last().text, kWriteStructCancelled);
    EXPECT_EQ(s.WritesTo(drive::kRegCommandsNum).size(), 1u);  // the first three items only
    EXPECT_TRUE(s.WritesTo(drive::kRegCommandsEntries).empty());
    EXPECT_EQ(s.Drive().Register(drive::kRegCommandsNum), 4);
}

// Escape and the title bar's close both store the controls and close the picture; a
// bad field keeps the window open.
TEST(CmdStruct, ClosingStoresTheControlsAndClosesThePicture) {
    DriveSession s("indexing");
    TCMD_STRUCT w(StructWindowLinks(s.Drive()));
    w.show();
    w.BitBtn3Click();
    ASSERT_TRUE(w.indexTable->isVisible());
    w.rows[0].Accel->setText("x");
    w.reject();  // Escape
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(s.prompts.Last().text.contains("Accel1"));
    w.rows[0].Accel->setText("250");
    w.reject();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.indexTable->isVisible());
    EXPECT_EQ(CommandsStructure.Commands[0].Accel(), 250);

    w.show();
    w.BitBtn3Click();
    w.rows[0].Decel->setText("75");
    w.close();
    EXPECT_FALSE(w.indexTable->isVisible());
    EXPECT_EQ(CommandsStructure.Commands[0].Decel(), 75);
}

// "Get from Drive" reading the structure while the structure window is open: the window
// shows it, so closing the window keeps it.
TEST(CmdStruct, StructureReadByGetFromDriveShowsInTheOpenWindow) {
    DriveSession s("indexing");
    CommandsStructure.NumCmds = 3;
    CommandsStructure.Commands[2].SetCmd(0x0104);
    CommandsStructure.Commands[2].SetPar0(777);
    ASSERT_EQ(WriteCommandsStructure(1), 0);
    CommandsStructure = {};
    TForm1 form(nullptr);
    const ConfigWindows w = InstallConfigWindows(form);
    w.cmdStruct->show();
    s.prompts.answers = {true};  // upload the structure too
    w.configDrv->BitBtn2Click();
    EXPECT_EQ(w.cmdStruct->NCMDS->value(), 3);
    EXPECT_EQ(w.cmdStruct->rows[2].Param->text(), "777");
    w.cmdStruct->close();
    EXPECT_EQ(CommandsStructure.NumCmds, 3);
    EXPECT_EQ(CommandsStructure.Commands[2].Par0(), 777);
}

TEST(ObjectList, InsertsIntoTheWatchListAndAliasesShowEverywhere) {
    DriveSession s;
    TForm1 form(nullptr);
    const ConfigWindows w = InstallConfigWindows(form);
    ASSERT_NE(form.findChild<QAction*>("Insert1"), nullptr);
    ASSERT_NE(form.findChild<QAction*>("ConfigurationUpdate1"), nullptr);
    TOBJ_LIST& list = *w.objectList;
    list.Rebuild();
    EXPECT_EQ(list.Lista->item(0)->text(), "------------ Motor Objects ------------");
    list.Lista->setCurrentRow(0);  // a heading inserts nothing
    list.BitBtn1Click();
    EXPECT_EQ(form.Lista_Mon->count(), 0);
    for (int i = 0; i < list.Lista->count(); ++i)
        if (list.Lista->item(i)->text().endsWith(" 1010")) list.Lista->setCurrentRow(i);
    EXPECT_EQ(list.Lista->currentItem()->text(), "Min_Current                        1010");
    list.BitBtn1Click();
    EXPECT_EQ(form.Lista_Mon->item(0)->text(), "1010 Min_Current = ????");

    // Aliases: edited in the grid, shown in the lists and the watch list.
    list.CheckBox9->click();  // All
    EXPECT_FALSE(list.categoryBoxes[6]->isEnabled());
    int userLong0 = -1;
    for (int i = 0; i < list.Lista->count(); ++i)
        if (list.Lista->item(i)->text().endsWith(" 0000")) userLong0 = i;
    list.Lista->setCurrentRow(userLong0);
    list.BitBtn1Click();
    form.RebuildWatchIndex();  // as the main window does when the list window closes
    w.configDrv->editAliases = [] {
        TUSER_VARIABLES dialog;
        dialog.FormShow();
        EXPECT_EQ(dialog.StringGrid1->item(16, 0)->text(), "User_Long_Var[0]");
        dialog.StringGrid1->item(16, 1)->setText("Batch counter for the filling line");  // 34: cut to 32
        dialog.BitBtn2Click();
        return true;
    };
    w.configDrv->BitBtn9Click();
    EXPECT_EQ(AliasText(16), "Batch counter for the filling li");
    EXPECT_EQ(LineOf(w.configDrv->List(6), "0000"), "0000  Batch counter for the filling li = 0 (0H)");
    ASSERT_EQ(form.Lista_Mon->count(), 2);
    EXPECT_EQ(form.Lista_Mon->item(1)->text(), "0000 Batch counter for the filling li = ????");
    list.Rebuild();
    bool aliasInList = false;
    for (int i = 0; i < list.Lista->count(); ++i)
        aliasInList |= list.Lista->item(i)->text() == "Batch counter for the filling li   0000";
    EXPECT_TRUE(aliasInList);
    list.CheckBox9->click();
    int checked = 0;
    for (QCheckBox* b : list.categoryBoxes) checked += b->isChecked();
    EXPECT_EQ(checked, 1);

    // The watch list holds 256 lines: one more is refused with a message.
    while (form.Lista_Mon->count() < 256) form.Lista_Mon->addItem("1010 Min_Current = ????");
    list.Lista->setCurrentRow(1);
    list.BitBtn1Click();
    EXPECT_EQ(form.Lista_Mon->count(), 256);
    EXPECT_EQ(s.prompts.Last().text, kWatchListFullMessage);
}

TEST(ObjectList, ScreenScaling) {
    EXPECT_EQ(ScaleForScreen(110, 96), 110);
    EXPECT_EQ(ScaleForScreen(110, 120), 158);
    EXPECT_EQ(ScaleForScreen(180, 120), 259);
    EXPECT_EQ(ScaleForScreen(18, 120), 26);
}

}  // namespace
