// The feedback tuning window as a technician uses it against the virtual drive: the
// main window's access rule, recording a step of the motor, paging, zoom, scale and
// the exports; then the capping window: settings word, Get/Send, the edit of one
// field, the debug page and its cycle, and the main window closing it before a
// configuration file.
#include <QThread>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <bit>
#include <numbers>

#include "app/ui/MainWindow.h"
#include "app/ui/TuneInstall.h"
#include "common/ui/Unread.h"
#include "operate/DirectCommands.h"
#include "operate/ui/TFdb_Tuning.h"
#include "operate/ui/TFormCapping.h"
#include "tests/ui/operate/operate_fixture.h"
#include "tests/ui/support/Screenshots.h"

namespace {

using TuningWindowTest = OperateFixture;
using CappingWindowTest = OperateFixture;

// Widgets closed with deferred deletion are destroyed only when those posted events are delivered;
// flushing them here makes openTuning() report nullptr straight after close().
void DeleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST_F(TuningWindowTest, OpensOnlyWithTheFeedbackLoopRunningAndOnce) {
    TForm1 form(nullptr);
    const TuneWindows w = InstallTuneWindows(form);
    FirmwareVersion.major = 3;
    // With the working settings at 0 the feedback flag is clear, so the command must warn once and
    // open nothing.
    Drive().SetRegister(drive::kRegDriveWorkingSettings, 0);
    DriveFeedbackTuning1Click(form);
    EXPECT_EQ(w.openTuning(), nullptr);
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_EQ(script.Last().text, "The feedback feature is not running on the drive.\r\nYou have to enable it for tuning!");
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);

    // With the feedback flag set and a maximum profile velocity of 2000, the window opens, and its
    // scale, DV, DT and page label start from these values.
    Drive().SetRegister(drive::kRegDriveWorkingSettings, drive::kWorkingFeedbackOn);
    Drive().SetRegister32(drive::kRegMaxProfileVelocity, 2000);
    DriveFeedbackTuning1Click(form);
    TFdb_Tuning* t = w.openTuning();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(t->MINSCALE->text(), "-3000");
    EXPECT_EQ(t->MAXSCALE->text(), "3000");
    EXPECT_EQ(t->DV->text(), "375 Hz");
    EXPECT_EQ(t->DT->text(), "50 ms");
    EXPECT_EQ(t->PageN->text(), "0 of 0");
    EXPECT_FALSE(t->BitBtn2->isEnabled());
    // Clearing the log lets Reads() prove that the second command reads nothing from the drive.
    Drive().ClearRequestLog();
    DriveFeedbackTuning1Click(form);  // already open: brought forward, nothing read
    EXPECT_EQ(w.openTuning(), t);
    EXPECT_TRUE(Reads().empty());

    t->close();  // closing destroys it: the next command creates a new one
    DeleteClosed();
    EXPECT_EQ(w.openTuning(), nullptr);
    // The repeated exception on the maximum-velocity register makes the read at opening fail, so
    // no window is created and the connection message is shown.
    Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = drive::kRegMaxProfileVelocity, .count = 3});
    DriveFeedbackTuning1Click(form);
    EXPECT_EQ(w.openTuning(), nullptr);
    EXPECT_EQ(script.Last().text, "Unable to establish a connection with the drive!");
}

