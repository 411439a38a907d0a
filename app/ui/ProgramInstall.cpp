/*
 * Builds the motor parameters and program windows lazily and wires them in. The program cells and
 * program block windows go into form.tools, and UpdateToolCommands then shows their commands. A
 * connected-only Motor Parameters Setting action is added to the Drive menu.
 */
#include "app/ui/ProgramInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QSpinBox>

#include "app/ui/MainWindow.h"
#include "comm/Modbus.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/MotorParams.h"
#include "operate/ui/TCustom1.h"
#include "operate/ui/TForm_Atomic.h"
#include "operate/ui/TMotor_Selection.h"

void MotorParametersSetting1Click(TMotor_Selection* motor) {
    // Offline, any firmware passes; connected, a major version of 3 or more opens the dialog, so a
    // 2.x drive gets the too-old message instead. FormShow runs before every exec.
    if (FirmwareVersion.major > 2 || Link().offline) {
        motor->FormShow();
        motor->exec();
        return;
    }
    Ui().ShowMessage(motormsg::kTooOld, kTitleSystemMessage, MessageIcon::Error);
}

ProgramWindows InstallProgramWindows(TForm1& form) {
    auto node = [&form] { return form.MOD_ID->value(); };
    ProgramWindows w;
    w.cells = LazyWindow<TCustom1>([&form, node] { return Independent(new TCustom1(node, &form), &form); });
    w.blocks = LazyWindow<TForm_Atomic>([&form, node] { return Independent(new TForm_Atomic(node, &form), &form); });
    w.motor = LazyWindow<TMotor_Selection>(
        [&form, node] { return new TMotor_Selection(node, [&form] { return form.Edit3->text().toStdString(); }, &form); });

    form.tools.programCells = [w] { ShowModeless(w.cells); };
    form.tools.programBlock = [w] { ShowModeless(w.blocks); };
    form.UpdateToolCommands();

    auto* motor = new QAction("Motor Parameters Setting", &form);
    motor->setObjectName("MotorParametersSetting1");
    QObject::connect(motor, &QAction::triggered, &form, [w] { MotorParametersSetting1Click(w.motor); });
    form.AddConnectedOnly(motor);
    MenuNamed(form, "&Drive")->addAction(motor);
    return w;
}
