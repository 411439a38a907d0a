#include "app/ui/CamInstall.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSpinBox>

#include "app/ui/MainWindow.h"
#include "cam/ui/TCAM_Editor.h"
#include "comm/Modbus.h"
#include "common/ui/WindowHelpers.h"
#include "common/ui/WindowPlaces.h"
#include "drive/CamRegisters.h"
#include "model/Connection.h"

namespace {

void CentreOnScreen(QWidget& w) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(QPoint(), w.size());
    frame.moveCenter(screen->availableGeometry().center());
    w.move(frame.topLeft());
}

}  // namespace

bool CamEditorOffered() {
    return Link().offline || (Connected && FirmwareVersion.customizationNumber == drive::kCamFirmwareCustomization);
}

CamWindows InstallCamWindows(TForm1& form) {
    CamWindows w;
    w.editor = LazyWindow<TCAM_Editor>([&form] {
        auto* editor = Independent(new TCAM_Editor([&form] { return form.MOD_ID->value(); }, &form), &form);
        editor->linkLost = [&form] { form.DropConnection(); };
        return editor;
    });
    form.driveWindowClosers.push_back([w] {
        if (TCAM_Editor* editor = w.editor.built(); editor && editor->isVisible()) editor->close();
    });
    auto* item = new QAction("Drive CAM Editor", &form);
    item->setObjectName("DriveCAMEditor1");
    auto follow = [item] {
        const bool offered = CamEditorOffered();
        item->setVisible(offered);
        item->setEnabled(offered);
    };
    follow();
    QObject::connect(item, &QAction::triggered, &form, [w] {
        if (!CamEditorOffered()) return;  // also refused from a shortcut
        const bool isNew = w.editor.built() == nullptr;
        TCAM_Editor* editor = w.editor;
        editor->show();
        // Centred the first time only, when no place was remembered: shown again it
        // comes back where it was left. (Centred again at each opening, after the window
        // manager had framed it once, it came back lower by the frame's top margin.)
        if (isNew && !PlaceWasRestored(editor)) CentreOnScreen(*editor);
        editor->raise();
        editor->activateWindow();
    });
    QMenu* menu = MenuNamed(form, "&Drive");
    menu->addAction(item);
    QObject::connect(menu, &QMenu::aboutToShow, item, follow);
    QObject::connect(&form, &TForm1::ConnectionChanged, item, follow);
    QObject::connect(form.SwicthOnlineOffline1, &QAction::triggered, item, follow);
    return w;
}
