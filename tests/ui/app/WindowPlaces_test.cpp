// Every window fits a small screen and keeps its place: the whole program's windows
// (the main window with every subsystem installed), their remembered geometry and
// splitters, a place off every screen brought back, and the pictures of every window.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "app/ui/CamInstall.h"
#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/FirmwareInstall.h"
#include "app/ui/OperateInstall.h"
#include "app/ui/ProgramInstall.h"
#include "app/ui/SupportDialogs.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "app/ui/TSCAN_NETInstall.h"
#include "app/ui/TuneInstall.h"
#include "cam/ui/TCAM_Editor.h"
#include "comm/ui/PortListDialog.h"
#include "comm/ui/SetupDialog.h"
#include "common/ui/DialogFlags.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "config/ui/TCMD_STRUCT.h"
#include "config/ui/TCONFIG_DEVICE.h"
#include "config/ui/TConfig_Drv.h"
#include "config/ui/TOBJ_LIST.h"
#include "config/ui/TSCAN_NET.h"
#include "config/ui/TSRVC.h"
#include "factory/ui/TDiag.h"
#include "firmware/ui/TDOWNLOAD.h"
#include "operate/ui/TCustom1.h"
#include "operate/ui/TDRIVE_IO.h"
#include "operate/ui/TDirect_CMD.h"
#include "operate/ui/TDrvStatus.h"
#include "operate/ui/TFdb_Tuning.h"
#include "operate/ui/TFormCapping.h"
#include "operate/ui/TForm_Atomic.h"
#include "operate/ui/TLista_Errori.h"
#include "operate/ui/TMotor_Selection.h"
#include "operate/ui/TScope.h"
#include "tests/ui/app/AppFixture.h"

namespace {

// The smallest screen the tool is made for, less a window manager's frame.
constexpr QSize kSmallScreen(1280, 720);
constexpr QSize kFrame(8, 32);

class AllWindows : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        const ConfigWindows config = InstallConfigWindows(*form);
        const BusWindows bus = InstallBusTools(*form);
        const CamWindows cam = InstallCamWindows(*form);
        const OperateWindows operate = InstallOperateWindows(*form);
        const FirmwareWindows firmware = InstallFirmwareWindows(*form);
        const ProgramWindows program = InstallProgramWindows(*form);
        const DiagnosticsWindows diagnostics = InstallDiagnosticsWindows(*form);
        const TuneWindows tune = InstallTuneWindows(*form);
        // The feature windows are built when first shown: build them all here.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 config.configDrv, config.cmdStruct, config.objectList, bus.srvc, bus.scanNet, bus.configDevice,
                 cam.editor, operate.directCmd, operate.driveStatus, operate.errors, operate.driveIO,
                 firmware.download, program.motor, program.cells, program.blocks, diagnostics.diag, tune.capping})
            ASSERT_NE(w, nullptr);
        // Windows made when they are opened.
        setup = std::make_unique<TSetup>();
        ports = std::make_unique<TFormEnumerateComPort>(setup.get());
        about = std::make_unique<TAbout>(form.get());
        check = std::make_unique<TFormCheckUpd>(form.get());
        support = std::make_unique<TFormRemoteSupport>(form.get());
        tuning = std::make_unique<TFdb_Tuning>(20000);
        scope = DemoScope();
    }
    // A scope with two minutes of the virtual drive's demo objects at the poll's rate.
    static std::unique_ptr<TScope> DemoScope() {
        std::vector<ScopeChannel> channels;
        for (int32_t index : {0x1110, 0x1111, 0x1002}) channels.push_back(ScopeChannelOfRow(FindObjectRow(index)));
        auto scope = std::make_unique<TScope>(channels);
        double now = 0;
        scope->clock = [&now] { return now; };
        for (int i = 0; i < 240; ++i) {
            now = i * 0.5;
            scope->WatchValueRead(0x1110, true, uint32_t(std::lround(512 + 400 * std::sin(now / 10))));
            scope->WatchValueRead(0x1111, i != 150, uint32_t(300 + 100 * (int(now / 2) % 4)));
            scope->WatchValueRead(0x1002, true, uint32_t(std::lround(now * 250)));
        }
        scope->clock = [] { return 120.0; };
        scope->Redraw();
        scope->AutoscaleClick();
        return scope;
    }
    void TearDown() override {
        scope.reset();
        tuning.reset();
        support.reset();
        check.reset();
        about.reset();
        ports.reset();
        setup.reset();
        AppFixture::TearDown();
    }

    // Every window of the program, by name (the main window's feature windows are
    // top-level windows of their own now, so the application's list holds them all).
    std::map<QString, QWidget*> Windows() const {
        std::map<QString, QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (KeepsPlace(w)) out[w->objectName()] = w;
        return out;
    }

    std::unique_ptr<TSetup> setup;
    std::unique_ptr<TFormEnumerateComPort> ports;
    std::unique_ptr<TAbout> about;
    std::unique_ptr<TFormCheckUpd> check;
    std::unique_ptr<TFormRemoteSupport> support;
    std::unique_ptr<TFdb_Tuning> tuning;
    std::unique_ptr<TScope> scope;
};

