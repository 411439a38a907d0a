// The motor parameters dialogs, the program cells window and the program block window
// against the virtual drive, and how the main window reaches them. With
// TQR_SCREENSHOT_DIR set the windows are saved there as pictures.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "app/ui/ProgramInstall.h"
#include "common/ui/Prompts.h"
#include "common/ui/Unread.h"
#include "operate/MotorParams.h"
#include "operate/ProgramCells.h"
#include "operate/ui/TCustom1.h"
#include "operate/ui/TForm_Atomic.h"
#include "operate/ui/TMotor_Selection.h"
#include "tests/ui/operate/operate_fixture.h"
#include "tests/ui/support/Screenshots.h"

namespace {

// ---- motor parameters ----------------------------------------------------------------

class MotorDialogTest : public OperateFixture {
protected:
    std::vector<int> waits;
};

TEST_F(MotorDialogTest, WriteChecksRangesAsksThenWritesWithThePause) {
    TMotor_Selection d([] { return 1; }, [] { return std::string("DLKFW 000 V03.10.02"); });
    d.wait = [this](int ms) { waits.push_back(ms); };
    const struct {
        const char* r;
        const char* l;
        const char* message;
    } refused[] = {{"49", "3500", "MOTOR_R Parameter must be >= 50 and <= 250000"},
                   {"250001", "99", "MOTOR_R Parameter must be >= 50 and <= 250000"},
                   {"1200", "100001", "MOTOR_L Parameter must be >= 100 and <= 100000"},
                   {"12a", "3500", "MOTOR_R Parameter must be >= 50 and <= 250000"}};
    for (const auto& c : refused) {
        d.MOTOR_R->setText(c.r);
        d.MOTOR_L->setText(c.l);
        script.shown.clear();
        d.BitBtn6Click();
        ASSERT_EQ(script.shown.size(), 1u) << c.r;
        EXPECT_EQ(script.Last().text, c.message);
        EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    }
    d.MOTOR_R->setText("250000");
    d.MOTOR_L->setText("100");
    script.shown.clear();
    d.BitBtn6Click();  // answered No: nothing sent, nothing more said
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.Last().kind, ScriptedPrompts::Shown::Question);
    EXPECT_EQ(script.Last().title, "System Request");
    EXPECT_TRUE(Writes().empty());

    script.answers.push_back(true);
    d.BitBtn6Click();
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x2000, {0x0003, 0xD090}}, {0x2002, {0x0000, 0x0064}}}));
    EXPECT_EQ(waits, std::vector<int>{500});
    EXPECT_EQ(script.Last().text, motormsg::kWritten);
    EXPECT_EQ(script.Last().icon, MessageIcon::Information);
}

TEST_F(MotorDialogTest, UnlockFirmwareGetsTheUnlockBeforeEachValue) {
    TMotor_Selection d([] { return 1; }, [] { return std::string("DLKFW 000 V03.10.02 ZRB9"); });
    d.wait = [](int) {};
    d.MOTOR_R->setText("1500");
    d.MOTOR_L->setText("4000");
    script.answers.push_back(true);
    d.BitBtn6Click();  // a plain drive stores the unlock value like any other, then the real one
    const auto w = Writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].first, 0x2000);
    EXPECT_EQ(w[0].values, w[2].values);  // the same unlock value for both
    EXPECT_EQ(w[1], (Write{0x2000, {0, 1500}}));
    EXPECT_EQ(w[3], (Write{0x2002, {0, 4000}}));
    EXPECT_EQ(Drive().Register32(drive::kRegMotorR), 1500u);
}

TEST_F(MotorDialogTest, ReadShowsWhatItGotAndReportsEachFailure) {
    Drive().SetRegister32(drive::kRegMotorR, 1750);
    Drive().SetRegister32(drive::kRegMotorL, 5250);
    TMotor_Selection d([] { return 1; }, [] { return std::string(); });
    d.MOTOR_R->setText("7");
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegMotorR, kMaxAttempts, 4));
    d.BitBtn5Click();
    EXPECT_EQ(d.MOTOR_R->text(), "7");
    EXPECT_EQ(d.MOTOR_L->text(), "5250");
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Unable to read MOTOR_R Parameter!"});
    d.BitBtn5Click();
    EXPECT_EQ(d.MOTOR_R->text(), "1750");
    SaveScreenshot(d, "motor_parameters.png");
}

