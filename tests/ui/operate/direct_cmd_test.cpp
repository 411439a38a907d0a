// The direct commands window against the virtual drive: movement and stop frames,
// Hz/RPM, the on-line refresh, edits and Write All.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "operate/DirectCommands.h"
#include "operate/ui/TDirect_CMD.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

// The node callback always returns 1; the stop callback counts main-stop requests, so the F10 key
// can be checked.
class DirectCmdTest : public OperateFixture {
protected:
    void SetUp() override {
        OperateFixture::SetUp();
        window = std::make_unique<TDirect_CMD>([] { return 1; }, [this] { ++stops; });
    }
    void TearDown() override {
        // The window is destroyed before the base fixture's teardown runs.
        window.reset();
        OperateFixture::TearDown();
    }
    void Offline() {  // off-line parameter mode: fields editable, Write All enabled
        window->ONLINE->setChecked(false);
    }
    void PressEnter(QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }

    std::unique_ptr<TDirect_CMD> window;
    int stops = 0;
};

// Each command writes a code to 0x4101, a 32-bit parameter to 0x4102 with the high word first, and
// a trigger to 0x4105. For example, -70000 becomes 0xFFFE, 0xEE90. Stop index 8 sends code 32,
// parameter 50, trigger 0.
TEST_F(DirectCmdTest, MoveAndStopSendCodeParameterTrigger) {
    window->Mov_Par0->setCurrentIndex(2);  // Steps Forward
    window->Mov_Par1->setText("-70000");
    window->BitBtn3Click();
    window->Stop_Par0->setCurrentIndex(8);  // Trigger With Steps
    window->Stop_Par1->setText("50");
    window->BitBtn4Click();
    EXPECT_TRUE(script.shown.empty());
    const uint32_t p = uint32_t(-70000);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x4101, {2}}, {0x4102, {uint16_t(p >> 16), uint16_t(p)}}, {0x4105, {1}},
                                            {0x4101, {32}}, {0x4102, {0, 50}}, {0x4105, {0}}}));
}

TEST_F(DirectCmdTest, AFailedWriteEndsTheCommandAndBadInputSendsNothing) {
    window->Mov_Par0->setCurrentIndex(0);
    // The parameter write gets no answer, so the command ends with one error and the trigger is
    // never written.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegMotionParameter));
    window->BitBtn3Click();
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Unable send command!"});
    EXPECT_EQ(script.Last().icon, MessageIcon::Error);
    for (const auto& w : Writes()) EXPECT_NE(w.first, drive::kRegMotionTrigger);  // the trigger was not sent
    Drive().ClearFaults();
    Drive().ClearRequestLog();

    // Non-numeric steps give only a warning; a stop with no type selected is refused. Neither
    // sends a request.
    window->Mov_Par1->setText("steps");
    window->BitBtn3Click();
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    window->Stop_Par0->setCurrentIndex(-1);
    window->BitBtn4Click();
    EXPECT_EQ(script.Last().text, "Select a stop type first!");
    EXPECT_TRUE(Drive().RequestLog().empty());
}

TEST_F(DirectCmdTest, EscapeStopsWithTheSelectedTypeAndF10RunsTheMainStop) {
    window->show();
    Drive().ClearRequestLog();
    window->Stop_Par0->setCurrentIndex(1);
    // Escape stops with the selected type (index 1 sends code 1, parameter 0, trigger 0). F10 in a
    // field calls the main-stop callback instead.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x4101, {1}}, {0x4102, {0, 0}}, {0x4105, {0}}}));
    QTest::keyClick(window->MINCUR, Qt::Key_F10);
    EXPECT_EQ(stops, 1);
}

TEST_F(DirectCmdTest, ShowReadsTheGeneralPageInOrderAndGoesOnLine) {
    window->show();
    // The reads must match the current dictionary's general page, entry for entry and in order.
    const auto list = GeneralParameterReads(false);
    std::vector<uint16_t> expected;
    for (const auto& r : list) expected.push_back(r.index);
    EXPECT_EQ(Reads(), expected);
    EXPECT_TRUE(window->ONLINE->isChecked());
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(window->BitBtn6->isEnabled());
    EXPECT_TRUE(window->MINCUR->isReadOnly());
    EXPECT_EQ(window->MINCUR->text(), "300");
    EXPECT_EQ(window->AUTOMIN->text(), "-100000");
    EXPECT_EQ(window->Mov_Par0->currentText(), "Free Forward");
    EXPECT_EQ(window->Stop_Par0->currentText(), "With Ramp");
    // Comes from the virtual drive's Motor_SPR.
    EXPECT_EQ(window->StepsPerRev(), 1600);  // Motor_SPR of the virtual drive
}

