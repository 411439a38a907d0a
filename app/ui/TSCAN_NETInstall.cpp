/*
 * Adds "&Test Protocol" and "Scan && Config Service" to the Communication menu. Their windows are
 * built on first use on the shared engine and settings, and the scan window is given the
 * device-configuration window. A scan first closes any direct commands window, then stops the main
 * poll, runs the scan modally, reconnects and restarts the poll.
 */
#include "app/ui/TSCAN_NETInstall.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/ui/WindowHelpers.h"
#include "config/ui/TCONFIG_DEVICE.h"
#include "config/ui/TSCAN_NET.h"
#include "config/ui/TSRVC.h"

namespace {

// The direct commands window polls the drive on its own: it may not run during a scan.
void CloseDirectCommandsWindow() {
    // Matched by class name through the meta-object system, and only visible windows are closed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("TDirect_CMD") && w->isVisible()) w->close();
}

}  // namespace

void RunScanService(TForm1& form, TSCAN_NET& scan) {
    // The poll stops before the modal window so its timer cannot reach the bus during the scan.
    // The reconnect comes before the restart so the poll reads the drive at the settings now in
    // use.
    form.Timer1->stop();
    scan.exec();
    form.Reconnect();
    form.Timer1->start();
}

BusWindows InstallBusTools(TForm1& form) {
    BusWindows w;
    w.srvc = LazyWindow<TSRVC>([&form] { return new TSRVC(Engine(), &form); });
    w.configDevice = LazyWindow<TCONFIG_DEVICE>([&form] { return new TCONFIG_DEVICE(Engine(), Settings(), &form); });
    w.scanNet = LazyWindow<TSCAN_NET>(
        [&form, config = w.configDevice] { return new TSCAN_NET(Engine(), Settings(), config, &form); });

    auto* sendSdo = new QAction("&Test Protocol", &form);
    sendSdo->setObjectName("SendSDO1");
    QObject::connect(sendSdo, &QAction::triggered, &form, [w] { w.srvc->exec(); });
    // The doubled ampersand shows a literal "&" in the menu.
    auto* scanService = new QAction("Scan && Config Service", &form);
    scanService->setObjectName("ScanConfigService1");
    QObject::connect(scanService, &QAction::triggered, &form, [&form, w] {
        CloseDirectCommandsWindow();
        RunScanService(form, *w.scanNet);
    });
    QMenu* menu = MenuNamed(form, "&Communication");
    menu->addSeparator();
    menu->addAction(sendSdo);
    menu->addAction(scanService);
    // The button triggers the same action as the menu item.
    QObject::connect(form.Button20, &QPushButton::clicked, sendSdo, &QAction::trigger);
    return w;
}
