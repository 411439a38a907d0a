// Liveness of the desktop tool: how long the main window leaves the desktop's liveness
// ping (_NET_WM_PING) unanswered during each long drive operation, and how long a click
// on the "File" menu takes to open it during a 256-line poll; and while a scope window
// draws ten watched objects live with an hour of samples stored and all of it in view.
// "bench_liveness scope" runs only the connection, the watch file and the scope.
//
// Runs the real main window and drive-objects window on a virtual X screen started for
// the purpose (Xvfb), against the in-process virtual drive on a pseudo-terminal at
// 9600 bit/s with wire timing, with the user's time-outs (1500 ms response, 100 ms
// between characters, 3 attempts) and the real fixed waits of a send. Boxes are
// answered by scripted prompts (No / Cancel), so nothing waits for a person.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/MainWindow.h"
#include "app/ui/ScopeInstall.h"
#include "app/ui/TConfig_DrvInstall.h"
#include "bench/liveness_x11.h"
#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/ui/ProgressRun.h"
#include "common/ui/ScriptedPrompts.h"
#include "config/ui/TConfig_Drv.h"
#include "model/ConfigurationFile.h"
#include "model/Connection.h"
#include "model/ObjectDictionary.h"
#include "operate/ui/TScope.h"
#include "sim/DriveIdentity.h"
#include "sim/SimBus.h"

namespace {

constexpr uint32_t kBaud = 9600;
constexpr int kPingPeriodMs = 10;
constexpr double kTargetMs = 100.0;
constexpr int kAbsentNode = 99;
constexpr int kWatchLines = kMaxWatchLines;  // 256
constexpr int kPollSeconds = 10;
constexpr int kSilentAfterMs = 1200;       // the drive falls silent this long into an operation
constexpr int kSettleMs = 300;             // the event loop after each operation, still measured
constexpr int kMenuOpenMs = 80;            // an opened menu closes again after this
constexpr int kMenuWaitMs = 5000;          // a click whose menu never opens counts as this
constexpr int kLostWaitMs = 30000;         // the longest a silent poll may take to give up
constexpr int kDrainMs = 5000;             // the longest the last pings of a situation are awaited
constexpr int kScopeSeries = 10;
constexpr int kScopeRate = 200;            // samples a second of the stored hour
constexpr int kScopeSeconds = 10;

// Runs the event loop for `ms`.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` or `maxMs`.
void RunUntil(const std::function<bool()>& done, int maxMs) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= maxMs) loop.quit();
    });
    check.start();
    loop.exec();
}

// Runs a handler from the event loop, as a click on its button does.
void RunHandler(const std::function<void()>& handler) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        handler();
        loop.quit();
    });
    loop.exec();
}