TEST_F(DirectCmdTest, LegacyDictionaryReadsMotorStepsAndShowsItsControl) {
    // The legacy dictionary reads the steps from 0x101B instead of 0x1028 and shows MTSTEP. 1200
    // matches no entry, so the combo has no selection, yet StepsPerRev still uses 1200.
    SelectDictionary(true);
    Drive().SetRegister(0x101B, 1200);
    window->show();
    const auto reads = Reads();
    EXPECT_NE(std::find(reads.begin(), reads.end(), 0x101B), reads.end());
    EXPECT_EQ(std::find(reads.begin(), reads.end(), 0x1028), reads.end());
    EXPECT_TRUE(window->MTSTEP->isVisible());
    EXPECT_FALSE(window->MTSPR->isVisible());
    EXPECT_EQ(window->MTSTEP->currentIndex(), -1);  // 1200 is not in the list
    EXPECT_EQ(window->StepsPerRev(), 1200);
}

TEST_F(DirectCmdTest, ADriveThatStopsAnsweringLeavesOnLineModeWithOneMessage) {
    window->show();
    // Every request goes unanswered. One refresh tick gives a single message and drops to off-line
    // mode, with the timer stopped and the fields editable.
    Drive().AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    window->Timer1Timer();
    // A silent drive is said once, as a lost drive (by the main window when there is one).
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Connection with drive lost!"});
    EXPECT_FALSE(window->ONLINE->isChecked());
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_TRUE(window->BitBtn6->isEnabled());
    EXPECT_TRUE(window->BitBtn7->isEnabled());
    EXPECT_FALSE(window->MINCUR->isReadOnly());
}

TEST_F(DirectCmdTest, SpeedsInRpmBothWaysAndTheUnitSwitchConvertsTheTexts) {
    // 800 Hz with 1600 steps per revolution is 800 × 60 / 1600 = 30.00 RPM.
    Drive().SetRegister32(0x1017, 800);
    window->show();  // Motor_SPR 1600
    Offline();
    EXPECT_EQ(window->PROFVEL->text(), "800");
    window->SPEED_MU_RPM->click();
    EXPECT_EQ(window->SpeedsGroup->title(), "Profile Speeds (RPM)");
    EXPECT_EQ(window->PROFVEL->text(), "30.00");
    EXPECT_EQ(window->CURRVEL->text(), "0.00");
    Drive().ClearRequestLog();
    window->PROFVEL->setText("-45.5");
    PressEnter(window->PROFVEL);
    // -45.5 RPM is -45.5 × 1600 / 60 = -1213.33, written as -1213. 0.01 RPM is 0.27 Hz, written as
    // 0.
    const uint32_t v = uint32_t(-1213);
    window->PROFVEL->setText("0.01");
    PressEnter(window->PROFVEL);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x1017, {uint16_t(v >> 16), uint16_t(v)}}, {0x1017, {0, 0}}}));
    window->PROFVEL->setText("60");
    window->SPEED_MU_HZ->click();  // the text follows the unit: 60 RPM is 1600 Hz
    EXPECT_EQ(window->PROFVEL->text(), "1600");
    Drive().ClearRequestLog();
    PressEnter(window->PROFVEL);
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x1017, {0, 1600}}}));
}

TEST_F(DirectCmdTest, TheFirstRefreshConvertsWith1600AndTheNextWithTheDrivesSteps) {
    // The show converts its first refresh with 1600 and reads 3200 for later conversions. So 1600
    // Hz shows as 60.00 RPM, converts back to 1600 Hz, and then shows as 30.00 RPM with 3200.
    Drive().SetRegister(0x1028, 3200);
    Drive().SetRegister32(0x1017, 1600);
    window->SPEED_MU_RPM->click();
    window->show();
    EXPECT_EQ(window->PROFVEL->text(), "60.00");
    Offline();
    window->SPEED_MU_HZ->click();  // converted back with the 1600 it was shown with
    EXPECT_EQ(window->PROFVEL->text(), "1600");
    window->SPEED_MU_RPM->click();
    EXPECT_EQ(window->PROFVEL->text(), "30.00");
    window->BitBtn7Click();
    EXPECT_EQ(window->PROFVEL->text(), "30.00");
    // The first refresh after this still converts with 3200; the second finds no steps and shows
    // "----".
    Drive().SetRegister(0x1028, 0);  // a drive without steps per revolution
    window->BitBtn7Click();
    window->BitBtn7Click();
    EXPECT_EQ(window->PROFVEL->text(), "----");
    Drive().ClearRequestLog();
    PressEnter(window->PROFVEL);  // no RPM entry without steps per revolution
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(DirectCmdTest, EnterWritesOnlyEditableFieldsAndDoubleClickAsksFirst) {
    window->show();
    Drive().ClearRequestLog();
    // On-line, the field is read-only, so Enter writes nothing.
    PressEnter(window->MINCUR);  // on-line: the field is read-only
    EXPECT_TRUE(Writes().empty());
    Offline();
    window->MINCUR->setText("-1");
    PressEnter(window->MINCUR);
    // -1 is written as the 16-bit word 0xFFFF.
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x1010, {0xFFFF}}}));

    Drive().ClearRequestLog();
    // Three double-clicks: a cancel and an unchanged value write nothing, and only 750 is written.
    script.inputs.push_back(std::nullopt);  // cancelled
    script.inputs.push_back(window->ACC->text());  // unchanged
    script.inputs.push_back(QString("750"));
    for (int i = 0; i < 3; ++i) window->FieldDblClick(window->ACC);
    EXPECT_EQ(script.Last().title, "Update Value");
    EXPECT_EQ(script.Last().text, "Insert Item New Value");
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x1019, {750}}}));
    EXPECT_EQ(window->ACC->text(), "750");
}