TEST_F(TuningWindowTest, RecordsAStepPagesZoomsScalesAndExports) {
    Drive().UseManualClock();
    // With zero acceleration and a velocity of 5000 the motor steps straight to 5000 Hz, which is
    // the step the recording must capture.
    Drive().SetRegister(drive::kRegProfileAcceleration, 0);
    Drive().SetRegister32(drive::kRegProfileVelocity, 5000);
    Drive().SetRegister(drive::kRegFeedbackKv, 6);  // little damping: a visible overshoot
    TFdb_Tuning t(8000);
    t.show();
    EXPECT_EQ(t.StepsPerRev(), 1600.0f);
    t.BitBtn1Click();
    ASSERT_EQ(t.Mode(), TFdb_Tuning::State::Acquiring);
    EXPECT_FALSE(t.BitBtn1->isEnabled());
    EXPECT_FALSE(t.ZoomGroup->isEnabled());
    EXPECT_TRUE(t.ProgressPanel->isVisible());
    EXPECT_TRUE(t.PerformanceGraph1->isVisible());  // the chart scrolls while recording
    ASSERT_EQ(MoveMotor(1, drive::kMoveFreeForward, 0), 0);
    // 200 ticks of 16 ms of virtual time make 3200 ms. They give 1600 samples, which is 8 per tick
    // or one every 2 ms, and a progress of 1600 * 100 / 16384 = 9.
    for (int i = 0; i < 200; ++i) {
        Drive().AdvanceClock(16);
        if (i == 199) QThread::msleep(kTuningLiveRefreshMs + 5);  // a live repaint is due
        t.Timer1Timer();
    }
    EXPECT_EQ(t.Store().Count(), 1600);
    EXPECT_EQ(t.SamplesLabel->text(), "1600 samples");  // the Statistics box follows the recording
    EXPECT_EQ(t.ProgressBar1->value(), 1600 * 100 / 16384);
    t.DrawLive();
    // The live view keeps the newest page-width, 501 points, which ends at sample 1599.
    EXPECT_EQ(t.RealSeries()->count(), 501);  // the newest page-width, ending at the last sample
    EXPECT_EQ(t.T_END->text(), "3197 ms");  // samples 1099 to 1599

    // Once stopped, the view returns to page 0. The 1600 samples at 500 per page give pages 0 to
    // 3, and page 0 spans 0 to 999 ms.
    t.reject();  // Esc is Stop
    ASSERT_EQ(t.Mode(), TFdb_Tuning::State::Idle);
    EXPECT_EQ(t.SamplesLabel->text(), "1600 samples");
    EXPECT_EQ(t.NullsLabel->text(), "Nulls = 0");
    EXPECT_EQ(t.ComErrLabel->text(), "Com Err = 0");
    EXPECT_EQ(t.PageN->text(), "0 of 3");
    EXPECT_EQ(t.T_START->text(), "0 ms");
    EXPECT_EQ(t.T_END->text(), "999 ms");
    ASSERT_EQ(t.RealSeries()->count(), 501);
    // Heights are Hz above the scale's minimum (-12000): the loop overshoots 5000 Hz.
    double peak = 0;
    // The chart's heights are offset by the scale minimum, so a peak above 17500 means the speed
    // went past 5500 Hz against the 5000 Hz reference.
    for (const QPointF& p : t.RealSeries()->points()) peak = std::max(peak, p.y());
    EXPECT_GT(peak, 12000 + 5500);
    EXPECT_EQ(t.ZeroSeries()->at(0).y(), 12000);
    SaveScreenshot(t, "tune_feedback.png");

    // The next-page button moves the view to page 1, whose first point lies at 1000 ms.
    t.SpeedButton1Click();
    EXPECT_EQ(t.PageN->text(), "1 of 3");
    EXPECT_EQ(t.T_START->text(), "1000 ms");
    EXPECT_EQ(t.RealSeries()->at(0).x(), 1000);
    // The inputs are used in order: 7 is past page 3 and leaves page 1, then 2 is accepted.
    script.inputs = {QString("7"), QString("2")};  // beyond the last page: ignored
    t.PageNDblClick();
    EXPECT_EQ(t.CurrentPage(), 1);
    t.PageNDblClick();
    EXPECT_EQ(t.PageN->text(), "2 of 3");
    EXPECT_EQ(script.Last().title, "New Page");

    // Three zoom-outs take DT from 50 to 200 ms. One point then stands for four samples, so all
    // 1600 fit in 400 points on a single page, "0 of 0".
    t.Button1Click();
    t.Button1Click();
    t.Button1Click();  // 0.125 is the limit
    EXPECT_EQ(t.DT->text(), "200 ms");
    EXPECT_EQ(t.PageN->text(), "0 of 0");
    EXPECT_EQ(t.RealSeries()->count(), 400);  // every fourth sample
    t.Button2Click();
    EXPECT_EQ(t.DT->text(), "100 ms");

    // The inputs are used in order: 15000 is above the maximum and pulls the minimum up to 12000,
    // which leaves DV at 0 Hz. Then -12000 for the maximum is below the minimum and changes
    // nothing. Then "lots" is not a number and must bring two boxes, the last a warning.
    script.inputs = {QString("15000"), QString("-12000"), QString("lots")};
    t.MINSCALEDblClick();  // above the maximum: both at the maximum
    EXPECT_EQ(t.MINSCALE->text(), "12000");
    EXPECT_EQ(t.DV->text(), "0 Hz");
    t.MAXSCALEDblClick();  // below the minimum
    EXPECT_EQ(t.MAXSCALE->text(), "12000");
    const std::size_t shown = script.shown.size();
    t.MINSCALEDblClick();
    EXPECT_EQ(t.MINSCALE->text(), "12000");
    ASSERT_EQ(script.shown.size(), shown + 2);
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);

    QTemporaryDir dir;
    // The scripted file names answer the two save dialogs, the CSV first and the PNG second.
    script.files = {dir.filePath("step.csv"), dir.filePath("step.png")};
    t.ExportCsvClick();
    QFile csv(dir.filePath("step.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    // Splitting on LF gives the header, 1600 sample lines and one empty piece after the final CR
    // LF.
    EXPECT_EQ(lines.size(), 1600 + 2);  // header, samples, nothing after the last CR LF
    // The last sample, index 1599, is at 1599 * 2 = 3198 ms with the 5000 Hz reference, and each
    // line keeps its CR.
    EXPECT_EQ(lines[1600], QByteArray("3198,5000,") + QByteArray::number(t.Store()[1599].real) + "\r");
    t.ExportPngClick();
    // The PNG has the chart's fixed size, whatever the window size is.
    EXPECT_EQ(QImage(dir.filePath("step.png")).size(), QSize(kTuningChartWidth, kTuningChartHeight));
}

TEST_F(TuningWindowTest, PauseShowsTheSamplesSoFarAndAFailedReadStopsTheTimer) {
    Drive().UseManualClock();
    TFdb_Tuning t(2000);
    t.show();
    t.BitBtn1Click();
    // 70 ticks give 560 samples. That is past the first 500-sample page, so the paused view shows
    // page 1 of pages 0 to 1.
    for (int i = 0; i < 70; ++i) {
        Drive().AdvanceClock(16);
        t.Timer1Timer();
    }
    t.PauseClick();
    EXPECT_EQ(t.Mode(), TFdb_Tuning::State::Paused);
    EXPECT_FALSE(t.Timer1->isActive());
    EXPECT_EQ(t.Pause->text(), "Resume");
    EXPECT_EQ(t.PageN->text(), "1 of 1");  // 560 samples: the newest page
    EXPECT_TRUE(t.ExportCsv->isEnabled());
    // Whatever the drive buffered during the pause is dropped on resume, so one further tick adds
    // only 8 samples: 568.
    Drive().AdvanceClock(5000);  // the drive's buffer fills meanwhile; resuming drops it
    t.PauseClick();
    ASSERT_EQ(t.Mode(), TFdb_Tuning::State::Acquiring);
    Drive().AdvanceClock(16);
    t.Timer1Timer();
    EXPECT_EQ(t.Store().Count(), 568);

    // The repeated exception on the samples register fails the next read. The timer stops but the
    // mode stays Acquiring, and only BitBtn2 ends it, keeping the 568 samples.
    Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = drive::kRegTuningSamples, .count = 3});
    t.Timer1Timer();
    EXPECT_FALSE(t.Timer1->isActive());
    EXPECT_EQ(t.Mode(), TFdb_Tuning::State::Acquiring);  // until Stop
    EXPECT_EQ(script.Last().text, "Unable to establish a connection with the drive!");
    t.BitBtn2Click();
    EXPECT_EQ(t.SamplesLabel->text(), "568 samples");
}