// Makes the drive stop answering `ms` after construction (from a thread of its own, so
// the injection does not depend on the event loop under test).
class SilenceAfter {
public:
    SilenceAfter(sim::VirtualDrive& drive, int ms)
        : thread_([&drive, ms, this] {
              const int64_t at = clk::NowUs() + int64_t(ms) * 1000;
              while (!cancel_ && clk::NowUs() < at) clk::SleepUs(2000);
              if (!cancel_) drive.AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
          }) {}
    ~SilenceAfter() {
        cancel_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

struct ScenarioResult {
    std::string name;
    double seconds = 0;
    std::string outcome;  // the last box shown, or how it ended
};

struct Stats {
    int pings = 0;
    int unanswered = 0;
    double worst = 0;
    double p99 = 0;
};

Stats Summarize(std::vector<double> ms, int unanswered) {
    Stats s;
    s.pings = int(ms.size());
    s.unanswered = unanswered;
    if (ms.empty()) return s;
    std::sort(ms.begin(), ms.end());
    s.worst = ms.back();
    const std::size_t i = std::size_t(std::ceil(0.99 * double(ms.size()))) - 1;
    s.p99 = ms[std::min(i, ms.size() - 1)];
    return s;
}

class LivenessBench {
public:
    LivenessBench(const std::string& display, sim::VirtualDrive& drive, const std::string& folder)
        : display_(display), drive_(drive), folder_(folder), windows_(InstallConfigWindows(form_)) {}

    bool Run(std::string& error, bool scopeOnly);
    void Print() const;
    double Worst(std::string* what) const;

private:
    void Begin(const std::string& name);
    void End();
    bool ConnectNode(int node);
    void OpenWatchFile();
    void PollScenario();
    void MenuClicks(const std::atomic<bool>& running);
    void DriveObjects(bool send, bool silent);
    void ConfigFile(bool send, bool silent);
    void SilentPoll();
    void AbsentNode();
    void CancelSilentExchange();
    void Reconnect();
    void ScopeScenario();

    std::string display_;
    sim::VirtualDrive& drive_;
    std::string folder_;
    ScriptedPrompts prompts_;
    TForm1 form_{nullptr};
    ConfigWindows windows_;
    PingProbe probe_;
    std::vector<ScenarioResult> results_;
    QElapsedTimer scenarioTime_;
    std::size_t shownAtBegin_ = 0;
    std::string cfgPath_;
    // Menu clicks during the poll.
    QPoint fileMenuAt_;
    std::atomic<int64_t> menuShownUs_{0};
    std::atomic<bool> menuOpen_{false};
    std::vector<double> clickMs_;
    int clicksUnopened_ = 0;
    // Cancel clicked while Get from Drive waits for a silent drive: ms to the dialog closed.
    double cancelMs_ = -1;
    std::string scopeNote_;
};

void LivenessBench::Begin(const std::string& name) {
    results_.push_back({name, 0, {}});
    shownAtBegin_ = prompts_.shown.size();
    probe_.SetBucket(int(results_.size()) - 1);
    scenarioTime_.start();
}

void LivenessBench::End() {
    ScenarioResult& r = results_.back();
    r.seconds = double(scenarioTime_.elapsed()) / 1000.0;
    for (std::size_t i = shownAtBegin_; i < prompts_.shown.size(); ++i)
        if (prompts_.shown[i].kind == ScriptedPrompts::Shown::Message)
            r.outcome = prompts_.shown[i].text.section('\n', 0, 0).left(48).toStdString();
    if (r.outcome.empty()) r.outcome = Connected ? "(no box; connected)" : "(no box; not connected)";
    RunFor(kSettleMs);
    probe_.SetBucket(-1);
    // The answers to the last pings come from the event loop too.
    RunUntil([this] { return probe_.Outstanding() == 0; }, kDrainMs);
}

bool LivenessBench::ConnectNode(int node) {
    if (Connected) form_.Disconnect();
    form_.MOD_ID->setValue(node);
    RunHandler([this] { form_.Connect(); });
    return Connected != 0;
}

void LivenessBench::Reconnect() {
    drive_.ClearFaults();
    ConnectNode(1);
}

// A configuration file with 256 watch lines of objects the drive holds (objects repeat
// once the dictionary runs out), opened as a technician does.
void LivenessBench::OpenWatchFile() {
    std::vector<int32_t> held;
    const ObjectDescriptor* d = ActiveDictionary();
    for (int row = 0; row < ActiveDictionaryRows(); ++row)
        if (drive_.Holds(uint16_t(d[row].index)) && (d[row].size < 2 || drive_.Holds(uint16_t(d[row].index + 1))))
            held.push_back(d[row].index);
    std::vector<int32_t> watch;
    for (int i = 0; i < kWatchLines && !held.empty(); ++i) watch.push_back(held[std::size_t(i) % held.size()]);
    const std::string path = folder_ + "/watch.cfg";
    if (SaveConfiguration(path, watch) != ConfigFileStatus::Ok) return;
    prompts_.files.push_back(QString::fromStdString(path));
    Begin("Open Cfg File: 256 watch lines (no drive)");
    RunHandler([this] { form_.OpenCfgFile1Click(); });
    End();
}

// Clicks the "File" menu title now and then while `running`, timing press to aboutToShow.
void LivenessBench::MenuClicks(const std::atomic<bool>& running) {
    TestPointer pointer;
    std::string error;
    if (!pointer.Open(display_, error)) {
        std::fprintf(stderr, "bench_liveness: menu clicks: %s\n", error.c_str());
        return;
    }
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> pause(150, 400);  // lands the clicks at any phase of the poll
    while (running) {
        clk::SleepUs(int64_t(pause(random)) * 1000);
        while (menuOpen_ && running) clk::SleepUs(2000);
        if (!running) break;
        menuShownUs_ = 0;
        const int64_t pressed = pointer.Press(fileMenuAt_.x(), fileMenuAt_.y());
        const int64_t giveUp = pressed + int64_t(kMenuWaitMs) * 1000;
        while (menuShownUs_ == 0 && clk::NowUs() < giveUp) clk::SleepUs(1000);
        pointer.Release();
        if (menuShownUs_ == 0) {
            ++clicksUnopened_;
            clickMs_.push_back(kMenuWaitMs);
        } else {
            clickMs_.push_back(double(menuShownUs_ - pressed) / 1000.0);
        }
    }
}

void LivenessBench::PollScenario() {
    QMenu* file = form_.menuBar()->actions().first()->menu();
    const QRect r = form_.menuBar()->actionGeometry(file->menuAction());
    fileMenuAt_ = form_.menuBar()->mapToGlobal(r.center());
    QObject::connect(file, &QMenu::aboutToShow, file, [this, file] {
        menuOpen_ = true;
        menuShownUs_ = clk::NowUs();
        QTimer::singleShot(kMenuOpenMs, file, &QMenu::close);
    });
    QObject::connect(file, &QMenu::aboutToHide, file, [this] { menuOpen_ = false; });

    Begin("poll: 256 lines (menu clicks meanwhile)");
    form_.SetNextPollTime(0);
    std::atomic<bool> clicking{true};
    std::atomic<bool> clicked{false};
    std::thread clicker([this, &clicking, &clicked] {
        MenuClicks(clicking);
        clicked = true;
    });
    RunFor(kPollSeconds * 1000);
    clicking = false;
    // The last click may still wait for its menu: the event loop goes on meanwhile.
    RunUntil([&] { return clicked && !menuOpen_; }, kMenuWaitMs + 1000);
    clicker.join();
    End();
    QObject::disconnect(file, nullptr, file, nullptr);
}

// A scope window on the first ten watch lines, an hour at the fastest rate already stored
// (as if it had been open that long), the whole hour in view, following the poll live.
void LivenessBench::ScopeScenario() {
    form_.Lista_Mon->setSelectionMode(QAbstractItemView::ExtendedSelection);
    form_.Lista_Mon->clearSelection();
    for (int i = 0; i < kScopeSeries && i < form_.Lista_Mon->count(); ++i) form_.Lista_Mon->item(i)->setSelected(true);
    TScope* scope = ChartWatchLines(form_);
    if (!scope) return;
    scope->resize(1280, 700);
    scope->move(0, 0);
    RunFor(300);
    const auto clock = scope->clock;
    double now = 0;
    scope->clock = [&now] { return now; };
    const std::vector<ScopeChannel> channels = scope->Channels();
    // A wave per series, as the object's registers hold it.
    const auto feedAt = [&](double t) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const double v = 1000 + 1000 * std::sin(t / double(c + 1));
            uint32_t raw = uint32_t(v);
            if (channels[c].isFloat) {
                const float f = float(v);
                std::memcpy(&raw, &f, sizeof raw);
            }
            scope->WatchValueRead(channels[c].index, true, raw);
        }
    };
    const std::size_t samples = std::min<std::size_t>(3600 * kScopeRate, scope->Buffer().Capacity());
    for (std::size_t i = 0; i < samples; ++i) {
        now = double(i) / kScopeRate;
        feedAt(now);
    }
    // From here on the real clock, after the stored hour.
    const double offset = now - clock();
    scope->clock = [clock, offset] { return clock() + offset; };
    for (int i = 0; i < 6; ++i) scope->ZoomOutButton->click();  // 60 s * 64: the whole hour
    // Besides the poll, samples at the fastest rate (as fast mode brings them, without its
    // traffic), so that every frame has new ones to draw.
    QTimer feed;
    feed.setInterval(1000 / kScopeRate);
    int fed = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        feedAt(scope->clock());
        ++fed;
    });
    const std::size_t before = scope->Buffer().Size() + scope->Buffer().Dropped();
    Begin("Scope: 10 series, an hour stored, all in view");
    form_.SetNextPollTime(0);
    feed.start();
    RunFor(kScopeSeconds * 1000);
    feed.stop();
    End();
    scopeNote_ = "scope: " + std::to_string(channels.size()) + " series, " + std::to_string(scope->Buffer().Size()) +
                 " samples stored, " + std::to_string(int(scope->ViewEnd() - scope->ViewStart())) + " s in view, " +
                 std::to_string(scope->Buffer().Size() + scope->Buffer().Dropped() - before) + " samples added (" +
                 std::to_string(fed) + " fed) while measured";
    scope->close();
    RunFor(200);
}

