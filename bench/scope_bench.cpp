// The scope window against the virtual drive with wire timing:
//  - fast mode: samples per second at 115200 and 57600 bit/s for two blocks of charted
//    registers (both encoders, both analog inputs), against the line's limit for those
//    requests (ScopeWireLimit: frames, the silence before each, the engine's 2 ms pause);
//  - drawing: ten series with one hour stored at 200 samples per second, the time of a
//    live frame (trace, series update and repaint) with one minute and with the whole
//    hour in view.
// Arguments: seconds of each fast-mode run (5), frames of each drawing measure (20);
// TQR_SCOPE_PICTURE=file.png saves the window as drawn with the hour in view.
// Runs offscreen unless DISPLAY is set. The last line is the worse fast-mode ratio.
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "comm/CommSettings.h"
#include "comm/Modbus.h"
#include "common/Clock.h"
#include "common/ui/ProgressRun.h"
#include "model/Connection.h"
#include "operate/Scope.h"
#include "operate/ui/TScope.h"
#include "sim/SimBus.h"

namespace {

void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

ScopeChannel Channel(uint16_t index, int size, const char* name) {
    ScopeChannel c;
    c.index = index;
    c.size = size;
    c.name = name;
    return c;
}

struct Fast {
    double samplesPerSecond = 0;
    double limit = 0;
    double ratio = 0;
    double engineRatio = 0;  // the sampler back to back without the window
    int requests = 0;
    int failed = 0;
};

Fast MeasureFast(uint32_t baud, int seconds) {
    sim::SimBusOptions options;
    options.wireTiming = true;
    sim::SimBus bus(options);
    sim::DriveSettings settings;
    settings.baud = baud;
    bus.AddDrive(settings);
    std::string error;
    if (!bus.Start(error) || Engine().OpenPort(bus.SlavePath(), baud, 0) != 0) {
        std::fprintf(stderr, "virtual drive: %s\n", error.c_str());
        std::exit(1);
    }
    Link().nodeId = 1;
    Link().responseTimeoutMs = 500;
    Link().interCharTimeoutMs = kInterCharTimeoutMs;
    Connected = 1;
    const std::vector<ScopeChannel> channels = {Channel(0x1002, 2, "Encoder_Actual_Value[0]"),
                                                Channel(0x1004, 2, "Encoder_Actual_Value[1]"),
                                                Channel(0x1110, 1, "Analog_In[0]"), Channel(0x1111, 1, "Analog_In[1]")};
    Fast f;
    {
        // The engine alone, sample after sample: what the line and the drive allow.
        ScopeSampler sampler(channels, true);
        const int64_t r0 = clk::NowUs();
        int n = 0;
        while (clk::NowUs() - r0 < 1000000) {
            sampler.Sample(LinkScopeReader(1));
            ++n;
        }
        f.engineRatio = ScopeWireLimit(sampler, baud) / (n / (double(clk::NowUs() - r0) / 1e6));
    }
    {
        TScope window(channels);
        window.show();
        RunEventsFor(100);
        window.FastMode->setChecked(true);
        RunEventsFor(200);  // settle
        const std::size_t n0 = window.Buffer().Size();
        const int64_t t0 = clk::NowUs();
        RunEventsFor(seconds * 1000);
        const std::size_t n1 = window.Buffer().Size();
        const double elapsed = double(clk::NowUs() - t0) / 1e6;
        window.FastMode->setChecked(false);
        f.samplesPerSecond = double(n1 - n0) / elapsed;
        for (std::size_t i = n0; i < n1; ++i)
            for (std::size_t c = 0; c < channels.size(); ++c)
                if (ScopeIsUnread(window.Buffer().Value(i, c))) ++f.failed;
    }
    ScopeSampler plan(channels, true);
    f.requests = plan.RequestsPerSample();
    f.limit = ScopeWireLimit(plan, baud);
    f.ratio = f.limit / f.samplesPerSecond;
    Connected = 0;
    Engine().ClosePort();
    bus.Stop();
    return f;
}

struct Draw {
    std::size_t samples = 0;
    double minuteMs = 0;
    double hourMs = 0;
    double traceMs = 0;      // the series update alone, one minute in view
    double traceHourMs = 0;  // the same, the whole hour in view
};

Draw MeasureDraw(int rounds) {
    std::vector<ScopeChannel> channels;
    for (int c = 0; c < 10; ++c) channels.push_back(Channel(uint16_t(0x2000 + 2 * c), 2, "Series"));
    TScope window(channels);
    window.resize(1280, 700);
    window.show();
    RunEventsFor(100);
    double now = 0;
    window.clock = [&now] { return now; };
    Connected = 1;
    window.FollowConnection(true);
    constexpr int kRate = 200;
    const std::size_t samples = std::min<std::size_t>(3600 * kRate, window.Buffer().Capacity());
    for (std::size_t i = 0; i < samples; ++i) {
        now = double(i) / kRate;
        for (int c = 0; c < 10; ++c)
            window.WatchValueRead(0x2000 + 2 * c, true, uint32_t(int32_t(1000 * std::sin(now / (c + 1)) * (c + 1))));
    }
    Draw d;
    d.samples = window.Buffer().Size();
    QWidget* viewport = window.ScopeChart->viewport();
    const auto frame = [&](int n) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            now += 1.0 / kRate;
            for (int c = 0; c < 10; ++c) window.WatchValueRead(0x2000 + 2 * c, true, uint32_t(i * c));
            window.Redraw();
            viewport->repaint();
        }
        return double(t.nsecsElapsed()) / 1e6 / n;
    };
    const auto update = [&](int n) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) window.Redraw();
        return double(t.nsecsElapsed()) / 1e6 / n;
    };
    frame(3);
    d.traceMs = update(rounds);
    d.minuteMs = frame(rounds);
    for (int i = 0; i < 6; ++i) window.ZoomOutButton->click();  // 60 s * 64: the whole hour
    d.traceHourMs = update(rounds);
    d.hourMs = frame(rounds);
    // TQR_SCOPE_PICTURE=file.png: the window with the whole hour in view, to look at.
    if (const QByteArray picture = qgetenv("TQR_SCOPE_PICTURE"); !picture.isEmpty())
        window.grab().save(QString::fromLocal8Bit(picture), "PNG");
    Connected = 0;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("DISPLAY").isEmpty() && qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallLinkIdleHook();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("scope fast mode, virtual drive with wire timing, %d s each, platform %s\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    std::printf("%8s %10s %10s %10s %8s %8s %8s\n", "baud", "requests", "samples/s", "limit/s", "ratio", "engine",
                "unread");
    double worst = 0;
    for (uint32_t baud : {115200u, 57600u}) {
        const Fast f = MeasureFast(baud, seconds);
        std::printf("%8u %10d %10.1f %10.1f %8.3f %8.3f %8d\n", baud, f.requests, f.samplesPerSecond, f.limit, f.ratio,
                    f.engineRatio, f.failed);
        worst = std::max(worst, f.ratio);
    }
    const Draw d = MeasureDraw(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    std::printf("drawing ten series, %zu samples stored: %.2f ms per live frame (one minute in view), "
                "%.2f ms (the whole hour in view); target 16 ms; series update alone %.2f ms and %.2f ms\n",
                d.samples, d.minuteMs, d.hourMs, d.traceMs, d.traceHourMs);
    std::printf("ratio: %.3f\n", worst);
    return 0;
}
