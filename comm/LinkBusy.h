#pragma once
// One link, one conversation at a time, and a program that keeps breathing meanwhile.
//
// Every drive operation is a synchronous call: the engine waits for the drive on the
// caller's thread. While it waits, the program must still paint and answer the desktop,
// so the engine's waits (and the fixed waits of long operations, LinkWaitMs) call an
// idle hook that the application sets: the desktop tool processes paint and
// window-system events there, never user input aimed at other windows.
//
// Because events are processed in the middle of an operation, nothing else may talk to
// the drive then. The rules, for every window:
//   - an operation of several exchanges holds a LinkBusyGuard for its whole length
//     (every single exchange holds one too, inside the engine);
//   - every poll timer's tick begins with `if (LinkIsBusy()) return;`;
//   - the engine refuses an exchange started while another one is in progress.
// Guards nest (a count), so an operation may call another that also takes one.
#include <cstdint>
#include <functional>

bool LinkIsBusy();

class LinkBusyGuard {
public:
    LinkBusyGuard();
    ~LinkBusyGuard();
    LinkBusyGuard(const LinkBusyGuard&) = delete;
    LinkBusyGuard& operator=(const LinkBusyGuard&) = delete;
};

// The hook runs at most every kLinkIdlePeriodMs while a wait lasts; the engine slices
// its waits so that it gets the chance at least that often.
constexpr int kLinkIdlePeriodMs = 20;
using LinkIdleHook = std::function<void()>;
void SetLinkIdleHook(LinkIdleHook hook);  // empty: no hook (the command line)
// Calls the hook when one is set, the link is busy, the hook is not already running and
// kLinkIdlePeriodMs have passed since its last call (or `force`).
void LinkIdle(bool force = false);
// Waits `ms` milliseconds, calling LinkIdle along the way. Long operations use it for
// their fixed waits (after a store, after a reset). A cancelled wait ends at once.
void LinkWaitMs(int ms);
// While a hook is set, LinkWaitMs hands its waits to it instead of the clock: a test
// that runs a whole command in-process gives the fixed waits its own clock. Empty: the
// clock (every program).
void SetLinkWaitHook(std::function<void(int ms)> hook);

// Cancel that acts now. The engine marks each exchange it runs (and LinkWaitMs each of
// its waits) as a wait in flight; while one is in flight:
//  - CancelWaitInFlight() ends it at once (the user's Cancel): the exchange fails as
//    cancelled, and the operation stops at its next step as it always did;
//  - StopLinkUntilFree() (F10) ends it too, and refuses every further exchange until
//    nothing holds the link any more, so that the stop goes out next.
// An operation that must not be cut (a flash being programmed) holds a
// LinkCancelShield: cancel requests then wait for it to end.
class LinkWaitScope {
public:
    LinkWaitScope();
    ~LinkWaitScope();
    LinkWaitScope(const LinkWaitScope&) = delete;
    LinkWaitScope& operator=(const LinkWaitScope&) = delete;
};
void CancelWaitInFlight();
void StopLinkUntilFree();
bool LinkWaitCancelled();  // the wait in flight must end now
bool LinkStopped();        // StopLinkUntilFree is in force: no new exchange
class LinkCancelShield {
public:
    LinkCancelShield();
    ~LinkCancelShield();
    LinkCancelShield(const LinkCancelShield&) = delete;
    LinkCancelShield& operator=(const LinkCancelShield&) = delete;
};
// Runs `action` as soon as nothing holds the link: at once when nothing does, else when
// the last LinkBusyGuard ends (after StopLinkUntilFree has been lifted).
void RunWhenLinkFree(std::function<void()> action);
