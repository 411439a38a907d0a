#include "comm/LinkBusy.h"

#include <algorithm>

#include "comm/Clock.h"

namespace {
struct IdleState {
    int32_t busyCount = 0;
    LinkIdleHook hook;
    bool inHook = false;
    int64_t lastCallUs = 0;
};
IdleState& State() {
    static IdleState state;
    return state;
}
}  // namespace

bool LinkIsBusy() { return State().busyCount > 0; }

LinkBusyGuard::LinkBusyGuard() { ++State().busyCount; }
LinkBusyGuard::~LinkBusyGuard() { --State().busyCount; }

void SetLinkIdleHook(LinkIdleHook hook) { State().hook = std::move(hook); }

void LinkIdle(bool force) {
    IdleState& s = State();
    if (!s.hook || s.inHook || s.busyCount <= 0) return;
    const int64_t now = clk::NowUs();
    if (!force && now - s.lastCallUs < int64_t(kLinkIdlePeriodMs) * 1000) return;
    s.inHook = true;
    s.hook();
    s.inHook = false;
    s.lastCallUs = clk::NowUs();
}

void LinkWaitMs(int ms) {
    if (ms <= 0) return;
    LinkBusyGuard busy;
    const int64_t end = clk::NowUs() + int64_t(ms) * 1000;
    for (int64_t now = clk::NowUs(); now < end; now = clk::NowUs()) {
        clk::SleepUs(std::min<int64_t>(end - now, int64_t(kLinkIdlePeriodMs) * 1000));
        LinkIdle();
    }
}