void LivenessBench::DriveObjects(bool send, bool silent) {
    TConfig_Drv* w = windows_.configDrv;
    w->show();
    w->raise();
    RunFor(200);
    if (send) w->SelectAllTabs1Click();
    Begin(std::string(send ? "Send to Drive" : "Get from Drive") + (silent ? ", drive silent part-way" : ""));
    {
        std::unique_ptr<SilenceAfter> silence;
        if (silent) silence = std::make_unique<SilenceAfter>(drive_, kSilentAfterMs);
        RunHandler([w, send] { send ? w->BitBtn1Click() : w->BitBtn2Click(); });
    }
    End();
    w->hide();
    if (silent) Reconnect();
}

void LivenessBench::ConfigFile(bool send, bool silent) {
    prompts_.files.push_back(QString::fromStdString(cfgPath_));
    Begin(std::string(send ? "Send Cfg" : "Compare Cfg") + (silent ? ", drive silent part-way" : ""));
    {
        std::unique_ptr<SilenceAfter> silence;
        if (silent) silence = std::make_unique<SilenceAfter>(drive_, kSilentAfterMs);
        RunHandler([this, send] { send ? form_.SendCfgFile1Click() : form_.CompareCfgFile1Click(); });
    }
    End();
    if (silent) Reconnect();
}