TEST_F(DirectCmdTest, WriteAllSendsThePositionOnlyWhenTyped) {
    window->show();
    Offline();
    Drive().ClearRequestLog();
    // Write All sends the fixed order below. The position 0x1000 is left out until the user types
    // into its field.
    window->BitBtn6Click();
    auto firsts = [this] {
        std::vector<uint16_t> out;
        for (const auto& w : Writes()) out.push_back(w.first);
        return out;
    };
    EXPECT_EQ(firsts(), (std::vector<uint16_t>{0x1010, 0x1011, 0x1012, 0x1013, 0x1019, 0x101A, 0x1014, 0x1015,
                                               0x1017, 0x101D, 0x101F, 0x1021, 0x1026, 0x1027}));
    Drive().ClearRequestLog();
    // Typing into CURRPOS, rather than setting it from code, adds the position to the next Write
    // All.
    QTest::keyClicks(window->CURRPOS, "5");
    window->BitBtn6Click();
    const auto w = firsts();
    EXPECT_NE(std::find(w.begin(), w.end(), 0x1000), w.end());

    Drive().ClearRequestLog();
    window->DEC->setText("fast");
    window->BitBtn6Click();
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_TRUE(Writes().empty());  // nothing before the bad field either
}

TEST_F(DirectCmdTest, ElectricGearReadAndWriteAll) {
    // The float ratio is shown with three decimals, and 0x1032 = 11 shows as "bidirectional C1".
    // 0x2210 = 5 leaves ComboBox2 unselected, and a nonzero 0x2202 shows ON.
    Drive().SetRegisterFloat(0x1030, 2.5f);
    Drive().SetRegister(0x1032, 11);
    Drive().SetRegister(0x2210, 5);
    Drive().SetRegister(0x2202, 0x1000);
    window->BitBtn5Click();
    EXPECT_EQ(window->GRATIO->text(), "2.500");
    EXPECT_EQ(window->ComboBox1->currentText(), "bidirectional C1");
    EXPECT_EQ(window->ComboBox2->currentIndex(), -1);
    EXPECT_EQ(window->Button1->text(), "ON");
    Drive().ClearRequestLog();
    window->BitBtn8Click();  // ComboBox2 has no selection: refused, nothing sent
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    EXPECT_TRUE(Writes().empty());
    // Index 1 is written to 0x2210 as 1. The toggle turns ON to OFF, so 0x2202 is written as 0.
    window->ComboBox2->setCurrentIndex(1);
    window->Button1Click();
    window->BitBtn8Click();
    EXPECT_EQ(Drive().Register(0x2202), 0);
    EXPECT_EQ(Drive().Register(0x2210), 1);
    EXPECT_EQ(window->Button1->text(), "OFF");
}

}  // namespace

namespace {

// Opening the window and pressing Tab then Space must never start the drive: the focus
// starts in the Move/Stop group and Tab follows the layout.
TEST_F(DirectCmdTest, FocusStartsInTheMoveStopGroupAndTabFollowsTheLayout) {
    window->show();
    // Lets the initial focus settle before it is checked.
    QApplication::processEvents();
    EXPECT_EQ(window->focusWidget(), window->Mov_Par0);
    std::vector<QString> order;
    QWidget* w = window->Mov_Par0;
    // Steps along the focus chain, skipping widgets that take no Tab focus or are hidden or
    // disabled. Twelve names are collected and the first ten are checked.
    for (int i = 0; i < 12; ++i) {
        order.push_back(w->objectName());
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window.get()) || !w->isEnabled());
    }
    const std::vector<QString> expected = {"Mov_Par0", "Mov_Par1", "BitBtn3", "Stop_Par0", "Stop_Par1", "BitBtn4",
                                           "BitBtn1", "BitBtn2", "SPEED_MU_HZ", "SPEED_MU_RPM"};
    EXPECT_EQ(std::vector<QString>(order.begin(), order.begin() + 10), expected);
    window->hide();
}

}  // namespace