TEST_F(MotorDialogTest, HelperComputesAndHandsBackOnlyOnOk) {
    TMotor_Selection d([] { return 1; }, [] { return std::string(); });
    TMotor_Selection_Help& h = *d.help;
    EXPECT_EQ(h.windowTitle(), "Motor Parameters Definition Helper");
    EXPECT_TRUE(h.CONNECTION->isHidden());
    QTest::keyClicks(h.RESISTANCE, "1,2");
    h.INDUCTANCE->clear();
    QTest::keyClicks(h.INDUCTANCE, "2.5");
    EXPECT_EQ(h.MOTOR_R->text(), "1200");
    EXPECT_EQ(h.MOTOR_L->text(), "2500");
    h.WIRE_NUM->setCurrentText("8");
    EXPECT_FALSE(h.CONNECTION->isHidden());
    EXPECT_FALSE(h.ConnectionLabel->isHidden());
    EXPECT_EQ(h.MOTOR_R->text(), "600");  // parallel
    h.CONNECTION->setCurrentText("Series");
    EXPECT_EQ(h.MOTOR_R->text(), "2400");
    EXPECT_EQ(h.MOTOR_L->text(), "10000");

    // Through the dialog: the helper opens with the parameters' texts, nothing is
    // recomputed; OK with a zero is refused and the helper stays open.
    d.MOTOR_R->setText("0");
    d.MOTOR_L->setText("3000");
    bool refusedWhileOpen = false;
    QTimer::singleShot(0, &h, [&] {
        EXPECT_EQ(h.MOTOR_R->text(), "0");
        h.BitBtn1Click();
        refusedWhileOpen = h.isVisible() && !script.Messages().empty() &&
                           script.Messages().back() == motormsg::kWrongHelperValues;
        h.RESISTANCE->setText("0.75");
        h.Recompute();  // 8 wires in series: 1500
        SaveScreenshot(h, "motor_helper.png");
        h.BitBtn1Click();
    });
    d.BitBtn3Click();
    EXPECT_TRUE(refusedWhileOpen);
    EXPECT_EQ(d.MOTOR_R->text(), "1500");
    EXPECT_EQ(d.MOTOR_L->text(), "10000");
    QTimer::singleShot(0, &h, [&] { h.reject(); });
    h.RESISTANCE->setText("9");
    d.BitBtn3Click();
    EXPECT_EQ(d.MOTOR_R->text(), "1500");  // Cancel hands nothing back
    EXPECT_TRUE(Writes().empty());
}

// ---- program cells ---------------------------------------------------------------------

using CellsWindowTest = OperateFixture;

int Row(int32_t index) { return FindObjectRow(index); }

// Values a configuration file or a read put in the cache are shown; rows never filled
// look unread, not 0.
TEST_F(CellsWindowTest, ShowsTheCacheWithCellNumbersAndTruncatedInstructions) {
    auto fill = [](int32_t index) -> ObjectCacheEntry& {
        ObjectCacheEntry& e = ObjectValueCache[std::size_t(Row(index))];
        e.known = 1;
        return e;
    };
    fill(CellInstructionIndex(4)).floatValue = 7.9f;
    for (int k = 1; k <= 6; ++k) fill(CellParameterIndex(4, k)).intValue = 180 + k;
    fill(kCellModeIndex).floatValue = 2.5f;
    TCustom1 w([] { return 1; });
    w.show();
    EXPECT_EQ(w.windowTitle(), "Custom Application Window");
    EXPECT_EQ(w.StringGrid1->columnCount(), 8);
    EXPECT_EQ(w.StringGrid1->item(0, 0)->text(), "100");
    EXPECT_EQ(w.StringGrid1->item(5, 0)->text(), "105");
    EXPECT_EQ(w.StringGrid1->horizontalHeaderItem(0)->text(), "Cella");
    EXPECT_EQ(w.StringGrid1->horizontalHeaderItem(1)->text(), "Istruzione");
    EXPECT_EQ(w.StringGrid1->horizontalHeaderItem(7)->text(), "Parametro 6");
    EXPECT_EQ(w.StringGrid1->item(3, 1)->text(), "7");  // cell 103
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(w.StringGrid1->item(3, k + 1)->text(), QString::number(180 + k));
    EXPECT_EQ(w.MOD_C1->text(), "2");
    EXPECT_TRUE(LooksUnread(w.StringGrid1->item(0, 1)));  // cell 100: never filled
    EXPECT_EQ(w.StringGrid1->item(0, 2)->text(), kUnreadText);
    EXPECT_TRUE(LooksUnread(w.QSENSORE));
    EXPECT_FALSE(w.BitBtn2->isEnabled());  // nothing read yet
    EXPECT_FALSE(w.BitBtn3->isEnabled());
    EXPECT_TRUE(Reads().empty());  // showing reads nothing
    w.hide();
}

