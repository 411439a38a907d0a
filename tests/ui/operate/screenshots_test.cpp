// A technician's session on a running drive: jog the motor and watch the position,
// raise an alarm and see it, read the history, switch an output. With
// TQR_SCREENSHOT_DIR set the four windows are saved there as pictures.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

#include "operate/DriveIO.h"
#include "operate/ui/LedIndicator.h"
#include "operate/ui/TDRIVE_IO.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "operate/ui/TLista_Errori.h"
#include "tests/ui/operate/operate_fixture.h"
#include "tests/ui/support/Screenshots.h"

namespace {

using SessionTest = OperateFixture;

TEST_F(SessionTest, JogAlarmHistoryAndOutputs) {
    Drive().UseManualClock();
    TDirect_CMD direct([] { return 1; }, [] {});
    direct.show();
    direct.SPEED_MU_RPM->click();
    direct.Mov_Par0->setCurrentIndex(1);  // Free Backward
    direct.BitBtn3Click();
    Drive().AdvanceClock(2500);
    direct.Timer1Timer();
    const int position = direct.CURRPOS->text().toInt();
    EXPECT_LT(position, -5000);
    EXPECT_EQ(direct.CURRVEL->text(), "-187.50");  // 5000 Hz at 1600 steps per revolution
    Drive().AdvanceClock(500);
    direct.Timer1Timer();
    EXPECT_LT(direct.CURRPOS->text().toInt(), position);
    SaveScreenshot(direct, "operate_direct_cmd.png");

    Drive().SetWorkingTime(40000);
    ASSERT_TRUE(Drive().RaiseAlarm("voltage-ripple"));
    Drive().AdvanceClock(600000);
    ASSERT_TRUE(Drive().RaiseAlarm("thermal"));
    TDrvStatus status([] { return 1; });
    status.show();
    status.Timer1Timer();
    EXPECT_EQ(status.Indicator("PT")->Colour(), LedColour::Red);
    EXPECT_EQ(status.Indicator("VR")->Colour(), LedColour::Red);
    EXPECT_EQ(status.Indicator("DP")->Colour(), LedColour::Red);
    SaveScreenshot(status, "operate_drive_status.png");

    TLista_Errori errors;
    errors.show();
    ASSERT_EQ(errors.Lista->count(), 2);
    EXPECT_TRUE(errors.Lista->item(0)->text().startsWith("THERMAL PROTECTION"));
    SaveScreenshot(errors, "operate_errors.png");

    TDRIVE_IO io;
    io.show();
    io.ToggleOutput(3);
    io.ToggleOutput(5);
    io.SIMIO->setChecked(true);
    io.ToggleInput(0);
    EXPECT_TRUE(io.O[3]->Lit());
    EXPECT_TRUE(io.I[0]->Lit());
    EXPECT_FALSE(io.I[3]->Lit());  // simulated inputs no longer follow the outputs
    SaveScreenshot(io, "operate_drive_io.png");
    for (QWidget* w : std::initializer_list<QWidget*>{&direct, &status, &errors, &io}) w->hide();
}

}  // namespace
