// tqrmon: the desktop tool. Shows the serial setup, then the main window.
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/LaunchOptions.h"
#include "app/ui/CamInstall.h"
#include "app/ui/DemoDrive.h"
#include "app/ui/DiagnosticsInstall.h"
#include "app/ui/FirmwareInstall.h"
#include "app/ui/Logo.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OperateInstall.h"
#include "app/ui/ProgramInstall.h"
#include "app/ui/ScopeInstall.h"
#include "app/ui/SupportDialogs.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "app/ui/TSCAN_NETInstall.h"
#include "app/ui/TuneInstall.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "comm/ui/SetupDialog.h"
#include "common/ToolVersion.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/Prompts.h"
#include "common/ui/WindowPlaces.h"
#include "factory/ui/TDiag.h"

namespace {

const char* kUsage =
    "Usage: tqrmon [--demo] [--port DEVICE] [--baud RATE] [--format FMT] [--node N] [--start] [--connect]\n"
    "  --demo     start the virtual drive (tqr-drive-sim --live) on a pseudo-terminal and\n"
    "             preselect it in the setup dialog\n"
    "  --version  print the version\n"
    "Link (as tqrctl spells it; overlays the saved settings):\n"
    "  --port DEVICE   serial device, e.g. /dev/ttyUSB0, or a drive behind a network:\n"
    "                  tcp://HOST:PORT (RTU over TCP), modbus-tcp://HOST:PORT (gateway)\n"
    "  --baud RATE     9600, 19200, 38400, 57600 or 115200\n"
    "  --format FMT    8N1, 8E1, 8O1, 8N2, 8E2 or 8O2\n"
    "  --node N        drive node 1..127 (decimal, or hex with 0x or H)\n"
    "  with --start --connect the tool opens the port and connects to that drive at once\n"
    "Automation (screenshots, start-up measurement):\n"
    "  --start             press Start in the setup dialog at once\n"
    "  --connect           connect to the drive when the main window shows\n"
    "  --quit-when-shown   print \"shown\" when the main window is up, then quit\n"
    "  --screenshots DIR   save setup.png, main.png, about.png and support.png into DIR, then quit\n";

struct Options {
    std::vector<std::pair<std::string, std::string>> link;  // --port etc., checked
    bool demo = false;
    bool start = false;
    bool connect = false;
    bool quitWhenShown = false;
    QString screenshots;
};

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

// Objects a new user sees moving on the virtual drive: both encoders, both analog
// inputs, a motion limit and a float user variable.
constexpr int32_t kDemoWatch[] = {0x1002, 0x1004, 0x1110, 0x1111, 0x1015, 0x0100};
// The virtual drive queues its first message about ten seconds after it starts.
constexpr int kScreenshotDelayMs = 11000;

void Grab(QWidget* w, const QString& dir, const char* name) {
    const QString path = QDir(dir).filePath(name);
    if (!w->grab().save(path)) std::fprintf(stderr, "tqrmon: cannot write %s\n", qPrintable(path));
}

// The main window opens in the middle of the screen, never larger than the screen's
// free area (less room for the title bar).
void CentreOnScreen(QWidget& w) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    constexpr int kTitleBarAllowance = 32;
    w.resize(w.size().boundedTo(QSize(area.width(), area.height() - kTitleBarAllowance)).expandedTo(w.minimumSize()));
    QRect frame(QPoint(), w.size() + QSize(0, kTitleBarAllowance));
    frame.moveCenter(area.center());
    w.move(frame.topLeft());
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        CommSettings scratch;  // the saved settings are read later; this only checks the value
        std::string error;
        const LinkOptionResult link = ApplyLinkOption(a, next, scratch, error);
        if (link == LinkOptionResult::Bad) {
            std::fprintf(stderr, "tqrmon: %s\n", error.c_str());
            return 2;
        }
        if (link == LinkOptionResult::Applied) {
            opt.link.emplace_back(a, next);
            ++i;
        } else if (a == "--demo") {
            opt.demo = true;
        } else if (a == "--start") {
            opt.start = true;
        } else if (a == "--connect") {
            opt.connect = true;
        } else if (a == "--quit-when-shown") {
            opt.quitWhenShown = true;
        } else if (a == "--screenshots" && next) {
            opt.screenshots = argv[++i];
        } else if (a == "--version") {
            std::printf("tqrmon %s\n", FullToolVersion().c_str());
            return 0;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tqrmon: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (!opt.screenshots.isEmpty()) opt.start = opt.connect = true;
    if (!HasDisplay()) {
        std::fputs("tqrmon: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n"
                   "Run it in a desktop session, or under a virtual display: xvfb-run -a tqrmon\n",
                   stderr);
        return 3;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("tqrmon");
    // No application display name: on X11 and Wayland Qt appends it to every window's
    // caption ("Setup Serial Interface — ..."), and the captions must read as they are.
    QApplication::setApplicationVersion(QString::fromStdString(FullToolVersion()));
    QApplication::setWindowIcon(QIcon(DalkLogo(64)));
    InstallLinkIdleHook();
    InstallWindowPlaces();
    // The virtual drive starts while the windows are built.
    std::unique_ptr<DemoDrive> demo;
    QString demoError;
    bool demoLaunched = false;
    if (opt.demo) {
        demo = std::make_unique<DemoDrive>();
        demoLaunched = demo->Launch(&demoError);
    }

    // The link options lie over the saved settings: now, for what the windows read while
    // they are built, and again when the setup dialog reloads the settings to show them.
    const auto overlayLinkOptions = [links = opt.link](CommSettings& s) {
        for (const auto& [name, value] : links) {
            std::string unused;  // checked when the command line was read
            ApplyLinkOption(name, value.c_str(), s, unused);
        }
    };
    std::string settingsRefused;
    LoadCommSettings(Settings(), CommSettingsPath(), &settingsRefused);
    if (!settingsRefused.empty())
        Ui().ShowMessage(QString::fromStdString(settingsRefused + ": the saved port settings were not used."),
                         kTitleSystemMessage, MessageIcon::Warning);
    overlayLinkOptions(Settings());
    TSetup setup;
    setup.SetLaunchOverlay(overlayLinkOptions);
    TForm1 form(&setup);
    // Each subsystem puts its commands into the main window; their windows are built
    // when first shown.
    InstallConfigWindows(form);
    InstallBusTools(form);
    InstallCamWindows(form);
    InstallOperateWindows(form);
    InstallFirmwareWindows(form);
    InstallProgramWindows(form);
    InstallDiagnosticsWindows(form);
    InstallTuneWindows(form);
    InstallScopeWindows(form);

    if (demo) {
        if (!demoLaunched || !demo->WaitForDevice(&demoError)) {
            Ui().ShowMessage(demoError, kTitleSystemMessage, MessageIcon::Error);
            demo.reset();
        } else {
            setup.SetDemoDevice(demo->DevicePath());
        }
    }

    if (opt.start || !opt.screenshots.isEmpty()) {
        QTimer::singleShot(0, &setup, [&] {
            if (!opt.screenshots.isEmpty()) Grab(&setup, opt.screenshots, "setup.png");
            setup.BitBtn1Click();
        });
    }
    if (setup.exec() != QDialog::Accepted) return 0;

    form.setWindowTitle(QString(kMainCaption) + (Link().offline ? " - Offline Mode" : " - Online Mode"));
    CentreOnScreen(form);
    form.show();
    if (opt.quitWhenShown) {
        QTimer::singleShot(0, &form, [&] {
            std::printf("shown\n");
            std::fflush(stdout);
            QApplication::exit(0);
        });
    }
    if (opt.connect || demo) {
        QTimer::singleShot(0, &form, [&] {
            form.Connect();
            if (Connected && form.Lista_Mon->count() == 0)
                for (int32_t index : kDemoWatch) form.AddWatchObject(index);
        });
    }
    if (!opt.screenshots.isEmpty()) {
        QTimer::singleShot(kScreenshotDelayMs, &form, [&] {
            Grab(&form, opt.screenshots, "main.png");
            TAbout about(&form);
            about.show();
            Grab(&about, opt.screenshots, "about.png");
            TFormRemoteSupport support(&form);
            support.show();
            Grab(&support, opt.screenshots, "support.png");
            QApplication::exit(0);
        });
    }
    const int rc = app.exec();
    Engine().CloseTrafficLog();
    ClosePort();
    return rc;
}
