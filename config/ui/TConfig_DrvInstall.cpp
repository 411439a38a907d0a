#include "config/ui/TConfig_DrvInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/ui/MainWindow.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "config/ui/TCMD_STRUCT.h"
#include "config/ui/TConfig_Drv.h"
#include "config/ui/TOBJ_LIST.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"

ConfigWindows InstallConfigWindows(TForm1& form) {
    MainWindowLinks links;
    links.node = [&form] { return form.MOD_ID->value(); };
    links.systemCode = [&form] { return form.Edit9->text(); };
    links.firmwareText = [&form] { return form.Edit3->text(); };
    links.rebuildWatchList = [&form] { form.RebuildWatchList(); };
    links.connectionLost = [&form] { form.DropConnection(); };

    ConfigWindows w;
    w.configDrv = new TConfig_Drv(links, &form);
    MakeIndependent(w.configDrv, &form);
    w.cmdStruct = new TCMD_STRUCT(links, &form);
    MakeIndependent(w.cmdStruct, &form);
    // An open commands-structure window shows a structure read by "Get from Drive";
    // otherwise closing it would store its older controls over what was read.
    w.configDrv->commandsStructureRead = [cmd = w.cmdStruct] {
        if (cmd->isVisible()) cmd->ShowRecord();
    };
    w.objectList = new TOBJ_LIST(
        [&form](const QString& line) {
            if (form.Lista_Mon->count() >= kMaxWatchLines) return false;
            form.Lista_Mon->addItem(line);
            return true;
        },
        &form);

    // "&Drive Objects Config": the poll pauses only while the window is being shown.
    auto* configUpdate = new QAction("&Drive Objects Config", &form);
    configUpdate->setObjectName("ConfigurationUpdate1");
    configUpdate->setIcon(form.style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    QObject::connect(configUpdate, &QAction::triggered, &form, [&form, w] {
        const bool polling = form.Timer1->isActive();
        form.Timer1->stop();
        w.configDrv->show();
        w.configDrv->raise();
        w.configDrv->activateWindow();
        if (polling) form.Timer1->start();
    });
    auto* cmdStruct = new QAction("Drive CMDs Struct Config", &form);
    cmdStruct->setObjectName("DriveCommandsStructConfig1");
    cmdStruct->setEnabled(false);
    QObject::connect(cmdStruct, &QAction::triggered, &form, [w] {
        if (!Connected) return;  // also refused from a shortcut while disconnected
        w.cmdStruct->show();
        w.cmdStruct->raise();
        w.cmdStruct->activateWindow();
    });
    QMenu* menu = MenuNamed(form, "&Drive");
    menu->addSeparator();
    menu->addAction(configUpdate);
    menu->addAction(cmdStruct);
    // The structure window needs a connected drive: follow the connection state.
    QObject::connect(menu, &QMenu::aboutToShow, cmdStruct, [cmdStruct] { cmdStruct->setEnabled(Connected != 0); });

    if (auto* bar = form.findChild<QToolBar*>("ToolBar1")) {
        auto* b = new QToolButton;
        b->setObjectName("BitBtn12");
        b->setDefaultAction(configUpdate);
        b->setText("Drv Obj Cfg");
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumWidth(72);
        QAction* first = bar->actions().isEmpty() ? nullptr : bar->actions().first();
        bar->insertWidget(first, b);
    }

    // "Insert New" on the watch list: pick objects, then index the new lines.
    auto* insert = new QAction("Insert New", form.Lista_Mon);
    insert->setObjectName("Insert1");
    QObject::connect(insert, &QAction::triggered, &form, [&form, w] {
        w.objectList->exec();
        form.RebuildWatchIndex();
    });
    const QList<QAction*> actions = form.Lista_Mon->actions();
    form.Lista_Mon->insertAction(actions.isEmpty() ? nullptr : actions.first(), insert);

    // A configuration file loaded while the windows are open shows in them. (Marks and
    // the commands form reach the model as they are edited, so a save needs no hook.)
    QObject::connect(form.OpenCfgFile1, &QAction::triggered, &form, [w] {
        if (w.configDrv->isVisible()) w.configDrv->FillObjectLists();
        if (w.cmdStruct->isVisible()) w.cmdStruct->ShowRecord();
    });
    return w;
}
