// The program starts light: the installers add their commands, and each feature window
// is built the first time it is shown. The CAM editor keeps its document from then on.
#include <QAction>
#include <QApplication>
#include <QTest>
#include <set>

#include "app/ui/CamInstall.h"
#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/FirmwareInstall.h"
#include "app/ui/OperateInstall.h"
#include "app/ui/ProgramInstall.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "app/ui/TSCAN_NETInstall.h"
#include "app/ui/TuneInstall.h"
#include "cam/ui/TCAM_Editor.h"
#include "common/ui/WindowPlaces.h"
#include "config/ui/TConfig_Drv.h"
#include "factory/ui/TDiag.h"
#include "operate/ui/TDirect_CMD.h"
#include "tests/ui/app/AppFixture.h"

namespace {

std::set<QString> NamedWindows() {
    std::set<QString> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (KeepsPlace(w)) out.insert(w->objectName());
    return out;
}

class StartUp : public AppFixture {};

TEST_F(StartUp, NoFeatureWindowIsBuiltUntilItsCommandShowsIt) {
    const ConfigWindows config = InstallConfigWindows(*form);
    const BusWindows bus = InstallBusTools(*form);
    const CamWindows cam = InstallCamWindows(*form);
    const OperateWindows operate = InstallOperateWindows(*form);
    const FirmwareWindows firmware = InstallFirmwareWindows(*form);
    const ProgramWindows program = InstallProgramWindows(*form);
    const DiagnosticsWindows diagnostics = InstallDiagnosticsWindows(*form);
    const TuneWindows tune = InstallTuneWindows(*form);
    EXPECT_EQ(NamedWindows(), std::set<QString>{"TForm1"});
    // The commands are all there, each with its window still to be built.
    for (const char* command : {"ConfigurationUpdate1", "SendSDO1", "DriveCAMEditor1", "DriveDirectCommands1",
                                "FirmwareUpdate1", "MotorParametersSetting1", "DriveFeedbackTuning1"})
        EXPECT_NE(form->findChild<QAction*>(command), nullptr) << command;
    EXPECT_TRUE(form->DriveDiagnostics1->isVisible());
    EXPECT_TRUE(form->DriveCustomConfig1->isVisible());

    form->findChild<QAction*>("ConfigurationUpdate1")->trigger();
    ASSERT_NE(config.configDrv.built(), nullptr);
    EXPECT_TRUE(config.configDrv.built()->isVisible());
    EXPECT_EQ(NamedWindows(), (std::set<QString>{"TForm1", "TConfig_Drv"}));

    form->Connect();
    ASSERT_EQ(Connected, 1);
    EXPECT_EQ(operate.directCmd.built(), nullptr);  // a connection builds nothing
    form->findChild<QAction*>("DriveDirectCommands1")->trigger();
    TDirect_CMD* direct = operate.directCmd.built();
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(direct->isVisible());
    EXPECT_EQ(operate.directCmd.get(), direct);  // the one window from then on
    // F10 reaches the main window from the window built late, as from any other.
    sim.Drive().ClearRequestLog();
    QTest::keyClick(direct, Qt::Key_F10);
    // The stop (stop code 0) goes out as from the main window.
    EXPECT_FALSE(Requests(0x10, 0x4102).empty() && Requests(0x06, 0x4101).empty()) << "no stop went out";
    form->Disconnect();
    EXPECT_FALSE(direct->isEnabled());  // built windows follow the connection
    (void)bus, (void)cam, (void)firmware, (void)program, (void)diagnostics, (void)tune;
}

TEST_F(StartUp, TheCamEditorKeepsItsDocumentWhenClosedAndOpenedAgain) {
    Link().offline = 1;
    const CamWindows w = InstallCamWindows(*form);
    QAction* item = form->findChild<QAction*>("DriveCAMEditor1");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(w.editor.built(), nullptr);
    item->trigger();
    TCAM_Editor* editor = w.editor.built();
    ASSERT_NE(editor, nullptr);
    editor->cam.pointCount = 1;
    editor->cam.points[0].angle = 90;
    editor->cam.table[90] = 45.5;
    editor->close();
    item->trigger();
    EXPECT_EQ(w.editor.built(), editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->cam.pointCount, 1);
    EXPECT_EQ(editor->cam.table[90], 45.5);
    editor->close();
    Link().offline = 0;
}

}  // namespace
