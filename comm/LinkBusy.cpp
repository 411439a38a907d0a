/*
 * Holds one process-wide state behind the link guards: a nesting busy count, a count of waits in
 * flight, cancel shields, the cancel and stop flags, queued actions and two hooks. The last busy
 * guard to end clears both flags and runs the queued actions in order. LinkWaitMs sleeps in
 * idle-period slices, calling LinkIdle and ending early once cancelled.
 */
#include "comm/LinkBusy.h"

#include <algorithm>
#include <vector>

#include "common/Clock.h"

namespace {
struct IdleState {
    int32_t busyCount = 0;
    LinkIdleHook hook;
    // Keeps the hook from re-entering itself when something it runs waits on the link.
    bool inHook = false;
    int64_t lastCallUs = 0;
    int32_t waitsInFlight = 0;
    int32_t shields = 0;
    bool waitCancel = false;  // the wait in flight was cancelled
    bool stopped = false;     // StopLinkUntilFree
    std::vector<std::function<void()>> whenFree;
    std::function<void(int ms)> waitHook;
};
IdleState& State() {
    static IdleState state;
    return state;
}
}  // namespace

bool LinkIsBusy() { return State().busyCount > 0; }

LinkBusyGuard::LinkBusyGuard() { ++State().busyCount; }
LinkBusyGuard::~LinkBusyGuard() {
    IdleState& s = State();
    // Only the outermost guard clears the flags and runs the queue.
    if (--s.busyCount > 0) return;
    s.stopped = false;
    s.waitCancel = false;
    // What waited for the link (the stop of F10) goes out now, in the order asked.
    while (!s.whenFree.empty() && s.busyCount == 0) {
        auto action = std::move(s.whenFree.front());
        s.whenFree.erase(s.whenFree.begin());
        action();
    }
}

LinkWaitScope::LinkWaitScope() { ++State().waitsInFlight; }
LinkWaitScope::~LinkWaitScope() {
    IdleState& s = State();
    // A cancel lasts until the last wait in flight ends.
    if (--s.waitsInFlight == 0) s.waitCancel = false;
}

void CancelWaitInFlight() {
    IdleState& s = State();
    if (s.waitsInFlight > 0) s.waitCancel = true;
}

void StopLinkUntilFree() {
    IdleState& s = State();
    if (s.busyCount > 0) s.stopped = true;
}

bool LinkWaitCancelled() {
    const IdleState& s = State();
    // A shield masks both flags without clearing them, so a cancel asked meanwhile acts once the
    // shield ends.
    return s.shields == 0 && (s.waitCancel || s.stopped);
}

bool LinkStopped() {
    const IdleState& s = State();
    return s.shields == 0 && s.stopped;
}

LinkCancelShield::LinkCancelShield() { ++State().shields; }
LinkCancelShield::~LinkCancelShield() { --State().shields; }

void RunWhenLinkFree(std::function<void()> action) {
    if (!action) return;
    if (State().busyCount <= 0) {
        action();
        return;
    }
    State().whenFree.push_back(std::move(action));
}

void SetLinkIdleHook(LinkIdleHook hook) { State().hook = std::move(hook); }

void LinkIdle(bool force) {
    IdleState& s = State();
    if (!s.hook || s.inHook || s.busyCount <= 0) return;
    const int64_t now = clk::NowUs();
    if (!force && now - s.lastCallUs < int64_t(kLinkIdlePeriodMs) * 1000) return;
    s.inHook = true;
    s.hook();
    s.inHook = false;
    // Taken after the hook so that its own running time is not counted as idle time.
    s.lastCallUs = clk::NowUs();
}

void SetLinkWaitHook(std::function<void(int ms)> hook) { State().waitHook = std::move(hook); }

void LinkWaitMs(int ms) {
    if (ms <= 0) return;
    if (State().waitHook) return State().waitHook(ms);
    // Holding a guard lets LinkIdle pass its busy check during the wait.
    LinkBusyGuard busy;
    LinkWaitScope wait;
    const int64_t end = clk::NowUs() + int64_t(ms) * 1000;
    for (int64_t now = clk::NowUs(); now < end && !LinkWaitCancelled(); now = clk::NowUs()) {
        // A 50 ms wait sleeps 20, 20, then 10 ms.
        clk::SleepUs(std::min<int64_t>(end - now, int64_t(kLinkIdlePeriodMs) * 1000));
        LinkIdle();
    }
}