TEST_F(CellsWindowTest, ClosingKeepsOnlyWhatWasEditedHere) {
    TCustom1 w([] { return 1; });
    w.show();
    // Another window changes a shared row meanwhile; this one edits a different field.
    ObjectValueCache[std::size_t(Row(kCellSensorFields[0].index))].intValue = 555;
    w.PVITE->setText("1234");
    w.StringGrid1->item(0, 2)->setText("12x");  // not a number: not kept, and said so
    w.hide();
    EXPECT_EQ(ObjectValueCache[std::size_t(Row(kCellSensorFields[0].index))].intValue, 555);
    EXPECT_EQ(ObjectValueCache[std::size_t(Row(kCellSensorFields[2].index))].intValue, 1234);
    EXPECT_EQ(ObjectValueCache[std::size_t(Row(CellParameterIndex(1, 1)))].intValue, 0);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_TRUE(script.Messages()[0].contains("Parametro 1 (cella 100)"));
}

TEST_F(CellsWindowTest, WriteAllAfterReadSendsOnlyTheShownObjectsThenStores) {
    Drive().SetRegisterFloat(0x0100, 41.0f);
    Drive().SetRegister32(0x004A, 777);  // Quota Sensore: measured by the drive
    TCustom1 w([] { return 1; });
    w.show();
    w.BitBtn2Click();  // refused before a read
    EXPECT_EQ(script.Messages(), std::vector<QString>{cellmsg::kReadFirst});
    EXPECT_TRUE(Writes().empty());

    w.BitBtn1Click();
    EXPECT_TRUE(w.BitBtn2->isEnabled());
    EXPECT_EQ(w.StringGrid1->item(0, 1)->text(), "41");
    EXPECT_EQ(w.QSENSORE->text(), "777");

    w.StringGrid1->item(2, 4)->setText("bad");
    script.shown.clear();
    w.BitBtn2Click();
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Invalid value in Parametro 3 (cella 102)!"});
    EXPECT_TRUE(Writes().empty());

    w.StringGrid1->item(2, 4)->setText("-9");
    Drive().ClearRequestLog();
    w.BitBtn2Click();  // answered No
    EXPECT_TRUE(Writes().empty());
    script.answers.push_back(true);
    w.BitBtn2Click();
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 51u + 1);  // 52 fields less Quota Sensore, then the store
    for (const auto& wr : writes) EXPECT_NE(wr.first, 0x004A);
    EXPECT_EQ(writes.back().first, 0x2300);
    EXPECT_EQ(Drive().Register32(0x001C), uint32_t(-9));  // User_Long_Var[14]
    EXPECT_EQ(script.Last().text, cellmsg::kStored);
    SaveScreenshot(w, "program_cells.png");
    w.hide();
}

// ---- program blocks --------------------------------------------------------------------

class BlocksWindowTest : public OperateFixture {
protected:
    void SetUp() override {
        OperateFixture::SetUp();
        Drive().UseManualClock();
    }
    // The context's loading time passes on the drive's clock.
    ProgramWait DriveClock() {
        return [this](int ms) {
            waits.push_back(ms);
            Drive().AdvanceClock(ms);
        };
    }
    std::vector<int> waits;
};

