// The drive I/O window against the virtual drive.
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include "operate/ui/LedIndicator.h"
#include "operate/ui/TDRIVE_IO.h"
#include "tests/ui/operate/operate_fixture.h"

namespace {

using DriveIOTest = OperateFixture;

TEST_F(DriveIOTest, RefreshShowsAnalogDigitalAndDipStates) {
    Drive().SetRegister(drive::kRegAnalogIn0, 0xFF38);
    Drive().SetRegister(drive::kRegAnalogFilter, 0xFF38);
    Drive().SetRegister(drive::kRegDigitalOutputs, 0x0081);
    Drive().SetDipSwitches(0x0801);
    TDRIVE_IO w;
    w.show();
    EXPECT_TRUE(w.Timer1->isActive());
    w.Timer1Timer();
    EXPECT_EQ(w.AIN0->text(), "-200");
    EXPECT_EQ(w.ANKFILTER->text(), "65336");
    EXPECT_TRUE(w.AIN0->isEnabled());
    EXPECT_EQ(w.O[0]->Colour(), LedColour::Green);
    EXPECT_EQ(w.O[7]->Colour(), LedColour::Green);
    EXPECT_EQ(w.O[3]->Colour(), LedColour::Grey);
    EXPECT_EQ(w.I[7]->Colour(), LedColour::Red);  // inputs wired back from the outputs
    EXPECT_EQ(w.findChild<LedIndicator*>("DIP18")->Colour(), LedColour::Red);
    EXPECT_EQ(w.findChild<LedIndicator*>("DIP21")->Colour(), LedColour::Red);
    EXPECT_EQ(w.findChild<LedIndicator*>("DIP11")->Colour(), LedColour::Grey);

    Drive().SetRegister(drive::kRegAnalogFilter, 0);  // analog inputs off: shown greyed as 0
    w.Timer1Timer();
    EXPECT_FALSE(w.AIN0->isEnabled());
    EXPECT_EQ(w.AIN0->text(), "0");
    AnalogInputFilterAvailable = 0;
    w.Timer1Timer();
    EXPECT_FALSE(w.ANKFILTER->isEnabled());
    EXPECT_EQ(w.ANKFILTER->text(), "0");
    EXPECT_TRUE(w.AIN0->isEnabled());
}

TEST_F(DriveIOTest, DoubleClickTogglesAnOutputAndAFailedReadWritesNothing) {
    Drive().SetRegister(drive::kRegDigitalOutputs, 0x0008);
    TDRIVE_IO w;
    w.Refresh();
    QTest::mouseDClick(w.O[3], Qt::LeftButton);
    EXPECT_EQ(Writes(), (std::vector<Write>{{drive::kRegDigitalOutputs, {0x0000}}}));
    EXPECT_EQ(w.O[3]->Colour(), LedColour::Grey);
    Drive().ClearRequestLog();
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegDigitalOutputs, -1, 4));
    QTest::mouseDClick(w.O[3], Qt::LeftButton);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(script.shown.empty());  // toggles report nothing
}

TEST_F(DriveIOTest, ShowReadsTheSimulationStateAndALostDriveStopsThePoll) {
    TDRIVE_IO w;
    w.SIMIO->setChecked(true);  // written: the drive simulates now
    w.hide();
    Drive().AddFault(sim::FaultOn(sim::FaultKind::Exception, drive::kRegInputSimulation, 3, 4));
    Drive().ClearRequestLog();
    w.show();  // the read fails: unchecked, and 0 written
    EXPECT_FALSE(w.SIMIO->isChecked());
    EXPECT_EQ(Writes(), (std::vector<Write>{{drive::kRegInputSimulation, {0}}}));
    Drive().AddFault(sim::FaultOn(sim::FaultKind::NoReply, drive::kRegAnalogIn0));
    w.Timer1Timer();
    // Said once, as a lost drive; the window stays to be looked at (the main window's
    // disconnection greys it) and stops asking.
    EXPECT_EQ(Texts(script.shown), std::vector<QString>{"Connection with drive lost!"});
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.Timer1->isActive());
}

}  // namespace
