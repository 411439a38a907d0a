/*
 * Adds the update window to the main form. InstallFirmwareWindows creates the window once, with
 * the form as its parent, and puts one action in the Drive menu and on the toolbar. Triggering
 * that action calls RunFirmwareUpdate, which stops the form's poll timer before the modal window
 * opens and starts it again afterwards.
 */
#include "firmware/ui/FirmwareInstall.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/ui/MainWindow.h"
#include "firmware/ui/TDOWNLOAD.h"

void RunFirmwareUpdate(TForm1& form, TDOWNLOAD& window) {
    // The timer stays stopped through the whole modal run, so no poll competes with the update.
    form.Timer1->stop();
    form.CloseDriveWindows();
    window.CSpinEdit1->setValue(form.MOD_ID->value());
    window.exec();
    // The drive restarted with its new firmware (or sits in its boot loader): read its
    // identity again.
    form.Reconnect();
    form.Timer1->start();
}

TDOWNLOAD* InstallFirmwareWindows(TForm1& form) {
    auto* window = new TDOWNLOAD(&form);
    // The lambda captures the form by reference, so the form must outlive the window.
    window->systemCode = [&form] { return form.Edit9->text(); };
    auto* item = new QAction("&Firmware Update", &form);
    item->setObjectName("FirmwareUpdate1");
    item->setIcon(form.style()->standardIcon(QStyle::SP_ArrowUp));
    QObject::connect(item, &QAction::triggered, window, [&form, window] { RunFirmwareUpdate(form, *window); });
    QMenu* drive = nullptr;
    for (QAction* a : form.menuBar()->actions())
        if (a->menu() && a->text() == "&Drive") drive = a->menu();
    if (!drive) drive = form.menuBar()->addMenu("&Drive");
    drive->addSeparator();
    drive->addAction(item);
    if (auto* bar = form.findChild<QToolBar*>("ToolBar1")) {
        auto* button = new QToolButton;
        button->setObjectName("BitBtn10");
        button->setDefaultAction(item);
        button->setText("Fw Update");
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setMinimumWidth(72);
        // Before the Exit button at the end of the bar.
        const QList<QAction*> actions = bar->actions();
        // The button goes before the second-to-last toolbar action; with fewer than two actions,
        // it is appended.
        if (actions.size() >= 2) {
            bar->insertWidget(actions[actions.size() - 2], button);
        } else {
            bar->addWidget(button);
        }
    }
    return window;
}
