/*
 * Creates the program cells window, the atomic block window and the motor selection dialog for the
 * main form. The first two become the form's program tools, and the motor dialog gets a "Motor
 * Parameters Setting" action that is enabled only while connected.
 */
#include "operate/ui/ProgramInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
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

// Firmware major above 2, or an offline link, opens the dialog modally; for example 2.x online
// gets the "too old" error, 3.x or offline opens it.
void MotorParametersSetting1Click(TMotor_Selection* motor) {
    if (FirmwareVersion.major > 2 || Link().offline) {
        motor->FormShow();
        motor->exec();
        return;
    }
    Ui().ShowMessage(motormsg::kTooOld, kTitleSystemMessage, MessageIcon::Error);
}

ProgramWindows InstallProgramWindows(TForm1& form) {
    // Read at each call, so the current spin box value is used.
    auto node = [&form] { return form.MOD_ID->value(); };
    ProgramWindows w;
    w.cells = new TCustom1(node, &form);
    w.blocks = new TForm_Atomic(node, &form);
    MakeIndependent(w.cells, &form);
    MakeIndependent(w.blocks, &form);
    // The motor dialog also gets a callback returning Edit3's current text.
    w.motor = new TMotor_Selection(node, [&form] { return form.Edit3->text().toStdString(); }, &form);

    form.tools.programCells = [w] { ShowModeless(w.cells); };
    form.tools.programBlock = [w] { ShowModeless(w.blocks); };
    form.UpdateToolCommands();

    auto* motor = new QAction("Motor Parameters Setting", &form);
    motor->setObjectName("MotorParametersSetting1");
    // The action goes through the check, so the firmware rule applies on every trigger.
    QObject::connect(motor, &QAction::triggered, &form, [w] { MotorParametersSetting1Click(w.motor); });
    form.AddConnectedOnly(motor);
    MenuNamed(form, "&Drive")->addAction(motor);
    return w;
}