TEST_F(BlocksWindowTest, LabelsReadAllAndTheWriteAllRules) {
    TForm_Atomic w([] { return 1; });
    w.wait = DriveClock();
    w.show();
    EXPECT_EQ(w.windowTitle(), "Redezi-12 Test");
    EXPECT_EQ(w.StringGrid1->rowCount(), 352);
    EXPECT_EQ(w.StringGrid1->horizontalHeaderItem(1)->text(), "Valore (H)");
    EXPECT_EQ(w.StringGrid1->item(0, 0)->text(), "0 B0");
    EXPECT_EQ(w.StringGrid1->item(32, 0)->text(), "32 B1");
    EXPECT_EQ(w.StringGrid1->item(351, 0)->text(), "351 B10");
    EXPECT_FALSE(w.BitBtn1->isEnabled());
    w.BitBtn1Click();  // not offered before a Read All: nothing happens
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(Writes().empty());

    w.BitBtn3Click();
    EXPECT_EQ(waits, std::vector<int>{2000});
    EXPECT_EQ(w.StringGrid1->item(0, 1)->text(), "1000");  // the virtual drive's demo program
    EXPECT_EQ(w.StringGrid1->item(33, 1)->text(), "A001");
    EXPECT_TRUE(w.BitBtn1->isEnabled());

    // Grid entry: low 16 bits of the hexadecimal text; text that does not parse stops
    // the write with a message naming the row, and nothing is sent.
    w.StringGrid1->item(0, 1)->setText("1ABCD");
    w.StringGrid1->item(40, 1)->setText("zz");
    Drive().ClearRequestLog();
    w.BitBtn1Click();
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Invalid hexadecimal word \"zz\" at 40 B1!"});
    EXPECT_TRUE(Writes().empty());
    w.StringGrid1->item(40, 1)->setText("7");
    w.BitBtn1Click();  // answered No
    EXPECT_TRUE(Writes().empty());
    script.answers.push_back(true);
    w.BitBtn1Click();
    EXPECT_EQ(w.StringGrid1->item(0, 1)->text(), "ABCD");
    EXPECT_EQ(w.StringGrid1->item(40, 1)->text(), "0007");
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u + 2 * 22);
    EXPECT_EQ(writes[0], (Write{0x5981, {0}}));
    EXPECT_EQ(writes[2].values[0], 0xCDAB);  // word ABCD travels low byte first
    w.StringGrid1->scrollToTop();
    SaveScreenshot(w, "program_blocks.png");

    // Another context: Write All waits for a Read All there.
    w.CSpinEdit2->setValue(3);
    EXPECT_FALSE(w.BitBtn1->isEnabled());
}

TEST_F(BlocksWindowTest, BlockTransfersMiscellaneousAndControl) {
    TForm_Atomic w([] { return 1; });
    w.wait = DriveClock();
    w.show();
    // Block 15 has no grid rows: Write Block sends the buffer's block unchanged.
    w.buffer[15].fill(0x0F0F);
    w.CSpinEdit1->setValue(15);
    w.CSpinEdit2->setValue(2);
    w.BitBtn2Click();
    auto writes = Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], (Write{0x5800, {15}}));
    EXPECT_EQ(writes[2].values, std::vector<uint16_t>(32, 0x0F0F));
    w.buffer[15].fill(0);
    w.BitBtn6Click();
    EXPECT_EQ(w.buffer[15][31], 0x0F0F);
    // A block failing to read says so; the pointer write failing too.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, 0x5800, kMaxAttempts, 4));
    w.BitBtn6Click();
    EXPECT_EQ(script.Last().text, "Unable to write program block ptr!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);

    // The password is masked unless asked for.
    EXPECT_EQ(w.Edit1->echoMode(), QLineEdit::Password);
    w.ShowPassword->setChecked(true);
    EXPECT_EQ(w.Edit1->echoMode(), QLineEdit::Normal);
    w.Edit1->setText("4711");
    w.Edit2->setText("2f0");
    w.Edit3->setText("12");
    w.BitBtn5Click();
    w.Edit1->setText("0");
    w.Edit2->setText("0");
    w.BitBtn4Click();
    EXPECT_EQ(w.Edit1->text(), "4711");
    EXPECT_EQ(w.Edit2->text(), "02F0");
    EXPECT_EQ(w.Edit3->text(), "12");
    w.Edit3->setText("70000");  // does not fit one register
    Drive().ClearRequestLog();
    w.BitBtn5Click();
    EXPECT_EQ(script.Last().text, "Invalid Program_Counter value!");
    EXPECT_TRUE(Writes().empty());

    w.Edit4->setText("1");
    w.Button1Click();
    EXPECT_EQ(Drive().Register(drive::kRegProgramMaster), 1);
    w.Button2Click();
    EXPECT_EQ(w.Edit5->text(), "8001");  // context 2 holds block 15: loaded and running
    w.Edit4->setText("10000");
    w.Button1Click();
    EXPECT_EQ(script.Last().text, "Invalid Master_Register value!");
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegProgramStatus, kMaxAttempts, 4));
    w.Button2Click();
    EXPECT_EQ(script.Last().text, "Unable to read program status register!");
    EXPECT_EQ(w.Edit5->text(), "8001");
}

