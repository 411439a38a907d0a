#include "common/Clock.h"

#include <sys/prctl.h>
#include <time.h>

namespace clk {
namespace {

// The kernel's default timer slack (50 us) would make every sleep late by that much;
// one nanosecond lets a sleep end where it was asked to.
struct TimerSlack {
    TimerSlack() { prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); }
} const timerSlack;

constexpr int64_t kSpinUs = 60;  // the last stretch is spun for exactness

}  // namespace

int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int32_t MsClock() { return int32_t(uint32_t(NowUs() / 1000)); }

void WaitUntilUs(int64_t deadlineUs) {
    int64_t now = NowUs();
    if (deadlineUs - now > kSpinUs) {
        const int64_t wake = deadlineUs - kSpinUs;
        timespec ts{time_t(wake / 1000000), long(wake % 1000000) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
    while (NowUs() < deadlineUs) {
    }
}

void SleepUs(int64_t us) {
    if (us <= 0) return;
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0) {
    }
}

void WaitUs(int64_t us) {
    if (us > 0) WaitUntilUs(NowUs() + us);
}

}  // namespace clk
