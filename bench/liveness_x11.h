#pragma once
// The X11 side of the liveness benchmark, kept apart from Qt (Xlib's macros clash with
// Qt's names): a virtual screen of its own, a prober that times the window's answers to
// the desktop's liveness ping, and a pointer that clicks through the XTEST extension.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Xlib in several threads (each with a display connection of its own): call first.
void InitXlibThreads();

// An Xvfb server started for the benchmark (so no click lands on someone's desktop).
class VirtualScreen {
public:
    VirtualScreen() = default;
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // Starts Xvfb on a free display number and waits until it accepts clients.
    bool Start(std::string& error);
    const std::string& Name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Sends WM_PROTOCOLS/_NET_WM_PING to a top-level window every `periodMs`, without
// waiting for earlier answers, and times every answer (a toolkit answers on the root
// window). Each ping counts for the bucket that was current when it was sent.
class PingProbe {
public:
    struct Sample {
        int bucket;
        double ms;
        bool answered;  // false: still unanswered when the probe stopped (ms so far)
    };

    PingProbe() = default;
    ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    bool Start(const std::string& display, unsigned long window, int periodMs, std::string& error);
    // Pings sent from now on belong to `bucket`; -1: send none.
    void SetBucket(int bucket) { bucket_ = bucket; }
    // Pings sent and not answered yet.
    int Outstanding() const;
    // Stops sending, waits up to `drainMs` for the answers still out, then stops.
    void Stop(int drainMs);
    std::vector<Sample> Samples() const;

private:
    void Run();

    struct Sent {
        int bucket;
        int64_t sentUs;
        int64_t answeredUs;  // 0: not yet
    };
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
    int periodMs_ = 10;
    std::atomic<int> bucket_{-1};
    std::atomic<bool> sending_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> drainUntilUs_{0};
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;  // stamp - 1 indexes it
    std::thread thread_;
};

// Mouse clicks as the X server sees real ones (XTEST), from the calling thread.
class TestPointer {
public:
    TestPointer() = default;
    ~TestPointer();
    TestPointer(const TestPointer&) = delete;
    TestPointer& operator=(const TestPointer&) = delete;

    bool Open(const std::string& display, std::string& error);
    // Moves to (x, y) on the screen and presses the left button; returns the monotonic
    // time in microseconds at which the press was handed to the server.
    int64_t Press(int x, int y);
    void Release();

private:
    void* display_ = nullptr;  // Display*
};