void LivenessBench::SilentPoll() {
    form_.SetNextPollTime(0);
    RunFor(1000);  // the poll is under way
    Begin("poll: 256 lines, drive falls silent");
    drive_.AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    RunUntil([] { return Connected == 0; }, kLostWaitMs);
    End();
    Reconnect();
}

// Get from Drive with the drive silent from the start: once its progress dialog shows,
// Cancel is clicked while an exchange waits for the drive. The time from the click to
// the dialog gone (the operation ended) is what a technician waits.
void LivenessBench::CancelSilentExchange() {
    TConfig_Drv* w = windows_.configDrv;
    w->show();
    w->raise();
    RunFor(200);
    drive_.AddFault(sim::FaultAtRate(sim::FaultKind::NoReply, 100));
    QElapsedTimer sinceClick;
    bool clicked = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (clicked) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QProgressDialog*>(top);
            if (!d || !d->isVisible()) continue;
            if (auto* cancel = d->findChild<QPushButton*>()) {
                clicked = true;
                sinceClick.start();
                cancel->click();
            }
        }
    });
    look.start();
    Begin("Get from Drive, Cancel while the drive is silent");
    RunHandler([w] { w->BitBtn2Click(); });
    if (clicked) cancelMs_ = double(sinceClick.nsecsElapsed()) / 1e6;
    End();
    look.stop();
    w->hide();
    Reconnect();
}

void LivenessBench::AbsentNode() {
    if (Connected) form_.Disconnect();
    form_.MOD_ID->setValue(kAbsentNode);
    Begin("connect to an absent node");
    RunHandler([this] { form_.Connect(); });
    End();
}

bool LivenessBench::Run(std::string& error, bool scopeOnly) {
    form_.openDocument = [](const QString&) {};  // a result file would open in an editor
    form_.move(0, 0);
    form_.show();
    RunFor(500);
    if (!probe_.Start(display_, static_cast<unsigned long>(form_.winId()), kPingPeriodMs, error)) return false;

    Begin("connect");
    RunHandler([this] { form_.Connect(); });
    End();
    if (!Connected) {
        error = "cannot connect to the virtual drive";
        return false;
    }
    OpenWatchFile();
    if (scopeOnly) {
        ScopeScenario();
        probe_.Stop(kDrainMs);
        return true;
    }
    PollScenario();
    ScopeScenario();
    DriveObjects(false, false);
    DriveObjects(true, false);
    // The file holds the drive's own values (just read), as a technician's saved one would.
    cfgPath_ = folder_ + "/drive.cfg";
    if (SaveConfiguration(cfgPath_, {}) != ConfigFileStatus::Ok) {
        error = "cannot write " + cfgPath_;
        return false;
    }
    ConfigFile(true, false);
    ConfigFile(false, false);
    DriveObjects(false, true);
    DriveObjects(true, true);
    ConfigFile(true, true);
    ConfigFile(false, true);
    SilentPoll();
    AbsentNode();
    if (!ConnectNode(1)) Reconnect();
    CancelSilentExchange();
    probe_.Stop(kDrainMs);
    return true;
}

double LivenessBench::Worst(std::string* what) const {
    double worst = 0;
    for (const auto& s : probe_.Samples())
        if (s.bucket >= 0 && s.ms > worst) {
            worst = s.ms;
            if (what) *what = "ping, " + results_[std::size_t(s.bucket)].name;
        }
    for (double ms : clickMs_)
        if (ms > worst) {
            worst = ms;
            if (what) *what = "menu click during the poll";
        }
    return worst;
}