// ---- the main window's access --------------------------------------------------------

using ProgramInstallTest = OperateFixture;

TEST_F(ProgramInstallTest, CustomCodesOpenTheProgramWindowsAndMotorNeedsV3) {
    Connected = 0;
    TForm1 form(nullptr);
    const ProgramWindows w = InstallProgramWindows(form);
    const std::pair<const char*, QWidget*> codes[] = {{"2736", w.cells}, {"46", w.blocks}};
    for (const auto& [code, window] : codes) {
        script.inputs.push_back(QString(code));
        form.DriveCustomConfig1Click();
        EXPECT_TRUE(script.Last().masked);
        EXPECT_TRUE(window->isVisible()) << code;
        window->hide();
    }
    script.inputs.push_back(QString("2737"));
    form.DriveCustomConfig1Click();
    EXPECT_FALSE(w.cells->isVisible());

    auto* motor = form.findChild<QAction*>("MotorParametersSetting1");
    ASSERT_TRUE(motor);
    EXPECT_FALSE(motor->isEnabled());
    FirmwareVersion.major = 2;
    MotorParametersSetting1Click(w.motor);
    EXPECT_EQ(script.Last().text, motormsg::kTooOld);
    Link().offline = 1;
    bool opened = false;
    QTimer::singleShot(0, w.motor, [&] {
        opened = w.motor->isVisible();
        w.motor->reject();
    });
    MotorParametersSetting1Click(w.motor);
    EXPECT_TRUE(opened);
    FirmwareVersion = {};
}

}  // namespace

namespace {

// Opening the motor parameters: "----" (greyed) until read, then the drive's values; a
// silent drive leaves them unread and is said once.
TEST_F(MotorDialogTest, OpeningReadsTheDrivesValuesAndUnreadOnesLookUnread) {
    Drive().SetRegister32(drive::kRegMotorR, 1750);
    Drive().SetRegister32(drive::kRegMotorL, 5250);
    TMotor_Selection d([] { return 1; }, [] { return std::string(); });
    EXPECT_TRUE(LooksUnread(d.MOTOR_R));
    EXPECT_TRUE(LooksUnread(d.MOTOR_L));
    EXPECT_EQ(d.MOTOR_R->text(), "----");
    d.FormShow();
    EXPECT_EQ(d.MOTOR_R->text(), "1750");
    EXPECT_EQ(d.MOTOR_L->text(), "5250");
    EXPECT_FALSE(LooksUnread(d.MOTOR_R));
    EXPECT_TRUE(script.Messages().empty());

    Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100.0));
    d.FormShow();  // a second opening shows nothing of the first
    EXPECT_TRUE(LooksUnread(d.MOTOR_R));
    EXPECT_TRUE(LooksUnread(d.MOTOR_L));
    EXPECT_EQ(script.Messages(), std::vector<QString>{"Connection with drive lost!"});
}

TEST_F(MotorDialogTest, TheHelperIsWideEnoughForItsTitle) {
    TMotor_Selection d([] { return 1; }, [] { return std::string(); });
    d.help->show();
    EXPECT_GE(d.help->width(), TitleBarWidth(d.help->windowTitle()));
    d.help->hide();
}

// Connected, the program cells window reads the drive's cells once it is up.
TEST_F(CellsWindowTest, OpeningWhileConnectedReadsTheCells) {
    Drive().SetRegisterFloat(0x0100, 41.0f);
    TCustom1 w([] { return 1; });
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.StringGrid1->item(0, 1)->text(), "41");
    EXPECT_TRUE(w.BitBtn2->isEnabled());  // a Read All: Write All is offered
    w.hide();
}

}  // namespace
