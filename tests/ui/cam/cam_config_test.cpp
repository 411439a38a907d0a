// The CAM configuration dialog, the menu item and the screenshots of the CAM windows.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>

#include "app/ui/CamInstall.h"
#include "app/ui/MainWindow.h"
#include "tests/ui/cam/cam_fixture.h"

namespace {

// The dialog reads from and stores into the fixture's settings object, as the tests show by
// comparing settings after OK or Cancel. Members are built in declaration order, so script and
// settings both exist before the dialog's constructor runs.
class CamConfigTest : public ::testing::Test {
protected:
    // Every test starts from a dialog already loaded from default settings. A test that changes
    // settings must call FormShow again to reload the controls.
    CamConfigTest() : dialog(settings) { dialog.FormShow(); }
    ScriptedPrompts script;
    CamSettings settings;
    TCAM_Config dialog;
};

TEST_F(CamConfigTest, OpensWithTheDefaults) {
    EXPECT_EQ(dialog.windowTitle(), "CAM Application Configuration");
    EXPECT_TRUE(dialog.CAM_Cfg_Single->isChecked());
    EXPECT_TRUE(dialog.CAM_Cfg_Int_Enc->isChecked());
    EXPECT_FALSE(dialog.CAM_Cfg_Zero_Sig->isChecked());
    EXPECT_EQ(dialog.CAM_Cfg_Int_Enc_Num->currentText(), "Encoder #0");
    // isVisibleTo(&dialog) checks visibility relative to the dialog, so these checks work without
    // showing the dialog on screen.
    EXPECT_FALSE(dialog.CAM_Cfg_Num_Plates->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.CAM_Cfg_Enc_PPR->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.CAM_Cfg_Enc_PPR->text(), "1600");
    EXPECT_EQ(dialog.CAM_HOMING_OVERRUN->text(), "3600.0");
    EXPECT_EQ(dialog.CAM_HOMING_VELOCITY->text(), "150");
    EXPECT_EQ(dialog.CAM_POS_VELOCITY->text(), "300");
    EXPECT_EQ(dialog.CAM_JOG_VELOCITY->text(), "60");
    EXPECT_EQ(dialog.PageControl1->count(), 4);
}

TEST_F(CamConfigTest, OkStoresEverythingOrNothing) {
    // 0xA5C5 has bits 0, 2, 6 and 7 set in the low byte. After OK the expected value is 0xA5C0 |
    // 0x02 | 0x08 = 0xA5CA. The dialog's controls therefore replace bits 0 and 2, set 0x02 and
    // 0x08 from the choices made below, and leave 0xA5C0 as it was.
    settings.CamFlags = 0xA5C5;  // bits 6, 7 and the high byte are kept
    // This reloads the controls from the changed flags before they are edited.
    dialog.FormShow();
    dialog.CAM_Cfg_Single->setChecked(false);
    EXPECT_TRUE(dialog.CAM_Cfg_Num_Plates->isVisibleTo(&dialog));
    dialog.CAM_Cfg_Num_Plates->setValue(12);
    dialog.CAM_Cfg_Int_Enc_Num->setCurrentIndex(1);
    dialog.CAM_Cfg_Auto_Home->setChecked(true);
    dialog.CAM_Cfg_Enc_PPR->setText("0");
    // A comma decimal is accepted here. After a successful OK the field is rewritten with a point,
    // as "12.5".
    dialog.CAM_HOMING_OVERRUN->setText("12,5");
    dialog.CAM_JOG_VELOCITY->setText("75");
    // This snapshot proves that each refused OK stores none of the edited fields, not just the one
    // that failed.
    const CamSettings before = settings;

    dialog.BitBtn1Click();
    EXPECT_EQ(script.Last().text, "Encoder Pulses per revolution cannot be 0!");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);  // still open
    EXPECT_EQ(settings, before);                    // nothing stored, not even the 0

    dialog.CAM_Cfg_Enc_PPR->setText("4000");
    // The bad field sits on another tab. The failed OK names the field in its message and switches
    // the page control to tab 2 so the field can be seen.
    dialog.CAM_POS_DECELERATION->setText("fast");
    dialog.BitBtn1Click();
    EXPECT_EQ(script.Last().text, "Invalid value in \"Position Deceleration:\": type a whole number. Nothing was stored.");
    EXPECT_EQ(dialog.PageControl1->currentIndex(), 2);
    EXPECT_EQ(settings, before);

    dialog.CAM_Cfg_Int_Enc->setChecked(false);  // hides the encoder fields; OK still stores them
    EXPECT_FALSE(dialog.CAM_Cfg_Enc_PPR->isVisibleTo(&dialog));
    // A negative value counts as a whole number and is accepted.
    dialog.CAM_POS_DECELERATION->setText("-20");
    dialog.BitBtn1Click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.CAM_HOMING_OVERRUN->text(), "12.5");
    EXPECT_EQ(settings.CamFlags, 0xA5C0 | 0x02 | 0x08);
    EXPECT_EQ(settings.CAM_Cfg_Num_Plates, 12);
    EXPECT_EQ(settings.CAM_Cfg_Enc_PPR, 4000);
    EXPECT_EQ(settings.CAM_HOMING_OVERRUN, 12.5f);
    EXPECT_EQ(settings.CAM_POS_DECELERATION, -20);
    EXPECT_EQ(settings.CAM_JOG_VELOCITY, 75);
}

