#include "app/ui/TConfig_DrvInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>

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
    w.cmdStruct =
        LazyWindow<TCMD_STRUCT>([&form, links] { return Independent(new TCMD_STRUCT(links, &form), &form); });
    w.configDrv = LazyWindow<TConfig_Drv>([&form, links, cmdStruct = w.cmdStruct] {
        auto* cfg = Independent(new TConfig_Drv(links, &form), &form);
        // An open commands-structure window shows a structure read by "Get from Drive";
        // otherwise closing it would store its older controls over what was read.
        cfg->commandsStructureRead = [cmdStruct] {
            if (TCMD_STRUCT* cmd = cmdStruct.built(); cmd && cmd->isVisible()) cmd->ShowRecord();
        };
        return cfg;
    });
    w.objectList = LazyWindow<TOBJ_LIST>([&form] {
        return new TOBJ_LIST(
            [&form](const QString& line) {
                if (form.Lista_Mon->count() >= kMaxWatchLines) return false;
                form.Lista_Mon->addItem(line);
                return true;
            },
            &form);
    });

    // "&Drive Objects Config": the poll pauses only while the window is being shown.
    auto* configUpdate = new QAction("&Drive Objects Config", &form);
    configUpdate->setObjectName("ConfigurationUpdate1");
    configUpdate->setIcon(form.style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    QObject::connect(configUpdate, &QAction::triggered, &form, [&form, w] {
        const bool polling = form.Timer1->isActive();
        form.Timer1->stop();
        ShowModeless(w.configDrv);
        if (polling) form.Timer1->start();
    });
    auto* cmdStruct = new QAction("Drive CMDs Struct Config", &form);
    cmdStruct->setObjectName("DriveCommandsStructConfig1");
    cmdStruct->setEnabled(false);
    QObject::connect(cmdStruct, &QAction::triggered, &form, [w] {
        if (!Connected) return;  // also refused from a shortcut while disconnected
        ShowModeless(w.cmdStruct);
    });
    QMenu* menu = MenuNamed(form, "&Drive");
    menu->addSeparator();
    menu->addAction(configUpdate);
    menu->addAction(cmdStruct);
    // The structure window needs a connected drive: follow the connection state.
    QObject::connect(menu, &QMenu::aboutToShow, cmdStruct, [cmdStruct] { cmdStruct->setEnabled(Connected != 0); });
    // First on the bar.
    if (QToolBar* bar = CommandBar(form))
        AddToolButton(form, configUpdate, "BitBtn12", "Drv Obj Cfg", bar->actions().value(0));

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
        if (TConfig_Drv* cfg = w.configDrv.built(); cfg && cfg->isVisible()) cfg->FillObjectLists();
        if (TCMD_STRUCT* cmd = w.cmdStruct.built(); cmd && cmd->isVisible()) cmd->ShowRecord();
    });
    return w;
}
