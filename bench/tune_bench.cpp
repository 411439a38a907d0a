// The feedback tuning window against the virtual drive with wire timing, as in the
// program (5 ms timer, live chart, the link's idle hook):
//  - block reads per second at 115200 and 57600 bit/s against the line's limit for the
//    16-register read plus the 2 ms pause after each reply;
//  - the longest gap between two live chart frames while recording (smoothness);
//  - the time to draw the chart for one new block with 16,383 samples stored, and to
//    draw a whole page.
// Runs offscreen unless DISPLAY is set (e.g. under xvfb-run). The last line is the
// worse of the two acquisition ratios.
#include <QApplication>
#include <QChartView>
#include <QLineSeries>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/ui/ProgressRun.h"
#include "drive/OperateRegisters.h"
#include "operate/DirectCommands.h"
#include "operate/ui/TFdb_Tuning.h"
#include "sim/SimBus.h"

namespace {

// One block read on the wire: request 8 characters, reply 5 + 32, 10 bits each, the
// 3.5-character silence before each frame, and the 2 ms pause after the reply.
double WireSecondsPerRead(uint32_t baud) {
    const double c = 10.0 / baud;
    return (8 + 37) * c + 2 * 3.5 * c + 0.002;
}

struct Acquisition {
    double readsPerSecond = 0;
    double ratio = 0;
    double engineRatio = 0;  // back-to-back reads without the window
    int samples = 0;
    int nulls = 0;
    int errors = 0;
    double worstFrameGapMs = 0;
};

void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Acquisition Acquire(uint32_t baud, int seconds) {
    sim::SimBusOptions options;
    options.wireTiming = true;
    sim::SimBus bus(options);
    sim::DriveSettings settings;
    settings.baud = baud;
    sim::VirtualDrive& drive = bus.AddDrive(settings);
    std::string error;
    if (!bus.Start(error)) {
        std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
        std::exit(1);
    }
    drive.SetRegister(drive::kRegProfileAcceleration, 200);
    LinkState& link = Link();
    link.nodeId = 1;
    link.interCharTimeoutMs = kInterCharTimeoutMs;
    link.responseTimeoutMs = 500;
    if (Engine().OpenPort(bus.SlavePath(), baud, 0) != 0) {
        std::fprintf(stderr, "cannot open %s\n", bus.SlavePath().c_str());
        std::exit(1);
    }
    if (MoveMotor(1, drive::kMoveFreeForward, 0) != 0) {
        std::fprintf(stderr, "bench_tune: the virtual drive did not start the motor\n");
        std::exit(1);
    }

    Acquisition a;
    {
        // The engine alone, read after read: what the line and the drive allow.
        TuningStore store;
        const int64_t r0 = clk::NowUs();
        int reads = 0;
        while (clk::NowUs() - r0 < 1000000) {
            TuningAcquisitionStep(1, 1600, store);
            ++reads;
        }
        a.engineRatio = (double(clk::NowUs() - r0) / 1e6 / reads) / WireSecondsPerRead(baud);
    }
    {
        TFdb_Tuning window(20000);
        window.show();
        RunEventsFor(100);
        // Frames: every live redraw moves T_END; time the gaps between them.
        QElapsedTimer sinceFrame;
        QObject::connect(window.RealSeries(), &QXYSeries::pointsReplaced, &window, [&] {
            if (sinceFrame.isValid()) a.worstFrameGapMs = std::max(a.worstFrameGapMs, double(sinceFrame.nsecsElapsed()) / 1e6);
            sinceFrame.start();
        });
        window.BitBtn1Click();
        const int32_t tx0 = link.txCount;
        const int64_t t0 = clk::NowUs();
        RunEventsFor(seconds * 1000);
        const double elapsed = double(clk::NowUs() - t0) / 1e6;
        const int reads = link.txCount - tx0;
        window.BitBtn2Click();
        a.readsPerSecond = reads / elapsed;
        a.ratio = (1.0 / a.readsPerSecond) / WireSecondsPerRead(baud);
        a.samples = window.Store().Count();
        a.nulls = window.Store().Nulls();
        a.errors = link.errorCount;
    }
    Engine().ClosePort();
    bus.Stop();
    return a;
}

struct Redraw {
    double liveMs = 0;   // one new block: the newest page-width
    double pageMs = 0;   // a whole page at the smallest zoom (4 samples a column)
    int samples = 0;
};

Redraw MeasureRedraw(int rounds) {
    sim::SimBus bus;
    bus.AddDrive({});
    std::string error;
    if (!bus.Start(error) || Engine().OpenPort(bus.SlavePath(), 57600, 0) != 0) {
        std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
        std::exit(1);
    }
    bus.Drive().SetRegister(drive::kRegProfileAcceleration, 0);
    if (MoveMotor(1, drive::kMoveFreeForward, 0) != 0) {
        std::fprintf(stderr, "bench_tune: the virtual drive did not start the motor\n");
        std::exit(1);
    }
    Redraw r;
    TFdb_Tuning window(20000);
    window.show();
    window.BitBtn1Click();
    // Fill the store as fast as the terminal goes (no wire timing): the virtual drive
    // keeps eight new samples per block when reads come this fast after a pause.
    while (window.Mode() == TFdb_Tuning::State::Acquiring) {
        clk::SleepUs(16000);
        window.Timer1Timer();
    }
    r.samples = window.Store().Count();
    QWidget* viewport = window.PerformanceGraph1->viewport();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        window.DrawLive();
        viewport->repaint();
    }
    r.liveMs = double(t.nsecsElapsed()) / 1e6 / rounds;
    window.BitBtn2Click();
    for (int i = 0; i < 2; ++i) window.Button1Click();  // 0.125 px/ms: 2000 samples a page
    t.restart();
    for (int i = 0; i < rounds; ++i) {
        // Next and back: two pages drawn.
        window.SpeedButton1Click();
        viewport->repaint();
        window.SpeedButton2Click();
        viewport->repaint();
    }
    r.pageMs = double(t.nsecsElapsed()) / 1e6 / (2 * rounds);
    Engine().ClosePort();
    bus.Stop();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallLinkIdleHook();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::printf("tuning acquisition, virtual drive with wire timing, %d s each, platform %s\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%8s %10s %10s %8s %8s %8s %8s %8s %14s\n", "baud", "reads/s", "limit/s", "ratio", "engine", "samples",
                "nulls", "errors", "worst frame ms");
    double worst = 0;
    bool failed = false;
    for (uint32_t baud : {115200u, 57600u}) {
        const Acquisition a = Acquire(baud, seconds);
        std::printf("%8u %10.1f %10.1f %8.3f %8.3f %8d %8d %8d %14.1f\n", baud, a.readsPerSecond,
                    1.0 / WireSecondsPerRead(baud), a.ratio, a.engineRatio, a.samples, a.nulls, a.errors,
                    a.worstFrameGapMs);
        worst = std::max(worst, a.ratio);
        failed = failed || a.errors != 0;
    }
    const Redraw r = MeasureRedraw(200);
    std::printf("chart redraw with %d samples stored: %.2f ms per new block (live), %.2f ms per page at 4 samples/column\n",
                r.samples, r.liveMs, r.pageMs);
    std::printf("ratio: %.3f\n", worst);
    return failed ? 1 : 0;
}