TEST_F(AllWindows, EveryWindowCanBeMadeSmallEnoughForASmallLaptopScreen) {
    const auto windows = Windows();
    EXPECT_GE(windows.size(), 28u);
    const QSize room = kSmallScreen - kFrame;
    for (const auto& [name, w] : windows) {
        w->ensurePolished();
        if (w->layout()) w->layout()->activate();
        const QSize least = w->minimumSizeHint().expandedTo(w->minimumSize());
        EXPECT_LE(least.width(), room.width()) << name.toStdString();
        EXPECT_LE(least.height(), room.height()) << name.toStdString();
        const QSize most = w->maximumSize();
        EXPECT_TRUE(most.width() >= std::min(room.width(), w->sizeHint().width()) &&
                    most.height() >= std::min(room.height(), w->sizeHint().height()))
            << name.toStdString() << " cannot grow to its content";
    }
}

// The screen the tests run on (the offscreen platform's) is smaller than many windows'
// content: each comes up inside it whole, with its buttons reachable.
TEST_F(AllWindows, EveryWindowOpensInsideTheScreen) {
    InstallWindowPlaces();
    QTemporaryDir dir;
    SetWindowPlacesPath(dir.filePath("places.ini"));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& [name, w] : Windows()) {
        if (name == "TSetup" || name == "TFormEnumerateComPort") continue;  // shown by the setup test
        w->show();
        QApplication::processEvents();
        const QRect frame(w->pos(), w->size() + kFrame);
        EXPECT_TRUE(area.contains(QRect(w->pos(), w->size()))) << name.toStdString() << " at "
                                                                 << w->x() << "," << w->y() << " " << w->width()
                                                                 << "x" << w->height();
        (void)frame;
        w->hide();
    }
    SetWindowPlacesPath(QString());
}

// Pictures of every window for the documentation, on a real desktop:
//   TQR_WINDOW_SHOTS=docs/windows/1280x720 xvfb-run -s "-screen 0 1280x720x24" (with openbox)
//   QT_QPA_PLATFORM=xcb build/tests/ui/test_ui_app --gtest_filter='AllWindows.Pictures'
TEST_F(AllWindows, Pictures) {
    const char* out = std::getenv("TQR_WINDOW_SHOTS");
    if (!out || !*out) GTEST_SKIP() << "TQR_WINDOW_SHOTS not set";
    QDir().mkpath(out);
    QTemporaryDir dir;
    InstallWindowPlaces();
    SetWindowPlacesPath(dir.filePath("places.ini"));
    form->show();
    for (const auto& [name, w] : Windows()) {
        if (w != form.get()) w->show();
        w->raise();
        w->activateWindow();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 1300) {
            QApplication::processEvents();
            QThread::msleep(20);
        }
        const QRect area = w->screen()->availableGeometry();
        const QRect frame = w->frameGeometry();
        std::printf("%-24s frame %4d,%4d %4dx%4d  screen %dx%d%s\n", qPrintable(name), frame.x(), frame.y(),
                    frame.width(), frame.height(), area.width(), area.height(),
                    area.contains(frame) ? "" : "  OFF SCREEN");
        EXPECT_TRUE(area.contains(frame)) << name.toStdString();
        w->screen()->grabWindow(0).save(QDir(out).filePath(name + ".png"));
        if (w != form.get()) w->hide();
    }
    SetWindowPlacesPath(QString());
}

// ---- places ------------------------------------------------------------------------------

class Places : public ::testing::Test {
protected:
    void SetUp() override { SetWindowPlacesPath(dir.filePath("places.ini")); }
    void TearDown() override { SetWindowPlacesPath(QString()); }
    QTemporaryDir dir;
};

TEST_F(Places, GeometryAndSplittersComeBackAtTheNextStart) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    int kept = 0;
    {
        QWidget w;
        w.setObjectName("TSomeWindow");
        auto* splitter = new QSplitter(&w);
        splitter->setObjectName("Splitter1");
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        w.setGeometry(area.x() + 40, area.y() + 50, 420, 300);
        splitter->setGeometry(0, 0, 400, 280);
        splitter->setSizes({100, 300});
        w.show();
        QApplication::processEvents();
        kept = splitter->sizes().front();
        ASSERT_NE(kept, splitter->sizes().back());
        RememberPlace(&w);
    }
    QWidget again;
    again.setObjectName("TSomeWindow");
    auto* splitter = new QSplitter(&again);
    splitter->setObjectName("Splitter1");
    splitter->addWidget(new QWidget);
    splitter->addWidget(new QWidget);
    splitter->setGeometry(0, 0, 400, 280);
    ASSERT_TRUE(RestorePlace(&again));
    EXPECT_EQ(again.size(), QSize(420, 300));
    EXPECT_EQ(again.pos(), QPoint(area.x() + 40, area.y() + 50));
    EXPECT_EQ(splitter->sizes().front(), kept);

    QWidget unknown;
    unknown.setObjectName("TNeverShown");
    EXPECT_FALSE(RestorePlace(&unknown));  // a first start: Qt and the window manager place it
}