// ---- capping -------------------------------------------------------------------------------

TEST_F(CappingWindowTest, CustomCodeOpensItAndSaveCfgClosesItWithItsFieldsInTheCache) {
    TForm1 form(nullptr);
    const TuneWindows w = InstallTuneWindows(form);
    // The scripted input answers the custom-code prompt, and the capping window opens on its first
    // page.
    script.inputs = {QString("625")};
    form.DriveCustomConfig1Click();
    ASSERT_TRUE(w.capping->isVisible());
    EXPECT_EQ(w.capping->PageControl1->currentIndex(), 0);
    w.capping->Field("MAX_CAP_TURNS")->setText("42");
    // Even with no file chosen, saving the configuration closes the window and has to leave its
    // typed field in the cache.
    form.SaveCfgFile1Click();  // no file chosen: the window is closed all the same
    EXPECT_FALSE(w.capping->isVisible());
    EXPECT_EQ(CapCacheValue(drive::kRegCapMaxCapTurns), 42);
}

TEST_F(CappingWindowTest, SettingsWordShowsItsSourcesAndCollectsBack) {
    TFormCapping c;
    // 0x024B splits into bits 0-2 = 3, bits 3-5 = 1 and bits 6-8 = 1, with bit 9 set. The first
    // combo has no entry for 3 and shows index -1, and the source choices decide which analog and
    // speed fields are hidden and the units they show.
    SetCapCacheValue(drive::kRegCapSettingsWord, 0x024B);
    c.show();
    EXPECT_EQ(c.SET_B0_2->currentIndex(), -1);
    EXPECT_EQ(c.SET_B3_5->currentIndex(), 1);
    EXPECT_EQ(c.SET_B6_8->currentIndex(), 1);
    EXPECT_TRUE(c.SET_B9->isChecked());
    EXPECT_FALSE(c.Field("AN0_MIN_MV")->isHidden());
    EXPECT_FALSE(c.Field("AN1_MAX_OUT")->isHidden());
    EXPECT_TRUE(c.Field("FAST_SPEED1")->isHidden());
    EXPECT_EQ(c.UnitOf("AN0_MIN_OUT")->text(), "0.1 rpm");

    // Changing the sources re-evaluates the visible fields and units at once, without a save.
    c.SET_B3_5->setCurrentIndex(0);
    c.SET_B6_8->setCurrentIndex(2);
    EXPECT_FALSE(c.Field("AN0_MAX_OUT")->isHidden());
    EXPECT_TRUE(c.Field("AN1_MIN_MV")->isHidden());
    EXPECT_EQ(c.UnitOf("AN0_MAX_OUT")->text(), "mA");
    EXPECT_EQ(c.UnitOf("AN1_MAX_OUT")->text(), "0.1 rpm");

    // Collected back, these choices give 1 | 2 << 3 | 1 << 11 = 0x0811. Bits 6-8 and 9 are now
    // zero, and an empty error list means nothing was rejected.
    c.SET_B0_2->setCurrentIndex(1);
    c.SET_B3_5->setCurrentIndex(2);
    c.SET_B6_8->setCurrentIndex(0);
    c.SET_B9->setChecked(false);
    c.SET_B11->setChecked(true);
    EXPECT_FALSE(c.Field("FAST_SPEED2")->isHidden());
    EXPECT_TRUE(c.CollectIntoCache().isEmpty());
    EXPECT_EQ(CapCacheValue(drive::kRegCapSettingsWord), 0x0811);
}

