/*
 * Builds the drive operation windows lazily from factories bound to the main window and wires them
 * in. The status and errors windows go into form.tools, and UpdateToolCommands then shows their
 * buttons. The direct commands window joins driveWindowClosers, so CloseDriveWindows shuts it. Two
 * new connected-only actions open the direct commands and I/O windows from the Drive menu and the
 * toolbar, and a ConnectionChanged handler passes each change to whichever of the three
 * drive-talking windows has been built.
 */
#include "app/ui/OperateInstall.h"

#include <QAction>
#include <QSpinBox>
#include <QStyle>

#include "app/ui/MainWindow.h"
#include "common/ui/LinkLost.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/ui/TDRIVE_IO.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "operate/ui/TLista_Errori.h"

OperateWindows InstallOperateWindows(TForm1& form) {
    // Yields the node set in MOD_ID at the moment of each call, not at install time; it and the
    // factories hold form by reference, so form must outlive them.
    auto node = [&form] { return form.MOD_ID->value(); };
    OperateWindows w;
    w.errors = LazyWindow<TLista_Errori>([&form] { return new TLista_Errori(&form); });
    w.driveStatus = LazyWindow<TDrvStatus>([&form, node] { return Independent(new TDrvStatus(node, &form), &form); });
    w.directCmd = LazyWindow<TDirect_CMD>([&form, node] {
        // The direct commands window is given the main window's stop, the same handler as the
        // toolbar stop button.
        return Independent(new TDirect_CMD(node, [&form] { form.StopMotorClick(); }, &form), &form);
    });
    w.driveIO = LazyWindow<TDRIVE_IO>([&form] { return Independent(new TDRIVE_IO(&form), &form); });
    form.driveWindowClosers.push_back([cmd = w.directCmd] {
        if (TDirect_CMD* window = cmd.built(); window && window->isVisible()) window->close();
    });

    form.tools.driveStatus = [w] { ShowModeless(w.driveStatus); };
    form.tools.errorsHistory = [w] { w.errors->exec(); };
    form.UpdateToolCommands();

    auto* direct = new QAction("D&rive Direct Commands", &form);
    direct->setObjectName("DriveDirectCommands1");
    direct->setIcon(form.style()->standardIcon(QStyle::SP_MediaPlay));
    QObject::connect(direct, &QAction::triggered, &form, [w] {
        if (Connected) ShowModeless(w.directCmd);
    });
    auto* io = new QAction("Drive Show I/O", &form);
    io->setObjectName("DriveShowIO1");
    io->setIcon(form.style()->standardIcon(QStyle::SP_ComputerIcon));
    QObject::connect(io, &QAction::triggered, &form, [w] {
        if (Connected) ShowModeless(w.driveIO);
    });
    form.AddConnectedOnly(direct);
    form.AddConnectedOnly(io);
    // They talk to the connected drive: a disconnection stops their refresh and greys
    // them (what they showed stays to be looked at); the next connection takes them up
    // again where they are open. A window not built yet has nothing to follow.
    QObject::connect(&form, &TForm1::ConnectionChanged, &form, [w](bool connected) {
        for (QWidget* window : std::initializer_list<QWidget*>{w.directCmd.built(), w.driveIO.built(),
                                                               w.driveStatus.built()})
            if (window) FollowConnection(window, connected);
    });
    QMenu* menu = MenuNamed(form, "&Drive");
    menu->addSeparator();
    menu->addAction(direct);
    menu->addAction(io);

    if (QToolBar* bar = CommandBar(form)) {
        // After "Reset Drive", before the separator that leads to "Exit".
        QAction* before = nullptr;
        if (auto* reset = form.findChild<QToolButton*>("BitBtn9")) {
            const QList<QAction*> actions = bar->actions();
            // Finds the action whose toolbar widget is the reset button and takes the one after
            // it: with Connect, Stop, Reset, separator, Exit, reset sits at i=2 and before becomes
            // the separator. If no reset button is found, or it is the last action, before stays
            // null.
            for (int i = 0; i + 1 < actions.size(); ++i)
                if (bar->widgetForAction(actions[i]) == reset) before = actions[i + 1];
        }
        AddToolButton(form, direct, "BitBtn5", "Direct CMD", before);
        AddToolButton(form, io, "BitBtn11", "Drive I/O", before);
    }
    return w;
}