// A place kept while a second monitor was plugged in, or a window larger than the
// screen it comes back to, is brought onto the screen there is now.
TEST_F(Places, APlaceOffEveryScreenComesBackOntoTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        QRect geometry;
    };
    const Case cases[] = {
        {"right of the screen (a monitor unplugged)", QRect(area.right() + 500, area.y() + 10, 300, 200)},
        {"above the screen", QRect(area.x() + 10, area.y() - 2000, 300, 200)},
        {"half off the bottom", QRect(area.x() + 10, area.bottom() - 50, 300, 200)},
        {"larger than the screen", QRect(area.x(), area.y(), area.width() + 600, area.height() + 400)},
    };
    for (const Case& c : cases) {
        {
            QWidget w;
            w.setObjectName("TPlaced");
            w.setGeometry(c.geometry);
            RememberPlace(&w);
        }
        QWidget w;
        w.setObjectName("TPlaced");
        w.setAttribute(Qt::WA_DontShowOnScreen);
        RestorePlace(&w);
        KeepOnScreen(&w);
        const QRect frame(w.pos(), w.size() + QSize(8, 32));
        EXPECT_TRUE(area.contains(frame)) << c.what << ": " << w.x() << "," << w.y() << " " << w.width() << "x"
                                          << w.height();
    }
}

// The window filter keeps a window's place when it hides and puts it back when a new
// one of the same name first shows; message boxes are left alone.
TEST_F(Places, TheFilterKeepsNamedWindowsAndLeavesBoxesAlone) {
    InstallWindowPlaces();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QWidget w;
        w.setObjectName("TFiltered");
        w.setGeometry(area.x() + 30, area.y() + 60, 333, 222);
        w.show();
        QApplication::processEvents();
        w.close();
    }
    QWidget w;
    w.setObjectName("TFiltered");
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(w.size(), QSize(333, 222));
    w.close();

    std::unique_ptr<QMessageBox> box(NewMessageBox(MessageIcon::Information, "System Message", "text", false));
    box->setObjectName("Box");
    EXPECT_FALSE(KeepsPlace(box.get()));
    EXPECT_FALSE(QSettings(WindowPlacesPath(), QSettings::IniFormat).childGroups().contains("Box"));
    // Boxes carry a close button only (X11 window managers add the others when no
    // button is named).
    const Qt::WindowFlags f = box->windowFlags();
    EXPECT_FALSE(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(f & Qt::CustomizeWindowHint);
}

}  // namespace

namespace {

void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

// Under a window manager (openbox), the CAM editor closed and opened again comes back
// where it was, not a title bar lower each time.
TEST(PlacesOnX11, AWindowShownAgainComesBackWhereItWas) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs QT_QPA_PLATFORM=xcb and a window manager";
    QTemporaryDir dir;
    SetWindowPlacesPath(dir.filePath("places.ini"));
    InstallWindowPlaces();
    TCAM_Editor w([] { return 1; });  // the window that crept down before
    w.show();
    Settle(600);
    const QRect first = w.frameGeometry();
    for (int i = 0; i < 3; ++i) {
        w.close();
        Settle(200);
        w.show();
        Settle(600);
        EXPECT_EQ(w.frameGeometry().topLeft(), first.topLeft()) << "opening " << i + 2;
    }
    w.close();
    SetWindowPlacesPath(QString());
}

// The same through the "Drive CAM Editor" item, and across starts of the program: the
// editor comes back where it was left, each time.
TEST(PlacesOnX11, TheCamEditorFromItsMenuItemComesBackWhereItWasLeft) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs QT_QPA_PLATFORM=xcb and a window manager";
    QTemporaryDir dir;
    SetWindowPlacesPath(dir.filePath("places.ini"));
    InstallWindowPlaces();
    Link().offline = 1;  // the editor is offered offline
    std::vector<QPoint> places;
    for (int start = 0; start < 3; ++start) {
        TForm1 form(nullptr);
        const CamWindows cam = InstallCamWindows(form);
        QAction* item = form.findChild<QAction*>("DriveCAMEditor1");
        ASSERT_NE(item, nullptr);
        for (int opening = 0; opening < 2; ++opening) {
            item->trigger();
            Settle(700);
            places.push_back(cam.editor->frameGeometry().topLeft());
            cam.editor->close();
            Settle(200);
        }
    }
    Link().offline = 0;
    SetWindowPlacesPath(QString());
    for (std::size_t i = 1; i < places.size(); ++i)
        EXPECT_EQ(places[i], places[0]) << "opening " << i + 1 << " (start " << i / 2 + 1 << ")";
}

}  // namespace