// Fields never read, loaded or typed look unread, and their 0 never goes to the drive.
TEST_F(CappingWindowTest, FieldsNeverReadLookUnreadAndAreNotSent) {
    TFormCapping c;
    c.show();
    // A field that was never read, loaded or typed shows the unread text instead of a 0.
    EXPECT_TRUE(LooksUnread(c.Field("CURRENT_BOOST")));
    EXPECT_EQ(c.Field("FEEDBACK_KP")->text(), kUnreadText);
    c.Field("FAST_SPEED")->setText("1200");
    Drive().ClearRequestLog();
    // One typed field is not enough: with the others still unread, Send writes nothing and lists
    // the fields that have no value.
    c.SEND_DRIVEClick();
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(script.Last().text.startsWith("Nothing was sent: these fields have no value yet")) << script.Last().text.toStdString();
    Drive().SetRegister32(0x0000, 1800);  // Current_Boost
    // A Get fills every field, so FEEDBACK_KP no longer looks unread either.
    c.GET_DRIVEClick();
    EXPECT_EQ(c.Field("CURRENT_BOOST")->text(), "1800");
    EXPECT_FALSE(LooksUnread(c.Field("FEEDBACK_KP")));
}

TEST_F(CappingWindowTest, GetSendAndTheEditOfOneField) {
    TFormCapping c;
    c.show();
    Drive().SetRegister32(0x0000, 1800);   // Current_Boost
    Drive().SetRegister(0x2235, 250);      // Feedback_Kp
    c.GET_DRIVEClick();
    EXPECT_EQ(c.Field("CURRENT_BOOST")->text(), "1800");
    EXPECT_EQ(c.Field("FEEDBACK_KP")->text(), "250");

    // Text that is not a number: nothing goes to the drive.
    c.Field("SLOW_SPEED")->setText("fast");
    c.Field("FAST_SPEED")->setText("1200");
    Drive().ClearRequestLog();
    c.SEND_DRIVEClick();
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(script.Last().icon, MessageIcon::Warning);
    c.Field("SLOW_SPEED")->setText("150");
    c.SEND_DRIVEClick();
    EXPECT_EQ(Writes().size(), std::size_t(kCapperObjectCount));
    EXPECT_EQ(Drive().Register32(0x0008), 150u);
    EXPECT_EQ(Drive().Register32(0x0006), 1200u);

    // A double-click edit writes that object only and leaves the other fields' edits.
    c.Field("STOP_SPEED")->setText("77");
    Drive().ClearRequestLog();
    // The first input repeats the current value, so nothing is written. The second writes only
    // CURRENT_LIMIT, as two registers with the high word first, and the typed STOP_SPEED stays as
    // it is.
    script.inputs = {c.Field("CURRENT_LIMIT")->text(), QString("2500")};
    c.FieldDblClick(c.Field("CURRENT_LIMIT"));  // unchanged: nothing sent
    EXPECT_TRUE(Writes().empty());
    c.FieldDblClick(c.Field("CURRENT_LIMIT"));
    EXPECT_EQ(Writes(), (std::vector<Write>{{0x0004, {0, 2500}}}));
    EXPECT_EQ(c.Field("CURRENT_LIMIT")->text(), "2500");
    EXPECT_EQ(c.Field("STOP_SPEED")->text(), "77");

    // The repeated exception at 0x0010 makes the Get fail, and the fields keep what was typed.
    Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = 0x0010, .count = 3});
    c.GET_DRIVEClick();
    EXPECT_EQ(script.Last().text, "Unable to read data!");
    EXPECT_EQ(c.Field("STOP_SPEED")->text(), "77");  // no redisplay after a failure
    c.STORE_NVRAMClick();
    EXPECT_EQ(script.Last().text, "Drive Parameters stored in non volatile RAM!");
}

