/*
 * Installs "Drive Feedback Tuning", which allows one tuning window at a time. The window is
 * tracked by a guarded pointer, opened only after CheckTuningAccess allows it, built with the
 * speed limit that check returns, and stopped when the connection drops. The capping window is
 * built on first use and reached only through the form's tools callbacks.
 */
#include "app/ui/TuneInstall.h"

#include <QAction>
#include <QPointer>

#include "app/ui/MainWindow.h"
#include "comm/Modbus.h"
#include "common/ui/LinkLost.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/Tuning.h"
#include "operate/ui/TFdb_Tuning.h"
#include "operate/ui/TFormCapping.h"

namespace {

QPointer<TFdb_Tuning> g_tuning;  // cleared when the window is destroyed

// Returns nullptr after the tuning window has been destroyed, because the guarded pointer clears
// itself.
TFdb_Tuning* OpenTuning() { return g_tuning.data(); }

}  // namespace

void DriveFeedbackTuning1Click(TForm1& form) {
    // An open window is only brought forward; access is not checked again.
    if (g_tuning) {
        ShowModeless(g_tuning);
        return;
    }
    // The check uses the node, the offline flag and the firmware's major version.
    const TuningAccessResult access =
        CheckTuningAccess(uint8_t(Link().nodeId), Link().offline != 0, FirmwareVersion.major);
    switch (access.access) {
    case TuningAccess::ReadFailed:
        ShowDriveFailure("Unable to establish a connection with the drive!");
        return;
    case TuningAccess::FeedbackNotRunning:
        Ui().ShowMessage("The feedback feature is not running on the drive.\r\nYou have to enable it for tuning!",
                         kTitleSystemMessage, MessageIcon::Warning);
        return;
    case TuningAccess::Allowed:
        break;
    }
    g_tuning = new TFdb_Tuning(access.speedLimit, &form);
    MakeIndependent(g_tuning, &form);
    // Recording stops with the connection; the samples stay to be looked at.
    QObject::connect(&form, &TForm1::ConnectionChanged, g_tuning, [](bool connected) {
        // Only a window that is not Idle is stopped. An idle one keeps its samples untouched.
        if (!connected && g_tuning && g_tuning->Mode() != TFdb_Tuning::State::Idle) g_tuning->BitBtn2Click();
    });
    ShowModeless(g_tuning);
}

TuneWindows InstallTuneWindows(TForm1& form) {
    TuneWindows w;
    w.capping = LazyWindow<TFormCapping>([&form] { return Independent(new TFormCapping(&form), &form); });
    w.openTuning = &OpenTuning;
    // Both callbacks are set before UpdateToolCommands so that call sees the capping window as
    // available.
    form.tools.capping = [capping = w.capping] { ShowModeless(capping); };
    form.tools.closeCapping = [capping = w.capping] {
        if (TFormCapping* window = capping.built(); window && window->isVisible()) window->close();
    };
    form.UpdateToolCommands();

    auto* tuning = new QAction("Drive Feedback Tuning", &form);
    tuning->setObjectName("DriveFeedbackTuning1");
    QObject::connect(tuning, &QAction::triggered, &form, [&form] { DriveFeedbackTuning1Click(form); });
    // Registered with the form as a command for the connected state only.
    form.AddConnectedOnly(tuning);
    MenuNamed(form, "&Drive")->addAction(tuning);
    w.tuningCommand = tuning;
    return w;
}
