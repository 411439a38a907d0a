// The clock on Windows: the performance counter, and sleeps on a high-resolution
// waitable timer (a plain Sleep ends on the 1 to 15.6 ms system tick).
#include "common/Clock.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace clk {
namespace {

constexpr int64_t kSpinUs = 200;  // the last stretch is spun for exactness

int64_t CounterFrequency() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// One timer per thread; high resolution where the system has it (Windows 10 1803 on),
// else a plain one with the system tick raised to 1 ms.
HANDLE SleepTimer() {
    thread_local HANDLE timer = [] {
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!t) {
            static const bool tick = timeBeginPeriod(1) == 0;
            (void)tick;
            t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        }
        return t;
    }();
    return timer;
}

}  // namespace

int64_t NowUs() {
    static const int64_t frequency = CounterFrequency();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    // Split so that the product cannot overflow after long uptimes.
    return c.QuadPart / frequency * 1000000 + c.QuadPart % frequency * 1000000 / frequency;
}

int32_t MsClock() { return int32_t(uint32_t(NowUs() / 1000)); }

void SleepUs(int64_t us) {
    if (us <= 0) return;
    const int64_t deadline = NowUs() + us;
    HANDLE timer = SleepTimer();
    LARGE_INTEGER due{};
    due.QuadPart = -us * 10;  // relative, in 100 ns units
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        WaitForSingleObject(timer, INFINITE);
    } else {
        Sleep(DWORD((us + 999) / 1000));
    }
    // "At least": a timer may fire a hair early.
    while (NowUs() < deadline) SwitchToThread();
}

void WaitUntilUs(int64_t deadlineUs) {
    const int64_t now = NowUs();
    if (deadlineUs - now > kSpinUs) SleepUs(deadlineUs - kSpinUs - now);
    while (NowUs() < deadlineUs) {
    }
}

void WaitUs(int64_t us) {
    if (us > 0) WaitUntilUs(NowUs() + us);
}

}  // namespace clk
