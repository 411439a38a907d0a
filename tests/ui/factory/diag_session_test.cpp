// A service session with a moving motor: every page of the diagnostics window filled
// from the drive. With TQR_SCREENSHOT_DIR set the pages are saved there as pictures.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <cmath>

#include "factory/ui/TDiag.h"
#include "operate/DriveCommands.h"
#include "tests/ui/operate/operate_fixture.h"
#include "tests/ui/support/Screenshots.h"

namespace {

using DiagSession = OperateFixture;

double Amplitude(TDiag& w) {
    const double a = w.Field("IT_PHA")->text().toDouble(), b = w.Field("IT_PHB")->text().toDouble();
    return std::hypot(a, b);
}

TEST_F(DiagSession, EveryPageFromTheDriveAndTheLoadOfAMovingMotor) {
    // With the manual clock the virtual drive only moves when AdvanceClock is called, so the
    // at-rest and the loaded readings are taken at fixed drive times and the amplitudes are
    // repeatable.
    Drive().UseManualClock();
    TDiagHost host;
    host.node = [] { return 1; };
    TDiag w(host);
    script.inputs = {QString("Ada")};
    ASSERT_TRUE(w.Open(DiagnosticsMode::Full));
    // Read before any motion command is sent: this is the at-rest reference compared below.
    w.BitBtn2Click();
    const double atRest = Amplitude(w);
    ASSERT_EQ(SendMotionCommand(1, 0, 0, 1), 0);  // free forward
    // 1500 ms of drive time, long enough for the loaded current to settle near 1.5 before the
    // second reading.
    Drive().AdvanceClock(1500);
    w.BitBtn2Click();
    EXPECT_NEAR(atRest, 0.75, 0.02);
    EXPECT_NEAR(Amplitude(w), 1.5, 0.03);  // the motor under load takes more current
    EXPECT_NE(w.Field("BEMFN_PHA")->text(), "0.0000");
    // Each remaining page's refresh button is clicked, so every field has been read from the drive
    // before the loop below checks them all.
    for (QPushButton* refresh : {w.BitBtn1, w.BitBtn4, w.BitBtn5, w.BitBtn7, w.BitBtn8}) refresh->click();
    w.DTYPE->setCurrentIndex(2);  // FLOAT
    w.ADDR->setText("202");
    w.BitBtn9Click();
    // Row 0 of the grid is the header, so row 1, column 1 is the first value read at address 202.
    EXPECT_EQ(w.MEM_DATA->item(1, 1)->text(), "3.141590");
    // The streamed message is only built when the check fails, and then at least one message
    // exists, so front() has an element.
    EXPECT_TRUE(script.Messages().empty()) << script.Messages().front().toStdString();
    for (QLineEdit* field : w.findChildren<QLineEdit*>()) {
        // Skipped: unnamed editors, the address input the test fills itself, and the static
        // labels.
        if (field->objectName().isEmpty() || field->objectName() == "ADDR" || field->objectName().endsWith("_LABEL")) continue;
        EXPECT_FALSE(field->text().isEmpty()) << field->objectName().toStdString();
        EXPECT_NE(field->text(), "----") << field->objectName().toStdString();
    }
    w.show();
    static const char* const kNames[] = {"diag_param", "diag_working", "diag_alarms",  "diag_constants",
                                         "diag_calibration", "diag_peripherals", "diag_motor", "diag_memory"};
    // kNames is ordered by page index, so each picture is named after the page shown when it is
    // taken.
    for (int page = 0; page < w.PageControl1->count(); ++page) {
        w.PageControl1->setCurrentIndex(page);
        SaveScreenshot(w, QString(kNames[page]) + ".png");
    }
}

}  // namespace
