/*
 * Puts the diagnostics window into the main window lazily. InstallDiagnosticsWindows registers a
 * factory that builds TDiag on first use. The factory gives TDiag callbacks that read the node
 * spin box and the drive-info fields and that reconnect the drive, and it adds a
 * final-customization group tied to the node, the poll timer and the drive windows. The main
 * window's diagnostics command then opens that window in the mode it decided. Every callback
 * captures the form by reference, so the form must outlive the window.
 */
#include "app/ui/DiagnosticsInstall.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "common/ui/WindowPlaces.h"
#include "factory/ui/FinalCustomizationGroup.h"
#include "factory/ui/TDiag.h"

namespace {

// The "Final Customization" group on the diagnostics window, tied to the main window's
// node, poll and drive windows.
void AddFinalCustomization(TForm1& form, TDiag& diag) {
    FinalCustomizationContext context;
    // The node is read each time the callback is called, so the group always uses the spin box's
    // current value, not the value at build time.
    context.node = [&form] { return uint8_t(form.MOD_ID->value()); };
    context.pollTimer = [&form](bool running) {
        if (running) form.Timer1->start();
        else form.Timer1->stop();
    };
    context.closeDriveWindows = [&form] { form.CloseDriveWindows(); };
    auto* group = new FinalCustomizationGroup(diag, std::move(context));
    diag.AddFactoryGroup(group);
    // Each time the window is shown in full mode, the group reloads its state and its lot.
    diag.AddFullModeShowHook([group] {
        group->Refresh();
        group->LoadLot();
    });
}

}  // namespace

DiagnosticsWindows InstallDiagnosticsWindows(TForm1& form) {
    DiagnosticsWindows w;
    w.diag = LazyWindow<TDiag>([&form] {
        TDiagHost host;
        host.node = [&form] { return form.MOD_ID->value(); };
        host.identity = [&form] {
            ReportIdentity id;
            // The loop fills id by index, so this list must keep the order of ReportIdentity's
            // slots and hold at least id.size() fields.
            QLineEdit* fields[] = {form.Edit9, form.Edit10, form.Edit3, form.Edit5, form.BOOTVER, form.Edit4,
                                   form.Edit11, form.Edit12, form.Edit6, form.Edit7, form.Edit8};
            for (std::size_t i = 0; i < id.size(); ++i) id[i] = fields[i]->text().toStdString();
            return id;
        };
        host.reconnect = [&form] { form.Reconnect(); };
        auto* diag = Independent(new TDiag(std::move(host), &form), &form);
        AddFinalCustomization(form, *diag);
        return diag;
    });
    // From here the main window's diagnostics command opens this window. UpdateToolCommands then
    // shows that command now that its callback is set.
    form.tools.diagnostics = [w](DiagnosticsMode mode) { w.diag->Open(mode); };
    form.UpdateToolCommands();
    return w;
}
