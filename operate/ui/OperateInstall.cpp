/*
 * Creates the four drive operation windows as children of the main form and hands the status and
 * error windows to the form's tool hooks. It adds two actions to the Drive menu and the toolbar
 * that open the direct command and I/O windows only while connected. The status, direct command
 * and I/O windows follow each connection change. Every window asks for the node through a lambda
 * that reads MOD_ID when called, so a later change of the spin box takes effect without rebuilding
 * them.
 */
#include "operate/ui/OperateInstall.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "app/ui/MainWindow.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/LinkLost.h"
#include "common/ui/WindowPlaces.h"
#include "model/Connection.h"
#include "operate/ui/TDRIVE_IO.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "operate/ui/TLista_Errori.h"

OperateWindows InstallOperateWindows(TForm1& form) {
    // The node is read at each call, not captured once.
    auto node = [&form] { return form.MOD_ID->value(); };
    OperateWindows w;
    w.errors = new TLista_Errori(&form);
    w.driveStatus = new TDrvStatus(node, &form);
    w.directCmd = new TDirect_CMD(node, [&form] { form.StopMotorClick(); }, &form);
    for (QWidget* window : std::initializer_list<QWidget*>{w.driveStatus, w.directCmd}) MakeIndependent(window, &form);
    // On the form's request to close drive windows, the direct command window closes only if it is
    // visible; the lambda copies the pointer.
    form.driveWindowClosers.push_back([cmd = w.directCmd] {
        if (cmd->isVisible()) cmd->close();
    });
    w.driveIO = new TDRIVE_IO(&form);
    MakeIndependent(w.driveIO, &form);

    // The lambdas copy w, a struct of pointers, because w itself is local and gone once this
    // returns.
    form.tools.driveStatus = [w] { ShowModeless(w.driveStatus); };
    form.tools.errorsHistory = [w] { w.errors->exec(); };
    form.UpdateToolCommands();

    auto* direct = new QAction("D&rive Direct Commands", &form);
    direct->setObjectName("DriveDirectCommands1");
    direct->setIcon(form.style()->standardIcon(QStyle::SP_MediaPlay));
    // Connected is checked again at trigger time, besides AddConnectedOnly.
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
    // again where they are open.
    QObject::connect(&form, &TForm1::ConnectionChanged, &form, [w](bool connected) {
        // The status window follows the connection too, though it has no action here.
        for (QWidget* window : std::initializer_list<QWidget*>{w.directCmd, w.driveIO, w.driveStatus})
            FollowConnection(window, connected);
    });
    QMenu* menu = MenuNamed(form, "&Drive");
    menu->addSeparator();
    menu->addAction(direct);
    menu->addAction(io);

    // Without this toolbar the two commands exist only in the menu.
    if (auto* bar = form.findChild<QToolBar*>("ToolBar1")) {
        // After "Reset Drive", before the separator that leads to "Exit".
        QAction* before = nullptr;
        // Finds the action just after the reset button's widget; the i + 1 bound keeps the last
        // action from being used. When the button is missing or last, before stays null and the
        // buttons are appended at the end.
        if (auto* reset = form.findChild<QToolButton*>("BitBtn9")) {
            const QList<QAction*> actions = bar->actions();
            for (int i = 0; i + 1 < actions.size(); ++i)
                if (bar->widgetForAction(actions[i]) == reset) before = actions[i + 1];
        }
        // Both buttons go before the same action, so "Direct CMD" lands before "Drive I/O".
        for (auto [action, name, caption] : {std::tuple{direct, "BitBtn5", "Direct CMD"},
                                             std::tuple{io, "BitBtn11", "Drive I/O"}}) {
            auto* b = new QToolButton;
            b->setObjectName(name);
            action->setIconText(caption);  // the button's caption; the menu keeps the item's text
            b->setDefaultAction(action);
            b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
            b->setMinimumWidth(72);
            bar->insertWidget(before, b);
        }
    }
    return w;
}
