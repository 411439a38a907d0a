// The drive status and errors history windows against the virtual drive.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QRadioButton>
#include <QTimer>

#include "operate/ui/LedIndicator.h"
#include "operate/ui/TDrvStatus.h"
#include "operate/ui/TLista_Errori.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

using StatusTest = OperateFixture;

// Everything is set up before one direct call to Timer1Timer(), so a single poll has to show both
// raised alarms and the drive-register value at once, whatever Timer1 does by itself.
TEST_F(StatusTest, AlarmBitsLightTheirIndicatorsAndAlarmResetClearsThem) {
    TDrvStatus w([] { return 1; });
    w.show();
    EXPECT_TRUE(w.Timer1->isActive());
    ASSERT_TRUE(Drive().RaiseAlarm("thermal"));
    ASSERT_TRUE(Drive().RaiseAlarm("current-setting"));
    Drive().SetRegister(drive::kRegDriveRegister, 0x0040);
    w.Timer1Timer();
    EXPECT_EQ(w.Indicator("PT")->Colour(), LedColour::Red);
    EXPECT_EQ(w.Indicator("CCS")->Colour(), LedColour::Red);
    EXPECT_EQ(w.Indicator("PC")->Colour(), LedColour::Green);
    EXPECT_EQ(w.Indicator("PE")->Colour(), LedColour::Grey);
    EXPECT_EQ(w.Indicator("MTLSNF")->Colour(), LedColour::Red);
    EXPECT_EQ(w.Indicator("DP")->Colour(), LedColour::Red);  // the drive is in protection
    EXPECT_EQ(w.Indicator("MTR")->Colour(), LedColour::Grey);

    // Alarm reset has to succeed without any box; only the next poll shows its effect, with
    // thermal protection back to green and the protection indicator grey.
    w.Button1->click();
    EXPECT_TRUE(script.shown.empty());
    w.Timer1Timer();
    EXPECT_EQ(w.Indicator("PT")->Colour(), LedColour::Green);
    EXPECT_EQ(w.Indicator("DP")->Colour(), LedColour::Grey);
}

TEST_F(StatusTest, ALostDriveStopsThePollAndIsSaidOnce) {
    TDrvStatus w([] { return 1; });
    w.show();
    // The NoReply fault makes the poll's read of the status register fail; the message must appear
    // exactly once and the timer must stop, so later ticks cannot repeat it.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegStatus));
    w.Timer1Timer();
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Connection with drive lost!"});
    EXPECT_TRUE(w.isVisible());  // greyed by the main window's disconnection, not closed
    EXPECT_FALSE(w.Timer1->isActive());
}

TEST_F(StatusTest, AlarmResetFailureIsReported) {
    TDrvStatus w([] { return 1; });
    // The exception on the master register makes the alarm-reset write fail; the box has to be
    // owned by the status window.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegMasterRegister, -1, 4));
    w.Button1Click();
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Unable to reset alarms!"});
    EXPECT_EQ(script.Last().owner, &w);
}

using ErrorsTest = OperateFixture;

TEST_F(ErrorsTest, ShowsNamesWithAbsoluteOrRelativeTimes) {
    Drive().UseManualClock();
    // Working time is 3600 s when the alarm is raised and 7265 s when the window reads it, so the
    // current time shows as 2h.1m.5s and the alarm as 1h.0m.0s.
    Drive().SetWorkingTime(3600);
    ASSERT_TRUE(Drive().RaiseAlarm("current"));
    Drive().SetWorkingTime(7265);
    TLista_Errori w;
    w.show();
    EXPECT_EQ(w.CURR_TIME->text(), "2h.1m.5s");
    ASSERT_EQ(w.Lista->count(), 1);
    EXPECT_EQ(w.Lista->item(0)->text(), "CURRENT PROTECTION             at 1h.0m.0s");
    // The relative time is the alarm's minus the current one: 3600 - 7265 = -3665 s, shown as
    // -1h.1m.5s.
    w.REL_TIME->click();
    EXPECT_EQ(w.Lista->item(0)->text(), "CURRENT PROTECTION             at -1h.1m.5s");
    EXPECT_TRUE(script.shown.empty());
    w.hide();
    // The fault is added while the window is hidden, so only the buffer read made when it is shown
    // again fails.
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegErrorBuffer, -1, 4));
    w.show();  // a failed read leaves the list as it was
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Unable to read buffer errors!"});
    EXPECT_EQ(w.Lista->count(), 1);
    EXPECT_TRUE(w.REL_TIME->isChecked());
}

TEST_F(ErrorsTest, ClearAsksFirstThenWritesTheGuard) {
    ASSERT_TRUE(Drive().RaiseAlarm("open-phase"));
    TLista_Errori w;
    w.show();
    ASSERT_EQ(w.Lista->count(), 1);
    // The log is cleared so that Writes() sees only what the clear button sends.
    Drive().ClearRequestLog();
    // The first answer declines: nothing is written and the list stays. The second accepts, so
    // exactly one write of the guard word to the clear register follows and the list empties.
    script.answers.push_back(false);
    w.BitBtn1->click();
    EXPECT_EQ(script.Last().text, "Clear the drive's error history?");
    EXPECT_EQ(script.Last().kind, ScriptedPrompts::Shown::Question);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(w.Lista->count(), 1);
    script.answers.push_back(true);
    w.BitBtn1->click();
    EXPECT_EQ(Writes(), (std::vector<Write>{{drive::kRegErrorBufferClear, {drive::kErrorBufferClearGuard}}}));
    EXPECT_EQ(w.Lista->count(), 0);
    w.hide();
    w.show();
    EXPECT_EQ(w.Lista->count(), 0);  // the drive's buffer is empty
}

TEST_F(ErrorsTest, EscapeClosesWithoutClearing) {
    ASSERT_TRUE(Drive().RaiseAlarm("open-phase"));
    TLista_Errori w;
    w.show();
    Drive().ClearRequestLog();
    // Escape has to hide the window with no question and no write.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(script.shown.empty());
}

}  // namespace
