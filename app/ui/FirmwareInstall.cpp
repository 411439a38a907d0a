#include "app/ui/FirmwareInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>

#include "app/ui/MainWindow.h"
#include "common/ui/WindowHelpers.h"
#include "firmware/ui/TDOWNLOAD.h"

void RunFirmwareUpdate(TForm1& form, TDOWNLOAD& window) {
    form.Timer1->stop();
    form.CloseDriveWindows();
    window.CSpinEdit1->setValue(form.MOD_ID->value());
    window.exec();
    // The drive restarted with its new firmware (or sits in its boot loader): read its
    // identity again.
    form.Reconnect();
    form.Timer1->start();
}

FirmwareWindows InstallFirmwareWindows(TForm1& form) {
    FirmwareWindows w;
    w.download = LazyWindow<TDOWNLOAD>([&form] {
        auto* window = new TDOWNLOAD(&form);
        window->systemCode = [&form] { return form.Edit9->text(); };
        return window;
    });
    auto* item = new QAction("&Firmware Update", &form);
    item->setObjectName("FirmwareUpdate1");
    item->setIcon(form.style()->standardIcon(QStyle::SP_ArrowUp));
    QObject::connect(item, &QAction::triggered, &form, [&form, w] { RunFirmwareUpdate(form, *w.download); });
    QMenu* drive = MenuNamed(form, "&Drive");
    drive->addSeparator();
    drive->addAction(item);
    // Before the Exit button at the end of the bar.
    if (QToolBar* bar = CommandBar(form)) {
        const QList<QAction*> actions = bar->actions();
        AddToolButton(form, item, "BitBtn10", "Fw Update", actions.size() >= 2 ? actions[actions.size() - 2] : nullptr);
    }
    return w;
}