// Cancel leaves settings at their defaults. Reloading with FormShow then shows "0.0" from
// settings, so the typed 9 is not kept in the dialog either.
TEST_F(CamConfigTest, CancelKeepsThePreviousValues) {
    dialog.CAM_HOMING_OFFSET->setText("9");
    dialog.BitBtn2->click();
    EXPECT_EQ(settings, CamSettings{});
    dialog.FormShow();
    EXPECT_EQ(dialog.CAM_HOMING_OFFSET->text(), "0.0");
}

// Every opening takes the size its fields need and the middle of the editor, whatever
// the last one showed or where it was left.
TEST(CamConfigPlace, EveryOpeningHasTheSameSizeAndPlace) {
    // The dialog has the editor widget as its parent. Each pass queues a zero-delay timer before
    // exec, so the lambda runs inside the modal loop once the dialog is open.
    ScriptedPrompts script;
    CamSettings settings;
    QWidget editor;
    editor.setGeometry(100, 80, 900, 700);
    editor.show();
    TCAM_Config dialog(settings, &editor);
    std::vector<QRect> seen;
    for (int opening = 0; opening < 3; ++opening) {
        QTimer::singleShot(0, &dialog, [&] {
            seen.push_back(dialog.geometry());
            // These two toggles change which rows are shown, so adjustSize gives a different size.
            // The move shifts the dialog away as if dragged. The next opening must undo both.
            dialog.CAM_Cfg_Single->setChecked(false);  // the plates row appears
            dialog.CAM_Cfg_Int_Enc->setChecked(false);  // the encoder rows go
            dialog.adjustSize();
            dialog.move(dialog.pos() + QPoint(40, 30));  // dragged away
            // Reject ends exec so the loop can open the dialog again.
            dialog.reject();
        });
        dialog.exec();
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    // The editor's centre is (550, 430). The tolerance of 4 allows for rounding when the dialog is
    // centred.
    EXPECT_LE((seen[0].center() - editor.geometry().center()).manhattanLength(), 4) << "in the middle of the editor";
}

// Visibility depends on the globals Connected, Link().offline and FirmwareVersion, and is
// re-evaluated on each ConnectionChanged signal. The item shows offline, or when connected with
// customization number 80. It is hidden and disabled with customization number 2.
TEST(CamMenuItem, OfferedOfflineAndForTheCamFirmware) {
    Connected = 0;
    Link().offline = 0;
    TForm1 form(nullptr);
    InstallCamWindows(form);
    QAction* item = form.findChild<QAction*>("DriveCAMEditor1");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(), "Drive CAM Editor");
    // Straight after install the link is neither offline nor connected, so the item starts hidden.
    EXPECT_FALSE(item->isVisible());
    Link().offline = 1;
    emit form.ConnectionChanged(false);
    EXPECT_TRUE(item->isVisible());
    EXPECT_TRUE(item->isEnabled());
    Link().offline = 0;
    Connected = 1;
    FirmwareVersion.customizationNumber = 80;
    emit form.ConnectionChanged(true);
    EXPECT_TRUE(item->isVisible());
    FirmwareVersion.customizationNumber = 2;
    emit form.ConnectionChanged(true);
    EXPECT_FALSE(item->isVisible());
    EXPECT_FALSE(item->isEnabled());
    // These globals are shared with other tests, so they are reset here.
    Connected = 0;
    FirmwareVersion = {};
}

// Pictures of the windows for the documentation: TQR_CAM_SCREENSHOTS=DIR.
class CamScreenshots : public CamEditorFixture {};

TEST_F(CamScreenshots, SaveWhenAsked) {
    const char* dirName = std::getenv("TQR_CAM_SCREENSHOTS");
    // Without the variable the test is skipped, so normal runs write no files.
    if (!dirName) GTEST_SKIP() << "set TQR_CAM_SCREENSHOTS to a folder to save the pictures";
    const QDir out(dirName);
    AddPoint(0, "0", CamLinear);
    AddPoint(60, "45", CamSCurve);
    AddPoint(120, "45", CamLinear);
    AddPoint(200, "-30", CamCubic);
    AddPoint(300, "10", CamSCurve);
    AddPoint(360, "0", CamLinear);
    // This answers the confirmation that the rebuild asks for.
    script.answers.push_back(true);
    editor->RebuildCAMTable1Click();
    editor->resize(1180, 720);
    editor->show();
    editor->CheckBox1->setChecked(true);
    editor->BitBtn1Click();
    // One direct timer tick fills the drive status panel before the picture is taken.
    editor->Timer1Timer();
    editor->CAM_Items->setCurrentRow(1);
    editor->StringGrid1->setCurrentCell(60, 1);
    // Pending layout and paint events are processed so grab captures the finished window.
    QApplication::processEvents();
    EXPECT_TRUE(editor->grab().save(out.filePath("cam_editor.png")));
    TCAM_Config config(editor->cam.settings);
    config.FormShow();
    config.show();
    QApplication::processEvents();
    EXPECT_TRUE(config.grab().save(out.filePath("cam_config.png")));
    // Tab 1 is the page shown in the picture saved as the homing screenshot.
    config.PageControl1->setCurrentIndex(1);
    QApplication::processEvents();
    EXPECT_TRUE(config.grab().save(out.filePath("cam_config_homing.png")));
}

}  // namespace