void LivenessBench::Print() const {
    std::vector<std::vector<double>> answered(results_.size());
    std::vector<int> unanswered(results_.size(), 0);
    for (const auto& s : probe_.Samples()) {
        if (s.bucket < 0) continue;
        answered[std::size_t(s.bucket)].push_back(s.ms);
        if (!s.answered) ++unanswered[std::size_t(s.bucket)];
    }
    std::printf("tqrmon main window answering _NET_WM_PING (Xvfb, a ping every %d ms), virtual drive at %u bit/s "
                "with wire timing\n",
                kPingPeriodMs, kBaud);
    std::printf("  %-44s %7s %6s %9s %8s  %s\n", "scenario", "time s", "pings", "worst ms", "p99 ms", "last box shown");
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const Stats s = Summarize(answered[i], unanswered[i]);
        std::printf("  %-44s %7.1f %6d %9.1f %8.1f  %s%s\n", results_[i].name.c_str(), results_[i].seconds, s.pings,
                    s.worst, s.p99, results_[i].outcome.c_str(),
                    s.unanswered ? (" [" + std::to_string(s.unanswered) + " never answered]").c_str() : "");
    }
    std::vector<double> clicks = clickMs_;
    std::sort(clicks.begin(), clicks.end());
    if (clicks.empty()) {
        std::printf("menu click during the 256-line poll: no click made\n");
    } else {
        std::printf("menu click during the 256-line poll (press to the menu's aboutToShow): %zu clicks, median %.1f ms, "
                    "worst %.1f ms%s\n",
                    clicks.size(), clicks[clicks.size() / 2], clicks.back(),
                    clicksUnopened_ ? (", " + std::to_string(clicksUnopened_) + " never opened").c_str() : "");
    }
    if (cancelMs_ >= 0)
        std::printf("Cancel during a silent exchange: %.1f ms from click to dialog closed\n", cancelMs_);
    else
        std::printf("Cancel during a silent exchange: no progress dialog appeared\n");
    if (!scopeNote_.empty()) std::printf("%s\n", scopeNote_.c_str());
    std::string what;
    const double worst = Worst(&what);
    std::printf("worst: %.1f ms (%s), target %.0f ms\n", worst, what.c_str(), kTargetMs);
    std::printf("ratio: %.2f\n", worst / kTargetMs);
}

int BaudIndexOf(uint32_t baud) {
    for (int i = 0; i < kBaudTableSize; ++i)
        if (kBaudTable[i] == baud) return i;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    InitXlibThreads();
    std::string error;
    VirtualScreen screen;
    if (!screen.Start(error)) {
        std::fprintf(stderr, "bench_liveness: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", screen.Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tqrmon-liveness-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);  // settings and the result file stay out of the user's

    sim::SimBus bus(sim::SimBusOptions{.wireTiming = true, .live = false, .linkPath = {}});
    sim::DriveSettings drive;
    drive.node = 1;
    drive.baud = kBaud;
    drive.firmware = *sim::FirmwarePreset("current");
    sim::VirtualDrive& virtualDrive = bus.AddDrive(drive);
    if (!bus.Start(error)) {
        std::fprintf(stderr, "bench_liveness: cannot start the virtual drive: %s\n", error.c_str());
        return 1;
    }

    int rc = 0;
    {
        QApplication app(argc, argv);
        InstallLinkIdleHook();
        CommSettings& settings = Settings();
        settings.SetDevice(bus.SlavePath());
        settings.baudIndex = BaudIndexOf(kBaud);
        settings.formatCode = 0;
        Link().interCharTimeoutMs = kInterCharTimeoutMs;
        if (OpenPort() != 0) {
            std::fprintf(stderr, "bench_liveness: cannot open %s\n", bus.SlavePath().c_str());
            rc = 1;
        } else {
            LivenessBench bench(screen.Name(), virtualDrive, folder.string());
            const bool scopeOnly = argc > 1 && std::string(argv[1]) == "scope";
            if (bench.Run(error, scopeOnly)) {
                bench.Print();
            } else {
                std::fprintf(stderr, "bench_liveness: %s\n", error.c_str());
                rc = 1;
            }
        }
        DisconnectDrive();
        ClosePort();
    }
    bus.Stop();
    std::filesystem::remove_all(folder);
    return rc;
}