TEST_F(CappingWindowTest, DebugPageRefreshesOnlyWhileShownAndRunsTheCycle) {
    Drive().UseManualClock();
    TFormCapping c;
    c.show();
    // Timer1 runs only while the debug page is the current tab, and it starts and stops as the tab
    // changes.
    EXPECT_FALSE(c.Timer1->isActive());
    c.PageControl1->setCurrentIndex(kCappingDebugPage);
    EXPECT_TRUE(c.Timer1->isActive());
    c.PageControl1->setCurrentIndex(1);
    EXPECT_FALSE(c.Timer1->isActive());
    c.PageControl1->setCurrentIndex(kCappingDebugPage);

    // The float register is shown to four decimals: pi gives "3.1416".
    Drive().SetRegisterFloat(drive::kRegCapDegrees, std::numbers::pi_v<float>);
    c.Timer1Timer();
    EXPECT_EQ(c.DebugFields[1]->text(), "3.1416");
    Drive().SetRegister32(drive::kRegCapCurrentLimit, 1000);
    Drive().SetRegister32(drive::kRegCapSlowSpeed, 300);
    // Start writes 1 to the cycle command. After 500 ms of virtual time the next poll shows the
    // cycle running in phase 2, with the debug float carrying the slow speed of 300.
    c.START_CYCLEClick();
    EXPECT_EQ(Drive().Register32(drive::kRegCapCycleCommand), 1u);
    Drive().AdvanceClock(500);
    c.Timer1Timer();
    EXPECT_EQ(c.Field("START_STOP_CICLO")->text(), "1");
    EXPECT_EQ(c.Field("CAPPER_CYCLE_PHASE")->text(), "2");
    EXPECT_EQ(c.Field("DEBUG_FLOAT1")->text(), "300");
    SaveScreenshot(c, "tune_capping_debug.png");
    // On the debug page Escape stops the cycle, so the command register is written back to 0.
    c.reject();  // Esc on the debug page is Stop
    EXPECT_EQ(Drive().Register32(drive::kRegCapCycleCommand), 0u);

    // A failed read of the analog output during a poll stops the timer and reports "Unable to read
    // data!".
    Drive().AddFault({.kind = sim::FaultKind::Exception, .arg = 4, .reg = drive::kRegCapAnalog0Out, .count = 3});
    c.Timer1Timer();
    EXPECT_FALSE(c.Timer1->isActive());
    EXPECT_EQ(script.Last().text, "Unable to read data!");
    c.PageControl1->setCurrentIndex(2);
    SaveScreenshot(c, "tune_capping_settings.png");
}

}  // namespace
