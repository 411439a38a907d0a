#pragma once
// One link, one conversation at a time.
//
// The engine never yields inside an exchange, but some operations are a series of
// exchanges that let the event loop run between them (the main poll while it drains
// the drive's message queue, a network scan, sending a configuration, flashing). While
// such an operation runs, no timer of any window may start its own exchanges.
//
// The pattern, for every window:
//   - an operation of several exchanges that processes events holds a LinkBusyGuard
//     for its whole length;
//   - every poll timer's tick begins with `if (LinkIsBusy()) return;`.
// Guards nest (a count), so an operation may call another that also takes one.
#include <cstdint>

bool LinkIsBusy();

class LinkBusyGuard {
public:
    LinkBusyGuard();
    ~LinkBusyGuard();
    LinkBusyGuard(const LinkBusyGuard&) = delete;
    LinkBusyGuard& operator=(const LinkBusyGuard&) = delete;
};
